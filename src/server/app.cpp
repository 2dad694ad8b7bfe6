/*
 * Reads the command line, finds a running copy of the program and hands work over to it, opens the
 * log, and decides when the main loop ends. ParseArgs looks each option up in the optionDefs table
 * and stores it through assign. WriteInstance leaves a record of address, token and process id in
 * a file; existingInstance accepts it only after checking its form and getting an answer from that
 * address. showExisting sends the token without repeating these checks, so it relies on a record
 * that passed them. MainLoop carries a window close during a busy operation over to a later Tick.
 */
#include "server/app.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/winpath.h"
#include "http/http.h"
#include "platform/lifetime.h"
#include "platform/paths.h"
#include "platform/window.h"

namespace server::app {
namespace {

// Decides whether an option may stand without a value (Bool), and which type word the usage text
// prints.
enum class Kind { Bool, Int, Text };

struct OptionDef {
    const char* name;
    Kind kind;
    const char* help;
};

// In the order the usage text lists them (by name).
const std::vector<OptionDef>& optionDefs() {
    // Built once, on the first call. A new entry also needs its branch in assign, which returns
    // true for a name it doesn't handle and stores nothing.
    static const std::vector<OptionDef> defs = {
        {"admin-arg", Kind::Text, "internal: the one argument of an --admin-task"},
        {"admin-task", Kind::Text,
         "internal: run one Windows maintenance task (started elevated by Velmarind)"},
        {"after", Kind::Int,
         "internal: wait for this process (the copy that asked for elevation) to exit first"},
        {"desktop", Kind::Bool, "with --install: create a desktop shortcut"},
        {"elevated", Kind::Bool, "internal: relaunched with administrator rights"},
        {"install", Kind::Text, "internal: install for 'machine' (used after elevation)"},
        {"map", Kind::Text, "open the Space map for this folder (Explorer right-click)"},
        {"no-window", Kind::Bool, "do not open the UI window (headless / development)"},
        {"port", Kind::Int, "listen port (0 = random)"},
        {"quiet", Kind::Bool, "with --uninstall: no prompts"},
        {"startup", Kind::Bool, "with --install: start with Windows"},
        {"startup-task", Kind::Bool,
         "internal: started by the Microsoft Store StartupTask (same as --tray)"},
        {"tray", Kind::Bool, "start in the notification area without opening a window"},
        {"uninstall", Kind::Bool, "remove Velmarind from this PC"},
    };
    return defs;
}

// Only these exact spellings count: "yes" or "tRUE" gives nothing, and the option is then refused.
std::optional<bool> parseBool(std::string_view v) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
        return false;
    }
    return std::nullopt;
}

// A decimal number with an optional sign; an empty text, a lone sign, any other character or an
// overflow gives nothing.
std::optional<int64_t> parseInt(std::string_view v) {
    if (v.empty()) return std::nullopt;
    size_t i = 0;
    bool neg = false;
    if (v[0] == '+' || v[0] == '-') {
        neg = v[0] == '-';
        i = 1;
    }
    if (i == v.size()) return std::nullopt;
    int64_t n = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return std::nullopt;
        // Tested before multiplying, since signed overflow is undefined. With n =
        // 922337203685477580, a next digit of 7 just fits and 8 is refused. The sign is applied
        // last, so INT64_MIN can't be entered and negating n can't overflow.
        if (n > (INT64_MAX - (v[i] - '0')) / 10) return std::nullopt;
        n = n * 10 + (v[i] - '0');
    }
    return neg ? -n : n;
}

// Stores a value; false when it cannot be read as the option's kind.
bool assign(Options& o, std::string_view name, std::string_view value) {
    // The field changes only when the value parses, so a refused value leaves the default in
    // place.
    auto b = [&](bool& field) {
        auto v = parseBool(value);
        if (!v) return false;
        field = *v;
        return true;
    };
    if (name == "port") {
        auto v = parseInt(value);
        // The range check keeps the cast to int from changing the value.
        if (!v || *v < INT32_MIN || *v > INT32_MAX) return false;
        o.port = static_cast<int>(*v);
        return true;
    }
    if (name == "after") {
        auto v = parseInt(value);
        if (!v) return false;
        o.after = *v;
        return true;
    }
    if (name == "no-window") return b(o.noWindow);
    if (name == "tray") return b(o.tray);
    if (name == "uninstall") return b(o.uninstall);
    if (name == "quiet") return b(o.quiet);
    if (name == "desktop") return b(o.desktop);
    if (name == "startup") return b(o.startup);
    if (name == "elevated") return b(o.elevated);
    if (name == "startup-task") return b(o.startupTask);
    // Text options take any value, even an empty one, and fall through to the final return.
    if (name == "install") o.install = value;
    if (name == "map") o.map = value;
    if (name == "admin-task") o.adminTask = value;
    if (name == "admin-arg") o.adminArg = value;
    return true;
}

// Carries 2 where a request for help carries 0, and puts the reason ahead of the usage text.
ParseOutcome bad(std::string message) {
    return ParseOutcome{std::nullopt, 2, message + "\n" + Usage()};
}

}  // namespace

