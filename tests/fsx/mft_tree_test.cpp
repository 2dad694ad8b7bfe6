// The size tree built from a parsed master file table.
#include <gtest/gtest.h>

#include <map>

#include "core/log.h"
#include "core/timeutil.h"
#include "core/winpath.h"
#include "fsx/mft.h"
#include "mftbuild.h"
#include "testutil.h"

using namespace fsx;
using platform::MFTEntry;
using platform::MFTScanResult;

namespace {

constexpr int64_t kDay = 86400;

// Modification times are set relative to the real clock, so a file meant to be 800 days old keeps
// that age whenever the tests run.
int64_t now() {
    return core::UnixSeconds(core::SystemClock().Now());
}

// A table built entry by entry; record 5 is the root "D:\".
struct Table {
    MFTScanResult res;

    Table() { dir(5, 5, "D:\\"); }

    // Entries is indexed by record number, so the table grows to Ref + 1 and skipped numbers hold
    // default entries. SetName has to see the entry before it is copied into the table. The
    // returned reference lasts only until the next put, since resize may move the entries; the
    // tests use it at once to set a flag.
    MFTEntry& put(MFTEntry e, std::string_view name) {
        if (res.Entries.size() <= e.Ref) res.Entries.resize(e.Ref + 1);
        e.Valid = true;
        res.SetName(e, name);
        res.Entries[e.Ref] = e;
        return res.Entries[e.Ref];
    }
    MFTEntry& dir(uint32_t ref, uint32_t parent, std::string_view name) {
        return put(MFTEntry{.Ref = ref, .Parent = parent, .Dir = true}, name);
    }
    // A time of 0 is replaced by yesterday, so a record without a time cannot be made through this
    // call; the age test clears Mod afterwards.
    MFTEntry& file(uint32_t ref, uint32_t parent, std::string_view name, int64_t size,
                   int64_t alloc = 0, int64_t mod = 0) {
        if (mod == 0) mod = now() - kDay;
        return put(MFTEntry{.Size = size, .Alloc = alloc, .Mod = mod, .Ref = ref, .Parent = parent},
                   name);
    }
};

core::Result<Tree> build(const Table& t, std::string_view root = "D:\\", TreeOptions opt = {}) {
    return TreeFromMFT(core::Context::Background(), root, t.res, opt);
}

// Every folder path of a tree, with its size.
void collect(const Node& n, const std::string& path, std::map<std::string, int64_t>& out) {
    out[path] = n.Size;
    for (const auto& c : n.Children) collect(*c, path + "\\" + c->Name, out);
}
std::map<std::string, int64_t> folders(const Tree& t) {
    std::map<std::string, int64_t> out;
    collect(*t.Root, "", out);
    return out;
}

}  // namespace

TEST(TreeFromMFT, WholeDriveInAnyCase) {
    Table t;
    t.dir(20, 5, "Users");
    t.dir(21, 20, "Ann");
    t.file(30, 21, "photo.jpg", 10000, 12288);
    t.file(31, 5, "root.txt", 100, 100);
    // The root's name is the path as asked for, cleaned but in its original case. The size is
    // 12,288 + 100: the allocated size of photo.jpg and root.txt as it is. Dirs is 2, so the root
    // itself is not counted.
    for (std::string_view root : {"D:\\", "d:\\", "D:/"}) {
        auto tree = build(t, root);
        ASSERT_TRUE(tree) << root << ": " << tree.error().Message();
        EXPECT_EQ(tree->Root->Name, core::CleanPath(root)) << root;
        EXPECT_EQ(tree->Root->Size, 12388) << root;
        EXPECT_EQ(tree->Root->Files, 2) << root;
        EXPECT_EQ(tree->Root->Dirs, 2) << root;
        EXPECT_EQ(tree->Denied, 0);
        EXPECT_EQ(tree->Cloud, 0);
    }
    // A path on another drive and one without a drive fail with the same message, before any
    // folder is searched for.
    auto other = build(t, "E:\\Users");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().Message(), "the folder is not on this drive");
    auto relative = build(t, "Users");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().Message(), "the folder is not on this drive");
}

