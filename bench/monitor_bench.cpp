// The monitor's costs. One sample of the process sampler over a made-up
// snapshot of 300 and of 500 processes (time and heap allocations per
// sample), and over the machine's real snapshot beside the bare snapshot and
// system sample it reads; from the real sample, the sampler's own share of
// one processor core at the loop's 5-second period (goal: under 0.5 %).
// Then a "30d" history query over 32 day files of 288 lines, beside reading
// the same files with a bare line reader.
// Usage: monitor_bench [--runs N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "activity/history.h"
#include "activity/sampler.h"
#include "core/files.h"
#include "core/json.h"
#include "core/timeutil.h"
#include "core/winpath.h"
#include "platform/metrics.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {
std::atomic<long long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// n processes in apps of one to eight members, each a child of its app's
// first process, under paths that do not exist (no version record is read).
std::vector<platform::ProcInfo> fakeSnapshot(int n, int round) {
    std::vector<platform::ProcInfo> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        platform::ProcInfo p;
        p.PID = 1000 + 4 * i;
        int app = i / 8;
        p.PPID = i % 8 ? 1000 + 4 * (app * 8) : 4;
        p.Name = "app" + std::to_string(app) + (i % 8 ? "-helper.exe" : ".exe");
        p.Path = "C:\\vq-bench-nowhere\\app" + std::to_string(app) + "\\" + p.Name;
        p.Started = core::FromUnixSeconds(1'700'000'000 + i);
        p.CPUTime = std::chrono::milliseconds(round * (i % 13));
        p.Private = (1 + i % 50) * (4ull << 20);
        p.WorkingSet = p.Private;
        p.Threads = 4;
        out.push_back(std::move(p));
    }
    return out;
}

struct SampleFigures {
    double ms = 0;
    long long allocs = 0;
};

SampleFigures sampleFake(int n, int runs) {
    activity::Sampler s(nullptr);
    s.numCPU = 8;
    int round = 0;
    core::Time t = core::FromUnixSeconds(1'700'000'000);
    s.now = [&] { return t; };
    s.snapshot = [&] { return fakeSnapshot(n, round); };
    platform::Metrics sys;
    s.Sample(sys);  // the first sample fills the previous readings
    std::vector<double> times;
    long long allocs = 0;
    for (int r = 0; r < runs; ++r) {
        ++round;
        t += std::chrono::seconds(5);
        long long before = allocations.load();
        auto start = Clock::now();
        s.Sample(sys);
        times.push_back(msSince(start));
        allocs += allocations.load() - before;
    }
    return {median(times), allocs / runs};
}

void benchSamples(int runs) {
    for (int n : {300, 500}) {
        SampleFigures f = sampleFake(n, runs);
        std::printf("sample, %d made-up processes: %.3f ms (median of %d), %lld allocations\n", n,
                    f.ms, runs, f.allocs);
    }
    // The real snapshot, with the snapshot and system sample alone beside it.
    std::vector<double> bare, metrics, whole;
    size_t procs = 0;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        procs = platform::ProcessSnapshot().size();
        bare.push_back(msSince(start));
        start = Clock::now();
        (void)platform::Sample();
        metrics.push_back(msSince(start));
    }
    activity::Sampler s(nullptr);
    s.Sample(platform::Sample());
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        s.Sample(platform::Sample());
        whole.push_back(msSince(start));
    }
    double per = median(whole);
    std::printf("real snapshot of %zu processes: bare snapshot %.3f ms, system sample %.3f ms\n",
                procs, median(bare), median(metrics));
    std::printf("sample with the real snapshot and system sample: %.3f ms\n", per);
    std::printf("sampler's share of one core at a 5 s period: %.4f %% (goal: under 0.5 %%)\n",
                per / 5000.0 * 100.0);
}

// 32 day files of 288 five-minute records, each with 8 apps, up to today.
void writeDays(const std::string& dir, core::Time now) {
    for (int d = 0; d < 32; ++d) {
        core::Time day = *core::ParseLocalDate(core::LocalDate(core::AddLocalDays(now, -d)));
        std::string text;
        for (int i = 0; i < 288; ++i) {
            activity::Record r;
            r.T = core::UnixSeconds(day) + i * 300;
            r.N = 60;
            r.CPU = 10 + i % 40;
            r.Mem = 6e9 + i * 1e6;
            r.MemTotal = 16e9;
            r.DiskR = 1e6;
            r.DiskW = 5e5;
            r.NetD = 2e5;
            r.NetU = 1e4;
            for (int a = 0; a < 8; ++a)
                r.Apps.push_back({"a:app" + std::to_string(a), "App " + std::to_string(a),
                                  double(a + i % 5), 1e8 * (a + 1)});
            text += activity::ToJson(r).dump() + "\n";
        }
        std::string name = core::LocalDate(day) + ".jsonl";
        std::ofstream(core::PathFromUtf8(core::JoinPath(dir, name)), std::ios::binary) << text;
    }
}

void benchHistory(int runs) {
    std::string dir = core::JoinPath(platform::TempDir(), "vq-monitor-bench");
    std::error_code ec;
    std::filesystem::remove_all(core::PathFromUtf8(dir), ec);
    std::filesystem::create_directories(core::PathFromUtf8(dir), ec);
    core::Time now = core::SystemClock().Now();
    writeDays(dir, now);
    activity::History h(dir);
    std::vector<double> query, bare;
    size_t points = 0, lines = 0;
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        auto res = h.Query("30d", now);
        query.push_back(msSince(start));
        points = res ? res->Points.size() : 0;
        start = Clock::now();
        lines = 0;
        for (const auto& e : std::filesystem::directory_iterator(core::PathFromUtf8(dir))) {
            std::ifstream in(e.path(), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) ++lines;
        }
        bare.push_back(msSince(start));
    }
    std::printf(
        "history \"30d\" over 32 day files: %.2f ms for %zu points; bare line reader: %.2f "
        "ms for %zu lines\n",
        median(query), points, median(bare), lines);
    std::filesystem::remove_all(core::PathFromUtf8(dir), ec);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    benchSamples(runs);
    benchHistory(runs);
    return 0;
}
