/*
 * Checks how database dumps are found, grouped, moved and zipped, first through the small name,
 * path and hash helpers and then through whole scans. The fixture redirects the known folders into
 * a fake profile; a test writes files there, calls scan, and may hand the resulting items to
 * consolidate. Scanning decides which copy is kept and which actions an item offers, and
 * consolidation acts on those items, so the scan has to come first. The expected results are
 * checked on disk as well as in the returned report.
 */
#include "modules/dumps.h"
#include "modules/duplicates.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/features.h"
#include "platform/crypto.h"
#include "platform/seam.h"
#include "profile_fixture.h"
#include "testutil.h"

namespace modules {
namespace {

using junktest::FakeProfile;

constexpr int64_t kMiB = 1 << 20;

// The family is the lowercased name without its dump endings and trailing copy marks, stamps,
// versions or words such as "final". "shop_backup_20240115.sql" loses the stamp, then "_backup",
// and leaves "shop". When nothing meaningful would remain, as with "2024-01-15.sql" or
// "backup.sql", the full file name is the family instead.
TEST(DumpFamily, StripsCopiesStampsAndVersions) {
    struct Case {
        const char* name;
        const char* family;
    } cases[] = {
        {"Shop_2024-01-15.sql", "shop"},
        {"shop (2).sql", "shop"},
        {"shop - Copy.sql", "shop"},
        {"shop_copy (3).sql", "shop"},
        {"shop_v2.sql", "shop"},
        {"shop_backup_20240115.sql", "shop"},
        {"crm_2024-01-01.sql", "crm"},
        {"crm.dump", "crm"},
        {"crm 2024-01-01_10-30-00 final.sql", "crm"},
        {"2024-01-15.sql", "2024-01-15.sql"},
        {"backup.sql", "backup.sql"},
        {"shop.dump.sql", "shop"},
        {"Shop 1700000000.SQL", "shop"},
    };
    for (const auto& c : cases) EXPECT_EQ(DumpFamily(c.name), c.family) << c.name;
}

// Lower is cleaner. Marks add up: " - Copy" and " (2)" cost 2 each, so a name with both scores 4.
TEST(DumpFamily, CleanlinessRanksCopiesLower) {
    EXPECT_EQ(cleanliness("shop.sql"), 0);
    EXPECT_EQ(cleanliness("shop (1).sql"), 2);
    EXPECT_EQ(cleanliness("shop - Copy.sql"), 2);
    EXPECT_EQ(cleanliness("shop - Copy (2).sql"), 4);
}

// Only the last ending counts, in either case, and it needs its dot: a zipped dump and a file
// called just "sql" are both refused.
TEST(DumpNames, OnlySqlAndDumpEndings) {
    EXPECT_TRUE(isDumpName("backup.SQL"));
    EXPECT_TRUE(isDumpName("x.dump"));
    EXPECT_FALSE(isDumpName("backup.sql.zip"));
    EXPECT_FALSE(isDumpName("sql"));
}

// A free path comes back unchanged. Otherwise numbering starts at 2 and takes the first gap, so
// with "report.sql" and "report (2).sql" present the answer is "report (3).sql".
TEST(UniquePath, CountsUpPastTakenNames) {
    testutil::TempDir dir;
    std::string free = dir.Join("report.sql");
    EXPECT_EQ(uniquePath(free), free);
    dir.WriteFile("report.sql", "a");
    dir.WriteFile("report (2).sql", "b");
    EXPECT_EQ(uniquePath(free), dir.Join("report (3).sql"));
    // Just the last extension is split off, so the number lands between ".sql" and ".zip".
    dir.WriteFile("name.sql.zip", "z");
    EXPECT_EQ(uniquePath(dir.Join("name.sql.zip")), dir.Join("name.sql (2).zip"));
    // A dot in a folder name is no extension.
    std::string sub = dir.MakeDir("v1.2");
    dir.WriteFile("v1.2\\README", "r");
    EXPECT_EQ(uniquePath(core::JoinPath(sub, "README")), core::JoinPath(sub, "README (2)"));
}

TEST(Hashes, FullHashIsTheFileSha256AndQuickHashSeesOnlyTheEnds) {
    testutil::TempDir dir;
    std::string body(3 * kMiB, 'a');
    std::string a = dir.WriteFile("a.sql", body);
    // One byte changes at offset 1.5 MiB, far from both ends. The quick hashes still agree, so a
    // quick match only marks candidates and the full hash has to decide.
    body[body.size() / 2] = 'b';
    std::string b = dir.WriteFile("b.sql", body);
    core::Context ctx = core::Context::Background();
    auto full = FullHash(ctx, b, nullptr);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, platform::HexLower(platform::Sha256(body)));
    EXPECT_EQ(*quickHash(a, 3 * kMiB), *quickHash(b, 3 * kMiB));
    EXPECT_NE(*FullHash(ctx, a, nullptr), *full);
    // A file that cannot be opened yields no hash, not the hash of empty content.
    EXPECT_FALSE(quickHash(dir.Join("gone.sql"), 1));

