/*
 * Tests the duplicate finder on real files in a temporary folder, and its parts as plain tables. A
 * fixture test writes files, calls scan() and checks the rows, where the first row of a set is the
 * copy to keep, along with the summary, which appears as text in Info and as numbers in Extra. The
 * deletion test hands rows of such a report to remove(), which runs them through Execute, so a new
 * scan is needed once a file has changed. Two process-wide settings, the platform seam and
 * fsx::UndoDays, may be altered by a test and are put back when its fixture is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/undo.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/duplicates.h"
#include "modules/features.h"
#include "platform/crypto.h"
#include "platform/fileinfo.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace modules;

namespace {

// Lstat looks at the entry itself, so a name that is a link would count as present even if its
// target were gone.
bool exists(const std::string& p) {
    return platform::Lstat(p).has_value();
}

// Makes n bytes in a pattern that repeats after 251, as 7 and the prime 251 share no factor. Two
// seeds differ at every position, so bytes(5000, 'a') and bytes(5000, 'b') have one size but part
// at byte 0, while the same arguments give the same content again.
std::string bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
}

// Finds an Info row by its exact label. nullptr means that the report has no such row, which some
// tests check for. The pointer leads into r.Info, so it must not outlive the report or a change to
// that list.
const Info* row(const Report& r, std::string_view label) {
    for (const auto& i : r.Info) {
        if (i.Label == label) return &i;
    }
    return nullptr;
}

// gtest builds a new fixture object for each test, so files and the guard's protected folders do
// not carry over from one test to the next.
class DuplicatesTest : public ::testing::Test {
  protected:
    DuplicatesTest() { env_.Guard = fsx::NewGuard(); }
    // Runs after a failed ASSERT too. Without it, a seam that marks files as online-only, or an
    // undo period of 0, would stay in force for later tests in the same process.
    ~DuplicatesTest() override {
        platform::SetSeamForTests(nullptr);
        fsx::UndoDays = 7;
    }

    // An empty roots list means the test's own folder. A failed scan is recorded as a test failure
    // and turned into an empty report, so callers check the item count with ASSERT before they
    // index into Items.
    Report scan(int64_t minSize = 1, std::vector<std::string> roots = {}) {
        if (roots.empty()) roots = {dir_.Path()};
        auto rep = ScanDuplicates(core::Context::Background(), job_, env_, roots, minSize);
        EXPECT_TRUE(rep.has_value()) << (rep ? "" : rep.error().Message());
        return rep ? std::move(*rep) : Report{};
    }

    // Runs a permanent delete on the chosen rows. Execute gets the full list of rows in
    // ReportItems besides the chosen ones, so the copies that would stay are known to it as well.
    // The Env is a copy, which keeps ReportItems out of env_ and so out of later scans.
    ActionOutcome remove(const Report& rep, const std::vector<Item>& chosen) {
        Env env = env_;
        env.ReportItems = CloneItems(rep.Items);
        ActionRequest req{"duplicates", "delete", {}, "permanent", {}};
        for (const auto& i : chosen) req.IDs.push_back(i.ID);
        return Execute(core::Context::Background(), job_, env, chosen, req);
    }

    testutil::TempHome home_;
    testutil::TempDir dir_;
    Env env_;
    jobs::Job job_{"1", "scan:duplicates", "Finding duplicates", core::SystemClock(), [] {}};
};

// Two copies under different names in Downloads and Pictures: the Pictures
// copy is kept, the Downloads one is selected and points at it.
TEST_F(DuplicatesTest, PicturesCopyIsKeptOverDownloads) {
    std::string data = bytes(5000, 'a');
    std::string dl = dir_.WriteFile("Downloads\\IMG_0001.jpg", data);
    std::string pic = dir_.WriteFile("Pictures\\holiday.jpg", data);
    // Same size and type as the pair but made from another seed. Grouping by size alone would put
    // three files into the set.
    dir_.WriteFile("Pictures\\other.jpg", bytes(5000, 'b'));

    Report rep = scan();
    ASSERT_EQ(rep.Items.size(), 2u);
    const Item& keep = rep.Items[0];
    const Item& copy = rep.Items[1];
    EXPECT_EQ(keep.Path, pic);
    EXPECT_EQ(keep.Risk, "keep");
    EXPECT_FALSE(keep.Selected);
    EXPECT_EQ(keep.Note, "Suggested to keep (original location / oldest copy)");
    EXPECT_EQ(copy.Path, dl);
    EXPECT_EQ(copy.Risk, "safe");
    EXPECT_TRUE(copy.Selected);
    EXPECT_EQ(copy.Note, "Identical to " + pic);
    for (const auto& i : rep.Items) {
        EXPECT_EQ(i.Group, "g1");
        EXPECT_EQ(i.Category, "Photos & images");
        EXPECT_EQ(i.Actions, std::vector<std::string>{"delete"});
        EXPECT_TRUE(i.Recycle);
        EXPECT_EQ(i.Meta.at("copies"), "2");
        EXPECT_EQ(i.Meta.at("preview"), "1");
        // SHA-256 has 32 bytes, which are 64 hex digits.
        EXPECT_EQ(i.Meta.at("hash").size(), 64u);
        EXPECT_EQ(i.Meta.at("mod"),
                  std::to_string(core::UnixNanos(platform::Stat(i.Path)->ModTime)));
        // The ID is built from path and hash. The hashes of the two rows are equal, so the path is
        // what tells them apart.
        EXPECT_EQ(i.ID, ItemID("duplicates", i.Path, i.Meta.at("hash")));
    }
    // Selected counts the one copy marked for deletion and Total both files, 2 * 5000. The waste
    // is one copy as well, and 5000 / 1024 = 4.88 is shown as 4.9 KB.
    EXPECT_EQ(rep.Selected, 5000);
    EXPECT_EQ(rep.Total, 10000);
    ASSERT_EQ(rep.Info.size(), 2u);
    EXPECT_EQ(rep.Info[0].Label, "Duplicate groups");
    EXPECT_EQ(rep.Info[0].Value, "1");
    EXPECT_EQ(rep.Info[1].Label, "Space wasted by extra copies");
    EXPECT_EQ(rep.Info[1].Value, "4.9 KB");
    EXPECT_EQ(rep.Info[1].Tone, "warn");
    EXPECT_EQ(rep.Extra["groups"], 1);
    EXPECT_EQ(rep.Extra["files"], 2);
    EXPECT_EQ(rep.Extra["wasted"], 5000);
    EXPECT_EQ(rep.Extra["byKind"]["Photos & images"], 5000);
    EXPECT_EQ(rep.Extra["roots"], core::Json::array({dir_.Path()}));
}

// Files of 204800 bytes that differ only at offset 70000 agree in the head
// and in every sample: only the full hash tells them apart.
TEST_F(DuplicatesTest, DifferenceOutsideTheSamplesIsFoundByTheFullHash) {
    std::string data = bytes(204800, 'c');
    std::string a = dir_.WriteFile("a.bin", data);
    // Flips one bit after a.bin has been written, so the two files keep the same size.
    data[70000] ^= 1;
    std::string b = dir_.WriteFile("b.bin", data);
    // These two equalities check the setup. If the sampling ever came to cover offset 70000, the
    // scan would no longer need the full hash here, and the test fails at this point instead of
    // passing for another reason.
    EXPECT_EQ(*headHash(a), *headHash(b));
    EXPECT_EQ(*partialHash(a, 204800), *partialHash(b, 204800));
    EXPECT_NE(*FullHash(core::Context::Background(), a, nullptr),
              *FullHash(core::Context::Background(), b, nullptr));

    Report rep = scan();
    EXPECT_TRUE(rep.Items.empty());
    EXPECT_EQ(row(rep, "Duplicate groups")->Value, "0");
    EXPECT_EQ(row(rep, "Space wasted by extra copies")->Value, "0 B");
    // Without sets, byKind is an empty object and not null.
    EXPECT_EQ(rep.Extra["byKind"], core::Json::object());
}

// A difference inside a sample ends the group before the whole file is read;
// one at the very end is still caught.
TEST_F(DuplicatesTest, SamplesAndTailSeparateFiles) {
    std::string data = bytes(300000, 'd');
    // 100 lies in the head, 150000 is the middle of 300000 and 299999 is the last byte.
    for (size_t at : {size_t(100), size_t(150000), size_t(299999)}) {
        std::string other = data;
        other[at] ^= 1;
        std::string p = dir_.WriteFile("x\\a" + std::to_string(at), other);
        // orig is rewritten with the same bytes on each pass, so x ends up with four files of one
        // size and no two alike: a variant differs from orig in one byte and from another variant
        // in two.
        EXPECT_NE(*partialHash(p, 300000), *partialHash(dir_.WriteFile("x\\orig", data), 300000))
            << at;
    }
    Report rep = scan(1, {dir_.Join("x")});
    EXPECT_TRUE(rep.Items.empty());
}

// Around each stage's edge (the 4 KiB head, the 64 KiB sample, the samples
// from the middle and the end), two copies form a set and a third file that
// differs only in its last byte stays out; a hard link of a copy is dropped.
// Every reported hash is the whole file's SHA-256, whichever stage read it.
TEST_F(DuplicatesTest, EveryStageEdgeKeepsTheWholeFileHash) {
    // The sizes go one byte below, onto and one byte above 4096 and 65536, then onto and above
    // 131072, which is 2 * 65536.
    const size_t sizes[] = {1, 4095, 4096, 4097, 65535, 65536, 65537, 131072, 131073, 300000};
    std::map<std::string, std::string> wholeHash;  // path -> SHA-256 of its bytes
    for (size_t size : sizes) {
        std::string data = bytes(size, 'n');
        std::string folder = "s" + std::to_string(size) + "\\";
        for (const char* name : {"a", "b"}) {
            wholeHash[dir_.WriteFile(folder + name, data)] =
                platform::HexLower(platform::Sha256(data));
        }
        // With size 1 the last byte is the whole file: "n" against "o".
        std::string other = data;
        other.back() ^= 1;
        dir_.WriteFile(folder + "c", other);
    }
    // link is not entered in wholeHash, so a report that listed it would fail at the lookup below.
    std::filesystem::create_hard_link(core::PathFromUtf8(dir_.Join("s65537\\a")),
                                      core::PathFromUtf8(dir_.Join("s65537\\link")));

    Report rep = scan();
    std::map<std::string, std::vector<std::string>> sets;
    for (const auto& i : rep.Items) {
        sets[i.Group].push_back(i.Path);
        ASSERT_TRUE(wholeHash.contains(i.Path)) << i.Path;
        EXPECT_EQ(i.Meta.at("hash"), wholeHash[i.Path]) << i.Path;
    }
    // Files of different size cannot be equal, so ten sizes must give ten sets.
    EXPECT_EQ(sets.size(), std::size(sizes));
    for (auto& [group, paths] : sets) {
        ASSERT_EQ(paths.size(), 2u) << group;
        // The order of rows within a set depends on which copy is kept. Sorting takes that out of
        // this check.
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(core::BaseName(paths[0]), "a");
        EXPECT_EQ(core::BaseName(paths[1]), "b");
        EXPECT_EQ(core::DirName(paths[0]), core::DirName(paths[1]));
    }
    EXPECT_EQ(rep.Extra["hardlinks"], 1);
}

// One file under three names (hard links) and nothing else of its size.
TEST_F(DuplicatesTest, HardLinksAreNoDuplicates) {
    std::string a = dir_.WriteFile("links\\a.dat", bytes(3000, 'e'));
    std::filesystem::create_hard_link(core::PathFromUtf8(a),
                                      core::PathFromUtf8(dir_.Join("links\\b.dat")));
    std::filesystem::create_hard_link(core::PathFromUtf8(a),
                                      core::PathFromUtf8(dir_.Join("links\\c.dat")));
    Report rep = scan();
    EXPECT_TRUE(rep.Items.empty());
    // One name stands for the file and the others are counted: 3 - 1 = 2. That leaves a single
    // file of this size and so no set.
    EXPECT_EQ(rep.Extra["hardlinks"], 2);
    ASSERT_NE(row(rep, "Hard links ignored"), nullptr);
    EXPECT_EQ(row(rep, "Hard links ignored")->Value, "2");
}

// The minimum is inclusive; online-only placeholders of at least the minimum
// are counted apart and never read.
TEST_F(DuplicatesTest, MinimumSizeAndOnlineOnlyFiles) {
    // An equal pair one byte under the minimum of 100, which would form a set if the limit let it
    // in.
    dir_.WriteFile("small1", bytes(99, 'f'));
    dir_.WriteFile("small2", bytes(99, 'f'));
    std::string e1 = dir_.WriteFile("exact1", bytes(100, 'g'));
    std::string e2 = dir_.WriteFile("exact2", bytes(100, 'g'));
    dir_.WriteFile("cloud1", bytes(500, 'h'));
    dir_.WriteFile("cloud2", bytes(500, 'h'));
    dir_.WriteFile("cloudsmall", bytes(50, 'h'));
    auto seam = std::make_shared<platform::Seam>();
    // Changes the entries while a folder is listed. On disk the cloud files are ordinary files
    // with equal bytes, so if they were read they would turn up as a set.
    seam->dir_entries = [](std::string_view, std::vector<platform::FileInfo>& entries) {
        for (auto& e : entries) {
            if (e.Name.starts_with("cloud")) e.Attributes |= platform::kAttrRecallOnDataAccess;
        }
    };
    platform::SetSeamForTests(seam);

    Report rep = scan(100);
    ASSERT_EQ(rep.Items.size(), 2u);
    EXPECT_EQ(rep.Items[0].Path, e1);
    EXPECT_EQ(rep.Items[1].Path, e2);
    // Two and not three, because cloudsmall has 50 bytes and falls under the minimum first.
    EXPECT_EQ(rep.Extra["cloudSkipped"], 2);
    ASSERT_NE(row(rep, "Online-only cloud files skipped"), nullptr);
    EXPECT_EQ(row(rep, "Online-only cloud files skipped")->Value, "2");
    // A count of zero leaves this row out, whereas "Duplicate groups" is shown with a 0.
    EXPECT_EQ(row(rep, "Hard links ignored"), nullptr);
}

// Skipped folder names and protected folders are not entered; a root listed
// twice, or inside another, lists nothing twice.
TEST_F(DuplicatesTest, SkippedAndProtectedFoldersAndOverlappingRoots) {
    // The same bytes lie in four folders, and three of them must be passed over. The capital in
    // Vendor shows that skipped names are matched without regard to case. That leaves d.js alone,
    // and reaching it through three roots must not pair it with itself.
    std::string data = bytes(2000, 'i');
    dir_.WriteFile("node_modules\\a.js", data);
    dir_.WriteFile("Vendor\\b.js", data);
    dir_.WriteFile("db\\c.js", data);
    std::string kept = dir_.WriteFile("src\\d.js", data);
    env_.Guard->Protect(dir_.Join("db"), "active MySQL datadir from test");
    Report rep = scan(1, {dir_.Path(), dir_.Join("src"), dir_.Path()});
    EXPECT_TRUE(rep.Items.empty());
    // The roots are reported as they were passed in, repeats included.
    EXPECT_EQ(rep.Extra["roots"].size(), 3u);

    std::string copy = dir_.WriteFile("src\\e.js", data);
    // The inner root comes first this time, so the outer one meets src when its files are already
    // listed.
    rep = scan(1, {dir_.Join("src"), dir_.Path()});
    ASSERT_EQ(rep.Items.size(), 2u);
    EXPECT_EQ(rep.Items[0].Path, kept);
    EXPECT_EQ(rep.Items[1].Path, copy);
}

TEST_F(DuplicatesTest, CancelledScanReturnsTheContextsError) {
    dir_.WriteFile("a", bytes(100, 'j'));
    dir_.WriteFile("b", bytes(100, 'j'));
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // The context is cancelled before the scan starts, with an equal pair on disk, so a scan that
    // missed it would return items. ScanDuplicates is called directly because scan() would record
    // the expected error as a failure.
    cancel();
    auto rep = ScanDuplicates(ctx, job_, env_, {dir_.Path()}, 1);
    ASSERT_FALSE(rep.has_value());
    EXPECT_TRUE(rep.error().Is(core::ErrCanceled()));
}

// Sets come largest waste first; each set's keeper follows the score, then
// the older second, then the shorter path.
TEST_F(DuplicatesTest, SetOrderAndKeeperTies) {
    std::string small = bytes(1000, 'k');
    std::string big = bytes(9000, 'l');
    dir_.WriteFile("s\\one.txt", small);
    dir_.WriteFile("s\\two.txt", small);
    std::string newer = dir_.WriteFile("b\\aa.txt", big);
    std::string older = dir_.WriteFile("b\\bbbbbb.txt", big);
    // Age and length favour different files here: the older copy has the longer path and wins only
    // if age is compared first. A whole day between them rules out a tie within one second.
    std::filesystem::last_write_time(
        core::PathFromUtf8(older),
        std::filesystem::last_write_time(core::PathFromUtf8(newer)) - std::chrono::hours(24));
    Report rep = scan();
    // Waste is size * (copies - 1), so 9000 for the big set and 1000 for the small one. Both sets
    // are Documents, which makes 10000 in byKind.
    ASSERT_EQ(rep.Items.size(), 4u);
    EXPECT_EQ(rep.Items[0].Path, older);
    EXPECT_EQ(rep.Items[0].Group, "g1");
    EXPECT_EQ(rep.Items[2].Group, "g2");
    EXPECT_EQ(rep.Items[2].Category, "Documents");
    EXPECT_EQ(rep.Extra["byKind"]["Documents"], 10000);
}

TEST(KeepScore, Table) {
    struct Case {
        const char* path;
        int score;
    };
    const Case cases[] = {
        {"C:\\Users\\u\\Pictures\\a.jpg", -1},
        {"C:\\Users\\u\\Downloads\\a.jpg", 2},
        {"C:\\Users\\u\\Documents\\report (2).pdf", 3},
        {"C:\\Users\\u\\Documents\\report.pdf", -1},
        {"C:\\x\\Copy of plan.docx", 4},
        {"C:\\x\\plan - Copy.docx", 4},
        {"C:\\x\\plan_copy.docx", 4},
        {"C:\\x\\plan copy.docx", 4},
        {"C:\\x\\plan~1.docx", 4},
        {"C:\\x\\copyright.docx", 0},
        {"C:\\x\\photocopy.docx", 0},
        {"C:\\x\\notes (2)", 4},
        {"C:\\x\\(2).d\\notes", 0},  // only the last element counts
        {"C:\\Users\\u\\Desktop\\Temp\\a (1).txt", 8},
        {"C:\\Users\\u\\Documents\\WhatsApp Images\\a.jpg", 1},
        {"C:\\Users\\u\\Music\\a.mp3", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(keepScore(c.path, 0).Score, c.score) << c.path;
    EXPECT_LT(keepScore("C:\\a\\x.txt", 5), keepScore("C:\\a\\y.txt", 6));
    EXPECT_LT(keepScore("C:\\a\\x.txt", 5), keepScore("C:\\a\\xx.txt", 5));
    // The left path is one second newer and one character longer, yet its score of 0 beats the 4
    // of a name ending in (1).
    EXPECT_LT(keepScore("C:\\a\\zzzzzz.txt", 1), keepScore("C:\\a\\x (1).txt", 0));
}

// Extensions are matched whole, without regard to case, and in the last path element only, after
// either kind of slash. Being an image is not enough for a preview: heic has the image kind but no
// preview.
TEST(DupKind, Table) {
    struct Case {
        const char* name;
        const char* kind;
        bool preview;
    };
    const Case cases[] = {
        {"a.JPG", "Photos & images", true},
        {"a.webp", "Photos & images", true},
        {"a.heic", "Photos & images", false},
        {"a.tar.gz", "Archives & installers", false},
        {"setup.exe", "Archives & installers", false},
        {"clip.MKV", "Videos", false},
        {"song.flac", "Music & audio", false},
        {"notes.md", "Documents", false},
        {"README", "Other files", false},
        {"C:\\a.jpg\\file", "Other files", false},
        {"dir/x.png", "Photos & images", true},
        {"a.jpgx", "Other files", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DupKind(c.name), c.kind) << c.name;
        EXPECT_EQ(IsPreviewable(c.name), c.preview) << c.name;
    }
}

// The keeper changed after the scan: deleting the other copy is refused as a
// whole and both files stay. Deleting all copies but the keeper goes ahead,
// and pruning then drops the set.
TEST_F(DuplicatesTest, DeletionKeepsAnUnchangedCopy) {
    fsx::UndoDays = 0;
    std::string data = bytes(4000, 'm');
    std::string keepPath = dir_.WriteFile("Pictures\\keep.png", data);
    std::string copyPath = dir_.WriteFile("Downloads\\copy.png", data);
    Report rep = scan();
    ASSERT_EQ(rep.Items.size(), 2u);
    ASSERT_EQ(rep.Items[0].Path, keepPath);

    {
        // One added byte makes the keeper 4001 bytes long while rep still describes the old file.
        // The inner scope closes the stream, so the byte is written before the deletion runs.
        std::ofstream out(core::PathFromUtf8(keepPath), std::ios::binary | std::ios::app);
        out << "x";
    }
    auto refused = remove(rep, {rep.Items[1]});
    EXPECT_FALSE(refused.Result);
    ASSERT_TRUE(refused.Err);
    EXPECT_EQ(refused.Err->Message(),
              "refusing: no unchanged copy of \"copy.png\" would be left \u2014 rescan first");
    EXPECT_TRUE(exists(keepPath));
    EXPECT_TRUE(exists(copyPath));

    // Rescanned: the copies differ now; make them equal again and remove.
    core::WriteFile(keepPath, data);
    // The keeper is now the newer file and still comes first, because Pictures scores -1 against 2
    // for Downloads and the score goes before age.
    rep = scan();
    ASSERT_EQ(rep.Items.size(), 2u);
    // Choosing both rows would leave no copy, so there is no Result. The call after it relies on
    // both files still being there.
    auto both = remove(rep, rep.Items);
    EXPECT_FALSE(both.Result);
    auto done = remove(rep, {rep.Items[1]});
    ASSERT_TRUE(done.Result);
    EXPECT_EQ(done.Result->Items, 1);
    EXPECT_FALSE(exists(copyPath));
    EXPECT_EQ(testutil::ReadAll(keepPath), data);

    // The row of a deleted file has to be taken out before pruning, which then finds a set of one.
    rep.Items.erase(rep.Items.begin() + 1);
    PruneDuplicates(rep);
    EXPECT_TRUE(rep.Items.empty());
    EXPECT_EQ(rep.Extra["groups"], 0);
    EXPECT_EQ(rep.Extra["byKind"], core::Json::object());
}

// Pruning keeps sets of two or more, promotes a keeper when the old one
// went, recounts copies and the summary, and carries the scan's own counts.
TEST(PruneDuplicates, RebuildsSetsAndSummary) {
    // Builds a row by hand. copies is preset to 3 so that a recount shows: it must fall to 2 in g1
    // and stay 3 in g3.
    auto item = [](std::string group, std::string id, int64_t size, std::string risk,
                   std::string kind) {
        Item i;
        i.ID = id;
        i.Module = "duplicates";
        i.Group = group;
        i.Size = size;
        i.Risk = risk;
        i.Selected = risk != "keep";
        i.Category = kind;
        i.Meta["copies"] = "3";
        return i;
    };
    Report rep;
    // g1 has lost its keeper but still has two copies, g2 is down to its keeper, and g3 is
    // complete.
    rep.Items = {
        item("g1", "a2", 100, "safe", "Videos"),     item("g1", "a3", 100, "safe", "Videos"),
        item("g2", "b1", 50, "keep", "Documents"),   item("g3", "c1", 10, "keep", "Other files"),
        item("g3", "c2", 10, "safe", "Other files"), item("g3", "c3", 10, "safe", "Other files")};
    DupSummary old;
    old.Roots = {"C:\\x"};
    old.Hardlink = 4;
    old.Cloud = 1;
    rep.Extra = ToJson(old);
    rep.Info = {{"Hard links ignored", "4", ""}};

    PruneDuplicates(rep);
    ASSERT_EQ(rep.Items.size(), 5u);
    // a2 is the first row left in g1. It becomes the keeper and loses its selection, otherwise
    // both remaining copies would be marked for deletion.
    EXPECT_EQ(rep.Items[0].ID, "a2");
    EXPECT_EQ(rep.Items[0].Risk, "keep");
    EXPECT_FALSE(rep.Items[0].Selected);
    EXPECT_EQ(rep.Items[1].Risk, "safe");
    EXPECT_EQ(rep.Items[0].Meta["copies"], "2");
    EXPECT_EQ(rep.Items[2].ID, "c1");
    EXPECT_EQ(rep.Items[4].Meta["copies"], "3");
    EXPECT_EQ(rep.Extra["groups"], 2);
    EXPECT_EQ(rep.Extra["files"], 5);
    // 100 * (2 - 1) for g1 plus 10 * (3 - 1) for g3.
    EXPECT_EQ(rep.Extra["wasted"], 120);
    EXPECT_EQ(rep.Extra["byKind"], (core::Json{{"Other files", 20}, {"Videos", 100}}));
    // The rows cannot tell the roots, hard links or cloud files, so these values have to come from
    // the old Extra.
    EXPECT_EQ(rep.Extra["roots"], core::Json::array({"C:\\x"}));
    EXPECT_EQ(rep.Extra["hardlinks"], 4);
    EXPECT_EQ(rep.Extra["cloudSkipped"], 1);
    ASSERT_EQ(rep.Info.size(), 2u);
    EXPECT_EQ(rep.Info[1].Value, "120 B");

    // An Extra that is no summary object must not stop the pruning: the lone row still goes, and
    // roots comes out null.
    Report odd;
    odd.Extra = "not a summary";
    odd.Items = {item("g1", "x", 1, "keep", "Videos")};
    PruneDuplicates(odd);
    EXPECT_TRUE(odd.Items.empty());
    EXPECT_EQ(odd.Extra["roots"], nullptr);
}

}  // namespace
