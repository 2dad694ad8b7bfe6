/*
 * Keeps a history of folder sizes in a JSON file and works out growth from it. RecordGrowthEvery
 * picks the due folders under growthMu, sizes them with the lock released, then takes it again to
 * append and write. Growers and Jumps work on a copy from ReadGrowth and compare each folder's
 * latest sample with a base sample chosen by a cut time, which depends on lists in time order. The
 * test hooks have a lock of their own, testMu.
 */
#include "forecast/growth.h"

#include <algorithm>
#include <mutex>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "forecast/forecast.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace forecast {
namespace {

// One lock over "growth.json" and the flag of a run under way.
std::mutex growthMu;
// Stays true while folders are sized outside the lock, so a second caller returns at once instead
// of walking the same folders.
bool growthRunning = false;

std::mutex testMu;
std::function<std::vector<watched>()> testFolders;
Measure testMeasure;

// Returns a copy, so the hook itself runs after testMu is released and may take its time.
std::function<std::vector<watched>()> foldersHook() {
    std::lock_guard lock(testMu);
    return testFolders;
}

Measure measureHook() {
    std::lock_guard lock(testMu);
    return testMeasure;
}

std::vector<watched> folders() {
    if (auto f = foldersHook()) return f();
    return watchedFolders();
}

// Reads the file; the caller holds growthMu.
GrowthFile readLocked() {
    GrowthFile out;
    auto text = core::ReadFile(growthFile());
    if (!text) return out;
    std::map<std::string, std::vector<GrowthSample>> read;
    if (!core::DecodeJson(*text, read)) return out;
    for (auto& [path, list] : read) {
        // The readers take the last sample as the latest and search from the
        // oldest: a list written out of order is put back in order.
        std::stable_sort(list.begin(), list.end(),
                         [](const GrowthSample& a, const GrowthSample& b) { return a.T < b.T; });
        out.emplace(path, std::move(list));
    }
    return out;
}

// Whether the folder needs a new sample: none yet, the last one at least
// every old, or the last one dated after now (taken while the clock ran
// ahead, it would hold back every new sample until the clock caught up).
bool dueNow(const std::vector<GrowthSample>* list, core::Time now, std::chrono::nanoseconds every) {
    return !list || list->empty() ||
           core::Elapsed(core::FromUnixSeconds(list->back().T), now, every);
}

// Appends the sample in place of any dated after it (taken while the clock
// ran ahead), and drops the samples past the kept span.
void appendSample(std::vector<GrowthSample>& list, GrowthSample s) {
    // A sample of the same second stays; since nothing later remains, the push below keeps the
    // list in time order.
    std::erase_if(list, [&](const GrowthSample& old) { return old.T > s.T; });
    list.push_back(s);
    const int64_t oldest =
        s.T - std::chrono::duration_cast<std::chrono::seconds>(kGrowthKept).count();
    // Age is counted from the new sample, and one exactly 120 days older is kept. The new sample
    // passes its own test, so the list can't end up empty.
    auto keep = std::find_if(list.begin(), list.end(),
                             [&](const GrowthSample& old) { return old.T >= oldest; });
    list.erase(list.begin(), keep);
}

// The caller holds growthMu. The whole file is replaced, so the map passed in must start from
// readLocked or the history of the other folders is lost.
void writeLocked(const GrowthFile& file) {
    core::Json j = core::Json::object();
    for (const auto& [path, list] : file) {
        core::Json arr = core::Json::array();
        for (const auto& s : list) arr.push_back(ToJson(s));
        j[path] = std::move(arr);
    }
    (void)core::WriteFileAtomic(growthFile(), core::EncodeJson(j));
}

std::optional<int64_t> sizeFolder(const core::Context& ctx, const std::string& path) {
    if (auto m = measureHook()) return m(ctx, path);
    auto [limited, cancel] = core::WithTimeout(ctx, kFolderLimit);
    auto r = fsx::DirSize(limited, path);
    cancel();
    // An error discards the size altogether: a total that is too small would later read as sudden
    // growth.
    if (r.Err) return std::nullopt;
    return r.Size;
}

bool named(const watched& w, const std::vector<std::string>& only) {
    return std::any_of(only.begin(), only.end(),
                       [&](const std::string& n) { return core::EqualFold(n, w.Name); });
}

// Halves up, for the non-negative spans of the readers.
int roundedDiv(int64_t span, int64_t unit) {
    // With days as the unit, 36 hours gives (129600 + 43200) / 86400 = 2, while 35 hours gives 1.
    return static_cast<int>((span + unit / 2) / unit);
}

// The base sample of a folder's list for the cut: the last at or before
// it, or the oldest when all are newer.
const GrowthSample& baseFor(const std::vector<GrowthSample>& list, int64_t cut) {
    // Needs a non-empty list, oldest first. For times 10, 20 and 30 a cut of 25 gives the sample
    // at 20, and a cut of 5 the one at 10. The result refers into the list and lives no longer
    // than it.
    const GrowthSample* base = &list.front();
    for (const auto& s : list) {
        if (s.T > cut) break;
        base = &s;
    }
    return *base;
}

std::map<std::string, std::string, std::less<>> watchedNames() {
    std::map<std::string, std::string, std::less<>> names;
    for (const auto& w : folders()) names.emplace(w.Path, w.Name);
    return names;
}

std::string nameOf(const std::map<std::string, std::string, std::less<>>& names,
                   const std::string& path) {
    auto it = names.find(path);
    // The file can hold folders that are not in the watched list, such as the extra ones of a
    // recording run; these get the last path element, the same name resolveFolders gives them.
    return it != names.end() ? it->second : core::BaseName(path);
}

}  // namespace

