// The Windows settings pages the Move room links to.
#include "platform/shell.h"
#include "server/server.h"

namespace server {
namespace {

struct MoveOpenBody {
    std::string What;
};
core::Status FromJson(const core::Json& j, MoveOpenBody& b) {
    return core::ReadMember(j, "what", b.What);
}

core::Result<core::Json> moveOpen(Server&, const Request& r) {
    MoveOpenBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    std::string page;
    // The page is picked from these two literals, so the caller's text is never passed to OpenURL
    // itself. Any other value of What, an empty one included, leaves page empty and is answered
    // with the error below before anything is opened.
    if (b.What == "appsfeatures") page = "ms-settings:appsfeatures";
    if (b.What == "savelocations") page = "ms-settings:savelocations";
    if (page.empty()) return core::Fail("unknown settings page");
    if (auto st = platform::OpenURL(page); !st) return core::Fail(st.error());
    return core::Json{{"ok", true}};
}

const bool registered = RegisterRoutes({
    {"/api/move/open", Methods::PostOnly, moveOpen},
});

}  // namespace
}  // namespace server