    // A context cancelled beforehand must give no hash, since a partial one could pass for a real
    // result.
    auto [cancelled, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    EXPECT_FALSE(FullHash(cancelled, a, nullptr));
}

// A profile whose Downloads, Desktop and Documents are fixture folders.
class DumpsTest : public ::testing::Test {
  protected:
    DumpsTest()
        : desktop(p.mkdir(core::JoinPath(p.home, "Desktop"))),
          documents(p.mkdir(core::JoinPath(p.home, "Documents"))),
          projects(p.mkdir(core::JoinPath(p.drive, "Projects"))) {
        // Copying the active seam keeps the hooks already in place and replaces the folder lookup
        // alone. The lambda reads this fixture's members, so it is valid only while the fixture
        // lives.
        auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
        seam->known_folder = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "Downloads") return p.downloads;
            if (name == "Desktop") return desktop;
            if (name == "Documents") return documents;
            return std::nullopt;
        };
        platform::SetSeamForTests(seam);
        // The guard is created after the seam is set, so any known folder it looks up is a fixture
        // folder.
        env.Guard = fsx::NewGuard();
        // A limit of 1 MB keeps the test files small; the boundary turns out to be exactly kMiB
        // bytes.
        env.Settings.DumpThresholdMB = 1;
        env.Settings.ProjectRoots = std::vector<std::string>{projects};
    }

    // A failed scan is recorded and gives an empty report, so a test's size check stops it before
    // it indexes into Items.
    Report scan() {
        auto r = ScanDumps(core::Context::Background(), newJob(), env);
        EXPECT_TRUE(r) << (r ? "" : r.error().Message());
        return r ? *r : Report{};
    }
    // job_ owns the job, which keeps the returned reference valid during the call it is passed to.
    jobs::Job& newJob() { return junktest::newJob(job_, "scan:dumps"); }
    // The pointer leads into r.Items, so the report must outlive it. Null means no item has that
    // title.
    const Item* find(const Report& r, std::string_view title) {
        for (const auto& it : r.Items)
            if (it.Title == title) return &it;
        return nullptr;
    }
    // An error of the whole call fails the test here; trouble with a single item arrives in the
    // result's Failed list instead. The message is built only when the expectation fails, so Err
    // is not dereferenced on success.
    ActionResult consolidate(const std::vector<Item>& items, std::string_view compression) {
        auto out =
            ConsolidateDumps(core::Context::Background(), newJob(), *env.Guard, items, compression);
        EXPECT_FALSE(out.Err) << out.Err->Message();
        return out.Result.value_or(ActionResult{});
    }

    // p has to stay declared before the strings: members are initialised in declaration order, and
    // the constructor builds those folders through p.
    FakeProfile p;
    std::string desktop, documents, projects;
    Env env;
    std::unique_ptr<jobs::Job> job_;
};