core::Json ToJson(const GrowthSample& s) {
    return core::Json{{"t", s.T}, {"size", s.Size}};
}

core::Status FromJson(const core::Json& j, GrowthSample& s) {
    if (auto st = core::ReadMember(j, "t", s.T); !st) return st;
    return core::ReadMember(j, "size", s.Size);
}

core::Json ToJson(const Grower& g) {
    return core::Json{{"name", g.Name}, {"path", g.Path}, {"size", g.Size},
                      {"grew", g.Grew}, {"days", g.Days}, {"drive", g.Drive}};
}

core::Json ToJson(const Jump& j) {
    return core::Json{
        {"name", j.Name}, {"path", j.Path}, {"grew", j.Grew}, {"hours", j.Hours}, {"size", j.Size}};
}

std::string growthFile() {
    return core::JoinPath(platform::AppDir(), "growth.json");
}

// Nothing is tested for existence here, and paths may be empty; keepRealFolders sorts that out.
// The order counts, because the earlier of two entries for one folder gives it its name.
std::vector<watched> watchedCandidates() {
    std::vector<watched> list;
    for (const char* name : {"Downloads", "Documents", "Desktop", "Pictures", "Videos", "Music"}) {
        list.push_back({name, platform::KnownFolder(name)});
    }
    const std::string local = platform::LocalAppData();
    const std::string home = platform::Home();
    list.push_back(
        {"WhatsApp", core::JoinPath({local, "Packages", "5319275A.WhatsAppDesktop_cv1g1gvanyjgm",
                                     "LocalState"})});
    list.push_back({"Telegram", core::JoinPath(platform::RoamingAppData(), "Telegram Desktop")});
    list.push_back({"Temp", platform::TempDir()});
    list.push_back({"Outlook data", core::JoinPath({local, "Microsoft", "Outlook"})});
    list.push_back({"Virtual machines", core::JoinPath(home, "VirtualBox VMs")});
    list.push_back({"Docker", core::JoinPath(local, "Docker")});
    if (!home.empty()) {
        if (auto entries = platform::ReadDir(home)) {
            std::vector<std::string> names;
            for (const auto& e : *entries) {
                // A prefix match ignoring case, so "OneDrive - Work" is taken too. A file of such
                // a name also gets in and is dropped later by the folder test.
                if (e.Name.size() >= 8 &&
                    core::EqualFold(std::string_view(e.Name).substr(0, 8), "OneDrive")) {
                    names.push_back(e.Name);
                }
            }
            // Makes the list independent of the order in which the directory is read.
            std::sort(names.begin(), names.end());
            for (const auto& n : names) {
                list.push_back({"OneDrive (" + n + ")", core::JoinPath(home, n)});
            }
        }
    }
    std::string steam =
        core::JoinPath({platform::SystemDrive(), "Program Files (x86)", "Steam", "steamapps"});
    list.push_back({"Steam library (" + core::BaseName(steam) + ")", steam});
    return list;
}

