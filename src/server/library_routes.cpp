// The Library's catalogue and listing: categories and sub-types, the counts
// of one index record (cached for the record), the filters, sort orders and
// pages of "/api/library", and libraryKnows.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "core/text.h"
#include "core/timeutil.h"
#include "fsx/paths.h"
#include "server/library.h"
#include "server/search.h"
#include "server/server.h"

namespace server {
namespace {

// Sorts the files of an index record into kinds and sub-types by name, and answers listing
// requests from the result. A request takes the current record once, gets its per-entry kinds and
// totals from a cache guarded by one mutex, then filters, sorts and cuts out a single page. Row
// order in this table is part of the data: a row's number is its position plus one, 0 means that
// no row matched, and the same numbers index the counts, the sub-type filter and the sub-type
// views.
const std::map<std::string, std::vector<libSubType>, std::less<>> kSubTypes = {
    {"doc",
     {{"pdf", "PDF", ".pdf"},
      {"word", "Word", ".doc .docx .odt .rtf"},
      {"excel", "Excel", ".xls .xlsx .ods .csv"},
      {"powerpoint", "PowerPoint", ".ppt .pptx .odp"},
      {"text", "Text", ".txt .md"},
      {"ebook", "eBooks", ".epub"},
      {"onenote", "OneNote", ".one"}}},
    {"image",
     {{"jpeg", "JPEG", ".jpg .jpeg"},
      {"png", "PNG", ".png"},
      {"heic", "iPhone (HEIC)", ".heic .heif"},
      {"raw", "Camera RAW", ".raw .cr2 .nef .arw .dng"},
      {"gif", "GIF and WebP", ".gif .webp"},
      {"design", "Design files", ".psd .svg .ico .bmp .tif .tiff"}}},
    {"video",
     {{"mp4", "MP4", ".mp4 .m4v"},
      {"mkv", "MKV", ".mkv"},
      {"mov", "MOV", ".mov"},
      {"avi", "AVI and WMV", ".avi .wmv"},
      {"web", "WebM and FLV", ".webm .flv"},
      {"camera", "Camera (MTS, 3GP)", ".mts .m2ts .ts .3gp"}}},
    {"audio",
     {{"mp3", "MP3", ".mp3"},
      {"lossless", "Lossless (FLAC, WAV)", ".flac .wav"},
      {"aac", "AAC and M4A", ".m4a .aac"},
      {"other", "OGG, Opus, WMA", ".ogg .opus .wma .mid"}}},
    {"archive",
     {{"zip", "ZIP", ".zip"},
      {"rar", "RAR", ".rar"},
      {"7z", "7-Zip", ".7z"},
      {"disk", "Disk images", ".iso .img"},
      {"tar", "TAR and GZ", ".tar .gz .tgz .bz2 .xz"},
      {"cab", "CAB", ".cab"}}},
    {"app",
     {{"exe", "Programs (EXE)", ".exe"},
      {"msi", "Installers (MSI, MSIX)", ".msi .msix .appx .msixbundle"},
      {"apk", "Android (APK)", ".apk"},
      {"dmg", "Mac (DMG)", ".dmg"}}},
};

// "category/.ext" to the row's number.
const std::map<std::string, int, std::less<>>& subExt() {
    // Built on the first call; C++ runs the initialiser of a local static once even when threads
    // race. The category is part of the key, so an extension counts only under its own category:
    // "doc/.docx" gives 2, while "image/.docx" is absent.
    static const auto table = [] {
        std::map<std::string, int, std::less<>> m;
        for (const auto& [cat, rows] : kSubTypes) {
            for (size_t i = 0; i < rows.size(); ++i) {
                for (const auto& ext : core::Fields(rows[i].Exts)) {
                    m[cat + "/" + ext] = static_cast<int>(i) + 1;
                }
            }
        }
        return m;
    }();
    return table;
}

// An unknown name gives 0, the same as the first entry of kLibKindNames, so callers cannot tell
// the two apart.
int kindNumber(std::string_view name) {
    for (size_t i = 0; i < kLibKindNames.size(); ++i) {
        if (kLibKindNames[i] == name) return static_cast<int>(i);
    }
    return 0;
}

// The one cached pair: an index record and its counts. The record is not
// kept alive by the cache: once the store lets it go, its memory goes.
std::mutex libMu;
std::weak_ptr<const search::Index> cachedIndex;
// Guarded by libMu, as is cachedIndex. This pointer is a strong one, so the counts stay until
// those of another record replace them, even when their own record is gone.
std::shared_ptr<const libInfo> cachedInfo;

// The local time one calendar year before now, same month, day and clock
// time (29 February falls back to the 28th), as Unix seconds.
int64_t yearBack(core::Time now) {
    using namespace std::chrono;
    // Shifted to local time first, because the calendar date may differ from the UTC date near
    // midnight.
    const auto local = now + seconds(core::LocalOffsetSeconds(now));
    const year_month_day today{floor<days>(local)};
    year_month_day before{today.year() - years(1), today.month(), today.day()};
    // Only 29 February can fail ok() here: 2024-02-29 becomes the invalid 2023-02-29, and then the
    // last day of that month, 2023-02-28.
    if (!before.ok()) before = (today.year() - years(1)) / today.month() / last;
    // The distance is 365 or 366 days depending on the dates: from 2024-03-01 back to 2023-03-01
    // it is 366, as 29 February 2024 lies between.
    const int back = static_cast<int>((sys_days(today) - sys_days(before)).count());
    return core::UnixSeconds(core::AddLocalDays(now, -back));
}

// The whole text must be a number: "12a", "+5", a leading space and empty text give 0. A number
// too large for N also gives 0, unlike in countIn, which caps it.
template <class N>
N numberOr0(std::string_view text) {
    N v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return v;
}

// A count parameter brought into 0 to most: negative and unparsable text
// give 0, a number above most (however many digits it has) gives most.
int64_t countIn(std::string_view text, int64_t most) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // This test comes before the range test because from_chars moves end past all the digits even
    // when the value overflows. So "12x" stops early and gives 0, while a 30-digit number reaches
    // the end and goes on to the next line.
    if (end != text.data() + text.size() || text.empty()) return 0;
    // On overflow v keeps its old value, so the sign in the text decides which end of the range
    // applies.
    if (ec == std::errc::result_out_of_range) return text.front() == '-' ? 0 : most;
    if (ec != std::errc()) return 0;
    return std::clamp<int64_t>(v, 0, most);
}

// RFC 3339 with whole seconds in the zone the stamp was recorded in.
std::string stampText(const search::Stamp& s) {
    using namespace std::chrono;
    // Adding the offset turns the instant into that zone's wall clock; the date and time are then
    // split as if it were UTC.
    const auto at = floor<seconds>(s.At) + minutes(s.OffsetMinutes);
    const auto day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss hms{at - day};
    std::string zone = "Z";
    if (s.OffsetMinutes != 0) {
        // The sign is written separately, so the division and remainder need a positive number:
        // -210 gives 3 and 30, and so "-03:30".
        const int off = std::abs(s.OffsetMinutes);
        zone = core::Format("%c%02d:%02d", s.OffsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    }
    return core::Format("%04d-%02u-%02uT%02d:%02d:%02d%s", int(ymd.year()), unsigned(ymd.month()),
                        unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                        int(hms.seconds().count()), zone.c_str());
}

// One pass over the record fills two kinds of result: kinds and subs, indexed by entry number for
// libraryIndex to filter on, and the totals for the reply.
std::shared_ptr<const libInfo> countIndex(const search::Index& x) {
    auto info = std::make_shared<libInfo>();
    const int n = x.Len();
    info->kinds.assign(size_t(n), 0);
    info->subs.assign(size_t(n), 0);
    // Slot 0 is for files that no row matched, so "doc" with 7 rows gets 8 slots. Each table
    // category gets its slots even without files, which lets libSubViews answer with an empty
    // array instead of null.
    for (const auto& [cat, rows] : kSubTypes) info->subSum[cat].assign(rows.size() + 1, {});
    // Taken once per count, so the cut stays fixed for as long as these counts are cached.
    const int64_t staleCut = yearBack(core::SystemClock().Now());
    auto add = [](libCount& c, int64_t size) {
        c.Count++;
        c.Size += size;
    };
    for (int i = 0; i < n; ++i) {
        // Roots and folders keep kind 0 and sub 0, which look like real values. Readers of the two
        // arrays must skip such entries first, as libraryIndex does.
        if (x.IsRoot(i) || x.IsDir(i)) continue;
        const std::string_view name = x.Name(i);
        const int kind = libKindOf(name);
        const std::string_view cat = kLibKindNames[size_t(kind)];
        const int sub = libSubOf(cat, name);
        info->kinds[size_t(i)] = static_cast<uint8_t>(kind);
        info->subs[size_t(i)] = static_cast<uint8_t>(sub);
        if (x.IsGone(i)) continue;
        const int64_t size = (*x.Size)[size_t(i)];
        const int64_t mod = (*x.Mod)[size_t(i)];
        // A kind without rows in kSubTypes has no sub-type sums, but still counts in the summary
        // below.
        if (auto it = info->subSum.find(cat); it != info->subSum.end()) {
            add(it->second[size_t(sub)], size);
        }
        add(info->summary[std::string(cat)], size);
        // The presets overlap: a large file that is also old counts in both.
        if (size >= kLibLargeBytes) add(info->presets["large"], size);
        // A time of 0 or less is not taken as an old date, so such files stay out of this preset.
        if (mod > 0 && mod < staleCut) add(info->presets["stale"], size);
    }
    // try_emplace adds a zero count only where none exists, so kinds without files still appear in
    // the reply and existing totals are left alone.
    for (auto name : kLibKindNames) info->summary.try_emplace(std::string(name));
    info->presets.try_emplace("large");
    info->presets.try_emplace("stale");
    return info;
}

core::Result<core::Json> hLibrary(Server&, const Request& r) {
    search::Store& st = searchStore();
    // This one pointer serves the counts, the listing and the fields below, so they all describe
    // the same record even if the store changes to another meanwhile.
    search::IndexPtr x = st.Get();
    core::Json out = core::Json::object();
    out["ready"] = x != nullptr;
    out["items"] = core::Json::array();
    out["total"] = 0;
    out["page"] = 0;
    // Independent of ready: progress is sent with or without a complete record, but only once it
    // has entries.
    if (auto partial = st.PartialInfo(); partial && partial->Entries > 0) {
        out["partial"] = search::ToJson(*partial);
    }
    if (x) {
        auto info = libIndexInfo(x);
        const libQuery q = parseLibQuery(r);
        libListing list = libraryIndex(x, q);
        core::Json items = core::Json::array();
        for (const auto& f : list.items) items.push_back(ToJson(f));
        out["items"] = std::move(items);
        out["total"] = list.total;
        out["page"] = list.page;
        out["subs"] = libSubViews(*info, q.cat);
        core::Json summary = core::Json::object();
        for (const auto& [k, c] : info->summary) summary[k] = ToJson(c);
        out["summary"] = std::move(summary);
        core::Json presets = core::Json::object();
        for (const auto& [k, c] : info->presets) presets[k] = ToJson(c);
        out["presets"] = std::move(presets);
        out["built"] = stampText(x->Built);
        out["live"] = liveView();
        out["entries"] = x->Len();
        out["roots"] = x->Roots;
        out["skipped"] =
            x->SkippedPaths.empty() ? core::Json(nullptr) : core::Json(x->SkippedPaths);
    }
    // The reply's keys in alphabetical order, as its readers have always
    // seen them.
    core::Json sorted = core::Json::object();
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    // The values are moved, so out must not be read after this loop.
    for (const auto& k : keys) sorted[k] = std::move(out[k]);
    return sorted;
}

// The variable exists so that its initialiser runs at program start and adds the route.
const bool registered = RegisterRoutes({
    {"/api/library", Methods::Any, hLibrary},
});

}  // namespace

const std::map<std::string, std::vector<libSubType>, std::less<>>& libSubTypes() {
    return kSubTypes;
}

int libKindOf(std::string_view name) {
    return kindNumber(search::KindOf(name, false));
}

int libSubOf(std::string_view category, std::string_view name) {
    const auto& table = subExt();
    auto it = table.find(std::string(category) + "/" + libExt(name));
    return it == table.end() ? 0 : it->second;
}

std::string libExt(std::string_view path) {
    return search::ExtOf(path);
}

core::Json ToJson(const libCount& c) {
    return core::Json{{"count", c.Count}, {"size", c.Size}};
}

core::Json ToJson(const libFile& f) {
    core::Json j = core::Json::object();
    j["path"] = f.Path;
    j["name"] = f.Name;
    j["size"] = f.Size;
    j["mod"] = f.Mod;
    j["kind"] = f.Kind;
    // A missing "ext" stands for no extension and a missing "open" for false; readers of the reply
    // must treat absent keys that way.
    if (!f.Ext.empty()) j["ext"] = f.Ext;
    if (f.Open) j["open"] = true;
    return j;
}

// Never fails: text that cannot be used falls back to a default or to no filter.
libQuery parseLibQuery(const Request& r) {
    libQuery q;
    q.cat = r.QueryValue("cat");
    if (q.cat.empty()) q.cat = r.QueryValue("kind");
    if (q.cat.empty()) q.cat = "all";
    q.sub = r.QueryValue("sub");
    q.dir = r.QueryValue("dir");
    for (auto& w : search::QueryWords(r.QueryValue("q"))) {
        // Words match anywhere in a name, so one leading star adds nothing: "*.pdf" becomes
        // ".pdf". A star left elsewhere is matched literally, and a lone "*" becomes empty and is
        // dropped.
        if (w.starts_with('*')) w.erase(0, 1);
        if (!w.empty()) q.words.push_back(std::move(w));
    }
    q.sort = r.QueryValue("sort");
    // Only the lower bound is set here; libraryIndex sets the upper one, once it knows how many
    // files passed the filters.
    q.page = std::max(0, numberOr0<int>(r.QueryValue("page")));
    q.days = static_cast<int>(countIn(r.QueryValue("days"), kLibMaxDays));
    const std::string older = r.QueryValue("older");
    q.older = older == "1" || older == "true";
    q.minMB = countIn(r.QueryValue("minMB"), kLibMaxMB);
    return q;
}

// x must not be null. The lock is held during the count, so requests that arrive together for a
// new record wait and share one result instead of each counting.
std::shared_ptr<const libInfo> libIndexInfo(const search::IndexPtr& x) {
    std::lock_guard lock(libMu);
    // Locking the weak pointer yields null once the old record is freed, so a new record placed at
    // the same address is not mistaken for it.
    if (cachedInfo && cachedIndex.lock() == x) return cachedInfo;
    cachedInfo = countIndex(*x);
    cachedIndex = x;
    return cachedInfo;
}

// Collects the numbers of matching entries, sorts those, and builds paths and names only for the
// page returned. The record must not be null.
libListing libraryIndex(const search::IndexPtr& xp, const libQuery& q, const core::Clock& clock) {
    const search::Index& x = *xp;
    auto info = libIndexInfo(xp);
    const core::Time now = clock.Now();
    const int64_t dateCut = q.days > 0 ? core::UnixSeconds(core::AddLocalDays(now, -q.days)) : 0;
    const bool anyKind = q.cat == "all";
    const int kind = anyKind ? -1 : kindNumber(q.cat);
    // -1 means no sub-type filter, and stays for an ID the category does not have. Row numbers
    // have meaning only within one category, so "all" ignores sub.
    int row = -1;
    if (!q.sub.empty() && !anyKind) {
        if (q.sub == "other") row = 0;
        if (auto it = kSubTypes.find(q.cat); it != kSubTypes.end()) {
            for (size_t i = 0; i < it->second.size(); ++i) {
                if (it->second[i].ID == q.sub) row = static_cast<int>(i) + 1;
            }
        }
    }
    // The folder test, with each folder's answer remembered for this request:
    // 0 not known yet, 1 inside, 2 outside.
    int folder = -1;
    std::vector<uint8_t> memo;
    if (!q.dir.empty()) {
        folder = x.Find(q.dir);
        memo.assign(size_t(x.Len()), 0);
    }
    // Walks up from the entry's parent, so files at any depth below the folder pass. A dir that
    // Find does not know gives an empty listing, not an unfiltered one.
    auto inFolder = [&](int id) {
        if (q.dir.empty()) return true;
        if (folder < 0) return false;
        std::vector<int> chain;
        int p = (*x.Parent)[size_t(id)];
        // Reaching the top without meeting the folder leaves this at outside.
        uint8_t answer = 2;
        while (p >= 0) {
            if (p == folder) {
                answer = 1;
                break;
            }
            if (memo[size_t(p)] != 0) {
                answer = memo[size_t(p)];
                break;
            }
            chain.push_back(p);
            p = (*x.Parent)[size_t(p)];
        }
        // Every folder passed on the way shares the answer. After the first of 1000 files in one
        // folder, the other 999 need a single step up.
        for (int c : chain) memo[size_t(c)] = answer;
        return answer == 1;
    };
    const int64_t minBytes = q.minMB > 0 ? q.minMB * 1048576 : 0;
    std::vector<int> ids;
    const int n = x.Len();
    for (int i = 0; i < n; ++i) {
        if (x.IsRoot(i) || x.IsDir(i) || x.IsGone(i)) continue;
        if (kind >= 0 && info->kinds[size_t(i)] != kind) continue;
        if (row >= 0 && info->subs[size_t(i)] != row) continue;
        if (!inFolder(i)) continue;
        if (minBytes > 0 && (*x.Size)[size_t(i)] < minBytes) continue;
        if (q.days > 0) {
            const int64_t mod = (*x.Mod)[size_t(i)];
            // A file changed exactly at the cut counts as recent. The two settings therefore split
            // the files with no overlap.
            if (q.older ? mod >= dateCut : mod < dateCut) continue;
        }
        // All words must occur, in any order. The name is in lower case, so a word with a capital
        // letter would match nothing.
        if (!q.words.empty()) {
            const std::string_view lower = x.LowerName(i);
            bool all = true;
            for (const auto& w : q.words) {
                if (lower.find(w) == std::string_view::npos) {
                    all = false;
                    break;
                }
            }
            if (!all) continue;
        }
        ids.push_back(i);
    }
    const auto& sizes = *x.Size;
    const auto& mods = *x.Mod;
    if (q.sort == "name") {
        // Stable sorting keeps equal entries in index order. Each page request filters and sorts
        // anew, so without this a tie could change places between pages and a file be shown twice
        // or missed.
        std::stable_sort(ids.begin(), ids.end(),
                         [&](int a, int b) { return x.LowerName(a) < x.LowerName(b); });
    } else if (q.sort == "size") {
        std::stable_sort(ids.begin(), ids.end(),
                         [&](int a, int b) { return sizes[size_t(a)] > sizes[size_t(b)]; });
    } else if (q.sort == "oldest") {
        std::stable_sort(ids.begin(), ids.end(),
                         [&](int a, int b) { return mods[size_t(a)] < mods[size_t(b)]; });
    } else {
        // Newest first, also for an empty or unknown sort text.
        std::stable_sort(ids.begin(), ids.end(),
                         [&](int a, int b) { return mods[size_t(a)] > mods[size_t(b)]; });
    }
    libListing out;
    out.total = static_cast<int>(ids.size());
    // Rounds up: one file more than a full page makes 2 pages.
    const int pages = (out.total + kLibPageSize - 1) / kLibPageSize;
    // A page past the end becomes the last one. The empty case is handled apart, since pages - 1
    // would be -1 there.
    out.page = out.total == 0 ? 0 : std::min(q.page, pages - 1);
    const size_t from = size_t(out.page) * kLibPageSize;
    for (size_t k = from; k < ids.size() && k < from + kLibPageSize; ++k) {
        const int id = ids[k];
        libFile f;
        f.Path = x.Path(id);
        f.Name = std::string(x.Name(id));
        f.Size = sizes[size_t(id)];
        f.Mod = mods[size_t(id)];
        f.Kind = std::string(kLibKindNames[info->kinds[size_t(id)]]);
        f.Ext = libExt(f.Name);
        f.Open = LibraryCanOpen(f.Name);
        out.items.push_back(std::move(f));
    }
    return out;
}

// Returns null for a category without a table, such as "all", and an array, perhaps empty, for the
// others. Rows without files are left out.
core::Json libSubViews(const libInfo& info, std::string_view category) {
    auto rows = kSubTypes.find(category);
    auto sums = info.subSum.find(category);
    if (rows == kSubTypes.end() || sums == info.subSum.end()) return nullptr;
    core::Json out = core::Json::array();
    for (size_t i = 0; i < rows->second.size(); ++i) {
        const libCount& c = sums->second[i + 1];
        if (c.Count <= 0) continue;
        out.push_back({{"id", rows->second[i].ID},
                       {"label", rows->second[i].Label},
                       {"count", c.Count},
                       {"size", c.Size}});
    }
    // Slot 0 comes first in the sums but is shown last, after the named rows.
    if (const libCount& c = sums->second[0]; c.Count > 0) {
        out.push_back({{"id", "other"}, {"label", "Other"}, {"count", c.Count}, {"size", c.Size}});
    }
    return out;
}

// With no record loaded, the server's reports alone decide.
bool libraryKnows(Server& s, std::string_view path) {
    if (search::IndexPtr x = searchStore().Get(); x && x->Has(path)) return true;
    return s.ReportsList(path);
}

// The match is exact: ext needs its leading dot and lower case.
bool libIsTextExt(std::string_view ext) {
    static const std::set<std::string, std::less<>> table = [] {
        std::set<std::string, std::less<>> s;
        for (auto e : core::Fields(".txt .md .csv .log .ini .cfg .conf .json .xml .yaml .yml .toml "
                                   ".html .htm .css .js .ts .py .go .java .c .cpp .h .cs .php .rb "
                                   ".rs .sql .sh .ps1 .bat .kt .swift .srt .tex")) {
            s.emplace(e);
        }
        return s;
    }();
    return table.contains(ext);
}

// Judged by the extension alone, without touching the file. The list is narrower than the
// catalogue: a ".psd" is listed under images, but its entry carries no "open".
bool LibraryCanOpen(std::string_view name) {
    static const std::set<std::string, std::less<>> table = [] {
        std::set<std::string, std::less<>> s;
        for (auto e : core::Fields(".jpg .jpeg .png .gif .webp .heic .heif .bmp .tif .tiff "
                                   ".mp4 .m4v .mkv .mov .avi .wmv .webm .3gp .mts "
                                   ".mp3 .wav .flac .m4a .aac .ogg .opus .wma "
                                   ".pdf .doc .docx .xls .xlsx .ppt .pptx .odt .ods .odp .rtf "
                                   ".txt .md .csv .epub")) {
            s.emplace(e);
        }
        return s;
    }();
    return table.contains(libExt(name));
}

}  // namespace server
