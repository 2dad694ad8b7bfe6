/*
 * Reads and rewrites the settings, the action history and the free-space samples, each as one
 * whole JSON file. The public functions that touch these files take mu and pass the work to the
 * "Locked" helpers, so a helper must not call back into one of them. A load starts from the
 * computed defaults and lays the file's values over them; changes are read, altered and written
 * back under one hold of the lock. The defaults have a lock of their own, defMu, which a load
 * takes while holding mu, never the other way round.
 */
#include "settings/settings.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

namespace settings {

namespace {

using core::Json;

// One lock over every read and write of the three files.
std::mutex mu;

// The computed defaults, cached for a minute per profile folder.
std::mutex defMu;
// These three are guarded by defMu; defTime and defKey count only while defVal holds a value.
std::optional<Settings> defVal;
std::chrono::steady_clock::time_point defTime;
std::string defKey;

constexpr auto kDefaultsFor = std::chrono::seconds(60);
// In seconds, like kFreeKeep: a sample every 3 hours for 120 days comes to about 960 per drive.
constexpr int64_t kFreeEvery = 3 * 3600;
constexpr int64_t kFreeKeep = 120 * 86400;

std::string filePath(const char* name) {
    return core::JoinPath(platform::AppDir(), name);
}

// The new content replaces the file through "<name>.tmp" and a rename.
core::Status writeAtomic(const std::string& path, const std::string& data) {
    return core::WriteFileAtomic(path, data);
}

using enum core::WhenEmpty;

// An integer setting read as 64 bits and kept within the range of an int, so
// an oversized number is the largest value, never an error.
struct AsSaturatedInt {
    // 5000000000 becomes 2147483647, where a plain cast would wrap it to 705032704.
    static int saturated(int64_t v) {
        return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max()));
    }
    static Json Write(int v) { return v; }
    static Json Write(const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); }
    // out is set only after a good read, so a lenient load keeps the earlier value when this one
    // has the wrong type.
    static core::Status Read(const Json& j, int& out) {
        int64_t v = 0;
        if (auto st = core::ReadValue(j, v); !st) return st;
        out = saturated(v);
        return core::Ok();
    }
    static core::Status Read(const Json& j, std::optional<int>& out) {
        int v = 0;
        if (auto st = Read(j, v); !st) return st;
        out = v;
        return core::Ok();
    }
};

// This table serves ToJson, the strict FromJson and the lenient load alike, so a field missing
// here is neither saved nor read. A new field also needs its own line in loadLocked, which merges
// field by field.
constexpr core::FieldTable kSettingsFields(
    core::Field("projectRoots", &Settings::ProjectRoots),
    core::Field("serverRoots", &Settings::ServerRoots),
    core::Field("dumpRoots", &Settings::DumpRoots),
    core::Field("logThresholdMB", &Settings::LogThresholdMB),
    core::Field("dumpThresholdMB", &Settings::DumpThresholdMB),
    core::Field<AsSaturatedInt>("untouchedDays", &Settings::UntouchedDays),
    core::Field("untouchedMinMB", &Settings::UntouchedMinMB),
    core::Field("defaultRecycle", &Settings::DefaultRecycle),
    core::Field("skipCompressExt", &Settings::SkipCompressExt),
    core::Field("showDevTools", &Settings::ShowDevTools),
    core::Field("trayEnabled", &Settings::TrayEnabled),
    core::Field("lowSpaceAlertGB", &Settings::LowSpaceAlertGB),
    core::Field("dupMinSizeKB", &Settings::DupMinSizeKB),
    core::Field("dupRoots", &Settings::DupRoots), core::Field("autoClean", &Settings::AutoClean),
    core::Field<AsSaturatedInt>("autoCleanDays", &Settings::AutoCleanDays),
    core::Field("autoUpdate", &Settings::AutoUpdate),
    core::Field("autoChecks", &Settings::AutoChecks, Omit),
    core::Field("autoIndex", &Settings::AutoIndex, Omit),
    core::Field<AsSaturatedInt>("undoDays", &Settings::UndoDays, Omit),
    core::Field("guardianMB", &Settings::GuardianMB, Omit),
    core::Field("usageCount", &Settings::UsageCount, Omit),
    core::Field("configured", &Settings::Configured));