TEST(TreeFromMFT, SubFolderOfTheDrive) {
    Table t;
    t.dir(20, 5, "Users");
    t.dir(21, 20, "Ann");
    t.dir(22, 21, "Docs");
    t.dir(23, 5, "Other");
    t.file(30, 22, "report.pdf", 5000, 8192);
    t.file(31, 21, "notes.txt", 300, 300);
    t.file(32, 23, "elsewhere.bin", 90000, 90112);
    t.file(33, 20, "above.bin", 7000, 8192);
    // above.bin and elsewhere.bin lie outside Ann, so a total that includes either shows that the
    // tree was not cut at the asked folder.
    TreeOptions opt;
    opt.LargestN = 10;
    auto tree = build(t, "d:\\USERS\\ann\\", opt);
    ASSERT_TRUE(tree) << tree.error().Message();
    EXPECT_EQ(tree->Root->Name, "d:\\USERS\\ann");
    // Users exists in the table but not in this tree, so the new root has no parent.
    EXPECT_EQ(tree->Root->Parent, nullptr);
    EXPECT_EQ(tree->Root->Files, 2);
    // report.pdf counts with its 8,192 allocated bytes, notes.txt with 300.
    EXPECT_EQ(tree->Root->Size, 8192 + 300);
    ASSERT_EQ(tree->Root->Children.size(), 1u);
    EXPECT_EQ(tree->Root->Children[0]->Parent, tree->Root.get());
    // TopFiles holds the files directly in a folder, so report.pdf in Docs is missing here
    // although it appears in Largest.
    ASSERT_EQ(tree->Root->TopFiles.size(), 1u);
    EXPECT_EQ(tree->Root->TopFiles[0].Name, "notes.txt");
    // Full paths come from the drive root.
    ASSERT_EQ(tree->Largest.size(), 2u);
    EXPECT_EQ(tree->Largest[0].Path, "D:\\Users\\Ann\\Docs\\report.pdf");
    EXPECT_EQ(tree->Largest[1].Path, "D:\\Users\\Ann\\notes.txt");

    auto missing = build(t, "D:\\Users\\Bob");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "folder not found in the file table");
}

TEST(TreeFromMFT, SizesFromTheTable) {
    // The allocated size is used when it is above 0 and at most twice the size plus 4,096;
    // otherwise the plain size counts. For 10,000 bytes the limit is 24,096, so 12,288 is taken.
    // It may also be smaller than the size, as in the last row.
    struct Case {
        int64_t size, alloc, want;
    } cases[] = {
        {1000, 8192, 1000},                       // 8,192 exceeds 2 x 1,000 + 4,096
        {10000, 12288, 12288},                    // plausible: the allocated size
        {5000, 0, 5000},                          // nothing allocated
        {5000, -1, 5000},       {0, 4096, 4096},  // 2 x 0 + 4,096 still allows one cluster
        {200000, 16384, 16384},                   // compressed
    };
    for (const auto& c : cases) {
        Table t;
        t.file(20, 5, "f.bin", c.size, c.alloc);
        auto tree = build(t);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->Root->Size, c.want) << c.size << "/" << c.alloc;
        ASSERT_EQ(tree->Ext.size(), 1u);
        EXPECT_EQ(tree->Ext[0].Ext, ".bin");
        EXPECT_EQ(tree->Ext[0].Size, c.want);
    }
}

TEST(TreeFromMFT, ReparsePointsAndSystemRecordsAreLeftOut) {
    // Flags are set on the reference put returns, before the next call. A file below a dropped
    // folder carries no flag itself, so hidden.bin and deleted.doc can go only because their
    // parent chain is refused.
    Table t;
    t.dir(20, 5, "Users");
    t.dir(21, 20, "Junction").Reparse = true;
    t.dir(22, 21, "Below");
    t.file(30, 22, "hidden.bin", 4096, 4096);
    t.file(31, 20, "placeholder.docx", 50000, 53248).Reparse = true;
    t.dir(11, 5, "$Extend").System = true;
    t.file(32, 11, "$UsnJrnl", 1 << 20, 1 << 20);
    t.file(6, 5, "$Bitmap", 4096, 4096).System = true;
    t.dir(23, 5, "$Recycle.Bin").System = true;
    t.file(33, 23, "deleted.doc", 8192, 8192);
    t.file(34, 20, "kept.txt", 100, 100);
    auto tree = build(t);
    ASSERT_TRUE(tree) << tree.error().Message();
    auto f = folders(*tree);
    EXPECT_EQ(f, (std::map<std::string, int64_t>{{"", 100}, {"\\Users", 100}}));
    EXPECT_EQ(tree->Root->Files, 1);
    // A folder left out of the tree cannot be asked for as its root either, and neither can one
    // below it; both look like a folder that does not exist.
    for (auto path : {"D:\\Users\\Junction", "D:\\Users\\Junction\\Below", "D:\\$Extend"}) {
        auto below = build(t, path);
        ASSERT_FALSE(below) << path;
        EXPECT_EQ(below.error().Message(), "folder not found in the file table") << path;
    }
}

