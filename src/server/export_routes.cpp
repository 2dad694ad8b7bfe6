// The support text (/api/support) and the CSV exports (/api/export): both
// only read the settings, the histories, the drives, the running jobs, the
// log, the space map and the latest module reports.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>

#include "core/csv.h"
#include "core/files.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "install/install.h"
#include "jobs/jobs.h"
#include "platform/admin.h"
#include "platform/drives.h"
#include "platform/lifetime.h"
#include "platform/package.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "server/app.h"
#include "server/export.h"
#include "server/server.h"
#include "settings/settings.h"

namespace server {
namespace {

// Turns stored records into CSV downloads and gathers a plain support text. For a download,
// hExport asks exportTable for the kind, which copies the records and pairs them with a row
// function through tableOf. A csvStream then measures the whole output and afterwards makes the
// same bytes again, piece by piece, as the reply is sent. Failures come out of exportTable, before
// the reply has a status or a length. The support text takes a shorter path: supportText builds it
// whole, and the log's tail goes last.
constexpr int64_t kTailBytes = 256 * 1024;
constexpr size_t kLogLines = 80;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLeftovers = "Leftovers after uninstall";

struct Civil {
    int year = 0;
    unsigned month = 0, day = 0;
    int64_t hour = 0, minute = 0;
};

Civil localCivil(core::Time t) {
    using namespace std::chrono;
    // The moment is shifted by the local offset that holds at that moment, then split as if it
    // were UTC. With an offset of 7200 seconds, 23:30 becomes 01:30 on the next day. Using floor
    // rather than a plain cast keeps times before 1970 on the right day.
    auto secs = floor<seconds>(t) + seconds(core::LocalOffsetSeconds(t));
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss hms{secs - day};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count()};
}

std::string localDate(core::Time t) {
    Civil c = localCivil(t);
    return core::Format("%04d-%02u-%02u", c.year, c.month, c.day);
}

std::string localMinute(core::Time t) {
    Civil c = localCivil(t);
    return core::Format("%04d-%02u-%02u %02lld:%02lld", c.year, c.month, c.day,
                        static_cast<long long>(c.hour), static_cast<long long>(c.minute));
}

std::string dateOrEmpty(core::Time t) {
    // A default time stands for "no date" and gives an empty cell instead of a day in 1970.
    return t == core::Time{} ? "" : localDate(t);
}

std::string count(int64_t n) {
    return std::to_string(n);
}

// A byte count among an item's facts; 0 when missing or not a number.
int64_t metaBytes(const modules::Item& item, const std::string& key) {
    auto it = item.Meta.find(key);
    if (it == item.Meta.end()) return 0;
    double v = 0;
    const std::string& s = it->second;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text has to be a number: "1500" is taken, while "1500 B" leaves characters over
    // and gives 0. An empty text fails the parse and gives 0 too.
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return static_cast<int64_t>(v);
}

std::string meta(const modules::Item& item, const std::string& key) {
    auto it = item.Meta.find(key);
    return it == item.Meta.end() ? "" : it->second;
}

std::string realPath(const std::string& p) {
    // A path that starts with "::" is left out of the cell; goalOnDrive in goal.cpp likewise
    // refuses such paths as being on no drive.
    return p.starts_with("::") ? "" : p;
}

using Cells = std::vector<std::string>;

// An export's records, kept until the reply has been sent, and the row of
// one of them.
template <class T>
ExportTable tableOf(Cells header, std::vector<T> records, Cells (*row)(const T&)) {
    // std::function has to be copyable, so the records sit behind a shared pointer: copies of the
    // table share one list, and it lives as long as the last copy of Row.
    auto kept = std::make_shared<const std::vector<T>>(std::move(records));
    return {std::move(header), kept->size(), [kept, row](size_t i) { return row((*kept)[i]); }};
}

Cells historyRow(const settings::Entry& e) {
    // The cells of each row function must stay in the order of the header given to tableOf with
    // it; nothing checks that the two agree.
    return {localMinute(e.Time), e.Summary, count(e.Items), mb(e.Freed), count(e.Skipped)};
}

Cells fileRow(const fsx::FileRec& f) {
    // A modification time of 0 means unknown and leaves the date cell empty.
    return {f.Path, mb(f.Size), f.Mod == 0 ? "" : localDate(core::FromUnixSeconds(f.Mod))};
}

Cells typeRow(const fsx::ExtStat& e) {
    return {e.Ext, count(e.Count), mb(e.Size)};
}

Cells appRow(const modules::Item& i) {
    return {i.Title,
            meta(i, "version"),
            meta(i, "publisher"),
            meta(i, "installed"),
            mb(metaBytes(i, "program")),
            mb(metaBytes(i, "data")),
            mb(i.Size),
            realPath(i.Path)};
}

Cells duplicateRow(const modules::Item& i) {
    // Copies of the same content are told apart by their shared group; only the one with risk
    // "keep" is marked in the second column.
    return {i.Group,
            i.Risk == "keep" ? "suggested keep" : "",
            i.Path,
            mb(i.Size),
            dateOrEmpty(i.Modified),
            meta(i, "hash")};
}

Cells junkRow(const modules::Item& i) {
    return {i.Category, i.Title, realPath(i.Path), mb(i.Size), i.Selected ? "yes" : ""};
}

ExportTable historyTable() {
    return tableOf({"Date", "What", "Items", "Freed (MB)", "Skipped"}, settings::History(),
                   historyRow);
}

// The map's lists are copied under the lock; their rows are made later.
core::Result<ExportTable> treeTable(Server& s, std::string_view kind) {
    // The callback returns a table that owns copies of the lists, so no row made later refers to
    // the tree, which may be replaced once the callback has ended.
    return s.withTree([&](const std::unique_ptr<fsx::Tree>& tree) -> core::Result<ExportTable> {
        if (!tree) return core::Fail("map a drive or folder first");
        const Cells files = {"Path", "Size (MB)", "Last modified"};
        if (kind == "largest") return tableOf(files, tree->Largest, fileRow);
        if (kind == "untouched") return tableOf(files, tree->Untouched, fileRow);
        // Reached for "types" only, because exportTable sends just three kinds here. A new kind
        // needs its own test above, or it would be written as file types.
        return tableOf({"File type", "Files", "Size (MB)"}, tree->Ext, typeRow);
    });
}

core::Result<ExportTable> reportTable(Server& s, std::string_view kind) {
    auto kept = s.withReport(
        kind, [](const modules::Report& rep) { return modules::CloneItems(rep.Items); });
    if (!kept) return core::Fail("run the scan first");
    std::vector<modules::Item> items = std::move(*kept);
    if (kind == "apps") {
        // The apps report also carries leftovers as items; they are dropped here so that each
        // remaining row describes an app.
        std::erase_if(items, [](const modules::Item& i) { return i.Category == kLeftovers; });
        return tableOf({"App", "Version", "Publisher", "Installed", "Program (MB)", "Data (MB)",
                        "Total (MB)", "Location"},
                       std::move(items), appRow);
    }
    if (kind == "duplicates") {
        return tableOf({"Group", "Keep?", "Path", "Size (MB)", "Modified", "SHA-256"},
                       std::move(items), duplicateRow);
    }
    // The fall-through case is "junk", the last of the three kinds that exportTable passes on.
    return tableOf({"Category", "Item", "Path", "Size (MB)", "Suggested"}, std::move(items),
                   junkRow);
}

// The bytes of an export, made while they are sent: the byte-order mark
// and the header row, then one record's row at a time. Only the length is
// reckoned first, by making every row once and keeping none; the front then
// asks for the bytes piece by piece, in order.
class csvStream {
  public:
    explicit csvStream(ExportTable t) : t_(std::move(t)) {
        // The loop includes Rows itself because row 0 is the header: two records give rows 0, 1
        // and 2. The length is right only if Row gives the same cells for a record both times,
        // which the shared constant list behind tableOf ensures.
        for (size_t r = 0; r <= t_.Rows; ++r) length_ += static_cast<int64_t>(line(r).size());
    }
    int64_t Length() const { return length_; }

