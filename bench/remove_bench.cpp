// Figures for permanent removal and the undo hold; scripts/bench-remove.sh
// makes the trees and runs it.
//
//   remove_bench remove <tree>      RemoveTree of the whole tree
//   remove_bench removeall <tree>   std::filesystem::remove_all, for comparison
//   remove_bench hold <folder>      Take of every file of the folder, Save, Restore
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/files.h"
#include "core/winpath.h"
#include "fsx/remove.h"
#include "fsx/undo.h"
#include "platform/fileinfo.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int benchRemove(const std::string& tree) {
    fsx::Progress prog;
    auto start = Clock::now();
    auto [res, st] = fsx::RemoveTree(core::Context::Background(), tree, false, &prog);
    double s = secondsSince(start);
    if (!st) {
        std::printf("RemoveTree failed: %s\n", st.error().Message().c_str());
        return 1;
    }
    std::printf("RemoveTree: %lld files, %lld bytes, %lld skipped in %.2f s (%.0f files/s)\n",
                (long long)res.Files, (long long)res.Freed, (long long)res.Skipped, s,
                double(res.Files) / s);
    return res.Skipped == 0 ? 0 : 1;
}

int benchRemoveAll(const std::string& tree) {
    auto start = Clock::now();
    std::error_code ec;
    auto n = std::filesystem::remove_all(core::PathFromUtf8(tree), ec);
    double s = secondsSince(start);
    std::printf("std::filesystem::remove_all: %llu entries in %.2f s%s%s\n", (unsigned long long)n,
                s, ec ? " error: " : "", ec ? ec.message().c_str() : "");
    return ec ? 1 : 0;
}

int benchHold(const std::string& folder) {
    auto entries = platform::ReadDir(folder);
    if (!entries) {
        std::printf("cannot list %s: %s\n", folder.c_str(), entries.error().Message().c_str());
        return 1;
    }
    auto hold = fsx::NewHold("bench");
    auto start = Clock::now();
    for (const auto& e : *entries) {
        if (auto st = hold.Take(core::JoinPath(folder, e.Name), 0); !st) {
            std::printf("Take failed: %s\n", st.error().Message().c_str());
            return 1;
        }
    }
    if (auto st = hold.Save(); !st) {
        std::printf("Save failed: %s\n", st.error().Message().c_str());
        return 1;
    }
    double takeS = secondsSince(start);
    std::printf("Take + Save: %zu files in %.2f s (%.0f files/s)\n", hold.Count(), takeS,
                double(hold.Count()) / takeS);

    start = Clock::now();
    auto r = fsx::Restore(core::Context::Background(), hold.ID());
    double restoreS = secondsSince(start);
    if (!r) {
        std::printf("Restore failed: %s\n", r.error().Message().c_str());
        return 1;
    }
    std::printf("Restore: %lld files, %zu failures in %.2f s (%.0f files/s)\n",
                (long long)r->Restored, r->Failures.size(), restoreS,
                double(r->Restored) / restoreS);
    for (size_t i = 0; i < r->Failures.size() && i < 3; ++i) {
        std::printf("  %s\n", r->Failures[i].c_str());
    }
    return r->Failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: remove_bench remove|removeall|hold <path>\n");
        return 2;
    }
    std::string mode = argv[1], path = argv[2];
    int rc = 2;
    if (mode == "remove") rc = benchRemove(path);
    if (mode == "removeall") rc = benchRemoveAll(path);
    if (mode == "hold") rc = benchHold(path);
    std::fflush(stdout);
    return rc;
}