TEST(TreeFromMFT, BrokenParentChainsDropWholeSubtrees) {
    Table t;
    t.dir(20, 5, "ok");
    t.dir(21, 99, "orphan");  // parent beyond the table
    t.dir(22, 21, "orphan child");
    t.dir(23, 23, "self");
    t.dir(24, 25, "cycle a");
    t.dir(25, 24, "cycle b");
    t.dir(26, 30, "under a file");
    t.file(30, 20, "a file", 10, 10);
    t.dir(27, 40, "parent comes later and is dropped");
    t.dir(40, 23, "child of self");
    // Every broken folder gets a file of 4,096 bytes, so one that was kept by mistake would change
    // the total of 10.
    for (uint32_t ref : {21u, 22u, 23u, 24u, 25u, 26u, 27u, 40u}) {
        t.file(1000 + ref, ref, "x.bin", 4096, 4096);
    }
    // Slot 99, the parent of "orphan", now lies within the table but was never filled by a put, so
    // the chain has to stop at such an entry too.
    t.res.Entries.resize(1100);
    auto tree = build(t);
    ASSERT_TRUE(tree);
    EXPECT_EQ(folders(*tree), (std::map<std::string, int64_t>{{"", 10}, {"\\ok", 10}}));
    EXPECT_EQ(tree->Root->Files, 1);
}

TEST(TreeFromMFT, ChainsLongerThanTheStepLimitAreDropped) {
    // The deepest folder has the lowest record number, so the first chain
    // asked is the whole depth.
    for (uint32_t depth : {500u, 520u}) {
        Table t;
        for (uint32_t level = 0; level < depth; ++level) {
            // Numbers fall as the depth grows. With depth 500, level 0 is record 599 under the
            // root and level 499 is record 100, whose parent is 101. Going through the records in
            // order therefore starts at the bottom, and nothing is known yet about the folders
            // above.
            const uint32_t ref = 100 + depth - 1 - level;
            t.dir(ref, level == 0 ? 5 : ref + 1, "d");
        }
        t.file(5000, 100, "deep.txt", 10, 10);
        auto tree = build(t);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->Root->Files, depth < 512 ? 1 : 0) << depth;
        // The 514 folders met within the limit go; the six nearest the root,
        // asked afresh later, still reach it.
        EXPECT_EQ(tree->Root->Dirs, depth < 512 ? depth : depth - 514) << depth;
    }
}

TEST(TreeFromMFT, DeepFoldersKeptInRecordOrderHoldTheirFiles) {
    // Each folder's parent comes first in record order, so every chain asked
    // is one step long, and the deepest folder lies 1,000 levels down.
    Table t;
    // Record 100 + level has 99 + level as its parent, the reverse of the test before. The
    // parent's outcome is known when a child is asked, so the step limit, which 1,000 levels would
    // exceed, is not reached. It limits the length of a search, not the depth of a tree.
    for (uint32_t level = 0; level < 1000; ++level)
        t.dir(100 + level, level == 0 ? 5 : 99 + level, "d");
    t.file(5000, 1099, "deep.txt", 10, 10);
    auto tree = build(t);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->Root->Dirs, 1000);
    EXPECT_EQ(tree->Root->Files, 1);
    EXPECT_EQ(tree->Root->Size, 10);
}

