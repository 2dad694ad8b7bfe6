// Every kept fuzz input (the seeds and each input that ever crashed or broke
// a property, under fuzz/corpus) replayed through its target in the normal
// test run. The corpus is linked into the test prefix as C:\vq-fuzz. Inputs
// under pending/ fail in code whose fix is not in this branch yet (see the
// README there): they are not run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets/targets.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = "C:\\vq-fuzz";

bool isInput(const fs::directory_entry& e) {
    return e.is_regular_file() && e.path().filename() != "README";
}

std::vector<uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(FuzzReplay, EveryKeptInputHoldsItsProperties) {
    ASSERT_TRUE(fs::is_directory(kCorpus)) << "the fuzz corpus is not linked into the prefix";
    int replayed = 0;
    for (const auto& target : fuzz::kTargets) {
        for (const char* kind : {"seeds", "regressions"}) {
            const fs::path dir = kCorpus / target.name / kind;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir, ec)) {
                if (!isInput(e)) continue;
                const auto bytes = readAll(e.path());
                EXPECT_TRUE(target.run(bytes))
                    << target.name << "/" << kind << "/" << e.path().filename().string();
                ++replayed;
            }
        }
        EXPECT_TRUE(fs::is_directory(kCorpus / target.name / "seeds")) << target.name;
    }
    EXPECT_GT(replayed, 0);
}