// The plain name is the keeper because "shop (1).sql" ranks as less clean. The keeper comes first
// and can only be consolidated, the copy can only be deleted, and both carry the same group label.
TEST_F(DumpsTest, IdenticalDumpsMakeOneSetWithKeeperAndSelectedCopy) {
    std::string body(3 * kMiB, 's');
    std::string keep = p.write(core::JoinPath(p.downloads, "shop.sql"), body);
    std::string copy = p.write(core::JoinPath(projects, "app\\shop (1).sql"), body);
    Report r = scan();
    ASSERT_EQ(r.Items.size(), 2u);
    const Item& k = r.Items[0];
    const Item& c = r.Items[1];
    std::string label = "Identical: shop.sql \u00d72 (SHA-256 verified)";
    EXPECT_EQ(k.Path, keep);
    EXPECT_EQ(k.Category, "Duplicate groups");
    EXPECT_EQ(k.Group, label);
    EXPECT_EQ(k.Risk, "keep");
    EXPECT_TRUE(k.Selected);
    EXPECT_EQ(k.Actions, std::vector<std::string>{"consolidate"});
    EXPECT_EQ(k.Note, "Kept copy. Move to Downloads\\Database_Dumps and compress");
    EXPECT_EQ(c.Path, copy);
    EXPECT_EQ(c.Group, label);
    EXPECT_EQ(c.Risk, "safe");
    EXPECT_TRUE(c.Selected && c.Recycle);
    EXPECT_EQ(c.Actions, std::vector<std::string>{"delete"});
    EXPECT_EQ(c.Note, "Byte-identical copy of " + keep);
    EXPECT_EQ(c.Meta.at("sha256"), platform::HexLower(platform::Sha256(body)));
    EXPECT_EQ(c.Meta.at("mod"), std::to_string(core::UnixNanos(platform::Lstat(copy)->ModTime)));
    // Both names reduce to the family "shop", hence two versions.
    EXPECT_EQ(c.Meta.at("versions"), "2");
    EXPECT_NE(k.ID, c.ID);
    ASSERT_EQ(r.Info.size(), 3u);
    EXPECT_EQ(r.Info[0].Value, "2");
    EXPECT_EQ(r.Info[1].Value, DumpTarget());
    // Only the kept copy enters the estimate: 85 percent of 3 MiB, not of the 6 MiB found, because
    // the other copy is to be deleted.
    EXPECT_EQ(r.Info[2].Value,
              "\u2248 " + human(3 * kMiB * 85 / 100) + " (SQL text compresses 80\u201390%)");
}

// Location outranks the name. The copy in the target folder scores 4 for its two marks against 0
// for "shop.sql", yet it is the one kept.
TEST_F(DumpsTest, CopyInTheConsolidationFolderIsKeptWhateverItsName) {
    std::string body(2 * kMiB, 'k');
    p.write(core::JoinPath(p.downloads, "shop.sql"), body);
    std::string inFolder = p.write(core::JoinPath(DumpTarget(), "shop - Copy (1).sql"), body);
    Report r = scan();
    ASSERT_EQ(r.Items.size(), 2u);
    EXPECT_EQ(r.Items[0].Path, inFolder);
    EXPECT_EQ(r.Items[0].Risk, "keep");
    EXPECT_EQ(r.Items[1].Actions, std::vector<std::string>{"delete"});
}

// Equal size and equal ends make these look alike to the quick hash, so only the full hashes keep
// them from being offered as duplicates.
TEST_F(DumpsTest, SameEndsDifferentMiddleAreTwoUniqueDumps) {
    std::string body(3 * kMiB, 'm');
    p.write(core::JoinPath(p.downloads, "a.sql"), body);
    body[body.size() / 2] = 'x';
    p.write(core::JoinPath(desktop, "b.sql"), body);
    Report r = scan();
    ASSERT_EQ(r.Items.size(), 2u);
    for (const auto& it : r.Items) {
        EXPECT_EQ(it.Category, "Unique dumps");
        EXPECT_EQ(it.Meta.at("sha256").size(), 64u);
    }
    EXPECT_NE(r.Items[0].Meta.at("sha256"), r.Items[1].Meta.at("sha256"));
}

