// Gzip state files: any bytes either inflate or fail with an error, and what
// is compressed inflates back to itself.
#include <string>
#include <string_view>

#include "core/files.h"
#include "targets/targets.h"

namespace fuzz {

bool Gunzip(Input in) {
    std::string_view bytes(reinterpret_cast<const char*>(in.data()), in.size());
    (void)core::GzipDecompress(bytes);
    auto packed = core::GzipCompress(bytes);
    if (!Check(packed.has_value(), "any bytes compress")) return false;
    auto back = core::GzipDecompress(*packed);
    return Check(back && *back == bytes, "compressed bytes inflate to themselves");
}

}  // namespace fuzz