TEST(TreeFromMFT, AgesListsAndFolderFiles) {
    Table t;
    // Taken once, so that Newest can be compared with an exact value even if the clock moves on
    // during the test.
    const int64_t n = now();
    t.dir(20, 5, "only folders");
    t.dir(21, 20, "inner");
    t.file(30, 21, "old.iso", 100 << 20, 100 << 20, n - 800 * kDay);
    t.file(31, 21, "new.iso", 80 << 20, 80 << 20, n - 10 * kDay);
    t.file(32, 21, "never.dat", 60 << 20, 60 << 20, 0);
    t.file(33, 21, "small.txt", 10, 10, n - 40 * kDay);
    t.res.Entries[32].Mod = 0;  // a record without a time
    TreeOptions opt;
    // With room for two files, old.iso and new.iso are listed by size. never.dat and small.txt go
    // into the Other totals, which gives a count of 2 and 60 MiB + 10 bytes.
    opt.TopFilesPerDir = 2;
    auto tree = build(t, "D:\\", opt);
    ASSERT_TRUE(tree);
    const Node* outer = tree->Root->Children[0].get();
    EXPECT_EQ(outer->Name, "only folders");
    EXPECT_TRUE(outer->TopFiles.empty());
    // The file bytes held directly by the folder, without those of its subfolders.
    EXPECT_EQ(outer->own, 0);
    const Node* inner = outer->Children[0].get();
    ASSERT_EQ(inner->TopFiles.size(), 2u);
    EXPECT_EQ(inner->TopFiles[0].Name, "old.iso");
    EXPECT_EQ(inner->TopFiles[1].Name, "new.iso");
    EXPECT_EQ(inner->OtherCount, 2);
    EXPECT_EQ(inner->OtherSize, (60 << 20) + 10);
    EXPECT_EQ(inner->Newest, n - 10 * kDay);
    // Index 0 holds the file of 10 days, index 1 the one of 40 days. A missing time counts as very
    // old, so never.dat shares index 4 with the 800-day file and also appears in Untouched.
    EXPECT_EQ(tree->Age[0], 80 << 20);
    EXPECT_EQ(tree->Age[1], 10);
    EXPECT_EQ(tree->Age[4], (100 << 20) + (60 << 20));  // 800 days and no time at all
    EXPECT_EQ(tree->Root->Age, tree->Age);
    ASSERT_EQ(tree->Largest.size(), 4u);
    EXPECT_EQ(tree->Largest[3].Name, "small.txt");
    ASSERT_EQ(tree->Untouched.size(), 2u);
    EXPECT_EQ(tree->Untouched[0].Path, "D:\\only folders\\inner\\old.iso");
    EXPECT_EQ(tree->Untouched[1].Name, "never.dat");
    EXPECT_EQ(tree->Root->Dirs, 2);
}

TEST(TreeFromMFT, RootRecordMustBeAUsableFolder) {
    // Record 5 is spoiled in four ways: not valid, cut off because the table ends at record 2, not
    // a folder, and a reparse point. Since the tree can start nowhere else, they end in the same
    // error.
    Table missing;
    missing.res.Entries[5].Valid = false;
    Table small;
    small.res.Entries.resize(3);
    Table notDir;
    notDir.res.Entries[5].Dir = false;
    Table reparse;
    reparse.res.Entries[5].Reparse = true;
    for (const Table* t : {&missing, &small, &notDir, &reparse}) {
        auto tree = build(*t);
        ASSERT_FALSE(tree);
        EXPECT_EQ(tree.error().Message(), "the file table has no root entry");
    }
}

TEST(TreeFromMFT, Cancelled) {
    Table t;
    t.file(20, 5, "a", 1, 1);
    // Cancelled before the call, with a table that is otherwise fine, so the context is the sole
    // reason to fail. The error has to be recognisable as a cancellation, not just be some error.
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    auto tree = TreeFromMFT(ctx, "D:\\", t.res, {});
    ASSERT_FALSE(tree);
    EXPECT_TRUE(tree.error().Is(core::ErrCanceled()));
}

