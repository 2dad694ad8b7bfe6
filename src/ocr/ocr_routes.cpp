// Text from pictures: "/api/ocr" reads the text of a picture the Library
// knows, through the recognition model of the platform layer (answers kept,
// one recognition at a time); the interface's "Copy text" calls it.
#include <cstdint>

#include "core/timeutil.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "ocr/picture_text.h"
#include "platform/fileinfo.h"
#include "search/index.h"
#include "server/library.h"
#include "server/request_context.h"
#include "server/server.h"

namespace ocr {

namespace {

using server::Methods;
using server::Request;
using server::Server;

constexpr int64_t kMaxPicture = 60LL << 20;

core::Result<core::Json> hOCR(Server& s, const Request& r) {
    server::PathBody b;
    if (auto st = server::decode(r, b); !st) return core::Fail(st.error());
    if (!core::IsAbsPath(b.Path) || !server::libraryKnows(s, b.Path)) {
        return core::Fail("this image is not in the Library");
    }
    if (search::KindOf(core::BaseName(b.Path), false) != "image") {
        return core::Fail("only pictures can be read");
    }
    auto facts = platform::Stat(b.Path);
    if (!facts || facts->IsDir) return core::Fail("the file is gone");
    if (facts->Size > kMaxPicture) {
        return core::Fail("this picture is too large to read (over 60 MB)");
    }
    const std::string key = ocrKey(fsx::Norm(b.Path), facts->Size, core::UnixNanos(facts->ModTime));
    // The wait for the slot and the recognition end when the client leaves.
    server::RequestContext rc(s.Quit, r);
    auto text = ReadPictureText(rc.Ctx(), key, b.Path);
    if (!text) return core::Fail(text.error());
    return ToJson(*text);
}

const bool registered = server::RegisterRoutes({
    {"/api/ocr", Methods::PostOnly, hOCR},
});

}  // namespace

}  // namespace ocr
