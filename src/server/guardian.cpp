// The space guardian: a watched user folder that grew, or a fixed drive
// that lost free space, by at least the threshold ("guardianMB", 2048 MB by
// default, 0 off) within about a day. Findings show on Home, a dismissed one
// comes back only after another 256 MiB, and each is notified at most once a
// day, one per pass. State: "guardian.json". Routes: guardian_routes.cpp.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <mutex>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "modules/modules.h"
#include "platform/paths.h"
#include "server/care.h"
#include "server/server.h"

namespace server {
namespace {

using namespace std::chrono_literals;

// How far back growth is looked for, both for folder jumps and for a drive's baseline point.
constexpr auto kWindow = 26h;
constexpr auto kFallbackAge = 6h;
constexpr auto kSampleEvery = 2h;
constexpr auto kNotifyEvery = 24h;
constexpr int64_t kMiB = 1024 * 1024;
// Extra growth, in bytes on top of the amount that was dismissed, needed before a finding shows
// again.
constexpr int64_t kComeBackAfter = 256 * kMiB;

// Covers each load, change and save of the state file. guardLoad and guardSave do not lock it
// themselves, so their callers hold it across the whole sequence.
std::mutex guardMu;

// The format with each "%s" replaced by the next text, in order.
std::string fill(std::string_view fmt, std::initializer_list<std::string> texts) {
    std::string out;
    auto next = texts.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        // Inserted text is never scanned again, so a folder that is itself called "%s" comes out
        // unchanged. Once the texts run out, further "%s" marks are copied literally.
        if (fmt.compare(i, 2, "%s") == 0 && next != texts.end()) {
            out += *next++;
            ++i;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

bool watchedName(std::string_view name) {
    for (const auto& n : guardFolders()) {
        if (core::EqualFold(n, name)) return true;
    }
    return false;
}

// Compares normalised paths rather than names, so two folders that share a name are told apart.
bool watchedPath(const std::vector<forecast::watched>& watched, std::string_view path) {
    const std::string key = fsx::Norm(path);
    return std::any_of(watched.begin(), watched.end(),
                       [&](const forecast::watched& w) { return fsx::Norm(w.Path) == key; });
}

std::vector<platform::Drive> drivesNow() {
    const careSeams sm = careSeamsNow();
    return sm.drives ? sm.drives() : platform::Drives();
}

}  // namespace

const std::vector<std::string>& guardFolders() {
    static const std::vector<std::string> names = {"Downloads", "Desktop", "Documents", "Videos",
                                                   "Pictures",  "Temp",    "WhatsApp",  "Telegram"};
    return names;
}

core::Json ToJson(const guardAlert& a) {
    core::Json j{{"key", a.Key},   {"kind", a.Kind}, {"name", a.Name},
                 {"path", a.Path}, {"grew", a.Grew}, {"hours", a.Hours}};
    // Folder alerts leave Free at 0 and drive alerts leave Size at 0, so the field that does not
    // apply is left out of the reply.
    if (a.Size != 0) j["size"] = a.Size;
    if (a.Free != 0) j["free"] = a.Free;
    j["text"] = a.Text;
    return j;
}

std::string guardFile() {
    return core::JoinPath(platform::AppDir(), "guardian.json");
}

// A file that can't be read, doesn't parse or isn't an object gives an empty state: nothing counts
// as dismissed or notified.
guardState guardLoad() {
    guardState st;
    auto raw = core::ReadFile(guardFile());
    if (!raw) return st;
    auto j = core::ParseJson(*raw);
    if (!j || !j->is_object()) return st;
    if (const core::Json* n = core::Member(*j, "notified"); n && n->is_object()) {
        for (auto it = n->begin(); it != n->end(); ++it) {
            st.Notified[it.key()] = careTimeOf(&it.value());
        }
    }
    if (const core::Json* d = core::Member(*j, "dismissed"); d && d->is_object()) {
        for (auto it = d->begin(); it != d->end(); ++it) {
            // Entries that are not whole numbers are dropped one by one; the rest of the map still
            // loads.
            if (it.value().is_number_integer()) st.Dismissed[it.key()] = it.value().get<int64_t>();
        }
    }
    return st;
}

// Rewrites the whole file from st, so st must come from a guardLoad under the same lock, or
// entries saved in between are lost.
void guardSave(const guardState& st) {
    core::Json notified = core::Json::object();
    for (const auto& [k, t] : st.Notified) notified[k] = careTimeJson(t);
    core::Json dismissed = core::Json::object();
    for (const auto& [k, v] : st.Dismissed) dismissed[k] = v;
    (void)core::WriteFileAtomic(
        guardFile(),
        core::EncodeJson(core::Json{{"notified", notified}, {"dismissed", dismissed}}));
}

// Completes the phrase "in the last ...": 1 gives "hour", 35 gives "35 hours", and from 36 on it
// rounds to the nearest day, so 36 gives "2 days" and 60 gives "3 days".
std::string guardHours(int64_t hours) {
    char buf[64];
    if (hours < 2) return "hour";
    if (hours > 35) {
        std::snprintf(buf, sizeof buf, "%" PRId64 " days", (hours + 12) / 24);
    } else {
        std::snprintf(buf, sizeof buf, "%" PRId64 " hours", hours);
    }
    return buf;
}

std::string guardRootName(std::string_view root) {
    // The last character is always kept, so "/" stays "/" while "C:\" becomes "C:".
    std::string name(root);
    while (name.size() > 1 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
    return name;
}

std::vector<forecast::watched> guardWatched() {
    std::vector<forecast::watched> out;
    for (auto& w : forecast::resolveFolders({})) {
        if (watchedName(w.Name)) out.push_back(std::move(w));
    }
    return out;
}

std::vector<guardAlert> guardAlertsFrom(
    int64_t thresholdBytes, const std::vector<forecast::Jump>& jumps,
    const std::vector<forecast::watched>& watched,
    const std::map<std::string, std::vector<settings::FreePoint>>& free,
    const std::vector<platform::Drive>& drives, core::Time now) {
    std::vector<guardAlert> out;
    if (thresholdBytes <= 0) return out;
    for (const auto& j : jumps) {
        // Only what the page says is watched: folders sized for other
        // purposes (a project folder that is also called "Downloads") may
        // sit in the same growth record.
        if (!watchedPath(watched, j.Path) || j.Grew < thresholdBytes) continue;
        guardAlert a;
        a.Key = "folder:" + j.Path;
        a.Kind = "folder";
        a.Name = j.Name;
        a.Path = j.Path;
        a.Grew = j.Grew;
        // Keeps the span at one hour or more, even for a jump recorded with 0 hours.
        a.Hours = std::max(j.Hours, 1);
        a.Size = j.Size;
        a.Text = fill("%s grew %s in the last %s",
                      {j.Name, modules::Human(j.Grew), guardHours(a.Hours)});
        out.push_back(std::move(a));
    }
    const int64_t nowSecs = core::UnixSeconds(now);
    const int64_t windowStart = nowSecs - std::chrono::seconds(kWindow).count();
    const int64_t fallbackBefore = nowSecs - std::chrono::seconds(kFallbackAge).count();
    for (const auto& d : drives) {
        if (d.Type != "fixed") continue;
        auto it = free.find(d.Root);
        if (it == free.end() || it->second.empty()) continue;
        const auto& points = it->second;
        const settings::FreePoint* base = nullptr;
        for (const auto& p : points) {
            // Relies on points being ordered oldest first: the last match is then the newest point
            // at least 26 hours old. With points 30, 27 and 5 hours old, the 27-hour one becomes
            // the baseline.
            if (p.T <= windowStart) base = &p;
        }
        // With a shorter history the oldest point serves if it is at least 6 hours old. A drive
        // first sampled 3 hours ago has no baseline yet and is skipped.
        if (!base && points.front().T <= fallbackBefore) base = &points.front();
        if (!base) continue;
        // The subtraction is signed, so a drive that gained space gives a negative loss and falls
        // below the threshold.
        const int64_t lost = static_cast<int64_t>(base->Free) - static_cast<int64_t>(d.Free);
        if (lost < thresholdBytes) continue;
        guardAlert a;
        a.Key = "drive:" + d.Root;
        a.Kind = "drive";
        a.Name = guardRootName(d.Root);
        a.Path = d.Root;
        a.Grew = lost;
        // Whole hours plus one, so a baseline 6.5 hours old is reported as 7 hours and one exactly
        // 27 hours old as 28.
        a.Hours = static_cast<int>((nowSecs - base->T) / 3600 + 1);
        a.Free = d.Free;
        a.Text = fill("%s lost %s of free space in the last %s (%s left)",
                      {a.Name, modules::Human(lost), guardHours(a.Hours),
                       modules::Human(static_cast<int64_t>(d.Free))});
        out.push_back(std::move(a));
    }
    // Largest first, which decides what guardTick notifies about first; on a tie folders stay
    // ahead of drives.
    std::stable_sort(out.begin(), out.end(),
                     [](const guardAlert& a, const guardAlert& b) { return a.Grew > b.Grew; });
    return out;
}

int64_t guardThresholdBytes(int64_t thresholdMB) {
    if (thresholdMB <= 0) return 0;
    // Checked by division before multiplying, since signed overflow is undefined; a huge setting
    // is capped at the largest value instead of wrapping to a negative one, which would read as
    // off.
    if (thresholdMB > std::numeric_limits<int64_t>::max() / kMiB) {
        return std::numeric_limits<int64_t>::max();
    }
    return thresholdMB * kMiB;
}

std::vector<guardAlert> guardAlerts(int64_t thresholdMB) {
    const int64_t bytes = guardThresholdBytes(thresholdMB);
    if (bytes <= 0) return {};
    return guardAlertsFrom(bytes, forecast::Jumps(kWindow, bytes), guardWatched(),
                           settings::FreeHistory(), drivesNow(), careNow());
}

std::vector<guardAlert> guardVisible(const std::vector<guardAlert>& alerts, const guardState& st) {
    std::vector<guardAlert> out;
    for (const auto& a : alerts) {
        auto it = st.Dismissed.find(a.Key);
        // The comparison is strict: a finding dismissed at 300 MiB stays hidden up to and
        // including 556 MiB. Growth that shrinks also stays hidden.
        if (it == st.Dismissed.end() || a.Grew > it->second + kComeBackAfter) out.push_back(a);
    }
    return out;
}

void guardTick(Server& s, const core::Context& ctx) {
    const int64_t mb = settings::Load().GuardianMBEffective();
    if (mb <= 0) return;
    // Sizing folders walks them: upkeep, which waits for an idle PC on mains
    // power. What was recorded before is still looked at.
    if (upkeepAllowed(apInputsOf(s))) {
        // Adds samples to the growth record before guardAlerts reads it below, so a fresh sample
        // can count in this same pass.
        forecast::RecordGrowthEvery(ctx, {}, kSampleEvery, guardFolders());
    }
    const auto alerts = guardAlerts(mb);
    if (alerts.empty()) return;
    std::lock_guard lock(guardMu);
    guardState st = guardLoad();
    NotifyHook hook = takeNotifyHook();
    // Leaving before anything is marked as notified keeps the alerts due for a later pass that has
    // a hook.
    if (!hook) return;
    const core::Time now = careNow();
    for (const auto& a : guardVisible(alerts, st)) {
        auto it = st.Notified.find(a.Key);
        // An alert notified within the last 24 hours is passed over rather than ending the loop,
        // so a smaller one can still have its turn.
        if (it != st.Notified.end() && !core::Elapsed(it->second, now, kNotifyEvery)) continue;
        hook("Space Guardian", a.Text + ". Open Velmarind to take a look.");
        st.Notified[a.Key] = now;
        // Saved before returning, so the daily limit also holds after a restart. The return is
        // what keeps a pass to one notification; other due alerts wait for the next.
        guardSave(st);
        return;
    }
}

core::Json guardianReply() {
    const int64_t mb = settings::Load().GuardianMBEffective();
    core::Json alerts = core::Json::array();
    if (mb > 0) {
        // The alerts are worked out before taking the lock, which then covers only reading the
        // state file.
        const auto found = guardAlerts(mb);
        guardState st;
        {
            std::lock_guard lock(guardMu);
            st = guardLoad();
        }
        for (const auto& a : guardVisible(found, st)) alerts.push_back(ToJson(a));
    }
    // The watched names are sent even when the guardian is off, in which case alerts is an empty
    // array.
    core::Json watched = core::Json::array();
    for (const auto& n : guardFolders()) watched.push_back(n);
    return core::Json{{"mb", mb}, {"alerts", std::move(alerts)}, {"watched", std::move(watched)}};
}

void guardDismiss(const std::string& key, int64_t grew) {
    std::lock_guard lock(guardMu);
    guardState st = guardLoad();
    // Stores the growth as dismissed, replacing any earlier amount for the key; guardVisible
    // measures further growth from this number. Notification times are loaded and saved back
    // unchanged.
    st.Dismissed[key] = grew;
    guardSave(st);
}

}  // namespace server