// The histories are read leniently: they keep what they can.
constexpr core::FieldTable kEntryFields(
    core::Field<core::AsTimeText>("time", &Entry::Time), core::Field("module", &Entry::Module),
    core::Field("action", &Entry::Action), core::Field("summary", &Entry::Summary),
    core::Field("items", &Entry::Items), core::Field("freed", &Entry::Freed),
    core::Field("skipped", &Entry::Skipped), core::Field("paths", &Entry::Paths, Omit),
    core::Field("undo", &Entry::Undo, Omit));

constexpr core::FieldTable kFreePointFields(core::Field("t", &FreePoint::T),
                                            core::Field("free", &FreePoint::Free),
                                            core::Field("total", &FreePoint::Total));

// A path's length as Windows counts it: UTF-16 units.
size_t utf16Length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        char32_t r = core::DecodeRune(s, i, len);
        n += r > 0xFFFF ? 2 : 1;
        i += len;
    }
    return n;
}

// A stored list past the bounds, as an older program wrote it, is cut:
// overlong entries go and the first kMaxRoots of the rest stay.
void cutRoots(std::vector<std::string>& roots) {
    // Overlong entries go first so that they take no place in the count: of 257 folders with one
    // overlong, the other 256 all stay.
    std::erase_if(roots, [](const std::string& r) { return utf16Length(r) > kMaxRootChars; });
    if (roots.size() > kMaxRoots) roots.resize(kMaxRoots);
}
// An unset list stays unset; turning it into an empty one would change its meaning from the
// computed folders to none.
void cutRoots(std::optional<std::vector<std::string>>& roots) {
    if (roots) cutRoots(*roots);
}

// ---- computed defaults ----

