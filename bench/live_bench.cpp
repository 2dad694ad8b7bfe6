// Live editing of a large index (scripts/bench-live.sh runs it):
//   live_bench edit N DIR   an index of N synthetic entries whose root is
//                           the real folder DIR\root, with 300 real files
//                           that batches of 100 changes rewrite, add and
//                           remove; prints per-batch times, the bytes each
//                           batch copies, a copy of those bytes into new
//                           memory (the floor of any copy-on-write batch)
//                           and into memory in use, and the child lookup's
//                           memory
//                           ; then a minute of churn: the batch that
//                           comes more than 60 s after the last write,
//                           the files in the store's folder, a load by a
//                           fresh store (as after a crash: with whatever
//                           change log is kept), a Flush that writes the whole
//                           index (the anchor) and, while such a Flush runs,
//                           how long LastLiveChange and a batch wait
//   live_bench map N        the anchor for the lookup: a map from
//                           "parent/lower-case name" texts to ids for the
//                           same N entries, and the memory it takes
// Every step prints one line of name=value figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/winpath.h"
#include "platform/procmem.h"
#include "search/format.h"
#include "search/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 100;
constexpr int kRounds = 7;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Names like those of a real drive: a stem, a number, an extension.
std::string nameOf(uint64_t k) {
    static const char* stems[] = {"IMG_",   "document-", "Report ",  "invoice_", "track",
                                  "setup-", "notes",     "Vacation", "backup_",  "chapter"};
    static const char* exts[] = {".jpg", ".pdf", ".docx", ".txt", ".mp3", ".exe", ".png", ".zip"};
    uint64_t h = k * 0x9E3779B97F4A7C15ULL;
    std::string s = stems[(h >> 7) % 10];
    s += std::to_string(k % 100000);
    if ((h >> 17) % 3 == 0) s += " (copy)";
    s += exts[(h >> 23) % 8];
    return s;
}