std::vector<watched> keepRealFolders(const std::vector<watched>& candidates) {
    std::vector<watched> kept;
    std::vector<std::string> keys;
    for (const auto& c : candidates) {
        if (c.Path.empty() || !fsx::IsDir(c.Path)) continue;
        // Only the comparison uses the normalised key. The entry keeps its path as written, and
        // that text is what the growth file is keyed by.
        std::string key = fsx::Norm(c.Path);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(std::move(key));
        kept.push_back(c);
    }
    return kept;
}

std::vector<watched> watchedFolders() {
    return keepRealFolders(watchedCandidates());
}

std::vector<watched> resolveFolders(const std::vector<std::string>& extra) {
    std::vector<watched> list = folders();
    std::vector<std::string> keys;
    for (const auto& w : list) keys.push_back(fsx::Norm(w.Path));
    for (const auto& p : extra) {
        if (p.empty()) continue;
        std::string key = fsx::Norm(p);
        // Each accepted key joins the list, so a folder given twice in extra is added once. The
        // duplicate test comes first and spares the disk a lookup.
        if (std::find(keys.begin(), keys.end(), key) != keys.end() || !fsx::IsDir(p)) continue;
        keys.push_back(std::move(key));
        list.push_back({core::BaseName(p), p});
    }
    return list;
}

bool RecordGrowthEvery(const core::Context& ctx, const std::vector<std::string>& extra,
                       std::chrono::nanoseconds every,
                       const std::optional<std::vector<std::string>>& only) {
    std::vector<watched> due;
    int64_t now = 0;
    {
        std::lock_guard lock(growthMu);
        if (growthRunning) return false;
        GrowthFile file = readLocked();
        // One time, cut to whole seconds, serves both the due test and every sample of this run,
        // so the samples carry the start of the run however long the sizing takes.
        now = core::UnixSeconds(clock().Now());
        const core::Time nowTime = core::FromUnixSeconds(now);
        for (const auto& w : resolveFolders(extra)) {
            if (only && !named(w, *only)) continue;
            auto it = file.find(w.Path);
            if (dueNow(it == file.end() ? nullptr : &it->second, nowTime, every)) due.push_back(w);
        }
        if (due.empty()) return false;
        // Set under the same lock as the test above, so two callers can't both pass it.
        growthRunning = true;
    }
    // Clears the flag on every way out, exceptions included. It must be declared before the second
    // lock below: locals are destroyed in reverse order, so growthMu is free again when this
    // destructor locks it. The other way round the thread would block on itself.
    struct Clear {
        ~Clear() {
            std::lock_guard lock(growthMu);
            growthRunning = false;
        }
    } clear;

    auto [run, cancel] = core::WithTimeout(ctx, kRunLimit);
    std::vector<std::pair<std::string, int64_t>> measured;
    for (const auto& w : due) {
        if (run.Done()) break;
        auto size = sizeFolder(run, w.Path);
        // A size that arrives after the run has ended is dropped, as the walk may have been cut
        // short. Folders measured before that are still written, and the rest stay due for the
        // next run.
        if (size && !run.Done()) measured.emplace_back(w.Path, *size);
    }
    cancel();
    if (measured.empty()) return false;

    std::lock_guard lock(growthMu);
    // Read afresh, because the lock was released during the sizing and the file may have changed.
    // Indexing by path starts an empty list for a folder seen for the first time.
    GrowthFile file = readLocked();
    for (const auto& [path, size] : measured) appendSample(file[path], {now, size});
    writeLocked(file);
    return true;
}