// Every file has a different size, so no two can be identical and only the threshold, name and
// place rules decide. The threshold is inclusive: kMiB bytes are listed, one byte less is not.
TEST_F(DumpsTest, ThresholdNamesVersionsAndPlaces) {
    p.write(core::JoinPath(p.downloads, "exact.sql"), std::string(kMiB, 'e'));
    p.write(core::JoinPath(p.downloads, "short.sql"), std::string(kMiB - 1, 's'));
    p.write(core::JoinPath(p.downloads, "backup.SQL"), std::string(kMiB + 1, 'b'));
    p.write(core::JoinPath(p.downloads, "backup.sql.zip"), std::string(kMiB + 2, 'z'));
    p.write(core::JoinPath(p.downloads, "crm_2024-01-01.sql"), std::string(kMiB + 3, '1'));
    p.write(core::JoinPath(documents, "crm_2024-02-01.sql"), std::string(kMiB + 4, '2'));
    Report r = scan();
    EXPECT_TRUE(find(r, "exact.sql"));
    EXPECT_FALSE(find(r, "short.sql"));
    EXPECT_TRUE(find(r, "backup.SQL"));
    EXPECT_FALSE(find(r, "backup.sql.zip"));
    const Item* jan = find(r, "crm_2024-01-01.sql");
    const Item* feb = find(r, "crm_2024-02-01.sql");
    ASSERT_TRUE(jan && feb);
    EXPECT_EQ(jan->Group, "Versions of \u201ccrm\u201d");
    EXPECT_EQ(feb->Meta.at("versions"), "2");
    EXPECT_TRUE(jan->Selected);
    // Documents is not among the configured project roots, but a dump there is still treated as
    // project data: it is listed without being preselected. The one in Downloads is selected.
    EXPECT_FALSE(feb->Selected);
    EXPECT_EQ(feb->Note,
              "Move to Downloads\\Database_Dumps and compress (inside a project folder \u2014 "
              "review first)");
    // Largest first among unique dumps.
    EXPECT_EQ(r.Items.front().Title, "crm_2024-02-01.sql");
}

TEST_F(DumpsTest, ConsolidateMovesBesideTakenNames) {
    std::string target = DumpTarget();
    // These small files are below the threshold, so they occupy names in the target without
    // becoming scan items.
    p.write(core::JoinPath(target, "report.sql"), "old");
    p.write(core::JoinPath(target, "report (2).sql"), "older");
    std::string src =
        p.write(core::JoinPath(p.downloads, "sub\\report.sql"), std::string(kMiB, 'r'));
    Report r = scan();
    // Matching by path pins the file in the subfolder, since the target holds another
    // "report.sql".
    const Item* it = nullptr;
    for (const auto& i : r.Items)
        if (i.Path == src) it = &i;
    ASSERT_TRUE(it);
    ActionResult res = consolidate({*it}, "none");
    EXPECT_EQ(res.Items, 1);
    ASSERT_EQ(res.Paths.size(), 1u);
    EXPECT_EQ(res.Paths[0], core::JoinPath(target, "report (3).sql"));
    EXPECT_FALSE(fsx::Exists(src));
    EXPECT_EQ(testutil::ReadAll(res.Paths[0]), std::string(kMiB, 'r'));
    // Removed carries the scan item's ID, not its path.
    EXPECT_EQ(res.Removed, std::vector<std::string>{it->ID});
}

// Files already in the target with compression off need neither a move nor a zip. They still count
// as handled, nothing is freed, and the size before and after is the same 2 MiB plus 7 bytes,
// hence 1.0 to 1.
TEST_F(DumpsTest, ConsolidateNoneInFolderGivesRatioOfOne) {
    std::string target = DumpTarget();
    p.write(core::JoinPath(target, "a.sql"), std::string(kMiB, 'a'));
    p.write(core::JoinPath(target, "b.sql"), std::string(kMiB + 7, 'b'));
    Report r = scan();
    ASSERT_EQ(r.Items.size(), 2u);
    EXPECT_EQ(r.Items[0].Category, "Already in Database_Dumps");
    EXPECT_EQ(r.Items[0].Note, "Not compressed yet");
    ActionResult res = consolidate(r.Items, "none");
    EXPECT_EQ(res.Items, 2);
    EXPECT_EQ(res.Freed, 0);
    ASSERT_EQ(res.Messages.size(), 1u);
    EXPECT_EQ(res.Messages[0],
              human(2 * kMiB + 7) + " \u2192 " + human(2 * kMiB + 7) + " on disk (1.0 to 1)");
}