std::string Usage() {
    std::string out = "Usage of Velmarind:\n";
    for (const auto& d : optionDefs()) {
        out += "  -";
        out += d.name;
        if (d.kind == Kind::Int) out += " int";
        if (d.kind == Kind::Text) out += " string";
        out += "\n    \t";
        out += d.help;
        out += "\n";
    }
    return out;
}

// Options may start with one dash or two, and a repeated one overwrites its earlier value.
// Arguments from the first non-option on are left unread without an error.
ParseOutcome ParseArgs(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-') break;  // the first argument that is not an option
        size_t dashes = a[1] == '-' ? 2 : 1;
        if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
        std::string_view body = a.substr(dashes);
        if (body.empty() || body[0] == '-' || body[0] == '=') {
            return bad("bad flag syntax: " + std::string(a));
        }
        // Splits at the first '=' only, so "-map=C:\a=b" gives the name "map" and the value
        // "C:\a=b". Without '=', find returns npos and the name is the whole body.
        auto eq = body.find('=');
        std::string name(body.substr(0, eq));
        if (name == "h" || name == "help") return ParseOutcome{std::nullopt, 0, Usage()};
        const OptionDef* def = nullptr;
        for (const auto& d : optionDefs()) {
            if (name == d.name) def = &d;
        }
        if (!def) return bad("flag provided but not defined: -" + name);
        std::string value;
        if (eq != std::string_view::npos) {
            value = body.substr(eq + 1);
        } else if (def->kind == Kind::Bool) {
            // A Bool option never takes the next argument: "-tray false" turns tray on, and
            // parsing then stops at "false". Turning it off needs "-tray=false".
            value = "true";
        } else if (i + 1 < args.size()) {
            // The next argument is taken even when it begins with a dash: "-port -tray" tries
            // "-tray" as the port and fails.
            value = args[++i];
        } else {
            return bad("flag needs an argument: -" + name);
        }
        if (!assign(o, name, value)) {
            return bad("invalid value " + core::Quote(value) + " for flag -" + name +
                       ": parse error");
        }
    }
    return ParseOutcome{o, 0, ""};
}

bool TrayMode(const Options& o, std::string_view exePath) {
    if (o.tray || o.startupTask) return true;
    // The program's file name alone can select tray mode, in any letter case; folder names don't
    // count.
    return core::ToLower(core::BaseName(exePath)).find("tray") != std::string::npos;
}

std::string LogPath() {
    return core::JoinPath(platform::AppDir(), "velmarind.log");
}

std::FILE* OpenLog(const std::string& path) {
    std::error_code ec;
    auto p = core::PathFromUtf8(path);
    auto size = std::filesystem::file_size(p, ec);
    // A missing file sets ec and skips this. The rename replaces an earlier ".1", so one old log
    // is kept; if it fails, the large file is simply appended to. The size is looked at only here,
    // on opening.
    if (!ec && size > static_cast<uintmax_t>(kMaxLogBytes)) {
        std::filesystem::rename(p, core::PathFromUtf8(path + ".1"), ec);
    }
    // Shared so that a copy starting later can still move the log aside
    // while this one writes it; this one then goes on writing into ".1".
    return platform::OpenSharedAppend(path);
}

namespace {

// These names are the keys of the JSON record for both writing and reading; changing one makes
// records already on disk unreadable under it.
constexpr core::FieldTable kInstanceFields(core::Field("url", &InstanceInfo::url),
                                           core::Field("addr", &InstanceInfo::addr),
                                           core::Field("token", &InstanceInfo::token),
                                           core::Field("pid", &InstanceInfo::pid));

}  // namespace

core::Json ToJson(const InstanceInfo& i) {
    return kInstanceFields.Write(i);
}

core::Status FromJson(const core::Json& j, InstanceInfo& i) {
    return kInstanceFields.Read(j, i);
}

std::string instancePath() {
    return core::JoinPath(platform::AppDir(), "instance.json");
}

// The record holds the token, hence the owner-only file.
core::Status WriteInstance(const InstanceInfo& info) {
    return platform::WriteOwnerOnlyFile(instancePath(), core::EncodeJson(ToJson(info)));
}

// A missing file and one that doesn't decode both give nothing. The contents are not checked here;
// existingInstance does that.
std::optional<InstanceInfo> ReadInstance() {
    auto text = core::ReadFile(instancePath());
    if (!text) return std::nullopt;
    InstanceInfo info;
    if (!core::DecodeJson(*text, info)) return std::nullopt;
    return info;
}

void removeStaleInstance(int64_t pid) {
    auto info = ReadInstance();
    // Another copy may have written its own record since; a different pid leaves that one alone.
    if (!info || info->pid != pid) return;
    std::error_code ignore;
    std::filesystem::remove(core::PathFromUtf8(instancePath()), ignore);
}

void removeInstanceIfOurs() {
    removeStaleInstance(platform::CurrentPid());
}

