// Figures for Organise; scripts/bench-organise.sh makes the folders and runs
// it.
//
//   organise_bench plan <folder>     a preview of the folder by what is inside
//   organise_bench read <folder>     a bare read of the same files: the listing,
//                                    then up to the first 3 MiB of each file
//   organise_bench apply <folder>    a preview by type, its apply and the undo
//   organise_bench moves <folder>    a bare MoveFileExW loop of the same files
//                                    into a sub-folder and back: the anchor
// Each prints one line of key=value figures per step.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "core/context.h"
#include "core/files.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "jobs/jobs.h"
#include "organise/organise.h"
#include "platform/bigfile.h"
#include "platform/fileinfo.h"
#include "platform/remove.h"

namespace {

using Clock = std::chrono::steady_clock;

// The most of a file the document text reader reads.
constexpr size_t kHead = size_t{3} << 20;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int benchPlan(const std::string& dir) {
    auto start = Clock::now();
    auto plan = organise::orgBuildPlan(core::Context::Background(), dir, "smart", nullptr);
    double s = secondsSince(start);
    if (!plan) {
        std::printf("plan failed: %s\n", plan.error().Message().c_str());
        return 1;
    }
    int64_t byContents = 0;
    for (const auto& m : plan->Moves) byContents += m.Why == "contents" ? 1 : 0;
    std::printf("plan files=%zu by_contents=%lld seconds=%.3f\n", plan->Moves.size(),
                static_cast<long long>(byContents), s);
    return 0;
}

int benchRead(const std::string& dir) {
    auto start = Clock::now();
    auto entries = platform::ReadDir(dir);
    if (!entries) return 1;
    std::string buf(kHead, '\0');
    int64_t bytes = 0, files = 0;
    for (const auto& e : *entries) {
        if (e.IsDir) continue;
        auto f = platform::BigFile::OpenRead(core::JoinPath(dir, e.Name));
        if (!f) continue;
        size_t got = 0;
        while (got < kHead) {
            auto n = f->Read(buf.data() + got, kHead - got);
            if (!n || *n == 0) break;
            got += *n;
        }
        bytes += static_cast<int64_t>(got);
        files++;
    }
    std::printf("read files=%lld bytes=%lld seconds=%.3f\n", static_cast<long long>(files),
                static_cast<long long>(bytes), secondsSince(start));
    return 0;
}

int benchApply(const std::string& dir) {
    auto guard = fsx::NewGuard();
    auto plan = organise::orgBuildPlan(core::Context::Background(), dir, "type", nullptr);
    if (!plan) return 1;
    jobs::Job job("bench", "organise", "bench", core::SystemClock(), [] {});
    auto start = Clock::now();
    auto out = organise::orgApply(core::Context::Background(), job, *plan, {}, *guard,
                                  core::SystemClock().Now());
    std::printf("apply files=%lld failed=%zu seconds=%.3f\n",
                static_cast<long long>(out.Result.Moved), out.Result.Failed.size(),
                secondsSince(start));
    auto run = organise::orgLoadRun(out.Result.Run);
    if (!run) return 1;
    start = Clock::now();
    auto back = organise::orgUndo(core::Context::Background(), job, *run, *guard);
    std::printf("undo files=%lld missing=%lld seconds=%.3f\n", static_cast<long long>(back.Back),
                static_cast<long long>(back.Missing), secondsSince(start));
    return out.Result.Failed.empty() && back.Missing == 0 ? 0 : 1;
}

int benchMoves(const std::string& dir) {
    auto entries = platform::ReadDir(dir);
    if (!entries) return 1;
    const std::string aside = core::JoinPath(dir, "Other files");
    (void)platform::MakeDir(aside);
    int64_t failed = 0;
    auto loop = [&](bool there) {
        for (const auto& e : *entries) {
            if (e.IsDir) continue;
            std::string a = core::JoinPath(dir, e.Name), b = core::JoinPath(aside, e.Name);
            if (!(there ? platform::RenameNoReplace(a, b) : platform::RenameNoReplace(b, a)))
                failed++;
        }
    };
    auto start = Clock::now();
    loop(true);
    std::printf("moves_there files=%zu seconds=%.3f\n", entries->size(), secondsSince(start));
    start = Clock::now();
    loop(false);
    std::printf("moves_back files=%zu failed=%lld seconds=%.3f\n", entries->size(),
                static_cast<long long>(failed), secondsSince(start));
    std::error_code ignored;
    std::filesystem::remove(core::PathFromUtf8(aside), ignored);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: organise_bench plan|read|apply|moves <folder>\n");
        return 2;
    }
    std::string mode = argv[1], dir = argv[2];
    int rc = 2;
    if (mode == "plan") rc = benchPlan(dir);
    if (mode == "read") rc = benchRead(dir);
    if (mode == "apply") rc = benchApply(dir);
    if (mode == "moves") rc = benchMoves(dir);
    std::fflush(stdout);
    return rc;
}