TEST_F(DumpsTest, ZipMakesAVerifiedArchiveBesideATakenNameAndFreesTheSource) {
    std::string target = DumpTarget();
    std::string body;
    // Rows are added until the text reaches 2 MiB. Such repetitive text compresses well, which the
    // later check relies on when it wants more than half of the size freed.
    for (int i = 0; body.size() < 2 * kMiB; ++i)
        body += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row');\n";
    std::string src = p.write(core::JoinPath(target, "name.sql"), body);
    // This file only blocks the natural archive name. It must survive untouched, so the new
    // archive becomes "name.sql (2).zip".
    p.write(core::JoinPath(target, "name.sql.zip"), "not mine");
    Report r = scan();
    ASSERT_EQ(r.Items.size(), 1u);
    ActionResult res = consolidate(r.Items, "zip");
    // Failed.front() is evaluated only if the expectation fails, when the list has an entry.
    EXPECT_TRUE(res.Failed.empty()) << res.Failed.front();
    ASSERT_EQ(res.Paths.size(), 1u);
    EXPECT_EQ(res.Paths[0], core::JoinPath(target, "name.sql (2).zip"));
    EXPECT_FALSE(fsx::Exists(src));
    EXPECT_TRUE(verifyZip(res.Paths[0]));
    EXPECT_GT(res.Freed, static_cast<int64_t>(body.size()) / 2);
    EXPECT_EQ(testutil::ReadAll(core::JoinPath(target, "name.sql.zip")), "not mine");
}

// If the source cannot be removed, the item is reported as failed and no archive may stay behind;
// otherwise the dump would take up space twice and the counts would claim a success.
TEST_F(DumpsTest, ZipOfALockedSourceLeavesNoArchiveAndIsNotCounted) {
    std::string target = DumpTarget();
    std::string src = p.write(core::JoinPath(target, "locked.sql"), std::string(kMiB, 'l'));
    Report r = scan();
    ASSERT_EQ(r.Items.size(), 1u);
    ActionResult res;
    {
        // Opened without delete sharing, as an editor would hold it.
        std::ifstream hold(core::PathFromUtf8(src), std::ios::binary);
        ASSERT_TRUE(hold);
        res = consolidate(r.Items, "zip");
    }
    EXPECT_EQ(res.Items, 0);
    EXPECT_TRUE(res.Paths.empty());
    EXPECT_TRUE(res.Removed.empty());
    ASSERT_EQ(res.Failed.size(), 1u);
    // A failure entry starts with the full path, followed by a dash and the reason.
    EXPECT_TRUE(res.Failed[0].starts_with(src + " \u2014 ")) << res.Failed[0];
    EXPECT_TRUE(fsx::Exists(src));
    EXPECT_FALSE(fsx::Exists(src + ".zip"));
}

TEST(VerifyZip, RefusesADamagedArchive) {
    testutil::TempDir dir;
    std::string body(256 * 1024, 'q');
    // Changing every seventh byte keeps the text from compressing to almost nothing, so the middle
    // of the archive lies in packed data and not in its headers.
    for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
    std::string src = dir.WriteFile("d.sql", body);
    auto zip = zipFile(core::Context::Background(), src, nullptr);
    ASSERT_TRUE(zip) << zip.error().Message();
    std::string bytes = testutil::ReadAll(*zip);
    // The XOR is sure to change the byte, whatever its value, and leaves the file length as it
    // was, so the damage has to be found in the content.
    bytes[bytes.size() / 2] ^= 0x55;
    ASSERT_TRUE(core::WriteFile(*zip, bytes));
    auto st = verifyZip(*zip);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Message().starts_with("zip verification failed"))
        << st.error().Message();
}

}  // namespace
}  // namespace modules