// Records as the table reader gives them: a hard-linked file counts once,
// under the folder of the name the reader chose.
TEST(TreeFromMFT, HardLinkCountsOnceThroughTheReader) {
    using namespace mftbuild;
    // The index is the record number, so the slots between the filled ones stay empty records that
    // the reader has to pass over.
    std::vector<std::vector<uint8_t>> recs(40);
    recs[5] = EncodeRecord(Folder(".", 5));
    recs[20] = EncodeRecord(Folder("A", 5));
    recs[21] = EncodeRecord(Folder("B", 5));
    Record link;
    // One record with two names in different folders. The bytes may appear under one of them
    // alone, and the checks below expect A, the folder of the first name.
    link.names = {{U("in a.bin"), 20, kWin32}, {U("in b.bin"), 21, kWin32}};
    link.streams.push_back(
        Stream{.resident = false, .size = 8000, .alloc = 8192, .runs = {{90, 2}}});
    recs[30] = EncodeRecord(link);
    auto src = std::make_shared<MemSource>(BuildImage(Layout{}, recs));
    auto reader = platform::openMFTFrom(src, nullptr);
    ASSERT_TRUE(reader);
    auto res = (*reader)->entries(core::Context::Background(), "D:\\", nullptr);
    ASSERT_TRUE(res);
    auto tree = TreeFromMFT(core::Context::Background(), "D:\\", *res, {});
    ASSERT_TRUE(tree) << tree.error().Message();
    auto f = folders(*tree);
    EXPECT_EQ(f["\\A"], 8192);
    EXPECT_EQ(f["\\B"], 0);
    EXPECT_EQ(tree->Root->Files, 1);  // $MFT's own record is a system file
}

// A real ntfs-3g volume read raw under Wine (the ctest fixture mft_images).
TEST(TreeFromMFT, RealVolume) {
    auto res = platform::MFTEntries(core::Context::Background(), "N:\\", nullptr);
    ASSERT_TRUE(res) << res.error().Message()
                     << " (the image comes from the ctest fixture mft_images)";
    auto tree = TreeFromMFT(core::Context::Background(), "N:\\", *res, {});
    ASSERT_TRUE(tree) << tree.error().Message();
    EXPECT_EQ(tree->Root->Name, "N:\\");
    EXPECT_EQ(tree->Root->Files, 3);  // small.txt, data.bin, dated.txt; no metadata
    // Largest must start with data.bin, so the 53,248 bytes are its share of this sum. Both large
    // figures are multiples of 4,096.
    EXPECT_EQ(tree->Root->Size, 600 + 53248 + 12288);
    EXPECT_TRUE(tree->Root->Children.empty());  // $Extend is left out
    ASSERT_FALSE(tree->Largest.empty());
    EXPECT_EQ(tree->Largest[0].Path, "N:\\data.bin");
}

// A POSIX name may hold "\" or be "." or "..": such an entry never becomes a
// path element. It is left out of the lists and its bytes count in its folder,
// and the log says so.
TEST(TreeFromMFT, NamesThatAreNoPathElement) {
    Table t;
    // The names below that cannot be path elements must not reach a list, yet no byte may be lost.
    // A folder with such a name is dissolved: inside.bin and even further.bin, whose own folder
    // has a normal name, count as files of sub.
    t.dir(10, 5, "sub");
    t.file(11, 10, "ok.txt", 100, 100);
    // The largest and oldest file here, so it would lead Largest and Untouched if its name were
    // accepted. Its bytes still show in the age totals.
    t.file(12, 10, "..\\..\\Windows\\System32\\config\\SAM", 60 << 20, 60 << 20,
           now() - 900 * kDay);
    t.file(13, 10, "..", 200, 200);
    t.file(14, 10, ".", 300, 300);
    t.file(15, 10, "a/b.txt", 400, 400);
    t.dir(16, 10, "..");
    t.file(17, 16, "inside.bin", 5000, 5000);
    t.dir(18, 16, "below");
    t.file(19, 18, "further.bin", 7000, 7000);
    t.dir(20, 10, "x\\y");
    t.file(21, 20, "in x.bin", 11000, 11000);
    t.file(22, 5, "..\\Windows\\evil.bin", 13000, 13000);
    const int64_t subBytes = 100 + (60 << 20) + 200 + 300 + 400 + 5000 + 7000 + 11000;

    testutil::TempDir logs;
    const std::string logPath = logs.Join("log.txt");
    // The log is redirected around both builds and released before the assertions, so a failed
    // ASSERT, which leaves the test at once, cannot leave logging pointed at this file.
    core::SetLogFile(std::fopen(logPath.c_str(), "w"));
    auto tree = build(t, "D:\\sub");
    auto whole = build(t, "D:\\");
    core::SetLogFile(nullptr);
    ASSERT_TRUE(tree) << tree.error().Message();
    ASSERT_TRUE(whole) << whole.error().Message();

    const Node& sub = *tree->Root;
    EXPECT_TRUE(sub.Children.empty());
    // Eight files: the five directly in sub and the three from dissolved folders. One is named, so
    // OtherCount is 7 and OtherSize is everything but the 100 bytes of ok.txt.
    EXPECT_EQ(sub.Files, 8);
    EXPECT_EQ(sub.Size, subBytes);
    ASSERT_EQ(sub.TopFiles.size(), 1u);
    EXPECT_EQ(sub.TopFiles[0].Name, "ok.txt");
    EXPECT_EQ(sub.OtherCount, 7);
    EXPECT_EQ(sub.OtherSize, subBytes - 100);
    EXPECT_EQ(tree->Age[4], 60 << 20);
    ASSERT_EQ(tree->Largest.size(), 1u);
    EXPECT_EQ(tree->Largest[0].Path, "D:\\sub\\ok.txt");
    EXPECT_TRUE(tree->Untouched.empty());

    EXPECT_EQ(whole->Root->Size, subBytes + 13000);
    // The eight files of sub and the one in the root. Dirs counts sub alone, because "..", "below"
    // and "x\y" do not become folders.
    EXPECT_EQ(whole->Root->Files, 9);
    EXPECT_EQ(whole->Root->Dirs, 1);
    for (const auto& f : whole->Largest) EXPECT_TRUE(f.Path.starts_with("D:\\sub\\")) << f.Path;
    EXPECT_FALSE(whole->Contains("D:\\Windows\\evil.bin"));
    EXPECT_FALSE(whole->Contains("D:\\Windows\\System32\\config\\SAM"));

    const std::string log = testutil::ReadAll(logPath);
    // The log quotes the name and doubles its backslashes, so the text searched for holds two for
    // each one in the name.
    EXPECT_NE(log.find("\"..\\\\..\\\\Windows\\\\System32\\\\config\\\\SAM\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("\"x\\\\y\""), std::string::npos) << log;
}

