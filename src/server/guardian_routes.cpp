// The space guardian's routes: "/api/guardian" (also GET),
// "/api/guardian/settings" and "/api/guardian/dismiss".
#include "server/care.h"
#include "server/server.h"

namespace server {
namespace {

// Answers the guardian requests by decoding a JSON body into a small record and passing its values
// on. The handlers keep no state of their own, and a body that cannot be decoded ends the request
// with its error before anything is changed. The table at the end ties each path to its handler
// during static initialisation.
struct MBBody {
    std::optional<int64_t> MB;
};
core::Status FromJson(const core::Json& j, MBBody& b) {
    return core::ReadMember(j, "mb", b.MB);
}

struct DismissBody {
    std::string Key;
    int64_t Grew = 0;
};
core::Status FromJson(const core::Json& j, DismissBody& b) {
    if (auto st = core::ReadMember(j, "key", b.Key); !st) return st;
    return core::ReadMember(j, "grew", b.Grew);
}

core::Result<core::Json> hGuardian(Server&, const Request&) {
    return guardianReply();
}

core::Result<core::Json> hGuardianSettings(Server&, const Request& r) {
    MBBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    int64_t effective = 0;
    auto st = settings::Update([&](settings::Settings& cur) {
        // Without a value in b.MB the setting stays as it is, and the reply still carries the
        // effective figure, taken inside the update from the same record.
        if (b.MB) cur.GuardianMB = *b.MB;
        effective = cur.GuardianMBEffective();
        return core::Ok();
    });
    if (!st) return core::Fail(st.error());
    return core::Json{{"mb", effective}};
}

core::Result<core::Json> hGuardianDismiss(Server&, const Request& r) {
    DismissBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    guardDismiss(b.Key, b.Grew);
    return core::Json{{"ok", true}};
}

const bool registered = RegisterRoutes({
    {"/api/guardian", Methods::Any, hGuardian},
    {"/api/guardian/settings", Methods::PostOnly, hGuardianSettings},
    {"/api/guardian/dismiss", Methods::PostOnly, hGuardianDismiss},
});

}  // namespace
}  // namespace server
