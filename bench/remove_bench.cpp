// Figures for permanent removal and the undo hold; scripts/bench-remove.sh
// makes the trees and runs it.
//
//   remove_bench remove <tree>      RemoveTree of the whole tree
//   remove_bench removeall <tree>   std::filesystem::remove_all, for comparison
//   remove_bench hold <folder>      Take of every file of the folder, Save, Restore
//   remove_bench moves <folder>     a bare rename loop of the same files into a
//                                   folder beside it and back: the anchor
// Each prints one line of key=value figures. The hold and the rename loop
// also print the time of their first and last thousand files, which shows
// whether a step grows with the folder's size.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/files.h"
#include "core/winpath.h"
#include "fsx/remove.h"
#include "fsx/undo.h"
#include "platform/fileinfo.h"
#include "platform/remove.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs one removal, with the clock stopped before the status check so that printing isn't timed. A
// tree that goes only partly still prints its figures, but the exit code is 1 as soon as one entry
// was skipped.
int benchRemove(const std::string& tree) {
    fsx::Progress prog;
    auto start = Clock::now();
    auto [res, st] = fsx::RemoveTree(core::Context::Background(), tree, false, &prog);
    double s = secondsSince(start);
    if (!st) {
        std::printf("RemoveTree failed: %s\n", st.error().Message().c_str());
        return 1;
    }
    std::printf("remove_tree files=%lld bytes=%lld skipped=%lld seconds=%.3f files_per_sec=%.0f\n",
                (long long)res.Files, (long long)res.Freed, (long long)res.Skipped, s,
                double(res.Files) / s);
    return res.Skipped == 0 ? 0 : 1;
}

int benchRemoveAll(const std::string& tree) {
    auto start = Clock::now();
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing. The count covers
    // folders as well as files, so it runs higher than the files figure of benchRemove for the
    // same tree. On error the standard returns the largest uintmax_t, so the number means nothing
    // when the line ends in an error text.
    auto n = std::filesystem::remove_all(core::PathFromUtf8(tree), ec);
    double s = secondsSince(start);
    std::printf("remove_all entries=%llu seconds=%.3f%s%s\n", (unsigned long long)n, s,
                ec ? " error: " : "", ec ? ec.message().c_str() : "");
    return ec ? 1 : 0;
}

// Times of the first and the last thousand steps of a loop.
class stepClock {
  public:
    // The clock starts here, so construct it right before the loop. total must equal the number of
    // step() calls to come, because the start and end of the last span are found by counting up to
    // it.
    explicit stepClock(size_t total) : total_(total), start_(Clock::now()) {}
    void step() {
        ++done_;
        if (done_ == kSpan) first_ = secondsSince(start_);
        // With 5000 steps, lastStart_ is taken once step 4000 is done and last_ once step 5000 is,
        // which covers steps 4001 to 5000. The least total is 2000: there the first span ends and
        // the last begins at step 1000, so the two never overlap.
        if (total_ >= 2 * kSpan && done_ == total_ - kSpan) lastStart_ = Clock::now();
        if (total_ >= 2 * kSpan && done_ == total_) last_ = secondsSince(lastStart_);
    }
    // The leading space lets callers append this straight after their last figure. Below 2000
    // steps it is empty, as last_ was never measured.
    std::string text() const {
        if (total_ < 2 * kSpan) return "";
        return core::Format(" first1000=%.3f last1000=%.3f", first_, last_);
    }

  private:
    static constexpr size_t kSpan = 1000;
    size_t total_, done_ = 0;
    Clock::time_point start_, lastStart_;
    double first_ = 0, last_ = 0;
};

// Lists the folder once and uses the same names for both passes. Sub-folders are not filtered out,
// so each is renamed whole and counts as one in the files figure.
int benchMoves(const std::string& folder) {
    auto entries = platform::ReadDir(folder);
    if (!entries) {
        std::printf("cannot list %s: %s\n", folder.c_str(), entries.error().Message().c_str());
        return 1;
    }
    const std::string aside = folder + "-moved";
    std::filesystem::create_directories(core::PathFromUtf8(aside));
    // Pass 0 renames out of the folder, pass 1 brings the same names back. The first failed rename
    // ends the run, so a printed rate stands for the full number of entries.
    for (int back = 0; back < 2; ++back) {
        const std::string& from = back ? aside : folder;
        const std::string& to = back ? folder : aside;
        // A fresh clock for each pass, since its counter and spans serve a single loop.
        stepClock steps(entries->size());
        auto start = Clock::now();
        for (const auto& e : *entries) {
            if (auto st = platform::RenameNoReplace(core::JoinPath(from, e.Name),
                                                    core::JoinPath(to, e.Name));
                !st) {
                std::printf("rename failed: %s\n", st.error().Message().c_str());
                return 1;
            }
            steps.step();
        }
        double s = secondsSince(start);
        std::printf("renames_%s files=%zu seconds=%.3f files_per_sec=%.0f%s\n",
                    back ? "back" : "aside", entries->size(), s, double(entries->size()) / s,
                    steps.text().c_str());
    }
    return 0;
}

// Takes each entry into one hold, saves it, then restores by the hold's ID. The first Take that
// fails ends the run before Save.
int benchHold(const std::string& folder) {
    auto entries = platform::ReadDir(folder);
    if (!entries) {
        std::printf("cannot list %s: %s\n", folder.c_str(), entries.error().Message().c_str());
        return 1;
    }
    auto hold = fsx::NewHold("bench");
    stepClock steps(entries->size());
    auto start = Clock::now();
    for (const auto& e : *entries) {
        if (auto st = hold.Take(core::JoinPath(folder, e.Name), 0); !st) {
            std::printf("Take failed: %s\n", st.error().Message().c_str());
            return 1;
        }
        steps.step();
    }
    // Save comes before Restore, which is handed only the ID and not this object. Its time counts
    // in the hold_take seconds but not in first1000 or last1000, whose last reading was at the
    // final step.
    if (auto st = hold.Save(); !st) {
        std::printf("Save failed: %s\n", st.error().Message().c_str());
        return 1;
    }
    double takeS = secondsSince(start);
    std::printf("hold_take files=%zu seconds=%.3f files_per_sec=%.0f%s\n", hold.Count(), takeS,
                double(hold.Count()) / takeS, steps.text().c_str());

    start = Clock::now();
    auto r = fsx::Restore(core::Context::Background(), hold.ID());
    double restoreS = secondsSince(start);
    // Two kinds of failure: an error here means there is no result to print, while single items
    // that did not come back are in r->Failures and only turn the exit code to 1.
    if (!r) {
        std::printf("Restore failed: %s\n", r.error().Message().c_str());
        return 1;
    }
    std::printf("hold_restore files=%lld failures=%zu seconds=%.3f files_per_sec=%.0f\n",
                (long long)r->Restored, r->Failures.size(), restoreS,
                double(r->Restored) / restoreS);
    // Prints three messages at most; the failures figure above gives the full number.
    for (size_t i = 0; i < r->Failures.size() && i < 3; ++i) {
        std::printf("  %s\n", r->Failures[i].c_str());
    }
    return r->Failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: remove_bench remove|removeall|hold|moves <path>\n");
        return 2;
    }
    std::string mode = argv[1], path = argv[2];
    // Stays 2, the same code as for wrong usage, when the mode matches none of the names below.
    int rc = 2;
    if (mode == "remove") rc = benchRemove(path);
    if (mode == "removeall") rc = benchRemoveAll(path);
    if (mode == "hold") rc = benchHold(path);
    if (mode == "moves") rc = benchMoves(path);
    std::fflush(stdout);
    return rc;
}
