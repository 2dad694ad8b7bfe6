#include "platform/startuplock.h"

#include <algorithm>

#include "core/text.h"

namespace platform {

namespace {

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

// The last element of a path, after the last "\" or "/".
std::string_view lastElement(std::string_view path) {
    size_t sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace

bool HasAnyWord(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

std::string StartupLockReason(const StartupItem& item) {
    std::string name = core::ToLower(item.Name);
    std::string publisher = core::ToLower(item.Publisher);
    std::string path = core::ToLower(item.Path);
    std::string_view last = lastElement(path);
    for (std::string_view w : kNeverLocked) {
        if (name.find(w) != std::string::npos || last.find(w) != std::string_view::npos) return "";
    }
    std::string text = name + " | " + publisher + " | " + path;
    if (HasAnyWord(text, kWindowsNeedles)) return "windows";
    if (HasAnyWord(text, kSecurityNeedles)) return "security";
    if (HasAnyWord(text, kDriverNeedles)) return "driver";
    if (HasAnyWord(" " + publisher + " | " + name + " | " + path, kOEMNeedles)) return "oem";
    return "";
}

std::string StartupLockText(std::string_view reason) {
    if (reason == "windows") return "it is part of Windows";
    if (reason == "driver") return "it belongs to a sound, graphics or touchpad driver";
    if (reason == "security") return "it is security software";
    if (reason == "oem") return "it is your PC maker's hardware utility";
    return "Windows needs it";
}

core::Status CheckStartupOff(std::string_view id) {
    for (const auto& item : StartupItems()) {
        if (item.ID != id) continue;
        if (std::string lock = StartupLockReason(item); !lock.empty()) {
            return core::Fail("Velmarind keeps this one on: " + StartupLockText(lock) +
                              ". It can be changed in Windows Settings \u203a Apps \u203a Startup");
        }
    }
    return core::Ok();
}

}  // namespace platform
