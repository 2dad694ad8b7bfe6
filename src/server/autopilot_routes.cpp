// The care loop's routes: "/api/auto/status" (also GET), "/api/auto/run"
// and "/api/auto/settings".
#include "server/care.h"
#include "server/server.h"

namespace server {
namespace {

struct TaskBody {
    std::string Task;
};
core::Status FromJson(const core::Json& j, TaskBody& b) {
    return core::ReadMember(j, "task", b.Task);
}

// An absent member stays empty and leaves its switch alone, which a plain bool could not tell
// apart from false.
struct AutoSettingsBody {
    std::optional<bool> AutoChecks, AutoIndex;
};
core::Status FromJson(const core::Json& j, AutoSettingsBody& b) {
    if (auto st = core::ReadMember(j, "autoChecks", b.AutoChecks); !st) return st;
    return core::ReadMember(j, "autoIndex", b.AutoIndex);
}

core::Result<core::Json> hAutoStatus(Server& s, const Request&) {
    return apStatus(s);
}

// The task name is not checked here; apRunNow rejects one that is not in the task table, including
// an empty one.
core::Result<core::Json> hAutoRun(Server& s, const Request& r) {
    TaskBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    return apRunNow(s, b.Task);
}

core::Result<core::Json> hAutoSettings(Server&, const Request& r) {
    AutoSettingsBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    settings::Settings saved;
    // The edit changes just the switches that were sent and copies the result out, so the reply
    // gives the effective value of both, even the one not in the request.
    auto st = settings::Update([&](settings::Settings& cur) {
        if (b.AutoChecks) cur.AutoChecks = *b.AutoChecks;
        if (b.AutoIndex) cur.AutoIndex = *b.AutoIndex;
        saved = cur;
        return core::Ok();
    });
    if (!st) return core::Fail(st.error());
    return core::Json{{"autoChecks", saved.AutoChecksOn()}, {"autoIndex", saved.AutoIndexOn()}};
}

// Registration happens while this constant is initialised at program start; nothing needs to read
// its value.
const bool registered = RegisterRoutes({
    {"/api/auto/status", Methods::Any, hAutoStatus},
    {"/api/auto/run", Methods::PostOnly, hAutoRun},
    {"/api/auto/settings", Methods::PostOnly, hAutoSettings},
});

}  // namespace
}  // namespace server