// n entries: the root, folders of 100 entries each, files in them.
search::Draft synthetic(int n, const std::string& root) {
    search::Draft d;
    d.Roots = {root};
    (void)d.Add(search::RootEntryName(root), -1, 0, 1'700'000'000, true);
    int32_t folder = -1;
    for (int i = 1; i < n; ++i) {
        if (i % 100 == 1) {
            (void)d.Add("Folder " + std::to_string(i / 100), 0, 0, 1'700'000'000, true);
            folder = d.Len() - 1;
        } else {
            (void)d.Add(nameOf(uint64_t(i)), folder, int64_t(i) * 37 % 5'000'000,
                        1'700'000'000 + i % 86400, false);
        }
    }
    return d;
}

void writeFile(const std::string& path, size_t bytes) {
    std::ofstream f(core::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    std::string data(bytes, 'x');
    f.write(data.data(), std::streamsize(data.size()));
}

// The columns a batch may leave shared with the record it started from.
struct sharedColumns {
    search::Grown<char> names, lower;
    search::Grown<uint32_t> off;
    search::Grown<int32_t> parent;
    search::Shared<std::vector<bool>> dir;
};
sharedColumns sharedOf(const search::Index& x) {
    return {x.Names, x.Lower, x.Off, x.Parent, x.Dir};
}

// The bytes a batch copied: sizes, times and tombstones always (4, 4 and
// 1/8 bytes per entry; the few values beyond 32 bits apart), and the
// columns that no longer share the old record's storage. (Only the shared
// columns are held across the batch: holding the old record would keep the
// store from reusing its memory.)
double copiedBytes(const sharedColumns& x, const search::Index& y) {
    double b = double(y.Len()) * 8 + double(y.Len()) / 8;
    if (!y.Dir.SameStorage(x.dir)) b += double(y.Dir->size()) / 8;
    // A grown column copies when it has no room left or another record
    // appended past this one's end; in place it copies only what it adds.
    if (!y.Names.SameStorage(x.names)) b += double(y.Names->size());
    if (!y.Lower.SameStorage(x.lower)) b += double(y.Lower->size());
    if (!y.Off.SameStorage(x.off)) b += double(y.Off->size()) * 4;
    if (!y.Parent.SameStorage(x.parent)) b += double(y.Parent->size()) * 4;
    return b;
}

// A plain copy of that many bytes into newly allocated memory, as a batch
// copies (the first touch of each page costs more than the copy): the
// median of five.
double freshCopySeconds(double bytes) {
    std::vector<char> from(size_t(bytes) + 1, 1);
    std::vector<double> runs;
    for (int k = 0; k < 5; ++k) {
        const auto start = Clock::now();
        std::vector<char> to(from.begin(), from.end());
        runs.push_back(secondsSince(start));
        if (to.back() != 1) std::printf("?");
    }
    return median(runs);
}

// A plain copy of that many bytes into memory already in use: the median of
// five.
double memcpySeconds(double bytes) {
    std::vector<char> from(size_t(bytes) + 1, 1);
    std::vector<char> to(from.size(), 0);
    std::vector<double> runs;
    for (int k = 0; k < 5; ++k) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        runs.push_back(secondsSince(start));
    }
    if (to.back() != 1) std::printf("?");
    return median(runs);
}

struct kindStats {
    std::vector<double> secs;
    std::vector<double> bytes;
};

// The bytes of each file in the store's folder, as "name=bytes" pairs.
std::string folderFiles(const std::string& dir) {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(core::PathFromUtf8(dir), ec)) {
        if (!e.is_regular_file()) continue;
        if (!out.empty()) out += ' ';
        out += core::PathToUtf8(e.path().filename()) + "_bytes=" + std::to_string(e.file_size());
    }
    return out;
}

// Waits until the store writes its index file (its temporary file shows),
// at most 30 s; whether it does.
bool writeStarted(const std::string& dir) {
    const auto tmp = core::PathFromUtf8(core::JoinPath(dir, "index.gob.gz.tmp"));
    for (int k = 0; k < 30'000; ++k) {
        std::error_code ec;
        if (fs::exists(tmp, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What a minute of churn costs: the batch that comes more than 60 s after
// the last write of the index, what the store's folder then holds, a load
// by a fresh store on it (as after a crash: with whatever change log is
// kept, which it applies), a Flush with changes waiting (a write of the
// whole index: the anchor), and how long LastLiveChange (what the Library
// and "/api/library/live" ask) and a batch wait while such a Flush runs.
template <class Batch>
void minuteOfChurn(search::Store& store, core::ManualClock& clock, const std::string& dir,
                   const Batch& batch) {
    clock.Advance(std::chrono::seconds(61));
    auto start = Clock::now();
    store.Apply(core::Context::Background(), batch(0));
    const double minuteSecs = secondsSince(start);
    const std::string files = folderFiles(dir);
    start = Clock::now();
    {
        search::Store fresh(dir, clock);
        if (!fresh.Get()) std::printf("note: a fresh store found no index\n");
    }
    const double loadSecs = secondsSince(start);

    clock.Advance(std::chrono::seconds(2));
    store.Apply(core::Context::Background(), batch(1));
    start = Clock::now();
    store.Flush();
    const double flushSecs = secondsSince(start);

    // Changes waiting again, then a Flush on a thread of its own.
    clock.Advance(std::chrono::seconds(2));
    store.Apply(core::Context::Background(), batch(2));
    const auto next = batch(3);
    std::thread saver([&store] { store.Flush(); });
    if (!writeStarted(dir)) std::printf("note: the Flush wrote no file\n");
    start = Clock::now();
    (void)store.LastLiveChange();
    const double lastWait = secondsSince(start);
    start = Clock::now();
    store.Apply(core::Context::Background(), next);
    const double applyWait = secondsSince(start);
    saver.join();
    std::printf(
        "minute entries=%d minute_batch_ms=%.1f load_ms=%.1f flush_ms=%.1f "
        "last_change_wait_ms=%.2f batch_during_flush_ms=%.1f %s\n",
        store.Peek()->Len(), minuteSecs * 1e3, loadSecs * 1e3, flushSecs * 1e3, lastWait * 1e3,
        applyWait * 1e3, files.c_str());
}

int edit(int n, const std::string& dir) {
    const std::string root = core::JoinPath(dir, "root");
    const std::string live = core::JoinPath(root, "live");
    fs::create_directories(core::PathFromUtf8(live));
    for (int i = 0; i < 3 * kBatch; ++i)
        writeFile(core::JoinPath(live, "f" + std::to_string(i)), 1);

    auto started = Clock::now();
    search::Draft d = synthetic(n - 3 * kBatch - 1, root);
    (void)d.Add("live", 0, 0, 1'700'000'000, true);
    const int32_t liveId = d.Len() - 1;
    for (int i = 0; i < 3 * kBatch; ++i) {
        (void)d.Add("f" + std::to_string(i), liveId, 1, 1'700'000'000, false);
    }
    d.Off.push_back(uint32_t(d.Names.size()));
    auto x = std::make_shared<const search::Index>(search::Freeze(std::move(d)));
    const double madeSecs = secondsSince(started);

    core::ManualClock clock(core::FromUnixSeconds(1'800'000'000));
    search::Store store(core::JoinPath(dir, "search"), clock);
    started = Clock::now();
    if (auto st = store.Put(x); !st) {
        std::printf("put failed: %s\n", st.error().Message().c_str());
        return 1;
    }
    const double putSecs = secondsSince(started);
    x.reset();

    auto pathsOf = [&](int from, int count) {
        std::vector<search::Change> out;
        for (int i = from; i < from + count; ++i) {
            out.push_back({core::JoinPath(live, "f" + std::to_string(i)), false});
        }
        return out;
    };
    auto timed = [&](const std::vector<search::Change>& batch, kindStats* into) {
        const sharedColumns before = sharedOf(*store.Peek());
        const auto start = Clock::now();
        const bool applied = store.Apply(core::Context::Background(), batch);
        const double s = secondsSince(start);
        search::IndexPtr after = store.Peek();
        const double b = copiedBytes(before, *after);
        after.reset();
        if (!applied) std::printf("note: a batch changed nothing\n");
        if (into) {
            into->secs.push_back(s);
            into->bytes.push_back(b);
        }
        clock.Advance(std::chrono::seconds(2));
        return std::pair(s, b);
    };

    // The first batch makes the child lookup and writes the index file.
    for (int i = 0; i < kBatch; ++i) writeFile(core::JoinPath(live, "f" + std::to_string(i)), 2);
    auto [firstSecs, firstBytes] = timed(pathsOf(0, kBatch), nullptr);

    kindStats update, create, remove;
    double firstAppendSecs = 0, firstAppendBytes = 0;
    int next = 3 * kBatch;
    for (int r = 0; r < kRounds; ++r) {
        // 100 rewritten files.
        for (int i = 0; i < kBatch; ++i) {
            writeFile(core::JoinPath(live, "f" + std::to_string(i)), size_t(3 + r));
        }
        timed(pathsOf(0, kBatch), &update);
        // 100 new files.
        for (int i = next; i < next + kBatch; ++i) {
            writeFile(core::JoinPath(live, "f" + std::to_string(i)), 5);
        }
        if (r == 0) {
            std::tie(firstAppendSecs, firstAppendBytes) = timed(pathsOf(next, kBatch), nullptr);
        } else {
            timed(pathsOf(next, kBatch), &create);
        }
        // 100 removed files (those just added).
        for (int i = next; i < next + kBatch; ++i) {
            fs::remove(core::PathFromUtf8(core::JoinPath(live, "f" + std::to_string(i))));
        }
        timed(pathsOf(next, kBatch), &remove);
        next += kBatch;
    }
    const std::string searchDir = core::JoinPath(dir, "search");
    minuteOfChurn(store, clock, searchDir, [&](int r) {
        for (int i = 0; i < kBatch; ++i) {
            writeFile(core::JoinPath(live, "f" + std::to_string(i)), size_t(20 + r));
        }
        return pathsOf(0, kBatch);
    });
    search::IndexPtr last = store.Peek();
    // Where a batch's time goes: the copies of sizes and times with room,
    // and the tombstones copied as the editor copies them.
    std::vector<double> sizeCopy, goneCopy;
    for (int k = 0; k < 5; ++k) {
        auto start = Clock::now();
        search::Int64Column c = last->Size->WithRoom(kBatch);
        sizeCopy.push_back(secondsSince(start));
        start = Clock::now();
        std::vector<bool> gone;
        gone.reserve(last->Gone->size() + kBatch);
        gone.resize(last->Gone->size(), false);
        for (size_t i = 0; i < gone.size(); ++i) gone[i] = (*last->Gone)[i];
        goneCopy.push_back(secondsSince(start));
        if (c.size() + gone.size() == 0) std::printf("?");
    }
    std::printf("parts entries=%d size_column_copy_ms=%.2f tombstone_copy_ms=%.2f\n", last->Len(),
                median(sizeCopy) * 1e3, median(goneCopy) * 1e3);
    const double lookupBytes = double(last->Children().MemoryBytes());
    auto line = [&](const char* kind, const kindStats& k) {
        const double s = median(k.secs);
        const double b = median(k.bytes);
        std::printf(
            "%s entries=%d batch=%d batch_ms=%.2f tick_ratio=%.4f copied_mib=%.1f "
            "copied_bytes_per_entry=%.1f fresh_copy_ms=%.2f warm_memcpy_ms=%.2f\n",
            kind, last->Len(), kBatch, s * 1e3, s / 2.0, mib(b), b / last->Len(),
            freshCopySeconds(b) * 1e3, memcpySeconds(b) * 1e3);
    };
    std::printf(
        "setup entries=%d made_seconds=%.2f put_seconds=%.2f first_batch_ms=%.1f "
        "first_batch_copied_mib=%.1f first_append_ms=%.1f first_append_copied_mib=%.1f\n",
        last->Len(), madeSecs, putSecs, firstSecs * 1e3, mib(firstBytes), firstAppendSecs * 1e3,
        mib(firstAppendBytes));
    line("update", update);
    line("create", create);
    line("remove", remove);
    std::printf("lookup entries=%d lookup_mib=%.1f lookup_bytes_per_entry=%.1f peak_mib=%.1f\n",
                last->Len(), mib(lookupBytes), lookupBytes / last->Len(),
                mib(double(platform::PeakMemoryBytes())));
    return 0;
}

int stringMap(int n) {
    search::Draft d = synthetic(n, "C:\\bench");
    d.Off.push_back(uint32_t(d.Names.size()));
    const search::Index x = search::Freeze(std::move(d));
    const double before = double(platform::PeakMemoryBytes());
    std::unordered_map<std::string, int32_t> look;
    const auto start = Clock::now();
    for (int i = 0; i < x.Len(); ++i) {
        std::string key = std::to_string((*x.Parent)[size_t(i)]);
        key += '/';
        key += x.LowerName(i);
        look[key] = i;
    }
    const double secs = secondsSince(start);
    const double after = double(platform::PeakMemoryBytes());
    std::printf("stringmap entries=%d build_seconds=%.2f map_mib=%.1f map_bytes_per_entry=%.1f\n",
                x.Len(), secs, mib(after - before), (after - before) / x.Len());
    return look.size() > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "edit") return edit(std::stoi(args[1]), args[2]);
    if (args.size() == 2 && args[0] == "map") return stringMap(std::stoi(args[1]));
    std::fprintf(stderr, "usage: live_bench edit N DIR | live_bench map N\n");
    return 2;
}
