// The startup apps routes: every app that starts at sign-in with its
// estimated impact and, for the ones Windows, drivers, security software and
// the PC maker's utilities need, the reason they stay on; and the switch
// that turns one off or on through Windows' own enabled state of the entry.
#include <algorithm>
#include <chrono>

#include "admin/admin.h"
#include "core/context.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/fileinfo.h"
#include "platform/startuplock.h"
#include "server/server.h"
#include "server/startup.h"

namespace server {
namespace {

constexpr std::string_view kHeavy[] = {
    "teams",        "onedrive", "steam",           "discord",    "spotify",
    "skype",        "adobe",    "creative cloud",  "epic games", "epicgameslauncher",
    "\\ea desktop", "\\ea app", "electronic arts", "zoom",       "dropbox",
};

constexpr int64_t kHeavyProgramBytes = 50LL * 1024 * 1024;
constexpr auto kElevatedLimit = std::chrono::seconds(120);

struct SetBody {
    std::string ID;
    std::optional<bool> Enabled;
};
core::Status FromJson(const core::Json& j, SetBody& b) {
    if (auto st = core::ReadMember(j, "id", b.ID); !st) return st;
    return core::ReadMember(j, "enabled", b.Enabled);
}

core::Result<core::Json> startupList() {
    struct Row {
        std::string key;
        core::Json json;
    };
    std::vector<Row> rows;
    for (const auto& item : platform::StartupItems()) {
        core::Json j = platform::ToJson(item);
        j["impact"] = startupImpact(item);
        if (std::string lock = platform::StartupLockReason(item); !lock.empty()) {
            j["locked"] = lock;
        }
        rows.push_back({core::ToLower(item.Name), std::move(j)});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.key < b.key; });
    core::Json items = core::Json::array();
    for (auto& r : rows) items.push_back(std::move(r.json));
    return core::Json{{"items", std::move(items)}};
}

// Turns an all-users entry on or off through an elevated copy of the
// program, which Windows asks the user to approve.
core::Status startupSetElevated(const core::Context& ctx, const std::string& id, bool on) {
    if (!platform::MachineStartupID(id)) return core::Fail(platform::ErrStartupNeedsAdmin());
    auto [bounded, cancel] = core::WithTimeout(ctx, kElevatedLimit);
    auto code = admin::StartArg(bounded, on ? "startup-on" : "startup-off", id);
    cancel();
    if (!code) {
        return core::Fail("administrator permission was not granted: " + code.error().Message());
    }
    if (*code != 0) {
        return core::Fail(
            core::Format("the change was refused (exit %u)", static_cast<unsigned>(*code)));
    }
    return core::Ok();
}

core::Result<core::Json> startupSet(Server& s, const Request& req) {
    SetBody b;
    if (auto st = decode(req, b); !st) return core::Fail(st.error());
    if (b.ID.empty() || !b.Enabled) return core::Fail("id and enabled are needed");
    bool on = *b.Enabled;
    if (!on) {
        if (auto st = platform::CheckStartupOff(b.ID); !st) return core::Fail(st.error());
    }
    core::Status st = platform::SetStartupEnabled(b.ID, on);
    if (!st && st.error().Is(platform::ErrStartupNeedsAdmin())) {
        st = startupSetElevated(s.Quit, b.ID, on);
    }
    if (!st) return core::Fail(st.error());
    return core::Json{{"ok", true}};
}

const bool registered = RegisterRoutes({
    {"/api/startup/list", Methods::Any, [](Server&, const Request&) { return startupList(); }},
    {"/api/startup/set", Methods::PostOnly, startupSet},
});

}  // namespace

std::string startupImpact(const platform::StartupItem& item) {
    if (platform::HasAnyWord(core::ToLower(item.Name + " " + item.Path), kHeavy)) {
        return "High";
    }
    if (item.Path.empty()) return "Unknown";
    if (core::IsAbsPath(item.Path)) {
        auto info = platform::Stat(item.Path);
        if (info && !info->IsDir && info->Size > kHeavyProgramBytes) return "High";
    }
    return "Low";
}

}  // namespace server
