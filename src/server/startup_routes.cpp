// The startup apps routes: every app that starts at sign-in with its
// estimated impact and, for the ones Windows, drivers, security software and
// the PC maker's utilities need, the reason they stay on; and the switch
// that turns one off or on through Windows' own enabled state of the entry.
#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include "admin/admin.h"
#include "core/context.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/fileinfo.h"
#include "server/server.h"
#include "server/startup.h"

namespace server {
namespace {

using Words = std::span<const std::string_view>;

constexpr std::string_view kNeverLocked[] = {
    "onedrive", "teams",   "msedge",  "edge",    "copilot", "xbox",    "skype",
    "office",   "outlook", "cortana", "spotify", "steam",   "discord",
};
constexpr std::string_view kWindowsNeedles[] = {
    "securityhealth",        "windows security",
    "windows defender",      "ctfmon",
    "\\windows\\system32\\", "\\windows\\syswow64\\",
    "microsoft\\windows\\",  "windowsapps\\microsoft.windows",
    "input experience",      "phone link host",
};
constexpr std::string_view kSecurityNeedles[] = {
    "defender",
    "security",
    "antivirus",
    "anti-virus",
    "mcafee",
    "norton",
    "symantec",
    "avast",
    "avg ",
    "avgui",
    "kaspersky",
    "bitdefender",
    "eset",
    "malwarebytes",
    "sophos",
    "trend micro",
    "quick heal",
    "k7 ",
    "crowdstrike",
    "sentinelone",
    "webroot",
    "f-secure",
    "avira",
    "panda ",
    "cylance",
    "carbon black",
    "comodo",
    "360 total",
    "windows firewall",
};
constexpr std::string_view kDriverNeedles[] = {
    "realtek",
    "rtkngui",
    "ravcpl",
    "ravbg",
    "rthdvcpl",
    "waves",
    "maxxaudio",
    "nahimic",
    "dolby",
    "conexant",
    "synaptics",
    "syntp",
    "elan ",
    "elantech",
    "etdctrl",
    "etd ",
    "alps",
    "apoint",
    "touchpad",
    "trackpad",
    "precision touchpad",
    "igfx",
    "intel(r) graphics",
    "intel graphics",
    "igcc",
    "intel\u00ae graphics",
    "nvidia",
    "nvcontainer",
    "nvdisplay",
    "nvbackend",
    "amd ",
    "radeon",
    "catalyst",
    "atiesrxx",
    "ccc.exe",
    "logitech options",
    "logioptions",
    "lghub",
    "wacom",
    "fingerprint",
    "goodix",
    "synaptics fp",
    "validity",
    "thunderbolt",
    "bluetooth",
    "btmshell",
    "ibtsiva",
    "killer ",
    "rivet",
};
constexpr std::string_view kOEMNeedles[] = {
    "dell",
    "alienware",
    "lenovo",
    "thinkpad",
    "vantage",
    "hp inc",
    "hewlett-packard",
    "hp ",
    "omen",
    "asus",
    "armoury",
    "myasus",
    "acer",
    "predator",
    "msi ",
    "micro-star",
    "dragon center",
    "samsung settings",
    "lg ",
    "huawei pc manager",
    "honor",
    "xiaomi",
    "fujitsu",
    "toshiba",
    "dynabook",
    "vaio",
    "razer synapse",
    "gigabyte",
    "aorus",
};
constexpr std::string_view kHeavy[] = {
    "teams",        "onedrive", "steam",           "discord",    "spotify",
    "skype",        "adobe",    "creative cloud",  "epic games", "epicgameslauncher",
    "\\ea desktop", "\\ea app", "electronic arts", "zoom",       "dropbox",
};

constexpr int64_t kHeavyProgramBytes = 50LL * 1024 * 1024;
constexpr auto kElevatedLimit = std::chrono::seconds(120);

bool hasNeedle(std::string_view text, Words words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// The last element of a path, after the last "\" or "/".
std::string_view lastElement(std::string_view path) {
    size_t sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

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
        if (std::string lock = startupLockReason(item); !lock.empty()) j["locked"] = lock;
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
        for (const auto& item : platform::StartupItems()) {
            if (item.ID != b.ID) continue;
            if (std::string lock = startupLockReason(item); !lock.empty()) {
                return core::Fail("Velmarind keeps this one on: " + startupLockText(lock) +
                                  ". It can be changed in Windows Settings \u203a Apps \u203a "
                                  "Startup");
            }
        }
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
    if (hasNeedle(core::ToLower(item.Name + " " + item.Path), kHeavy)) return "High";
    if (item.Path.empty()) return "Unknown";
    if (core::IsAbsPath(item.Path)) {
        auto info = platform::Stat(item.Path);
        if (info && !info->IsDir && info->Size > kHeavyProgramBytes) return "High";
    }
    return "Low";
}

std::string startupLockReason(const platform::StartupItem& item) {
    std::string name = core::ToLower(item.Name);
    std::string publisher = core::ToLower(item.Publisher);
    std::string path = core::ToLower(item.Path);
    std::string_view last = lastElement(path);
    for (std::string_view w : kNeverLocked) {
        if (name.find(w) != std::string::npos || last.find(w) != std::string_view::npos) return "";
    }
    std::string text = name + " | " + publisher + " | " + path;
    if (hasNeedle(text, kWindowsNeedles)) return "windows";
    if (hasNeedle(text, kSecurityNeedles)) return "security";
    if (hasNeedle(text, kDriverNeedles)) return "driver";
    if (hasNeedle(" " + publisher + " | " + name + " | " + path, kOEMNeedles)) return "oem";
    return "";
}

std::string startupLockText(std::string_view reason) {
    if (reason == "windows") return "it is part of Windows";
    if (reason == "driver") return "it belongs to a sound, graphics or touchpad driver";
    if (reason == "security") return "it is security software";
    if (reason == "oem") return "it is your PC maker's hardware utility";
    return "Windows needs it";
}

}  // namespace server
