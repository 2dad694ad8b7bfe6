// Drive warnings: once a day, while the PC is idle on mains power, the
// disks' own health records become warnings ("bad": Windows reports a
// problem or data could not be read; "warn": the wear counter is at 90 to
// 100 % of the rated life). They are kept in "drivehealth.json", shown on
// Home until dismissed for 7 days, and notified one per check, each drive at
// most once a week. Routes: drivewarn_routes.cpp.
#include <cinttypes>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/paths.h"
#include "server/care.h"
#include "server/checkup.h"
#include "server/server.h"

namespace server {
namespace {

using namespace std::chrono_literals;

constexpr auto kCheckEvery = 24h;
constexpr auto kDismissFor = 24h * 7;
constexpr auto kNotifyEvery = 24h * 7;
constexpr auto kProbeLimit = 60s;
constexpr auto kFirstReplyWait = 1500ms;
constexpr std::string_view kNotifyTitle = "Drive health warning";

std::mutex driveMu;
bool driveRunning = false;  // a check runs or is about to

core::Json timeTable(const std::map<std::string, core::Time>& m) {
    core::Json out = core::Json::object();
    for (const auto& [k, t] : m) out[k] = careTimeJson(t);
    return out;
}

std::map<std::string, core::Time> readTimeTable(const core::Json* j) {
    std::map<std::string, core::Time> out;
    if (!j || !j->is_object()) return out;
    for (auto it = j->begin(); it != j->end(); ++it) out[it.key()] = careTimeOf(&it.value());
    return out;
}

std::string text(const core::Json& obj, std::string_view name) {
    const core::Json* m = core::Member(obj, name);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

// A whole number, also when written with a fraction (temperatures are).
std::optional<int64_t> number(const core::Json& obj, std::string_view name) {
    const core::Json* m = core::Member(obj, name);
    if (!m || !m->is_number()) return std::nullopt;
    if (m->is_number_integer()) return m->get<int64_t>();
    return static_cast<int64_t>(m->get<double>());
}

std::string format(const char* fmt, int64_t n, const char* s = "") {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, n, s);
    return buf;
}

// Takes the hook (outside apMu) and notifies the first warning not notified
// within the week; the caller holds driveMu.
void notifyOne(driveState& st, core::Time now) {
    NotifyHook hook = takeNotifyHook();
    if (!hook) return;
    for (const auto& w : st.Warnings) {
        auto it = st.Notified.find(w.Key);
        if (it != st.Notified.end() && !core::Elapsed(it->second, now, kNotifyEvery)) continue;
        hook(std::string(kNotifyTitle), w.Text);
        st.Notified[w.Key] = now;
        return;
    }
}

core::Json driveReply(const driveState& st);

}  // namespace

core::Json ToJson(const driveWarning& w) {
    return core::Json{
        {"key", w.Key}, {"name", w.Name}, {"level", w.Level}, {"text", w.Text}, {"why", w.Why}};
}

std::string driveFile() {
    return core::JoinPath(platform::AppDir(), "drivehealth.json");
}

driveState driveLoad() {
    driveState st;
    auto raw = core::ReadFile(driveFile());
    if (!raw) return st;
    auto j = core::ParseJson(*raw);
    if (!j || !j->is_object()) return st;
    st.Checked = careTimeOf(core::Member(*j, "checked"));
    if (const core::Json* ws = core::Member(*j, "warnings"); ws && ws->is_array()) {
        for (const auto& w : *ws) {
            if (!w.is_object()) continue;
            st.Warnings.push_back({text(w, "key"), text(w, "name"), text(w, "level"),
                                   text(w, "text"), text(w, "why")});
        }
    }
    st.Dismissed = readTimeTable(core::Member(*j, "dismissed"));
    st.Notified = readTimeTable(core::Member(*j, "notified"));
    return st;
}

void driveSave(const driveState& st) {
    core::Json ws = nullptr;
    if (!st.Warnings.empty()) {
        ws = core::Json::array();
        for (const auto& w : st.Warnings) ws.push_back(ToJson(w));
    }
    core::Json j{{"checked", careTimeJson(st.Checked)},
                 {"warnings", std::move(ws)},
                 {"dismissed", timeTable(st.Dismissed)},
                 {"notified", timeTable(st.Notified)}};
    (void)core::WriteFileAtomic(driveFile(), core::EncodeJson(j));
}

namespace {

// The friendly name without surrounding blanks; "A drive" when empty.
std::string driveName(const activity::DiskHealth& d) {
    std::string name = core::TrimSpace(d.Name);
    return name.empty() ? "A drive" : name;
}

// How many disks of the list carry each name's key, and each serial number
// under it.
struct nameCounts {
    std::map<std::string, int> names;
    std::map<std::pair<std::string, std::string>, int> serials;
};

nameCounts countNames(const std::vector<activity::DiskHealth>& disks) {
    nameCounts c;
    for (const auto& d : disks) {
        std::string key = core::ToLower(driveName(d));
        ++c.names[key];
        ++c.serials[{key, core::ToLower(core::TrimSpace(d.Serial))}];
    }
    return c;
}

// The lower-cased name; for a name that several disks share, followed by
// what tells this one apart whatever order Windows lists them in: its serial
// number when no other disk of that name has it, else its number in
// Windows. Only without either is its place in the list taken, as keys
// were made before disks reported them: the first plain, then " (2)", ...
std::string driveKey(const activity::DiskHealth& d, const nameCounts& c, int place) {
    std::string key = core::ToLower(driveName(d));
    if (c.names.at(key) < 2) return key;
    const std::string serial = core::ToLower(core::TrimSpace(d.Serial));
    if (!serial.empty() && c.serials.at({key, serial}) == 1) return key + " (" + serial + ")";
    const std::string index = core::TrimSpace(d.Index);
    if (!index.empty()) return key + " (disk " + index + ")";
    return place == 1 ? key : key + " (" + std::to_string(place) + ")";
}

}  // namespace

std::vector<driveWarning> driveWarnings(const std::vector<activity::DiskHealth>& disks) {
    std::vector<driveWarning> out;
    const nameCounts counts = countNames(disks);
    std::map<std::string, int> places;
    for (const auto& d : disks) {
        driveWarning w;
        w.Name = driveName(d);
        // Two disks of one model share a name: each has a key of its own, so
        // one dismissal never hides the other.
        w.Key = driveKey(d, counts, ++places[core::ToLower(w.Name)]);
        if (checkupDiskBad(d.Health)) {
            w.Level = "bad";
            w.Why = "Windows reports its health as “" + core::TrimSpace(d.Health) + "”.";
        } else if (d.ReadErrs && *d.ReadErrs > 0) {
            w.Level = "bad";
            w.Why = format("It could not read data correctly %" PRId64 " time%s.", *d.ReadErrs,
                           *d.ReadErrs == 1 ? "" : "s");
        } else if (d.Wear && *d.Wear >= 90 && *d.Wear <= 100) {
            w.Level = "warn";
            w.Why = format("It has used %" PRId64 "%% of its rated life.", *d.Wear);
        } else {
            continue;
        }
        w.Text = w.Name + (w.Level == "bad"
                               ? " may be failing. Copy your important files to another drive now."
                               : " is close to the end of its life. Keep a backup of your "
                                 "important files.");
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<driveWarning> driveVisible(const driveState& st, core::Time now) {
    std::vector<driveWarning> out;
    for (const auto& w : st.Warnings) {
        auto it = st.Dismissed.find(w.Key);
        if (it == st.Dismissed.end() || core::Elapsed(it->second, now, kDismissFor)) {
            out.push_back(w);
        }
    }
    return out;
}

std::optional<std::vector<activity::DiskHealth>> parseFakeDisks(std::string_view raw) {
    auto j = core::ParseJson(raw);
    if (!j || !j->is_array()) return std::nullopt;
    std::vector<activity::DiskHealth> out;
    for (const auto& e : *j) {
        if (!e.is_object()) return std::nullopt;
        activity::DiskHealth d;
        d.Name = text(e, "name");
        d.Media = text(e, "media");
        d.Bus = text(e, "bus");
        d.Health = text(e, "health");
        d.Size = number(e, "size").value_or(0);
        d.Serial = text(e, "serial");
        d.Index = text(e, "index");
        d.TempC = number(e, "temp");
        d.Wear = number(e, "wear");
        d.Hours = number(e, "hours");
        d.ReadErrs = number(e, "readErrors");
        out.push_back(std::move(d));
    }
    return out;
}

std::pair<std::vector<activity::DiskHealth>, bool> driveDisks(const core::Context& ctx) {
    // A test switch: taken only together with a data folder of its own, so
    // a stray variable on a user's PC never replaces the real records.
    auto fake = platform::Getenv("VELMARIND_FAKE_DISKS");
    auto home = platform::Getenv("VELMARIND_HOME");
    if (fake && !fake->empty() && home && !home->empty()) {
        auto disks = parseFakeDisks(*fake);
        if (!disks) return {{}, false};
        return {std::move(*disks), true};
    }
    const careSeams sm = careSeamsNow();
    activity::Health h = sm.health ? sm.health(ctx) : activity::ReadHealth(ctx, false);
    // Only a probe whose output was read speaks for the disks: one that
    // failed or printed something else must not clear the warnings.
    bool ok = h.Note.empty() && h.Parsed;
    return {std::move(h.Disks), ok};
}

void driveCheck(const core::Context& ctx) {
    auto [limited, cancel] = core::WithTimeout(ctx, kProbeLimit);
    auto [disks, ok] = driveDisks(limited);
    cancel();
    std::lock_guard lock(driveMu);
    driveState st = driveLoad();
    if (ok) st.Warnings = driveWarnings(disks);
    const core::Time now = careNow();
    notifyOne(st, now);
    st.Checked = now;
    driveSave(st);
}

void driveTick(Server& s, const core::Context& ctx) {
    {
        std::lock_guard lock(driveMu);
        if (driveRunning) return;
        const driveState st = driveLoad();
        // A check dated after now counts as long ago: the clock was set back.
        if (st.Checked != core::Time{} && !core::Elapsed(st.Checked, careNow(), kCheckEvery))
            return;
        driveRunning = true;
    }
    if (!upkeepAllowed(apInputsOf(s))) {
        std::lock_guard lock(driveMu);
        driveRunning = false;
        return;
    }
    std::thread([ctx] {
        driveCheck(ctx);
        std::lock_guard lock(driveMu);
        driveRunning = false;
    }).detach();
}

namespace {

core::Json driveReply(const driveState& st) {
    core::Json ws = core::Json::array();
    for (const auto& w : driveVisible(st, careNow())) ws.push_back(ToJson(w));
    return core::Json{{"warnings", std::move(ws)}, {"checked", careTimeJson(st.Checked)}};
}

}  // namespace

core::Json driveWarnReply() {
    bool first = false;
    {
        std::lock_guard lock(driveMu);
        const driveState st = driveLoad();
        if (st.Checked == core::Time{} && !driveRunning) {
            driveRunning = true;
            first = true;
        }
        if (!first) return driveReply(st);
    }
    // The first check is made now, whatever the power and idle state; the
    // reply waits for it a little and otherwise answers what is stored.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done] {
        driveCheck(core::Context::Background());
        {
            std::lock_guard lock(driveMu);
            driveRunning = false;
        }
        done->set_value();
    }).detach();
    finished.wait_for(kFirstReplyWait);
    std::lock_guard lock(driveMu);
    return driveReply(driveLoad());
}

void driveDismiss(const std::string& key) {
    std::lock_guard lock(driveMu);
    driveState st = driveLoad();
    const core::Time now = careNow();
    for (const auto& w : st.Warnings) {
        if (w.Key == key) st.Dismissed[w.Key] = now;
    }
    driveSave(st);
}

}  // namespace server