// The candidates that are existing folders, each folder once.
std::vector<std::string> existing(const std::vector<std::string>& candidates) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& c : candidates) {
        auto info = platform::Stat(c);
        if (!info || !info->IsDir) continue;
        // The key ignores case, so "Projects" and "projects" in one parent count as one folder,
        // and the spelling listed first is kept.
        std::string key = core::ToLower(core::CleanPath(c));
        if (!seen.insert(key).second) continue;
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> fixedDriveRoots() {
    std::vector<std::string> roots;
    for (const auto& d : platform::Drives()) {
        if (d.Type == "fixed") roots.push_back(d.Root);
    }
    // With no fixed drive reported, the system drive stands in, so the candidate lists still have
    // a root to start from.
    if (roots.empty()) roots.push_back(platform::SystemDrive() + "\\");
    return roots;
}

// The entries of dir whose names start with prefix, in name order.
std::vector<std::string> matchPrefix(const std::string& dir, std::string_view prefix) {
    std::vector<std::string> names;
    auto entries = platform::ReadDir(dir);
    if (!entries) return names;
    for (const auto& e : *entries) {
        if (e.Name.starts_with(prefix)) names.push_back(e.Name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(core::JoinPath(dir, n));
    return out;
}

// Builds long lists of usual places and lets existing() keep the folders that are there, in the
// order listed. This touches the disk for each candidate, which is why Defaults caches the result.
Settings computeDefaults(const std::string& home) {
    auto drives = fixedDriveRoots();

    std::vector<std::string> servers;
    for (const auto& d : drives) {
        for (const char* name : {"xampp", "laragon", "wamp64", "wamp", "UniServerZ", "MAMP",
                                 "AMPPS", "OpenServer", "mysql", "mariadb"}) {
            servers.push_back(core::JoinPath(d, name));
        }
    }
    servers.push_back(core::JoinPath(platform::ProgramData(), "MySQL"));
    if (auto pf = platform::Getenv("ProgramFiles"); pf && !pf->empty()) {
        servers.push_back(core::JoinPath(*pf, "MySQL"));
        servers.push_back(core::JoinPath(*pf, "MariaDB"));
        // The space at the end of the prefix picks out folders with a version in their name; the
        // plain "MariaDB" folder is already added above.
        for (auto& m : matchPrefix(*pf, "MariaDB ")) servers.push_back(std::move(m));
    }

    std::vector<std::string> projects = {
        core::JoinPath({home, "source", "repos"}),
        core::JoinPath(home, "Projects"),
        core::JoinPath(home, "projects"),
        core::JoinPath(home, "dev"),
        core::JoinPath(home, "code"),
        core::JoinPath(home, "Code"),
        core::JoinPath({home, "Documents", "GitHub"}),
        core::JoinPath(home, "AndroidStudioProjects"),
        core::JoinPath(home, "StudioProjects"),
        core::JoinPath(home, "workspace"),
        core::JoinPath(home, "Herd"),
    };
    for (const auto& d : drives) {
        for (const char* name : {"dev", "projects", "Projects", "code", "work", "www", "sites"}) {
            projects.push_back(core::JoinPath(d, name));
        }
    }

    // The fields not set here keep the initial values from the struct, so DumpRoots and DupRoots
    // start empty.
    Settings s;
    s.ProjectRoots = existing(projects);
    s.ServerRoots = existing(servers);
    s.SkipCompressExt = DefaultSkipCompressExt();
    return s;
}

// ---- reading and writing the files (callers hold mu) ----

// Reads the members of a settings record. Strict, the first value of the
// wrong type is the error; lenient, such a value leaves its field as it was
// and every other member is still read.
core::Status readSettings(const Json& j, Settings& s, bool lenient) {
    // This holds in lenient mode too: a file whose top level is an array or a number is refused
    // whole, and loadLocked then returns the defaults.
    if (!j.is_object()) return core::Fail("settings: expected an object");
    if (!lenient) return kSettingsFields.Read(j, s);
    kSettingsFields.ReadLenient(j, s);
    return core::Ok();
}

// s begins as the defaults and f takes only what the file says; the lines after the reading
// decide, field by field, which of the two wins. A file that is missing, does not parse or is no
// object leaves s untouched.
Settings loadLocked() {
    Settings s = Defaults();
    auto text = core::ReadFile(filePath("settings.json"));
    if (!text) return s;
    Settings f;
    // The file's values over an empty record, so that the merge below can
    // tell what the file holds.
    f.SkipCompressExt.clear();
    f.LogThresholdMB = f.DumpThresholdMB = f.UntouchedMinMB = f.DupMinSizeKB = 0;
    f.UntouchedDays = f.AutoCleanDays = 0;
    // One bad value leaves only its own key at the default.
    auto j = core::ParseJson(*text);
    if (!j || !readSettings(*j, f, true)) return s;
    // The lists are cut before the merge because Update saves what was loaded: an old list past
    // the bounds would otherwise make CheckRoots refuse each later change.
    cutRoots(f.ProjectRoots);
    cutRoots(f.ServerRoots);
    cutRoots(f.DumpRoots);
    cutRoots(f.DupRoots);

    // A list in the file wins even when it is empty, since that means no folders; only an unset
    // one leaves the computed folders in place.
    if (f.ProjectRoots) s.ProjectRoots = f.ProjectRoots;
    if (f.ServerRoots) s.ServerRoots = f.ServerRoots;
    s.DumpRoots = f.DumpRoots;
    if (f.LogThresholdMB > 0) s.LogThresholdMB = f.LogThresholdMB;
    if (f.DumpThresholdMB > 0) s.DumpThresholdMB = f.DumpThresholdMB;
    // Zero or a negative number counts as not set: a missing value or -5 keeps 365, 90 gives 90
    // and 10000 is cut to 3650.
    if (f.UntouchedDays > 0) s.UntouchedDays = std::min(f.UntouchedDays, kMaxDays);
    if (f.UntouchedMinMB > 0) s.UntouchedMinMB = f.UntouchedMinMB;
    if (!f.SkipCompressExt.empty()) s.SkipCompressExt = f.SkipCompressExt;
    if (f.DupMinSizeKB > 0) s.DupMinSizeKB = f.DupMinSizeKB;
    s.DupRoots = f.DupRoots;
    if (f.AutoCleanDays > 0) s.AutoCleanDays = std::min(f.AutoCleanDays, kMaxDays);
    // The optional fields are copied even when unset. Their defaults are chosen on use, by
    // functions such as AutoChecksOn and UndoDaysEffective, so a save does not fix today's default
    // in the file.
    s.AutoChecks = f.AutoChecks;
    s.AutoIndex = f.AutoIndex;
    s.UndoDays = f.UndoDays;
    s.GuardianMB = f.GuardianMB;
    s.UsageCount = f.UsageCount;
    s.Configured = f.Configured;

    // Until the user has saved the settings page once, the switches keep
    // their defaults. A switch the file does not hold keeps its default too.
    if (f.Configured) {
        const Json& obj = *j;
        // Looks in the parsed JSON instead of f, because a plain field cannot show that its key
        // was missing: f.TrayEnabled is true either way. It also lets a stored 0 for
        // "lowSpaceAlertGB" count, unlike the sizes above, where 0 means not set.
        auto take = [&](const char* key, auto& field) {
            if (const Json* m = core::Member(obj, key); m && !m->is_null()) {
                (void)core::ReadValue(*m, field);
            }
        };
        take("defaultRecycle", s.DefaultRecycle);
        take("trayEnabled", s.TrayEnabled);
        take("lowSpaceAlertGB", s.LowSpaceAlertGB);
        take("showDevTools", s.ShowDevTools);
        take("autoClean", s.AutoClean);
        take("autoUpdate", s.AutoUpdate);
    }
    return s;
}

// All four lists are checked before anything is written, so a refused save leaves the file as it
// was.
core::Status saveLocked(const Settings& s) {
    // Stands in for an unset list, so that the pointers below are never null; being empty, it
    // passes the check.
    static const std::vector<std::string> none;
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"projectRoots", s.ProjectRoots ? &*s.ProjectRoots : &none},
        {"serverRoots", s.ServerRoots ? &*s.ServerRoots : &none},
        {"dumpRoots", &s.DumpRoots},
        {"dupRoots", &s.DupRoots},
    };
    for (const auto& [name, list] : lists) {
        if (auto st = CheckRoots(name, *list); !st) return st;
    }
    return writeAtomic(filePath("settings.json"), core::EncodeJsonIndent(s.ToJson()));
}

Entry entryFromJson(const Json& j) {
    Entry e;
    // A value of the wrong type costs only its own field, which keeps its initial value; the entry
    // itself stays in the history.
    kEntryFields.ReadLenient(j, e);
    return e;
}

std::vector<Entry> historyLocked() {
    std::vector<Entry> out;
    auto text = core::ReadFile(filePath("history.json"));
    if (!text) return out;
    auto j = core::ParseJson(*text);
    if (!j || !j->is_array()) return out;
    for (const auto& e : *j) out.push_back(entryFromJson(e));
    // The order in the file is not relied on. The stable sort keeps entries of equal time in file
    // order, so one that AddHistory has just put first stays ahead of an older one with the same
    // time.
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry& a, const Entry& b) { return a.Time > b.Time; });
    return out;
}

