/*
 * Averages activity samples into time buckets, stores them as JSON lines in one file per local
 * day, and answers range queries. Add feeds two open buckets at once: a five-minute one that
 * flushLocked appends to its day's file, and a 30-second one that stays in memory for the last
 * hour. Query joins stored records with the open bucket and averages them again, weighted by their
 * sample counts. mu_ guards both open buckets and the fine list, and the functions ending in
 * Locked expect it to be held. Flush must be called before the program ends, or the open
 * five-minute bucket is lost.
 */
#include "activity/history.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/files.h"
#include "core/winpath.h"
#include "platform/fileinfo.h"
#include "platform/lifetime.h"

namespace activity {

namespace {

// Must cover the span of the "1h" range, which is answered from the fine records alone.
constexpr int64_t kFineSpan = 3600;
// Applied once by processor and once by memory, so a record holds between 15 and 30 apps when more
// were seen.
constexpr size_t kKeepApps = 15;
constexpr size_t kTopApps = 8;
// Must stay above the longest range, 30 days, or Query would find its oldest files deleted.
constexpr int kKeepDays = 31;
constexpr size_t kMaxLine = 4 * 1024 * 1024;

struct RangeDef {
    std::string_view name;
    int64_t span, step;
};
// Spans and steps are in seconds. A step is a multiple of the width of the records it reads, 30
// for "1h" and 300 for the others, so a record falls into a single bin. The charts get about 120,
// 288, 336 and 360 points.
constexpr RangeDef kRanges[] = {
    {"1h", 3600, 30},
    {"24h", 24 * 3600, 300},
    {"7d", 7 * 24 * 3600, 1800},
    {"30d", 30 * 24 * 3600, 7200},
};

// Division in C++ rounds towards zero, so negative values need the extra step down: -10 with step
// 300 gives -300, not 0.
int64_t floorTo(int64_t v, int64_t step) {
    int64_t q = v / step;
    if (v % step != 0 && v < 0) --q;
    return q * step;
}

std::string dayFile(std::string_view dir, core::Time t) {
    return core::JoinPath(dir, core::LocalDate(t) + ".jsonl");
}

// Whether the file ends inside a line: an append cut short (the program
// ended while writing) left it so, and the next record must not be joined
// to the broken one.
bool endsTorn(const std::string& path) {
    std::ifstream in(core::PathFromUtf8(path), std::ios::binary | std::ios::ate);
    // The file was opened at its end, so the position is its size. A missing or empty file is not
    // torn.
    if (!in || in.tellg() <= 0) return false;
    in.seekg(-1, std::ios::end);
    char last = '\n';
    in.get(last);
    return last != '\n';
}

// The first n of list, or all of it.
template <class T>
std::vector<T> head(std::vector<T> list, size_t n) {
    if (list.size() > n) list.resize(n);
    return list;
}

}  // namespace

const core::Error& ErrUnknownRange() {
    static const core::Error e = core::Error::New("unknown range");
    return e;
}

// ---- records ----

core::Json ToJson(const AppUse& a) {
    return core::Json{{"k", a.Key}, {"n", a.Name}, {"c", a.CPU}, {"m", a.Mem}};
}

// FromJson must read the same short names, and day files already on disk hold them too, so a
// changed name loses stored values.
core::Json ToJson(const Record& r) {
    core::Json j = {{"t", r.T},      {"n", r.N},           {"cpu", r.CPU},
                    {"mem", r.Mem},  {"memT", r.MemTotal}, {"dr", r.DiskR},
                    {"dw", r.DiskW}, {"nd", r.NetD},       {"nu", r.NetU}};
    core::PutList(j, "apps", r.Apps, core::EmptyAs::Omit);
    return j;
}

core::Status FromJson(const core::Json& j, AppUse& a) {
    if (!j.is_object()) return core::Fail("expected an object");
    if (auto st = core::ReadMember(j, "k", a.Key); !st) return st;
    if (auto st = core::ReadMember(j, "n", a.Name); !st) return st;
    if (auto st = core::ReadMember(j, "c", a.CPU); !st) return st;
    return core::ReadMember(j, "m", a.Mem);
}

core::Status FromJson(const core::Json& j, Record& r) {
    if (!j.is_object()) return core::Fail("expected an object");
    for (auto [name, field] : {std::pair{"cpu", &r.CPU},
                               {"mem", &r.Mem},
                               {"memT", &r.MemTotal},
                               {"dr", &r.DiskR},
                               {"dw", &r.DiskW},
                               {"nd", &r.NetD},
                               {"nu", &r.NetU}}) {
        if (auto st = core::ReadMember(j, name, *field); !st) return st;
    }
    if (auto st = core::ReadMember(j, "t", r.T); !st) return st;
    if (auto st = core::ReadMember(j, "n", r.N); !st) return st;
    return core::ReadMember(j, "apps", r.Apps);
}

core::Json ToJson(const Point& p) {
    return core::Json{{"t", p.T},      {"cpu", p.CPU}, {"mem", p.Mem}, {"dr", p.DiskR},
                      {"dw", p.DiskW}, {"nd", p.NetD}, {"nu", p.NetU}};
}

core::Json ToJson(const TopApp& a) {
    return core::Json{
        {"key", a.Key}, {"name", a.Name}, {"cpu", a.CPU}, {"mem", a.Mem}, {"memPeak", a.MemPeak}};
}

core::Json ToJson(const Result& r) {
    core::Json j = {{"range", r.Range}, {"from", r.From},         {"to", r.To},
                    {"step", r.Step},   {"memTotal", r.MemTotal}, {"recordedMinutes", r.Recorded}};
    core::PutList(j, "points", r.Points, core::EmptyAs::Null);
    core::PutList(j, "cpuApps", r.CPUApps, core::EmptyAs::Null);
    core::PutList(j, "memApps", r.MemApps, core::EmptyAs::Null);
    return j;
}

// Gives the records that can be read: a missing file gives none, and a broken line costs only
// itself.
std::vector<Record> readDay(std::string_view path) {
    std::vector<Record> out;
    std::ifstream in(core::PathFromUtf8(path), std::ios::binary);
    if (!in) return out;
    std::string line, block(64 * 1024, '\0');
    auto take = [&] {
        Record r;
        if (auto j = core::ParseJson(line); j && core::ReadValue(*j, r))
            out.push_back(std::move(r));
        line.clear();
    };
    while (in) {
        // The last, short read ends the loop, but its bytes are counted by gcount and still
        // handled in this pass.
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        std::string_view got(block.data(), static_cast<size_t>(in.gcount()));
        while (!got.empty()) {
            size_t nl = got.find('\n');
            // Without a newline nl is npos and the whole rest is taken; the line goes on with the
            // next block.
            line.append(got.substr(0, nl));
            // Bounds the memory a file without line ends can take; records read before it are
            // still returned.
            if (line.size() > kMaxLine) return out;
            if (nl == std::string_view::npos) break;
            take();
            got.remove_prefix(nl + 1);
        }
    }
    if (!line.empty()) take();
    return out;
}

// ---- buckets ----

void History::acc::add(const platform::Metrics* sys, const std::vector<App>& list) {
    // rec holds sums until finish divides them by N, which later also serves as the weight of the
    // record in Query.
    rec.N++;
    if (sys) {
        rec.CPU += sys->CPU;
        rec.Mem += double(sys->MemUsed);
        // The latest value, not a sum, which is why finish leaves it out of its division.
        rec.MemTotal = double(sys->MemTotal);
        rec.DiskR += sys->DiskRead;
        rec.DiskW += sys->DiskWrite;
        rec.NetD += sys->NetDown;
        rec.NetU += sys->NetUp;
    }
    for (const auto& a : list) {
        auto [slot, made] = at.try_emplace(a.Key, apps.size());
        if (made) apps.push_back(AppUse{a.Key, a.Name});
        apps[slot->second].CPU += a.CPU;
        apps[slot->second].Mem += double(a.Mem);
    }
}

// Works on a copy, so Query can read a bucket that is still filling. A keep of 0 means all apps.
Record History::acc::finish(size_t keep) const {
    Record r = rec;
    if (r.N == 0) return r;
    double n = r.N;
    for (double* v : {&r.CPU, &r.Mem, &r.DiskR, &r.DiskW, &r.NetD, &r.NetU}) *v /= n;
    r.Apps = apps;
    // Divided by all samples of the bucket, not just those that had the app: 40% in 5 of 10
    // samples gives 20%.
    for (auto& a : r.Apps) {
        a.CPU /= n;
        a.Mem /= n;
    }
    if (keep == 0 || r.Apps.size() <= keep) return r;
    std::vector<size_t> order(r.Apps.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::set<size_t> kept;
    // Keeps the union of the first by processor and the first by memory, so an idle app with much
    // memory is not lost. More than keep apps exist at this point, which makes the iterator below
    // valid.
    for (auto by : {&AppUse::CPU, &AppUse::Mem}) {
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t x, size_t y) { return r.Apps[x].*by > r.Apps[y].*by; });
        kept.insert(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    std::vector<AppUse> out;
    for (size_t i = 0; i < r.Apps.size(); ++i) {
        if (kept.contains(i)) out.push_back(std::move(r.Apps[i]));
    }
    r.Apps = std::move(out);
    return r;
}

History::History(std::string dir) : dir_(std::move(dir)) {}

void History::Add(core::Time t, const platform::Metrics* sys, const std::vector<App>& apps) {
    std::lock_guard lock(mu_);
    int64_t secs = core::UnixSeconds(t);
    int64_t b = floorTo(secs, 300);
    // Tests for a different bucket, not a later one, so a clock set back closes the bucket as
    // well.
    if (cur_ && cur_->rec.T != b) flushLocked();
    if (!cur_) {
        cur_.emplace();
        cur_->rec.T = b;
    }
    cur_->add(sys, apps);

    int64_t f = floorTo(secs, 30);
    if (fcur_ && fcur_->rec.T != f) {
        fine_.push_back(fcur_->finish(kKeepApps));
        // Records dated after this sample were taken before the clock was
        // set back: no hour seen from now holds them, and they would stay.
        std::erase_if(fine_, [&](const Record& r) { return r.T < secs - kFineSpan || r.T > secs; });
        fcur_.reset();
    }
    if (!fcur_) {
        fcur_.emplace();
        fcur_->rec.T = f;
    }
    fcur_->add(sys, apps);
}

// May be called in the middle of a bucket. Samples that follow within the same five minutes give a
// second record with the same T, and Query merges the two by their weights.
void History::Flush() {
    std::lock_guard lock(mu_);
    flushLocked();
}

// Leaves cur_ empty on every path, also when the file cannot be opened; the record is dropped
// then.
void History::flushLocked() {
    if (!cur_ || cur_->rec.N == 0) {
        cur_.reset();
        return;
    }
    Record r = cur_->finish(kKeepApps);
    cur_.reset();
    std::string line = core::EncodeJson(ToJson(r)) + "\n";
    core::Time start = core::FromUnixSeconds(r.T);
    // Named after the start of the bucket: one begun at 23:55 goes to that day's file even if
    // written after midnight.
    const std::string file = dayFile(dir_, start);
    if (endsTorn(file)) line.insert(line.begin(), '\n');
    std::FILE* f = platform::OpenSharedAppend(file);
    if (!f) return;
    (void)std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    pruneLocked(start);
}

void History::pruneLocked(core::Time now) {
    auto entries = platform::ReadDir(dir_);
    if (!entries) return;
    core::Time cutoff = core::AddLocalDays(now, -kKeepDays);
    for (const auto& e : *entries) {
        std::string_view name = e.Name;
        if (name.ends_with(".jsonl")) name.remove_suffix(6);
        auto day = core::ParseLocalDate(name);
        // A name that is no date gives no day, so other files in the folder stay.
        if (day && *day < cutoff) {
            std::error_code ignored;
            // With an error code this does not throw; a file that cannot be deleted is tried again
            // after the next write.
            std::filesystem::remove(core::PathFromUtf8(core::JoinPath(dir_, e.Name)), ignored);
        }
    }
}

// ---- queries ----

core::Result<Result> History::Query(std::string_view range, core::Time now) const {
    const RangeDef* def = nullptr;
    for (const auto& r : kRanges) {
        if (r.name == range) def = &r;
    }
    if (!def) return core::Fail(ErrUnknownRange());
    int64_t to = core::UnixSeconds(now);
    int64_t from = to - def->span;

    std::vector<Record> records;
    std::optional<Record> open;
    {
        // Covers only the copying from memory; the day files are read after it is released, so Add
        // does not wait for the disk.
        std::lock_guard lock(mu_);
        if (def->name == "1h") {
            records = fine_;
            if (fcur_ && fcur_->rec.N > 0) open = fcur_->finish(kKeepApps);
        } else if (cur_ && cur_->rec.N > 0) {
            open = cur_->finish(kKeepApps);
        }
    }
    if (def->name != "1h") {
        // From the day before from's local date: a bucket that began before
        // midnight lies in that day's file.
        core::Time day = core::AddLocalDays(core::FromUnixSeconds(from), -1);
        std::string last = core::LocalDate(now);
        // The count is only a stop in case the last date is never reached; 30 days need about 32
        // rounds. The dates are compared as text, which relies on a form that sorts by time.
        for (int i = 0; i < 64; ++i) {
            std::string date = core::LocalDate(day);
            auto got = readDay(core::JoinPath(dir_, date + ".jsonl"));
            records.insert(records.end(), std::make_move_iterator(got.begin()),
                           std::make_move_iterator(got.end()));
            if (date >= last) break;
            day = core::AddLocalDays(day, 1);
        }
    }
    if (open) records.push_back(std::move(*open));

    Result res;
    res.Range = std::string(def->name);
    res.From = from;
    res.To = to;
    res.Step = def->step;
    struct bin {
        Point p;
        double w = 0;
    };
    std::map<int64_t, bin> bins;
    std::vector<TopApp> tops;
    std::unordered_map<std::string, size_t> topAt;
    double total = 0;
    for (const auto& r : records) {
        // The day files reach beyond the range at both ends, so records are cut to it by their
        // start.
        if (r.T < from || r.T > to || r.N == 0) continue;
        // Weights a record by its samples: 10 samples at 20% and 2 at 80% give (200 + 160) / 12 =
        // 30%, not 50%.
        double w = r.N;
        total += w;
        if (r.MemTotal > 0) res.MemTotal = r.MemTotal;
        // The map sorts the points by time. A step without records gets no bin, so a time when
        // nothing was recorded is a gap, not a zero.
        bin& b = bins[floorTo(r.T, def->step)];
        b.w += w;
        b.p.CPU += r.CPU * w;
        b.p.Mem += r.Mem * w;
        b.p.DiskR += r.DiskR * w;
        b.p.DiskW += r.DiskW * w;
        b.p.NetD += r.NetD * w;
        b.p.NetU += r.NetU * w;
        for (const auto& a : r.Apps) {
            auto [slot, made] = topAt.try_emplace(a.Key, tops.size());
            if (made) tops.push_back(TopApp{a.Key, a.Name});
            TopApp& t = tops[slot->second];
            t.CPU += a.CPU * w;
            t.Mem += a.Mem * w;
            // The highest average of a record, not of a single sample.
            t.MemPeak = std::max(t.MemPeak, a.Mem);
        }
    }
    for (auto& [k, b] : bins) {
        Point p = b.p;
        p.T = k;
        for (double* v : {&p.CPU, &p.Mem, &p.DiskR, &p.DiskW, &p.NetD, &p.NetU}) *v /= b.w;
        res.Points.push_back(p);
    }
    if (total > 0) {
        for (auto& t : tops) {
            // Divides by the weight of the whole range, so an app counts as 0 in records that do
            // not list it.
            t.CPU /= total;
            t.Mem /= total;
        }
    }
    auto byCPU = tops, byMem = tops;
    std::stable_sort(byCPU.begin(), byCPU.end(),
                     [](const TopApp& x, const TopApp& y) { return x.CPU > y.CPU; });
    std::stable_sort(byMem.begin(), byMem.end(),
                     [](const TopApp& x, const TopApp& y) { return x.Mem > y.Mem; });
    res.CPUApps = head(std::move(byCPU), kTopApps);
    res.MemApps = head(std::move(byMem), kTopApps);
    // Takes a sample as five seconds: 720 samples are 60 minutes. Part minutes are cut off.
    res.Recorded = static_cast<int64_t>(total * 5 / 60);
    return res;
}

}  // namespace activity
