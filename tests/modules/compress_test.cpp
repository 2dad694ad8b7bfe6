/*
 * Runs AnalyzeCompression and RunCompression on real files in a temporary folder while a platform
 * seam answers for the volume, the sizes on disk and the compression calls. The fixture's maps
 * join the two sides: file() records sizes, a faked call that succeeds rewrites the size on disk,
 * and answers_ turns a call into an error. A test sets up its files, answers and fs_ first, then
 * calls analyze() or run() and compares the outcome with calls_ and the job's counters. The maps
 * are keyed by base name, so two files in one test must not share a name.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/winpath.h"
#include "fsx/guard.h"
#include "jobs/jobs.h"
#include "modules/compress.h"
#include "platform/compress.h"
#include "platform/paths.h"
#include "platform/recycle.h"
#include "platform/seam.h"
#include "settings/settings.h"
#include "testutil.h"

using namespace modules;

namespace {

// Wine has no overlay filter: the seam plays the sizes on disk, the volume's
// file system and the compression calls, which it records.
class CompressTest : public ::testing::Test {
  protected:
    CompressTest() {
        env_.Settings = settings::Defaults();
        env_.Guard = fsx::NewGuard();
        auto seam = std::make_shared<platform::Seam>();
        // The lock is the one the wof callback takes, since that callback rewrites the map read
        // here. A name that file() has not registered yields nullopt, which is "no answer" and not
        // a size of 0.
        seam->size_on_disk = [this](std::string_view path) -> std::optional<core::Result<int64_t>> {
            std::lock_guard lock(mu_);
            auto it = onDisk_.find(core::BaseName(path));
            if (it == onDisk_.end()) return std::nullopt;
            return core::Result<int64_t>(it->second);
        };
        // Reads fs_ at the moment of the call, so a test can change the file system after the
        // fixture is built.
        seam->fs_type = [this](std::string_view) -> std::optional<std::string> { return fs_; };
        seam->wof = [this](std::string_view path, int algo,
                           bool decompress) -> std::optional<core::Status> {
            std::lock_guard lock(mu_);
            std::string name = core::BaseName(path);
            calls_.push_back(name + (decompress ? " undo" : " " + std::to_string(algo)));
            // A prepared error returns before onDisk_ is touched, so a failed file keeps its old
            // size in the totals taken after the run. The call has already been recorded by then.
            if (auto it = answers_.find(name); it != answers_.end())
                return core::Status(core::Fail(it->second));
            // Undoing restores the full size and compressing leaves a quarter, for example 40000
            // bytes become 10000. The saving a test expects follows from this.
            if (decompress)
                onDisk_[name] = sizes_[name];
            else
                onDisk_[name] = sizes_[name] / 4;
            return core::Status{};
        };
        platform::SetSeamForTests(seam);
    }
    // The seam's callbacks hold this fixture's address, so the seam has to go before the members
    // they use are destroyed. It also removes a seam that a test put in place of the first one.
    ~CompressTest() override { platform::SetSeamForTests(nullptr); }

    // A file of size bytes that takes onDisk bytes on disk (else its size).
    std::string file(std::string_view rel, int64_t size, std::optional<int64_t> onDisk = {}) {
        std::string name = core::BaseName(rel);
        sizes_[name] = size;
        onDisk_[name] = onDisk.value_or(size);
        // The real file has the full logical size; the size on disk exists only in the map, so a
        // "compressed" file here is an ordinary one.
        return dir_.WriteFile(rel, std::string(static_cast<size_t>(size), 'x'));
    }

    core::Result<CompressAnalysis> analyze(const std::string& folder) {
        return AnalyzeCompression(core::Context::Background(), job_, env_, folder);
    }
    CompressOutcome run(std::string_view algo, bool decompress) {
        return RunCompression(core::Context::Background(), job_, env_, dir_.Path(), algo,
                              decompress);
    }

    testutil::TempDir dir_;
    Env env_;
    std::string fs_ = "NTFS";
    std::mutex mu_;
    std::map<std::string, int64_t> onDisk_, sizes_;
    // Errors to hand back, by base name. A file without an entry succeeds.
    std::map<std::string, core::Error> answers_;
    // One entry per compression call in call order, such as "a.log 1" for algorithm 1 or "a.log
    // undo" for a decompression.
    std::vector<std::string> calls_;
    jobs::Job job_{"1", "compress", "Compressing", core::SystemClock(), [] {}};
};

TEST_F(CompressTest, AnalysisCountsAndEstimatesByClass) {
    // Four files of 100000 bytes, one for each way an extension is judged: estimated at 22%, 55%
    // or, for the unknown .xyz, 65% of its size, and .zip skipped as not worth trying.
    for (auto name : {"a.log", "b.dll", "c.xyz", "d.zip"}) file(name, 100000);
    // One byte under the 8192 at which a file starts to be considered, so it counts as small and
    // is estimated at its present size.
    file("s.txt", 8191);
    // Seen by the walk but left out of the analysis: it adds to the job's file counter, not to
    // Files or Logical.
    file("desktop.ini", 20000);
    auto a = analyze(dir_.Path());
    ASSERT_TRUE(a) << a.error().Message();
    EXPECT_TRUE(a->Supported);
    EXPECT_EQ(a->Files, 5);
    EXPECT_EQ(a->Logical, 408191);
    EXPECT_EQ(a->OnDisk, 408191);
    EXPECT_EQ(a->Eligible, 3);
    EXPECT_EQ(a->EligibleLogical, 300000);
    // The estimate covers the whole folder, with the skipped and the small file at full size:
    // 250191 in all, which leaves a saving of 158000.
    EXPECT_EQ(a->EstAfter, 22000 + 55000 + 65000 + 100000 + 8191);
    EXPECT_EQ(a->EstSaving, 408191 - 250191);
    EXPECT_EQ(a->Skipped, 1);
    EXPECT_EQ(a->Small, 1);
    EXPECT_EQ(a->Compressed, 0);
    EXPECT_DOUBLE_EQ(a->Ratio, 1.0);
    // Only the three eligible files get a row; .zip and .txt have none.
    ASSERT_EQ(a->ByExt.size(), 3u);
    std::map<std::string, int64_t> est;
    for (const auto& row : a->ByExt) est[row.Ext] = row.Est;
    EXPECT_EQ(est,
              (std::map<std::string, int64_t>{{".dll", 55000}, {".log", 22000}, {".xyz", 65000}}));
    EXPECT_TRUE(a->Warnings.empty());
    // An empty warning list is written as JSON null, unlike byExt, which stays an empty array.
    EXPECT_EQ(ToJson(*a)["warnings"], nullptr);
    EXPECT_EQ(job_.Prog.Files.load(), 6);  // the walk counts every file it sees
}

// A file counts as compressed when it takes less than 90% of its size on disk: 8999 of 10000 does,
// 9000 of 10000 does not and is still eligible.
TEST_F(CompressTest, ClassBoundaries) {
    file("at.bin", 8192);             // considered: worthwhile
    file("packed.bin", 10000, 8999);  // compressed
    file("plain.bin", 10000, 9000);   // worthwhile
    file("NOEXT", 9000);
    auto a = analyze(dir_.Path());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Compressed, 1);
    EXPECT_EQ(a->Eligible, 3);
    // The .bin row with 18192 eligible bytes precedes the 9000 bytes without an extension. Name
    // order would put "(none)" first, as '(' sorts before '.'.
    EXPECT_EQ(a->ByExt[0].Ext, ".bin");
    EXPECT_EQ(a->ByExt[1].Ext, "(none)");
    // A file without an extension is estimated like an unknown one, at 65%: 5850 bytes.
    EXPECT_EQ(a->ByExt[1].Est, 9000 * 65 / 100);
}

TEST_F(CompressTest, EmptyFolder) {
    auto a = analyze(dir_.Path());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Files, 0);
    // With no bytes on either side the ratio is set to 1 and not divided out.
    EXPECT_DOUBLE_EQ(a->Ratio, 1.0);
    EXPECT_EQ(a->EstSaving, 0);
    EXPECT_EQ(ToJson(*a)["byExt"], core::Json::array());
}

TEST_F(CompressTest, SkippedFolders) {
    file("Windows\\top.log", 10000);
    file("deep\\Windows\\inner.log", 10000);
    file("deep\\WindowsApps\\app.log", 10000);
    file("stack\\other.log", 10000);
    file("stack\\db\\data\\ibdata1", 10000);
    file("keep.log", 10000);
    env_.Guard->Protect(dir_.Join("stack\\db\\data"), "MySQL data folder");
    auto a = analyze(dir_.Path());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Files, 2);  // deep\Windows\inner.log and keep.log
    EXPECT_EQ(a->Warnings,
              std::vector<std::string>{"Active database datadirs are skipped automatically."});
    // Pointing the analysis at the protected folder itself is an error, not a result with a
    // warning.
    auto inside = analyze(dir_.Join("stack\\db\\data"));
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error().Message(),
              "folder is inside a protected location (MySQL data folder)");
}

// Both entry points must refuse a bad target with the same text. The file target is created while
// the array is built, so it exists by the time the loop runs.
TEST_F(CompressTest, TargetRefusals) {
    std::string win = core::JoinPath(platform::WinDir(), "System32");
    struct Case {
        std::string folder, want;
    } cases[] = {
        {"relative\\x", "choose an existing folder or drive"},
        {dir_.Join("missing"), "choose an existing folder or drive"},
        {file("f.txt", 1), "choose an existing folder or drive"},
        {win, "the Windows folder is managed by `compact /compactos`, not Velmarind"},
    };
    for (const auto& c : cases) {
        auto a = analyze(c.folder);
        ASSERT_FALSE(a) << c.folder;
        EXPECT_EQ(a.error().Message(), c.want);
        auto r = RunCompression(core::Context::Background(), job_, env_, c.folder, "lzx", false);
        ASSERT_TRUE(r.Err);
        EXPECT_EQ(r.Err->Message(), c.want);
    }
}

// The analysis still succeeds here and reports the volume as unsupported with a warning, whereas a
// run is refused before any compression call is made.
TEST_F(CompressTest, NonNtfsVolume) {
    fs_ = "FAT32";
    file("a.log", 10000);
    auto a = analyze(dir_.Path());
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->Supported);
    EXPECT_EQ(a->Warnings,
              std::vector<std::string>{
                  "Transparent LZX compression requires NTFS (this volume is FAT32)."});
    auto r = run("lzx", false);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->Message(), "transparent compression requires NTFS (volume is FAT32)");
    EXPECT_TRUE(calls_.empty());
}

// The algorithm name is checked even for an undo, whose recorded call does not mention it.
TEST_F(CompressTest, AlgorithmNames) {
    file("a.log", 10000);
    for (bool decompress : {false, true}) {
        auto r = run("zstd", decompress);
        ASSERT_TRUE(r.Err);
        EXPECT_EQ(r.Err->Message(), "unknown algorithm \"zstd\"");
    }
    // Letter case is ignored on input, the result carries the upper-case name, and the platform
    // call receives algorithm number 2.
    auto r = run("XPress8k", false);
    ASSERT_FALSE(r.Err);
    EXPECT_EQ(r.Result->Algorithm, "XPRESS8K");
    EXPECT_EQ(calls_, std::vector<std::string>{"a.log 2"});
    EXPECT_EQ(run("", false).Result->Algorithm, "LZX");
}

TEST_F(CompressTest, RunCountsEachAnswer) {
    file("a.log", 40000);
    file("b.dll", 20000);
    file("c.xyz", 20000);
    file("d.txt", 20000);
    file("e.zip", 20000);  // skipped by extension, never touched
    answers_.emplace("b.dll", platform::ErrNotBeneficial());
    answers_.emplace("c.xyz", platform::ErrInUse());
    answers_.emplace("d.txt", core::Error::New("denied"));
    auto out = run("lzx", false);
    ASSERT_FALSE(out.Err);
    const auto& r = *out.Result;
    EXPECT_EQ(calls_, (std::vector<std::string>{"a.log 1", "b.dll 1", "c.xyz 1", "d.txt 1"}));
    // Files is the sum of the four outcomes, so a file that was in use or gained nothing still
    // counts as handled.
    EXPECT_EQ((std::vector<int64_t>{r.Files, r.Compressed, r.NotBenefit, r.InUse, r.Failed}),
              (std::vector<int64_t>{4, 1, 1, 1, 1}));
    EXPECT_EQ(r.Logical, 100000);
    EXPECT_EQ(r.Before, 100000);
    // Only a.log shrinks, from 40000 to 10000; the other three stay at 20000 each.
    EXPECT_EQ(r.After, 70000);
    EXPECT_EQ(r.Saved, 30000);
    EXPECT_DOUBLE_EQ(r.Ratio, 100000.0 / 70000.0);
    // Only the unexpected error is listed. "Not beneficial" and "in use" are counted without an
    // entry.
    EXPECT_EQ(r.Errors, std::vector<std::string>{dir_.Join("d.txt") + ": denied"});
    EXPECT_EQ(job_.DoneItems.load(), 4);
    EXPECT_EQ(job_.TotalBytes.load(), 100000);
    auto stats = job_.Snapshot(false).ToJson()["stats"];
    EXPECT_EQ(stats["saved"], 30000);
    EXPECT_EQ(stats["after"], 70000);
}

// plain.log takes its full size on disk, so no undo call is made for it.
TEST_F(CompressTest, UndoTakesOnlyCompressedFilesAndCountsTheOthersApart) {
    file("packed.log", 40000, 10000);
    file("plain.log", 40000);
    file("claims.log", 40000, 1000);  // looks compressed, but Windows says it is not
    answers_.emplace("claims.log", platform::ErrNotCompressed());
    auto out = run("lzx", true);
    ASSERT_FALSE(out.Err);
    EXPECT_EQ(calls_, (std::vector<std::string>{"claims.log undo", "packed.log undo"}));
    EXPECT_EQ(out.Result->Compressed, 1);
    EXPECT_EQ(out.Result->NotCompressed, 1);
    EXPECT_EQ(out.Result->Failed, 0);
    // Saved goes negative on an undo: 10000 + 1000 bytes before, 40000 + 1000 after, so -30000.
    EXPECT_EQ(out.Result->Saved, 11000 - 41000);
}

// A run in which files failed and none was done ends as a failure, with
// the count and the first reason; its result still lists every failure.
TEST_F(CompressTest, RunWhereEveryFileFailsIsAFailure) {
    file("a.log", 10000);
    file("b.log", 10000);
    answers_.emplace("a.log", core::Error::New("access is denied"));
    answers_.emplace("b.log", core::Error::New("the disk is full"));
    auto out = run("lzx", false);
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->Message(),
              "no file was compressed: 2 failed (" + dir_.Join("a.log") + ": access is denied)");
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Failed, 2);
    EXPECT_EQ(out.Result->Errors.size(), 2u);
    EXPECT_EQ(out.Result->Saved, 0);
}

// A file the run listed that is a link when its turn comes (another
// program put it there) is not acted on: it is counted as failed.
TEST_F(CompressTest, LinkInAListedFilesPlaceIsLeftAlone) {
    file("a.log", 10000);
    file("b.log", 10000);
    // Copies the active seam, so the fixture's size and compression callbacks keep working and
    // only handle_facts is added.
    auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
    seam->handle_facts = [this](std::string_view path, platform::FileInfo& f) {
        if (path == dir_.Join("b.log")) {
            f.Attributes |= platform::kAttrReparsePoint;
            f.ReparseTag = platform::kReparseTagSymlink;
        }
    };
    platform::SetSeamForTests(seam);
    auto out = run("lzx", false);
    // One failure beside one success does not fail the run, in contrast to a run in which every
    // file fails.
    ASSERT_FALSE(out.Err) << out.Err->Message();
    EXPECT_EQ(calls_, std::vector<std::string>{"a.log 1"});
    EXPECT_EQ(out.Result->Compressed, 1);
    EXPECT_EQ(out.Result->Failed, 1);
    EXPECT_EQ(out.Result->Errors, std::vector<std::string>{dir_.Join("b.log") + ": " +
                                                           platform::ErrNotListedFile().Message()});
}

// An unsupported volume would answer the same for each file, so the run stops at the first such
// answer and b.log is not tried. The error comes together with a result that holds the counts so
// far.
TEST_F(CompressTest, UnsupportedEndsTheRun) {
    file("a.log", 10000);
    file("b.log", 10000);
    answers_.emplace("a.log", platform::ErrUnsupported());
    auto out = run("lzx", false);
    ASSERT_TRUE(out.Err);
    EXPECT_TRUE(out.Err->Is(platform::ErrUnsupported()));
    EXPECT_EQ(out.Result->Files, 1);
    EXPECT_EQ(out.Result->Failed, 1);
    EXPECT_EQ(calls_, std::vector<std::string>{"a.log 1"});
}

}  // namespace