using FreeTable = std::map<std::string, std::vector<FreePoint>>;

FreeTable freeHistoryLocked() {
    FreeTable out;
    auto text = core::ReadFile(filePath("freespace.json"));
    if (!text) return out;
    auto j = core::ParseJson(*text);
    if (!j || !j->is_object()) return out;
    for (auto it = j->begin(); it != j->end(); ++it) {
        // The drive's key is made before its value is checked, so a drive with a bad value stays
        // in the table with an empty list and gets a sample at the next recording.
        auto& list = out[it.key()];
        if (!it.value().is_array()) continue;
        for (const auto& p : it.value()) {
            FreePoint fp;
            kFreePointFields.ReadLenient(p, fp);
            list.push_back(fp);
        }
    }
    return out;
}

// The reverse of freeHistoryLocked: one member per drive root, holding an array of samples in the
// list's own order.
Json freeTableJson(const FreeTable& table) {
    Json j = Json::object();
    for (const auto& [root, list] : table) {
        Json arr = Json::array();
        for (const auto& p : list) arr.push_back(kFreePointFields.Write(p));
        j[root] = std::move(arr);
    }
    return j;
}

}  // namespace

// The bounds themselves are allowed: 256 folders pass and 257 fail. The first breach found is the
// one reported, and name serves only for the message.
core::Status CheckRoots(std::string_view name, const std::vector<std::string>& roots) {
    if (roots.size() > kMaxRoots) {
        return core::Fail("too many folders in " + std::string(name) + ": " +
                          std::to_string(roots.size()) + " (at most " + std::to_string(kMaxRoots) +
                          ")");
    }
    for (const auto& r : roots) {
        if (utf16Length(r) > kMaxRootChars) {
            return core::Fail("a folder in " + std::string(name) + " is longer than " +
                              std::to_string(kMaxRootChars) + " characters");
        }
    }
    return core::Ok();
}

