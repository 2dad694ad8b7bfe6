// The drive warnings' routes: "/api/drivewarn" (also GET) and
// "/api/drivewarn/dismiss".
#include "server/care.h"
#include "server/server.h"

namespace server {
namespace {

// Answers two requests: one hands back what driveWarnReply builds, the other decodes a key from
// the request body and passes it to driveDismiss. A body that fails to decode returns its error
// before driveDismiss is called.
struct KeyBody {
    std::string Key;
};
core::Status FromJson(const core::Json& j, KeyBody& b) {
    return core::ReadMember(j, "key", b.Key);
}

core::Result<core::Json> hDriveWarn(Server&, const Request&) {
    return driveWarnReply();
}

core::Result<core::Json> hDriveWarnDismiss(Server&, const Request& r) {
    KeyBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    driveDismiss(b.Key);
    return core::Json{{"ok", true}};
}

const bool registered = RegisterRoutes({
    {"/api/drivewarn", Methods::Any, hDriveWarn},
    {"/api/drivewarn/dismiss", Methods::PostOnly, hDriveWarnDismiss},
});

}  // namespace
}  // namespace server