// NTFS matches names by simple case folding: the final sigma finds a folder
// written in capitals.
TEST(TreeFromMFT, FolderNamesMatchByCaseFolding) {
    // A plain lower-case comparison would fail here: the capital sigma becomes the ordinary small
    // sigma, not the final form typed in the query. The root keeps the name as typed, not as
    // stored.
    Table t;
    t.dir(10, 5, "ΟΔΟΣ");
    t.file(11, 10, "a.txt", 100, 100);
    auto tree = build(t, "D:\\οδος");
    ASSERT_TRUE(tree) << tree.error().Message();
    EXPECT_EQ(tree->Root->Name, "D:\\οδος");
    EXPECT_EQ(tree->Root->Size, 100);
}

namespace {

// An image of a chain of folders "d", each inside the one before, with
// filesEvery > 0 putting a file in every that many levels (sized by depth,
// so every one of them reaches the largest list).
std::vector<uint8_t> chainImage(uint32_t depth, uint32_t filesEvery) {
    using namespace mftbuild;
    // The folders start at record 16, after the low numbers that NTFS keeps for its own files; of
    // those just the root, record 5, is filled here. Level 3 is thus record 19 with parent 18, and
    // a parent comes before its child in record order.
    constexpr uint32_t kFirst = 16;
    std::vector<std::vector<uint8_t>> recs(kFirst);
    Record root = Folder(".", 5);
    root.fileAttrs = 0x16;
    recs[5] = EncodeRecord(root);
    for (uint32_t level = 0; level < depth; ++level) {
        recs.push_back(EncodeRecord(Folder("d", level == 0 ? 5 : kFirst + level - 1)));
    }
    // A filesEvery of 0 has to end the loop at once, because a step of 0 would never move on.
    // Sizes grow with the level, from 1,000 up, so the deepest files rank highest.
    for (uint32_t level = 0; filesEvery && level < depth; level += filesEvery) {
        recs.push_back(EncodeRecord(File("f.bin", kFirst + level, 1000 + level, 0)));
    }
    // At 1,000,000 bytes it is larger than any f.bin in these tests, the largest being 16,999 for
    // 16,000 levels, so it must come first in Largest.
    recs.push_back(EncodeRecord(File("deepest.bin", kFirst + depth - 1, 1'000'000, 0)));
    return BuildImage(Layout{}, std::move(recs));
}

// Runs an image through the real reader and then the tree builder, passing on either error. The
// parsed table is gone when this returns, so the tree has to own its names and paths.
core::Result<Tree> chainTree(uint32_t depth, uint32_t filesEvery) {
    auto src = std::make_shared<mftbuild::MemSource>(chainImage(depth, filesEvery));
    auto reader = platform::openMFTFrom(src, nullptr);
    if (!reader) return core::Fail(reader.error());
    auto res = (*reader)->entries(core::Context::Background(), "D:\\", nullptr);
    if (!res) return core::Fail(res.error());
    return TreeFromMFT(core::Context::Background(), "D:\\", *res, {});
}

}  // namespace