GrowthFile ReadGrowth() {
    std::lock_guard lock(growthMu);
    return readLocked();
}

bool onDriveRoot(std::string_view path, std::string_view root) {
    return core::ToLower(fsx::Norm(path)).starts_with(core::ToLower(fsx::Norm(root)));
}

std::vector<Grower> Growers(int days, int64_t minGrew, std::string_view onDrive) {
    GrowthFile file = ReadGrowth();
    auto names = watchedNames();
    const core::Time nowTime = clock().Now();
    const int64_t now = core::UnixSeconds(nowTime);
    const int64_t cut = core::UnixSeconds(daysBack(nowTime, days <= 0 ? 7 : days));
    std::vector<Grower> out;
    for (const auto& [path, list] : file) {
        if (list.size() < 2) continue;
        if (!onDrive.empty() && !onDriveRoot(path, onDrive)) continue;
        const GrowthSample& latest = list.back();
        // A folder not sampled for more than three days says nothing about current growth; exactly
        // 72 hours still counts.
        if (now - latest.T > 72 * 3600) continue;
        const GrowthSample& base = baseFor(list, cut);
        int64_t grew = latest.Size - base.Size;
        // When every sample lies at or before the cut, the base is the latest sample itself. The
        // time test drops that case even if minGrew is 0 or less.
        if (grew < minGrew || base.T == latest.T) continue;
        // The days reported are the real distance between the two samples, not the days asked for:
        // with a cut 7 days back and a base 9 days before the latest sample, it says 9.
        out.push_back({nameOf(names, path), path, latest.Size, grew,
                       roundedDiv(latest.T - base.T, 86400), core::VolumeName(path) + "\\"});
    }
    // Folders with equal growth stay in the path order of the map.
    std::stable_sort(out.begin(), out.end(),
                     [](const Grower& a, const Grower& b) { return a.Grew > b.Grew; });
    return out;
}

std::vector<Jump> Jumps(std::chrono::nanoseconds window, int64_t minGrew) {
    GrowthFile file = ReadGrowth();
    auto names = watchedNames();
    const int64_t cut =
        core::UnixSeconds(clock().Now() - std::chrono::duration_cast<core::Time::duration>(window));
    std::vector<Jump> out;
    for (const auto& [path, list] : file) {
        // With no sample inside the window nothing can be said about it, so the folder is left
        // out.
        if (list.size() < 2 || list.back().T < cut) continue;
        const GrowthSample& latest = list.back();
        const GrowthSample& base = baseFor(list, cut);
        int64_t grew = latest.Size - base.Size;
        if (grew < minGrew || base.T == latest.T) continue;
        // Hours are rounded like the days of Growers: samples 90 minutes apart give (5400 + 1800)
        // / 3600 = 2.
        out.push_back(
            {nameOf(names, path), path, grew, roundedDiv(latest.T - base.T, 3600), latest.Size});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Jump& a, const Jump& b) { return a.Grew > b.Grew; });
    return out;
}

void SetFoldersForTests(std::function<std::vector<watched>()> f) {
    std::lock_guard lock(testMu);
    testFolders = std::move(f);
}

// sizeFolder asks for the hook once per folder, so a change during a run applies from the next
// folder on.
void SetMeasureForTests(Measure m) {
    std::lock_guard lock(testMu);
    testMeasure = std::move(m);
}

}  // namespace forecast
