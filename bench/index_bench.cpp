// The file index on synthetic data (scripts/gen-index-tree.py), each step a
// process of its own so that each peak is its own (scripts/bench-index.sh
// runs them):
//   index_bench image LIST IMAGE   the listed entries as an NTFS volume image
//   index_bench walk ROOT DIR      a walked build of ROOT, saved into DIR
//   index_bench mft ROOT DIR       a build from ROOT's master file table (the
//                                  image mapped as a raw drive), saved into DIR
//   index_bench query DIR [--runs N] [--find PATH]
//                                  the index in DIR loaded, then the query set
//                                  and path lookups, N times each
// Every step prints one line of name=value figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/mftbuild.h"
#include "core/context.h"
#include "core/files.h"
#include "core/winpath.h"
#include "platform/mft.h"
#include "platform/procmem.h"
#include "search/build.h"
#include "search/format.h"
#include "search/store.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

// The bytes the index's columns take.
double indexBytes(const search::Index& x) {
    double b = double(x.Names.MemoryBytes() + x.Lower.MemoryBytes());
    b += double(x.Off.MemoryBytes() + x.Parent.MemoryBytes());
    b += double(x.Size->MemoryBytes() + x.Mod->MemoryBytes());
    // Dir and Gone are counted at one bit per slot, hence the division: capacities of 4,000,000
    // slots in both add 1,000,000 bytes.
    b += double(x.Dir->capacity() + x.Gone->capacity()) / 8;
    return b;
}

// Called through report() only after a Put has succeeded, so the file is there to measure. The
// error_code overload keeps a failed lookup from throwing.
double fileBytes(const std::string& dir) {
    std::error_code ec;
    return double(std::filesystem::file_size(
        core::PathFromUtf8(core::JoinPath(dir, search::kIndexFile)), ec));
}

// Shared by both builds so that their lines carry the same fields and can be compared. The peak is
// the whole process's, so it includes the build and the save as well as the finished index. 100
// MiB of index over 2,000,000 entries gives 50.0 per million.
void report(const char* what, const search::Index& x, double buildSecs, double saveSecs,
            const std::string& dir) {
    const double entries = double(x.Len());
    const double mem = indexBytes(x);
    std::printf(
        "%s entries=%d build_seconds=%.3f save_seconds=%.3f index_mib=%.1f "
        "index_mib_per_million=%.1f name_bytes_mean=%.1f file_mib=%.1f peak_mib=%.1f "
        "peak_mib_per_million=%.1f\n",
        what, x.Len(), buildSecs, saveSecs, mib(mem), mib(mem) / (entries / 1e6),
        double(x.Names->size()) / std::max(entries, 1.0), mib(fileBytes(dir)),
        mib(double(platform::PeakMemoryBytes())),
        mib(double(platform::PeakMemoryBytes())) / (entries / 1e6));
}

// ---- the volume image ----

constexpr uint32_t kCluster = 4096;
constexpr uint32_t kRecord = 1024;
constexpr int64_t kFirstRecord = 16;  // entries start here; 5 is the root
// The table starts at cluster 16, byte 65536 of the image; writeImage fills everything before it.
constexpr int64_t kMftLCN = 16;

