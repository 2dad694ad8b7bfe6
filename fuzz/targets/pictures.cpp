// Pictures as the picture decoder reads them: the segment walk and the
// declared size of any file, then the decode of what passes. Only pictures
// of up to kDecodePixels are decoded, so an input runs in milliseconds.
#include <string_view>

#include "pictures/image.h"
#include "targets/targets.h"

namespace {

constexpr int64_t kDecodePixels = int64_t{1} << 22;

bool decodesAsDeclared(std::string_view data, std::pair<int, int> dims, bool rgba) {
    auto pic = pictures::simDecodeBytes(data, rgba);
    if (!pic) return true;
    const size_t bytes = size_t(pic->W) * size_t(pic->H) * size_t(pic->Chan);
    bool ok = fuzz::Check(pic->W == dims.first && pic->H == dims.second,
                          "the decoded size is the declared one");
    ok = fuzz::Check(pic->Pix.size() == bytes, "the pixels fill the picture") && ok;
    return fuzz::Check(!rgba || pic->Chan == 4, "rgba gives four channels") && ok;
}

}  // namespace

namespace fuzz {

bool Pictures(Input in) {
    const std::string_view data(reinterpret_cast<const char*>(in.data()), in.size());
    auto dims = pictures::simDecodeConfigBytes(data);
    if (!dims) return true;
    bool ok = Check(dims->first > 0 && dims->second > 0, "a declared size is positive");
    if (int64_t(dims->first) * dims->second > kDecodePixels) return ok;
    ok = decodesAsDeclared(data, *dims, false) && ok;
    return decodesAsDeclared(data, *dims, true) && ok;
}

}  // namespace fuzz