// The record names a listener on this machine's loopback address with a
// token of the form this program makes, and its window address is exactly
// the one that listener and token give. Anything else did not come from a
// running copy, and the hand-over must not send the token to it or open a
// window on it.
static bool ownRecord(const InstanceInfo& info) {
    std::string_view addr = info.addr;
    constexpr std::string_view kLoopback = "127.0.0.1:";
    if (!addr.starts_with(kLoopback)) return false;
    std::string_view port = addr.substr(kLoopback.size());
    if (port.empty() || port.size() > 5 || port[0] == '0') return false;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    // At most five digits reach this point, so atoi can't overflow; it rules out 65536 to 99999.
    if (std::atoi(std::string(port).c_str()) > 65535) return false;
    if (info.token.size() != 48) return false;
    for (char c : info.token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return info.url == "http://" + info.addr + "/?t=" + info.token;
}

std::optional<InstanceInfo> existingInstance() {
    auto info = ReadInstance();
    // The form is checked before the request below, because that request carries the token.
    if (!info || info->addr.empty() || !ownRecord(*info)) return std::nullopt;
    auto reply =
        http::HttpCall("GET", info->addr, "/api/drives", {{"X-Velmarind-Token", info->token}}, "",
                       std::chrono::milliseconds(1500));
    // A record left by a copy that has ended passes the form check but gets no 200 here.
    if (!reply || reply->status != 200) return std::nullopt;
    return info;
}

namespace {

core::Result<http::ClientReply> postToRunning(const InstanceInfo& info, std::string_view path,
                                              const core::Json& body) {
    return http::HttpCall("POST", info.addr, path,
                          {{"Content-Type", "application/json"}, {"X-Velmarind-Token", info.token}},
                          core::EncodeJson(body), std::chrono::milliseconds(3000));
}

// A window of this copy on the running copy's interface, opened on a
// one-time address that copy hands out: its token never goes on a browser's
// command line.
void openOnRunning(const InstanceInfo& info) {
    // Stays empty when the request, the status or the JSON fails, so the one prefix test below
    // catches those cases too. The slash after the address matters: without it, port 80 would also
    // match a URL on port 8080.
    std::string url;
    if (auto reply = postToRunning(info, "/api/window/code", core::Json::object());
        reply && reply->status == 200) {
        if (auto j = core::ParseJson(reply->body); j && j->is_object()) {
            (void)core::ReadMember(*j, "url", url);
        }
    }
    // Only an address of the running copy itself is opened.
    if (!url.starts_with("http://" + info.addr + "/")) {
        core::LogLine("could not open a window: the running copy does not answer");
        return;
    }
    if (auto w = platform::AppWindow(url); !w) {
        core::Logf("could not open a window: %s", w.error().Message().c_str());
    }
}

}  // namespace

void showExisting(const InstanceInfo& info, const UICommand& cmd) {
    platform::AllowAnyForeground();
    auto reply = postToRunning(info, "/api/show", ToJson(cmd));
    // Only a request without any reply leads to opening a window from here; a reply with an error
    // status still goes on to the focus step.
    if (!reply) {
        openOnRunning(info);
        return;
    }
    // Leaves the running copy a moment to act on the command before its window is focused.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::FocusAppWindow();
}

// Gives an empty command when the text is not an absolute path.
UICommand mapCommand(std::string_view text) {
    std::string_view t = text;
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    std::string p = core::TrimSpace(t);
    // Windows argument splitting reads the quoted "C:\" as C:" because the backslash escapes the
    // quote. With the quote stripped, C: remains, which means the current folder on that drive;
    // the added backslash makes it the root again.
    if (p.size() == 2 && p[1] == ':') p += '\\';
    if (!core::IsAbsPath(p)) return {};
    return UICommand{"space", core::CleanPath(p)};
}

// Returns the reason to exit, or nothing to keep running.
std::optional<std::string> MainLoop::Tick(core::Time t, const Facts& f) {
    // A long gap between ticks suggests the machine slept, when no heartbeat could arrive, so the
    // heartbeat test is put off for a while. Both times are updated before the early return below;
    // otherwise a long busy spell would itself look like sleep.
    if (t - lastTick_ > kSleepGap) graceUntil_ = t + kSleepGrace;
    lastTick_ = t;
    if (f.trayUp || f.busy) return std::nullopt;
    // Set by WindowClosed during a busy operation; reached once that operation is over, and it
    // doesn't wait for the grace period.
    if (closing_) return "operation finished; exiting";
    if (t > graceUntil_ && core::UnixSeconds(t) - f.lastBeat > kHeartbeatLimitSeconds) {
        return "no heartbeat; exiting";
    }
    return std::nullopt;
}

std::optional<std::string> MainLoop::WindowClosed(const Facts& f, bool& showBalloon,
                                                  std::string& note) {
    showBalloon = false;
    note.clear();
    if (f.trayUp) {
        // The balloon is asked for only at the first close with the tray icon up.
        showBalloon = !toldTray_;
        toldTray_ = true;
        return std::nullopt;
    }
    if (f.busy) {
        note = "window closed; finishing the running operation first";
        // The exit is postponed, not dropped: the first Tick that finds neither work nor a tray
        // icon returns the reason to exit.
        closing_ = true;
        return std::nullopt;
    }
    return "window closed; exiting";
}

}  // namespace server::app