// Reads the whole list before writing anything, because the boot sector and record 0 both need the
// final record count. After that the image is written front to back with no seeking: head, the 16
// reserved records, one record per line, then padding.
int writeImage(const std::string& specPath, const std::string& imagePath) {
    const auto start = Clock::now();
    std::ifstream spec(core::PathFromUtf8(specPath));
    std::vector<std::string> lines;
    for (std::string line; std::getline(spec, line);) lines.push_back(std::move(line));
    const int64_t records = kFirstRecord + int64_t(lines.size());
    // Rounds up to whole clusters. A list of 5 lines makes 21 records, 21504 bytes, which take 6
    // clusters of 4096.
    const int64_t clusters = (records * kRecord + kCluster - 1) / kCluster;

    mftbuild::Layout l;
    l.cluster = kCluster;
    l.recordSize = kRecord;
    l.mftRuns = {{kMftLCN, clusters}};
    std::vector<uint8_t> boot = mftbuild::BootSector(l, kMftLCN);
    const int64_t volumeBytes = (kMftLCN + clusters) * kCluster;
    // Overwrites the sector count in the boot sector so that it matches the image really written:
    // the 16 clusters ahead of the table plus the table itself.
    mftbuild::put64(boot, 40, uint64_t(volumeBytes / l.sector));

    std::ofstream out(core::PathFromUtf8(imagePath), std::ios::binary | std::ios::trunc);
    // Boot sector first, zeros up to kMftLCN, so that record 0 lands exactly where the boot sector
    // and the run list say it does.
    std::vector<char> head(size_t(kMftLCN * kCluster), 0);
    std::memcpy(head.data(), boot.data(), boot.size());
    out.write(head.data(), std::streamsize(head.size()));

    std::vector<char> buf;
    buf.reserve(4 << 20);
    auto put = [&](const std::vector<uint8_t>& rec) {
        buf.insert(buf.end(), rec.begin(), rec.end());
        // Gathers records into writes of about 4 MiB, 4096 records at a time, instead of one write
        // per record. What is left in buf at the end goes out with the padding.
        if (buf.size() >= (4u << 20)) {
            out.write(buf.data(), std::streamsize(buf.size()));
            buf.clear();
        }
    };
    const std::vector<uint8_t> empty(kRecord, 0);
    // A record's number is its position in the table, so unused numbers still need their 1024 zero
    // bytes; leaving one out would shift all later records and break their parent references.
    for (int64_t r = 0; r < kFirstRecord; ++r) {
        if (r == 0) {
            mftbuild::Record mft;
            mft.fileAttrs = 0x6;
            mft.names.push_back({mftbuild::U("$MFT"), 5, mftbuild::kWin32AndDos});
            mftbuild::Stream s;
            // Record 0 describes the table itself. Its data lies outside the record, in the same
            // run the layout holds; size covers the records in use and alloc the whole clusters,
            // 21504 and 24576 bytes for 21 records.
            s.resident = false;
            s.size = records * kRecord;
            s.alloc = clusters * kCluster;
            s.runs = l.mftRuns;
            mft.streams.push_back(s);
            put(mftbuild::EncodeRecord(mft, kRecord));
        } else if (r == 5) {
            // The root folder is its own parent, which ends a climb through the parent references.
            put(mftbuild::EncodeRecord(mftbuild::Folder(".", 5), kRecord));
        } else {
            put(empty);
        }
    }
    for (const auto& line : lines) {
        // parent<TAB>name<TAB>dir<TAB>size
        const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1),
                     t3 = line.find('\t', t2 + 1);
        const int64_t parentLine = std::atoll(line.substr(0, t1).c_str());
        const std::string name = line.substr(t1 + 1, t2 - t1 - 1);
        const bool dir = line[t2 + 1] == '1';
        const int64_t size = std::atoll(line.substr(t3 + 1).c_str());
        const uint32_t parent = parentLine == 0 ? 5 : uint32_t(kFirstRecord + parentLine - 1);
        // A file's allocated size is its size rounded up to whole clusters: 5000 bytes take 8192,
        // and an empty file takes 0.
        mftbuild::Record rec =
            dir ? mftbuild::Folder(name, parent)
                : mftbuild::File(name, parent, size, (size + 4095) / 4096 * 4096, 1'600'000'000);
        // Set for folders too, since Folder() is given no time. A fixed time keeps the image the
        // same for the same list.
        rec.modFiletime = mftbuild::Filetime(1'600'000'000);
        put(mftbuild::EncodeRecord(rec, kRecord));
    }
    const int64_t used = (kFirstRecord + int64_t(lines.size())) * kRecord;
    // Fills the last cluster so that the file is as long as the boot sector claims: 21 records
    // leave 3072 bytes to add.
    buf.resize(buf.size() + size_t(clusters * kCluster - used), 0);
    out.write(buf.data(), std::streamsize(buf.size()));
    out.close();
    // One check after close() is enough: a failed write leaves the stream in a failed state, and
    // close() flushes what was still buffered.
    if (!out) {
        std::printf("write error: %s\n", imagePath.c_str());
        return 1;
    }
    std::printf("image records=%lld image_mib=%.1f seconds=%.3f\n", (long long)records,
                mib(double(volumeBytes)), secondsSince(start));
    return 0;
}

// ---- builds ----

int walkBuild(const std::string& root, const std::string& dir) {
    search::Store store(dir);
    // Done before the clock starts, so that the resumable build has no earlier run's partial state
    // to go on from and the time covers a whole walk.
    store.clearPartial();
    const auto start = Clock::now();
    auto built =
        search::BuildResumable(core::Context::Background(), &store, {root}, nullptr, nullptr);
    const double buildSecs = secondsSince(start);
    if (!built) {
        std::printf("build error: %s\n", built.error().Message().c_str());
        return 1;
    }
    // Saving has its own clock, so disk writes for the finished index stay out of build_seconds.
    const auto saveStart = Clock::now();
    if (auto st = store.Put(*built); !st) {
        std::printf("save error: %s\n", st.error().Message().c_str());
        return 1;
    }
    report("walk", **built, buildSecs, secondsSince(saveStart), dir);
    return 0;
}

// Takes the steps of a table build one by one: read the table, add its entries to a draft, freeze
// the draft into an index, save it. Being separate, the read can be timed alone and the table
// dropped before the freeze.
int tableBuild(const std::string& root, const std::string& dir) {
    const auto start = Clock::now();
    auto table = platform::MFTEntries(core::Context::Background(), root, nullptr);
    if (!table) {
        std::printf("read error: %s\n", table.error().Message().c_str());
        return 1;
    }
    // Measured from the same start as buildSecs, so table_read_seconds is a part of build_seconds
    // and must not be added to it.
    const double readSecs = secondsSince(start);
    search::Draft d;
    d.Roots = {root};
    std::unordered_map<std::string, int32_t> ids;
    if (auto st = search::AddFromMFT(core::Context::Background(), d, root, *table, ids, nullptr);
        !st) {
        std::printf("add error: %s\n", st.error().Message().c_str());
        return 1;
    }
    table = core::Fail("released");  // the table's memory goes before the index settles
    // Closes the offset column with the end of the last name, so that a name's length is the next
    // offset minus its own: names of 2 and 3 bytes give 0, 2, 5. It has to come before Freeze,
    // which takes the draft over.
    d.Off.push_back(uint32_t(d.Names.size()));
    auto x = std::make_shared<const search::Index>(search::Freeze(std::move(d)));
    const double buildSecs = secondsSince(start);
    search::Store store(dir);
    const auto saveStart = Clock::now();
    if (auto st = store.Put(x); !st) {
        std::printf("save error: %s\n", st.error().Message().c_str());
        return 1;
    }
    // No newline here: report() goes on with the same line, which keeps the step to one line of
    // output.
    std::printf("table_read_seconds=%.3f ", readSecs);
    report("mft", *x, buildSecs, secondsSince(saveStart), dir);
    return 0;
}

// ---- queries ----

struct figures {
    double median = 0, p99 = 0;
    int total = 0;
};

// Runs the callable, keeps the total of the last run and sorts the times. Needs runs of at least
// 1, since the median is read without a check for an empty list; main clamps the value.
template <class F>
figures timeRuns(int runs, F&& once) {
    std::vector<double> ms;
    figures f;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        f.total = once();
        ms.push_back(secondsSince(start) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    // With the default 30 runs this is index 29, the slowest run; only from 101 runs on does it
    // leave any slower time out. The median of 30 is index 15, the upper of the middle two.
    f.p99 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
    return f;
}

int queries(const std::string& dir, int runs, const std::string& findPath) {
    search::Store store(dir);
    auto start = Clock::now();
    search::IndexPtr x = store.Get();
    if (!x) {
        std::printf("no index in %s\n", dir.c_str());
        return 1;
    }
    // Printed before any query runs, so this peak belongs to loading alone.
    std::printf("load entries=%d seconds=%.3f peak_mib=%.1f\n", x->Len(), secondsSince(start),
                mib(double(platform::PeakMemoryBytes())));
    struct named {
        const char* name;
        search::Query q;
    };
    auto query = [](std::string text, std::string kind = "", int64_t minSize = 0,
                    std::string sort = "") {
        search::Query q;
        q.Text = std::move(text);
        q.Kind = std::move(kind);
        q.MinSize = minSize;
        q.Sort = std::move(sort);
        q.Limit = 300;
        return q;
    };
    // Built before the timing, so making the query texts costs the runs nothing. All five share
    // the limit of 300 results, while the printed total comes from the result's own count.
    const named set[] = {
        {"one_word", query("holiday")},
        {"two_words", query("holiday 2019")},
        {"path_word", query("projects\\")},
        {"kind_size", query("", "image", 100000)},
        {"size_sort_at_cap", query(".", "", 0, "size")},
    };
    for (const auto& s : set) {
        auto f = timeRuns(runs, [&] { return x->Search(s.q).Total; });
        std::printf("query %s total=%d median_ms=%.2f p99_ms=%.2f\n", s.name, f.total, f.median,
                    f.p99);
    }
    if (!findPath.empty()) {
        start = Clock::now();
        // The first lookup is timed by itself, so any one-time cost shows in first_ms and not in
        // the figures of the repeated runs.
        const int first = x->Find(findPath);
        const double firstMs = secondsSince(start) * 1000;
        auto f = timeRuns(runs, [&] { return x->Find(findPath); });
        std::printf("find id=%d first_ms=%.2f median_ms=%.3f p99_ms=%.3f peak_mib=%.1f\n", first,
                    firstMs, f.median, f.p99, mib(double(platform::PeakMemoryBytes())));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: index_bench image LIST IMAGE | walk ROOT DIR | mft ROOT DIR | "
                     "query DIR [--runs N] [--find PATH]\n");
        return 2;
    }
    const std::string mode = argv[1];
    // A known mode with too few operands falls through to the message at the end and exits with 2.
    if (mode == "image" && argc >= 4) return writeImage(argv[2], argv[3]);
    if (mode == "walk" && argc >= 4) return walkBuild(argv[2], argv[3]);
    if (mode == "mft" && argc >= 4) return tableBuild(argv[2], argv[3]);
    if (mode == "query") {
        int runs = 30;
        std::string find;
        // Options are read in pairs from the fourth argument on; a last flag without a value is
        // ignored.
        for (int i = 3; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
            if (std::strcmp(argv[i], "--find") == 0) find = argv[i + 1];
        }
        // atoi gives 0 for text that is not a number, so this also turns such a --runs into a
        // single run.
        return queries(argv[2], std::max(runs, 1), find);
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