    // The n bytes at offset, which must be where the previous piece ended.
    bool Piece(int64_t offset, int64_t n, std::string& out) {
        // Rows are made once per sending and dropped afterwards, so a piece can't be repeated or
        // skipped.
        if (offset != sent_ || n < 0) return false;
        // Rows are added until the piece is covered, and the surplus waits for the next call. With
        // lines of 6 and 7 bytes and n = 10, both lines are made, 10 bytes go out and 3 stay in
        // pending_.
        while (static_cast<int64_t>(pending_.size()) < n && next_ <= t_.Rows) {
            pending_ += line(next_++);
        }
        // Asking for more than the export still holds fails without handing out anything; sent_
        // and the bytes in pending_ stay as they are.
        if (static_cast<int64_t>(pending_.size()) < n) return false;
        out.assign(pending_, 0, static_cast<size_t>(n));
        pending_.erase(0, static_cast<size_t>(n));
        sent_ += n;
        return true;
    }

  private:
    // Row 0 is the header, after the byte-order mark; row r the record r - 1.
    std::string line(size_t r) const {
        std::string out = r == 0 ? std::string(kByteOrderMark) : std::string();
        Cells cells = r == 0 ? t_.Header : t_.Row(r - 1);
        // The formula guard works on the bare cell, before AppendCsvRow forms the row, so that it
        // sees the value's own first character. Header cells pass through it as well.
        for (auto& cell : cells) cell = csvSafe(cell);
        core::AppendCsvRow(out, cells);
        return out;
    }

