#include "platform/startup.h"

#include <algorithm>
#include <cctype>

#include "core/files.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/winpath.h"
#include "platform/admin.h"
#include "platform/errors.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shortcut.h"

namespace platform {

namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kRunValue = "Velmarind";
constexpr std::string_view kApproved =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";
constexpr std::string_view kStartupFolder = "Microsoft\\Windows\\Start Menu\\Programs\\Startup";
constexpr size_t kMaxMachineID = 300;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kFiletimeUnixEpoch = 116444736000000000LL;

const core::Error& errUnknownItem() {
    static const core::Error e = core::Error::New("unknown startup item");
    return e;
}
const core::Error& errItemGone() {
    static const core::Error e =
        core::Error::New("that startup item is gone. Refresh the list and try again");
    return e;
}

// "D:\..." or a network path "\\server\...".
bool absoluteProgramPath(std::string_view p) {
    if (p.starts_with("\\\\")) return true;
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
           p[2] == '\\';
}

// The extension from the last "." after the last separator, lower-cased;
// "" when there is none.
std::string lowerExt(std::string_view name) {
    size_t sep = name.find_last_of("\\/");
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
    return core::ToLower(name.substr(dot));
}

std::string withoutExt(std::string_view name) {
    std::string ext = lowerExt(name);
    return std::string(name.substr(0, name.size() - ext.size()));
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string urlCommand(std::string_view file) {
    auto text = core::ReadFile(file);
    if (!text) return "";
    for (const auto& raw : core::Split(*text, "\n")) {
        std::string line = core::TrimSpace(raw);
        if (line.size() > 4 && core::HasPrefixFold(line, "url=")) return line.substr(4);
    }
    return "";
}

// Keeps the first failure to read a place that is there; a place that is
// missing holds no entries and is no failure.
void noteFailure(const std::string& place, const core::Error& err,
                 std::optional<core::Error>& failed) {
    if (!failed && !IsNotExist(err)) failed = core::Error::Wrap("reading " + place, err);
}

void addFolderItems(const startupSource& src, const std::map<std::string, bool>& approved,
                    std::vector<StartupItem>& out, std::optional<core::Error>& failed) {
    auto entries = ReadDir(src.dir);
    if (!entries) {
        noteFailure(src.dir, entries.error(), failed);
        return;
    }
    std::sort(entries->begin(), entries->end(),
              [](const FileInfo& a, const FileInfo& b) { return a.Name < b.Name; });
    for (const auto& e : *entries) {
        if (e.IsDir) continue;
        std::string ext = lowerExt(e.Name);
        if (ext != ".lnk" && ext != ".url" && ext != ".exe") continue;
        std::string file = core::JoinPath(src.dir, e.Name);
        startupFileFacts facts = startupFileCommand(file, ext);
        if (facts.command.empty()) facts.command = file;
        out.push_back(startupMake(e.Name, facts.command, facts.path, approved, src));
    }
}

void addRunItems(const startupSource& src, const std::map<std::string, bool>& approved,
                 std::vector<StartupItem>& out, std::optional<core::Error>& failed) {
    auto values = regEnumValues(src.root, src.run);
    if (!values) {
        noteFailure(src.root + "\\" + src.run, values.error(), failed);
        return;
    }
    for (const auto& v : *values) {
        if (v.Type != kRegSz && v.Type != kRegExpandSz) continue;
        std::string command = core::TrimSpace(regBytesString(v.Data));
        if (command.empty()) continue;
        out.push_back(startupMake(v.Name, command, startupCommandPath(command), approved, src));
    }
}

}  // namespace

const core::Error& ErrStartupNeedsAdmin() {
    static const core::Error e = core::Error::New(
        "this one starts for every user \u2014 administrator permission is needed to change it");
    return e;
}

core::Status SetRunAtStartup(bool allUsers, bool enable, std::string_view command) {
    std::string_view root = allUsers ? "HKLM" : "HKCU";
    if (enable) return RegSetString(root, kRunKey, kRunValue, command);
    return RegDeleteValue(root, kRunKey, kRunValue);
}

std::optional<std::string> RunAtStartup() {
    if (auto v = RegString("HKCU", kRunKey, kRunValue, kViewDefault)) return v;
    return RegString("HKLM", kRunKey, kRunValue, kView64);
}

core::Json ToJson(const StartupItem& item) {
    core::Json j = core::Json::object();
    j["id"] = item.ID;
    j["name"] = item.Name;
    j["command"] = item.Command;
    j["location"] = item.Location;
    j["path"] = item.Path;
    j["publisher"] = item.Publisher;
    j["enabled"] = item.Enabled;
    j["machine"] = item.Machine;
    return j;
}

std::vector<startupSource> startupSources() {
    std::string approved(kApproved);
    return {
        {"hkcu-run", "HKCU", std::string(kRunKey), approved + "Run", "", false,
         "Run key (your account)"},
        {"hklm-run", "HKLM", std::string(kRunKey), approved + "Run", "", true,
         "Run key (all users)"},
        {"hklm-run32", "HKLM", "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
         approved + "Run32", "", true, "Run key, 32-bit (all users)"},
        {"folder-user", "HKCU", "", approved + "StartupFolder",
         core::JoinPath(RoamingAppData(), kStartupFolder), false, "Startup folder (your account)"},
        {"folder-machine", "HKLM", "", approved + "StartupFolder",
         core::JoinPath(ProgramData(), kStartupFolder), true, "Startup folder (all users)"},
    };
}

std::map<std::string, bool> startupApproved(std::string_view root, std::string_view path) {
    std::map<std::string, bool> out;
    auto values = regEnumValues(root, path);
    if (!values) return out;
    for (const auto& v : *values) {
        if (v.Type != kRegBinary || v.Data.empty()) continue;
        out[core::ToLower(v.Name)] = (static_cast<unsigned char>(v.Data[0]) & 1) == 0;
    }
    return out;
}

std::string startupStateBytes(bool on) {
    std::string b(12, '\0');
    if (on) {
        b[0] = 0x02;
        return b;
    }
    b[0] = 0x03;
    int64_t ticks = core::UnixNanos(core::SystemClock().Now()) / 100 + kFiletimeUnixEpoch;
    auto u = static_cast<uint64_t>(ticks);
    for (int i = 0; i < 8; ++i) b[4 + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return b;
}

startupFileFacts startupFileCommand(std::string_view file, std::string_view ext) {
    if (ext == ".exe") return {std::string(file), std::string(file)};
    if (ext == ".lnk") {
        LnkTarget t = lnkTarget(file);
        if (t.Target.empty()) return {};
        return {core::TrimSpace(t.Target + " " + t.Args), t.Target};
    }
    if (ext == ".url") return {urlCommand(file), ""};
    return {};
}

StartupItem startupMake(std::string_view name, std::string_view command, std::string_view path,
                        const std::map<std::string, bool>& approved, const startupSource& src) {
    StartupItem it;
    it.ID = src.key + ":" + std::string(name);
    it.Name = src.dir.empty() ? std::string(name) : withoutExt(name);
    it.Command = std::string(command);
    it.Path = std::string(path);
    it.Location = src.location;
    it.Machine = src.machine;
    if (auto a = approved.find(core::ToLower(name)); a != approved.end()) it.Enabled = a->second;
    if (absoluteProgramPath(it.Path)) {
        VersionInfo v = FileVersion(it.Path);
        it.Publisher = v.Company;
        if (!v.Product.empty()) {
            it.Name = v.Product;
        } else if (!v.Description.empty()) {
            it.Name = v.Description;
        }
    }
    return it;
}

std::string startupCommandPath(std::string_view command) {
    std::string t = core::TrimSpace(expandPercentVars(command));
    if (t.empty()) return "";
    if (t.front() == '"') {
        size_t close = t.find('"', 1);
        if (close != std::string::npos) return t.substr(1, close - 1);
        size_t b = t.find_first_not_of('"'), e = t.find_last_not_of('"');
        return b == std::string::npos ? "" : t.substr(b, e - b + 1);
    }
    std::string lower = core::ToLower(t);
    for (size_t at = lower.find(".exe"); at != std::string::npos; at = lower.find(".exe", at + 1)) {
        size_t end = at + 4;
        if (end == t.size() || isBlank(t[end])) return t.substr(0, end);
    }
    size_t field = t.find_first_of(" \t\r\n\v\f");
    return t.substr(0, field);
}

std::string expandPercentVars(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('%', i);
        if (open == std::string_view::npos) break;
        size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        std::string_view name = text.substr(open + 1, close - open - 1);
        std::optional<std::string> value;
        if (!name.empty()) value = Getenv(name);
        if (value) {
            out += *value;
        } else {
            out.append(text.substr(open, close - open + 1));
        }
        i = close + 1;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

namespace {

// Every entry that can be read, and the first failure to read a source.
std::vector<StartupItem> collectStartupItems(std::optional<core::Error>& failed) {
    std::vector<StartupItem> out;
    for (const auto& src : startupSources()) {
        auto approved = startupApproved(src.root, src.approved);
        if (!src.dir.empty()) {
            addFolderItems(src, approved, out, failed);
        } else {
            addRunItems(src, approved, out, failed);
        }
    }
    return out;
}

}  // namespace

std::vector<StartupItem> StartupItems() {
    std::optional<core::Error> ignored;
    return collectStartupItems(ignored);
}

core::Result<std::vector<StartupItem>> ReadStartupItems() {
    std::optional<core::Error> failed;
    auto items = collectStartupItems(failed);
    if (failed) return core::Fail(*failed);
    return items;
}

core::Status SetStartupEnabled(std::string_view id, bool on) {
    size_t colon = id.find(':');
    if (colon == std::string_view::npos || colon + 1 == id.size()) {
        return core::Fail(errUnknownItem());
    }
    std::string_view key = id.substr(0, colon), name = id.substr(colon + 1);
    auto sources = startupSources();
    auto src = std::find_if(sources.begin(), sources.end(),
                            [&](const startupSource& s) { return s.key == key; });
    if (src == sources.end()) return core::Fail(errUnknownItem());
    if (src->machine && !IsAdmin()) return core::Fail(ErrStartupNeedsAdmin());
    auto items = StartupItems();
    bool found =
        std::any_of(items.begin(), items.end(), [&](const StartupItem& it) { return it.ID == id; });
    if (!found) return core::Fail(errItemGone());
    return regSetBinary(src->root, src->approved, name, startupStateBytes(on));
}

bool MachineStartupID(std::string_view id) {
    if (id.size() > kMaxMachineID) return false;
    size_t colon = id.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view source = id.substr(0, colon), rest = id.substr(colon + 1);
    if (source != "hklm-run" && source != "hklm-run32" && source != "folder-machine") return false;
    if (rest.empty()) return false;
    return std::none_of(rest.begin(), rest.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 32 || u == 127;
    });
}

}  // namespace platform