const std::vector<std::string>& DefaultSkipCompressExt() {
    static const std::vector<std::string> exts = {
        ".zip",  ".7z",   ".rar",  ".gz",    ".tgz",  ".bz2",  ".xz",   ".zst",  ".cab",  ".jar",
        ".apk",  ".aab",  ".msi",  ".msix",  ".appx", ".jpg",  ".jpeg", ".png",  ".gif",  ".webp",
        ".avif", ".heic", ".mp3",  ".m4a",   ".aac",  ".ogg",  ".opus", ".flac", ".mp4",  ".mkv",
        ".mov",  ".avi",  ".webm", ".wmv",   ".docx", ".xlsx", ".pptx", ".pdf",  ".woff", ".woff2",
        ".vhd",  ".vhdx", ".iso",  ".qcow2", ".vmdk", ".pack"};
    return exts;
}

int Settings::UndoDaysEffective() const {
    // Unset and 0 differ: unset gives 7 and a stored 0 stays 0. Values out of range move to the
    // nearest end, so 90 gives 30 and -1 gives 0.
    if (!UndoDays) return 7;
    return std::clamp(*UndoDays, 0, 30);
}

int64_t Settings::GuardianMBEffective() const {
    if (!GuardianMB) return 2048;
    return std::max<int64_t>(*GuardianMB, 0);
}

Json Settings::ToJson() const {
    return kSettingsFields.Write(*this);
}

// Checks types, not ranges: the folder bounds are enforced by the save, and day counts above
// kMaxDays are cut when loaded.
core::Status FromJson(const Json& j, Settings& s) {
    return readSettings(j, s, false);
}

Json Entry::ToJson() const {
    return kEntryFields.Write(*this);
}

// The folders are searched under defMu, so callers arriving together wait for one search instead
// of each making their own. A folder created meanwhile shows up once the cached value is over a
// minute old; another home folder forces a new search at once. loadLocked calls this with mu held,
// so it must not take mu.
Settings Defaults() {
    std::string home = platform::Home();
    std::lock_guard lock(defMu);
    auto now = std::chrono::steady_clock::now();
    if (!defVal || defKey != home || now - defTime > kDefaultsFor) {
        defVal = computeDefaults(home);
        defTime = now;
        defKey = home;
    }
    return *defVal;  // a copy: the caller's changes never reach the cache
}