    ExportTable t_;
    // The exact byte count of all rows, byte-order mark included, fixed in the constructor.
    int64_t length_ = 0;
    // The next row to make, counted as in line(): 0 is the header and Rows + 1 means that none are
    // left.
    size_t next_ = 0;
    // Bytes handed out so far, and so the only offset that Piece accepts next.
    int64_t sent_ = 0;
    // Bytes of rows already made but not yet handed out; its start always corresponds to sent_.
    std::string pending_;
};

void hExport(Server& s, Response& w, const Request& r) {
    std::string kind = r.QueryValue("kind");
    auto table = exportTable(s, kind);
    // Nothing has been written to the reply yet, so an unknown kind or a missing scan can still be
    // answered as an ordinary error.
    if (!table) return writeAPIError(w, table.error());
    auto stream = std::make_shared<csvStream>(std::move(*table));
    // By now kind is one of the fixed names that exportTable knows, so it can stand in the file
    // name and the header without escaping.
    std::string name = core::Format("Velmarind-%s-%s.csv", kind.c_str(),
                                    localDate(core::SystemClock().Now()).c_str());
    w.status = 200;
    w.Set("Content-Type", "text/csv; charset=utf-8");
    w.Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
    w.Set("Cache-Control", "no-store");
    w.bodyLength = stream->Length();
    // The callback holds the stream by shared pointer, which keeps the records and the sending
    // position alive after this function returns. The same stream supplies bodyLength, so the
    // announced length and the pieces come from one table.
    w.bodyPiece = [stream](int64_t offset, int64_t length, std::string& out) {
        return stream->Piece(offset, length, out);
    };
}

const char* yes(bool v) {
    return v ? "true" : "false";
}

core::Result<core::Json> support(Server& s, const Request&) {
    return core::Json{{"text", supportText(s)},
                      {"email", std::string(kSupportEmail)},
                      {"logDir", platform::AppDir()}};
}

// The export needs a raw route because its handler fills the Response itself instead of returning
// JSON. It is registered only if the first registration yields true.
const bool registered = RegisterRoutes({{"/api/support", Methods::Any, support}}) &&
                        RegisterRawRoute("/api/export", hExport);

}  // namespace

std::string csvSafe(std::string_view v) {
    // An empty value is tested first because front() needs at least one character. "=1+1" becomes
    // "'=1+1", while "1+1" is unchanged.
    if (!v.empty() && std::string_view("=+-@\t\r").find(v.front()) != std::string_view::npos) {
        return "'" + std::string(v);
    }
    return std::string(v);
}

std::string mb(int64_t bytes) {
    // The divisor is 1024 * 1024, so 1572864 bytes read "1.5". A file of a few kilobytes reads
    // "0.0", although it isn't empty.
    return core::Format("%.1f", static_cast<double>(bytes) / 1048576.0);
}