// Folder chains deeper than any stack holds frames for.
TEST(TreeFromMFT, FiftyThousandNestedFolders) {
    // The tree is also destroyed when the test ends, so the depth matters for freeing the nodes as
    // much as for building them.
    auto tree = chainTree(50'000, 0);
    ASSERT_TRUE(tree) << tree.error().Message();
    EXPECT_EQ(tree->Root->Dirs, 50'000);
    EXPECT_EQ(tree->Root->Files, 1);
    EXPECT_EQ(tree->Root->Size, 1'000'000);
    ASSERT_EQ(tree->Largest.size(), 1u);
    // Three characters for the drive root, two for each "d" and its backslash, and 11 for
    // deepest.bin: 100,014 in total.
    EXPECT_EQ(tree->Largest[0].Path.size(), 3 + 2 * 50'000 + 11);
}

// A path of 32,000 characters, as Windows allows, with a file on every level:
// every folder's path is named, each in time linear in its length.
TEST(TreeFromMFT, FileOnEveryLevelOfSixteenThousand) {
    auto tree = chainTree(16'000, 1);
    ASSERT_TRUE(tree) << tree.error().Message();
    EXPECT_EQ(tree->Root->Dirs, 16'000);
    // One file for each folder and deepest.bin on top.
    EXPECT_EQ(tree->Root->Files, 16'001);
    // No options are passed, so 300 is the default length of the list.
    ASSERT_EQ(tree->Largest.size(), 300u);
    EXPECT_EQ(tree->Largest[0].Name, "deepest.bin");
    EXPECT_EQ(tree->Largest[0].Path.size(), 3 + 2 * 16'000 + 11);
    // The next largest lies on the deepest level, and the last kept 299 up.
    EXPECT_EQ(tree->Largest[1].Path.size(), 3 + 2 * 16'000 + 5);
    // Entries 1 to 299 are the f.bin files from the bottom up, each one level higher than the one
    // before. Entry 299 thus lies 298 levels above the deepest, at depth 15,702, and its path has
    // 3 + 31,404 + 5 characters.
    EXPECT_EQ(tree->Largest[299].Path.size(), 3 + 2 * (16'000 - 298) + 5);
}

// ntfs-3g names at the root of a real 4 KiB-sector volume: ".." and
// "..\Windows\evil.bin" are counted in the root and never named.
TEST(TreeFromMFT, RealVolumeWithNamesThatAreNoPathElement) {
    auto res = platform::MFTEntries(core::Context::Background(), "S:\\", nullptr);
    ASSERT_TRUE(res) << res.error().Message()
                     << " (the image comes from the ctest fixture mft_images)";
    auto tree = TreeFromMFT(core::Context::Background(), "S:\\", *res, {});
    ASSERT_TRUE(tree) << tree.error().Message();
    EXPECT_EQ(tree->Root->Files, 4);
    // Four sizes for four files: the two that cannot be named still count, while the loops below
    // allow just data.bin and small.txt in the lists.
    EXPECT_EQ(tree->Root->Size, 600 + 53248 + 8192 + 4);
    for (const auto& f : tree->Root->TopFiles)
        EXPECT_TRUE(f.Name == "data.bin" || f.Name == "small.txt") << f.Name;
    for (const auto& f : tree->Largest)
        EXPECT_TRUE(f.Path == "S:\\data.bin" || f.Path == "S:\\small.txt") << f.Path;
    // The stored name contains backslashes, so joining it to the root without a check would
    // produce a path that looks like a file inside a Windows folder.
    EXPECT_FALSE(tree->Contains("S:\\Windows\\evil.bin"));
}