void resetDefaultsCache() {
    std::lock_guard lock(defMu);
    // Dropping the value is enough, since Defaults tests it before the key and the time.
    defVal.reset();
}

Settings Load() {
    std::lock_guard lock(mu);
    return loadLocked();
}

core::Status Save(const Settings& s) {
    std::lock_guard lock(mu);
    return saveLocked(s);
}

// change runs while mu is held, and mu is not recursive, so it must not call Load, Save, Update or
// the history functions. It works on a loaded copy, so its failure leaves the file alone; a
// refusal by the save is returned in the same way.
core::Status Update(const std::function<core::Status(Settings&)>& change) {
    std::lock_guard lock(mu);
    Settings s = loadLocked();
    if (auto st = change(s); !st) return st;
    return saveLocked(s);
}

std::vector<Entry> History() {
    std::lock_guard lock(mu);
    return historyLocked();
}

// The new entry goes in front and at most 999 stored ones follow. As those come sorted newest
// first, the oldest are the ones that drop out. Only the list of paths is shortened; Items keeps
// its full count.
void AddHistory(Entry entry) {
    std::lock_guard lock(mu);
    auto stored = historyLocked();
    if (entry.Paths.size() > kHistoryPaths) entry.Paths.resize(kHistoryPaths);
    Json arr = Json::array();
    arr.push_back(entry.ToJson());
    for (size_t i = 0; i < stored.size() && arr.size() < kHistoryKept; ++i) {
        arr.push_back(stored[i].ToJson());
    }
    (void)writeAtomic(filePath("history.json"), core::EncodeJson(arr));
}

std::map<std::string, std::vector<FreePoint>> FreeHistory() {
    std::lock_guard lock(mu);
    return freeHistoryLocked();
}

void RecordFreeSpace(const std::vector<platform::Drive>& drives) {
    recordFreeSpace(drives, core::SystemClock().Now());
}

// Handles each fixed drive by itself, and drives that are not given keep the samples they have. A
// drive whose last sample is 10800 seconds old gets a new one; at 10799 it does not.
void recordFreeSpace(const std::vector<platform::Drive>& drives, core::Time nowTime) {
    std::lock_guard lock(mu);
    auto table = freeHistoryLocked();
    int64_t now = core::UnixSeconds(nowTime);
    int64_t cutoff = now - kFreeKeep;
    bool added = false;
    for (const auto& d : drives) {
        if (d.Type != "fixed") continue;
        auto& list = table[d.Root];
        // A sample dated after now was taken while the clock ran ahead; it
        // would hold back every new sample, so it gives way to the new one.
        bool ahead = false;
        while (!list.empty() && list.back().T > now) {
            list.pop_back();
            ahead = true;
        }
        // ahead forces a sample even when the last one left is recent. With now at 1000000 and
        // samples at 996400 and 1005000, the second is removed and a new one added, though only
        // 3600 seconds have passed since the first.
        if (ahead || list.empty() || now - list.back().T >= kFreeEvery) {
            list.push_back({now, d.Free, d.Total});
            added = true;
            auto old = std::find_if(list.begin(), list.end(),
                                    [&](const FreePoint& p) { return p.T >= cutoff; });
            // The list runs oldest first, so this drops the leading samples from before the
            // cutoff. The one just added is dated now, so the search always finds an end and the
            // list never becomes empty.
            list.erase(list.begin(), old);
        }
    }
    // Removing a sample from ahead of the clock always leads to adding one, so this flag covers
    // the removals too; with nothing new the file is not rewritten.
    if (added)
        (void)writeAtomic(filePath("freespace.json"), core::EncodeJson(freeTableJson(table)));
}

}  // namespace settings