std::string tailFile(std::string_view path, size_t n) {
    std::ifstream in(core::PathFromUtf8(path), std::ios::binary);
    if (!in) return "(no log)\n";
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // A file of 300 KiB is read from 44 KiB onwards. The first line read may then be the end of a
    // longer one; it shows only when fewer than n lines follow it.
    std::streamoff from = size > kTailBytes ? size - kTailBytes : 0;
    in.seekg(from);
    // If the size can't be told, tellg gives -1; the maximum turns that into an empty text instead
    // of a huge allocation.
    std::string text(static_cast<size_t>(std::max<std::streamoff>(size - from, 0)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The read may deliver less than was asked for; without the cut, the rest would remain as zero
    // bytes.
    text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    std::vector<std::string> lines = core::Split(text, "\n");
    // A file that ends with a line feed splits into one empty piece too many, which would
    // otherwise take up one of the n places.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (auto& l : lines) {
        if (l.ends_with('\r')) l.pop_back();
    }
    // With 100 lines and n = 80, the first 20 are passed over; with 80 or fewer, all are kept.
    size_t first = lines.size() > n ? lines.size() - n : 0;
    std::vector<std::string> kept(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
    return core::Join(kept, "\n") + "\n";
}

core::Result<ExportTable> exportTable(Server& s, std::string_view kind) {
    if (kind == "history") return historyTable();
    if (kind == "largest" || kind == "untouched" || kind == "types") return treeTable(s, kind);
    if (kind == "apps" || kind == "junk" || kind == "duplicates") return reportTable(s, kind);
    // The kind comes straight from the query, so it is quoted in the message, and an empty kind
    // ends here too.
    return core::Fail("unknown export " + core::Quote(kind));
}

// "portable", or the mode with the installed copy's scope and folder.
std::string installLine(const install::State& inst) {
    std::string l = "Install: " + inst.mode;
    // Scope and folder are each added only when known, so a state without them leaves just the
    // mode on the line.
    if (!inst.installedScope.empty()) l += " (" + inst.installedScope + ")";
    if (!inst.installDir.empty()) l += " " + inst.installDir;
    return l;
}

std::string supportText(Server& s) {
    std::string t;
    auto line = [&t](const std::string& l) { t += l + "\n"; };
    install::State inst = install::Detect(kVersion);
    settings::Settings st = settings::Load();
    line(core::Format("Velmarind %s (windows/amd64)", std::string(kVersion).c_str()));
    line("Windows: " + platform::OSVersion());
    line("Window: " + platform::WindowHost());
    line(installLine(inst));
    // The line is left out entirely when there is no package name.
    if (std::string pkg = platform::PackageFullName(); !pkg.empty()) line("Package: " + pkg);
    // The tray and the start with Windows as the Settings room shows them;
    // whether the icon is up in this run is said beside them.
    line(core::Format("Admin: %s  Tray: %s (icon %s)  Start with Windows: %s",
                      yes(platform::IsAdmin()), yes(st.TrayEnabled),
                      s.TrayActive() ? "shown" : "not shown", yes(inst.startUp)));
    line("Generated: " + core::RFC3339(core::SystemClock().Now()));
    line("");
    line("Drives:");
    for (const auto& d : platform::Drives()) {
        line(core::Format("  %s %s %s  %s free of %s", d.Root.c_str(), d.Type.c_str(), d.FS.c_str(),
                          core::Human(static_cast<int64_t>(d.Free)).c_str(),
                          core::Human(static_cast<int64_t>(d.Total)).c_str()));
    }
    line("");
    line(core::Format(
        "Settings: tray=%s autoClean=%s/%dd lowSpace=%lldGB devTools=%s autoUpdate=%s",
        yes(st.TrayEnabled), yes(st.AutoClean), st.AutoCleanDays,
        static_cast<long long>(st.LowSpaceAlertGB), yes(st.ShowDevTools), yes(st.AutoUpdate)));
    std::vector<std::string> titles;
    for (const auto& v : s.Jobs().Running()) titles.push_back(v.Title);
    // Sorted so that the text doesn't depend on the order in which Running lists the jobs.
    std::sort(titles.begin(), titles.end());
    line("Running: " + (titles.empty() ? std::string("nothing") : core::Join(titles, "; ")));
    line("");
    line("Recent log:");
    // Appended directly, not through line, because tailFile already ends its text with a line
    // feed, even for a missing log.
    t += tailFile(app::LogPath(), kLogLines);
    return t;
}

}  // namespace server
