/*
 * Builds folder trees in a temporary directory, scans them and checks the resulting node tree,
 * tree-wide lists, progress counters and errors. What cannot be made on disk, such as links, cloud
 * files or odd times, is injected through the platform seam, whose hooks add entries to a folder's
 * listing or supply a file's size on disk. That seam is shared process state, so it is installed
 * before the scan and cleared when the test ends. Later tests skip the disk and assemble nodes by
 * hand to check lookup, path building and summing on shapes a scan would hardly produce.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/context.h"
#include "core/files.h"
#include "core/winpath.h"
#include "fsx/tree.h"
#include "fsx/walk.h"
#include "platform/errors.h"
#include "platform/fileinfo.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace fsx;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kDay = 86400;

// Installs a seam for the life of the scope. The destructor resets to nullptr rather than to the
// previous seam, so scopes must not be nested: the inner one ending would also remove the outer.
// Declare it before the scan whose hooks it carries.
struct SeamScope {
    explicit SeamScope(std::shared_ptr<platform::Seam> s) {
        platform::SetSeamForTests(std::move(s));
    }
    ~SeamScope() { platform::SetSeamForTests(nullptr); }
};

// Writes a file of size bytes last written daysAgo days back.
void WriteAged(const testutil::TempDir& dir, const std::string& rel, size_t size, int64_t daysAgo) {
    std::string path = dir.WriteFile(rel, std::string(size, 'x'));
    auto when = std::chrono::system_clock::now() - std::chrono::seconds(daysAgo * kDay);
    // last_write_time takes a file_clock time, whose epoch may differ from system_clock's, hence
    // the conversion.
    std::filesystem::last_write_time(core::PathFromUtf8(path),
                                     std::chrono::file_clock::from_sys(when));
}

// Makes a directory entry with no file behind it. The time is one day back, so its bytes land in
// the youngest age bucket unless a test overwrites ModTime.
platform::FileInfo Synthetic(std::string name, uint32_t attrs, int64_t size, uint32_t tag = 0) {
    platform::FileInfo info;
    info.Name = std::move(name);
    info.HasAttrData = true;
    info.Attributes = attrs;
    info.ReparseTag = tag;
    info.Size = size;
    info.ModTime = std::chrono::system_clock::now() - std::chrono::hours(24);
    // Runs last, once the attributes and the reparse tag are both in place.
    platform::SetLinkFlags(info);
    return info;
}

// Looks at direct children and compares names exactly, unlike Tree::Find, which folds case. The
// pointer is borrowed from the tree and dies with it.
const Node* Child(const Node& n, std::string_view name) {
    for (const auto& c : n.Children) {
        if (c->Name == name) return c.get();
    }
    return nullptr;
}

// Extensions are stored in lower case with their dot, or as "(none)", so pass them in that form.
// The result points into the tree's own list.
const ExtStat* Ext(const Tree& t, std::string_view ext) {
    for (const auto& e : t.Ext) {
        if (e.Ext == ext) return &e;
    }
    return nullptr;
}

}  // namespace

TEST(ScanTree, SizesCountsAgesAndOrder) {
    testutil::TempDir dir;
    // The ages are picked to spread over the buckets, which start at 0, 30, 182, 365 and 730 days.
    // Nothing goes into the third one, so a shifted boundary would show up as a wrong total.
    WriteAged(dir, "top.txt", 100, 10);
    WriteAged(dir, "small\\a.JPG", 10, 100);
    WriteAged(dir, "big\\b.bin", 3000, 400);
    WriteAged(dir, "big\\inner\\c.bin", 2000, 1000);
    WriteAged(dir, "big\\inner\\README", 5, 0);
    dir.MakeDir("empty");

    Progress progress;
    // The trailing "\.\" has to be cleaned away before the root is named; otherwise it would show
    // up in Name and in each path built from it.
    auto tree = ScanTree(core::Context::Background(), dir.Path() + "\\.\\", {}, &progress);
    ASSERT_TRUE(tree) << tree.error().Message();
    const Node& root = *tree->Root;
    EXPECT_EQ(root.Name, dir.Path());
    EXPECT_EQ(root.Parent, nullptr);
    EXPECT_EQ(root.Size, 5115);
    EXPECT_EQ(root.Files, 5);
    // Dirs counts descendants without the folder itself: small, big, big\inner and empty.
    EXPECT_EQ(root.Dirs, 4);
    // Children are ordered by total size, largest first: 5005, 10 and 0 bytes. An empty folder
    // still gets a node.
    ASSERT_EQ(root.Children.size(), 3u);
    EXPECT_EQ(root.Children[0]->Name, "big");
    EXPECT_EQ(root.Children[1]->Name, "small");
    EXPECT_EQ(root.Children[2]->Name, "empty");
    const Node& big = *root.Children[0];
    EXPECT_EQ(big.Size, 5005);
    EXPECT_EQ(big.Files, 3);
    EXPECT_EQ(big.Dirs, 1);
    EXPECT_EQ(big.Parent, &root);
    const Node* inner = Child(big, "inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->Path(), core::JoinPath({dir.Path(), "big", "inner"}));
    ASSERT_EQ(inner->TopFiles.size(), 2u);
    EXPECT_EQ(inner->TopFiles[0].Name, "c.bin");
    // By bucket: top.txt and README give 100 + 5, a.JPG at 100 days gives 10, b.bin at 400 days
    // gives 3000 and c.bin at 1000 days gives 2000.
    EXPECT_EQ(root.Age, (AgeTotals{105, 10, 0, 3000, 2000}));
    EXPECT_EQ(tree->Age, root.Age);
    // README was written moments ago, so the newest time in the tree is about now; the 60 seconds
    // allow for a slow run.
    EXPECT_NEAR(root.Newest, core::UnixSeconds(std::chrono::system_clock::now()), 60);

    // The file is a.JPG, so finding ".jpg" shows that extensions are lowered before they are
    // grouped.
    ASSERT_NE(Ext(*tree, ".jpg"), nullptr);
    EXPECT_EQ(Ext(*tree, ".bin")->Size, 5000);
    EXPECT_EQ(Ext(*tree, ".bin")->Count, 2);
    EXPECT_EQ(Ext(*tree, "(none)")->Size, 5);
    EXPECT_EQ(tree->Ext.front().Ext, ".bin");

    ASSERT_EQ(tree->Largest.size(), 5u);
    EXPECT_EQ(tree->Largest[0].Path, core::JoinPath({dir.Path(), "big", "b.bin"}));
    EXPECT_EQ(tree->Denied, 0);
    EXPECT_EQ(tree->Cloud, 0);

    EXPECT_EQ(progress.Files.load(), 5);
    // One more than root.Dirs, because progress counts each folder read, the root included.
    EXPECT_EQ(progress.Dirs.load(), 5);
    EXPECT_EQ(progress.Bytes.load(), 5115);
    EXPECT_EQ(progress.Errors.load(), 0);
}

TEST(ScanTree, EmptyRoot) {
    testutil::TempDir dir;
    // A null progress pointer is accepted; the scan then reports no counters.
    auto tree = ScanTree(core::Context::Background(), dir.Path(), {}, nullptr);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->Root->Children.empty());
    EXPECT_EQ(tree->Root->Size, 0);
    EXPECT_EQ(tree->Root->Files, 0);
    EXPECT_EQ(tree->Root->Dirs, 0);
    // -1 means there are no bytes to score. It differs from 0, which is the score of a folder
    // whose bytes are all in the youngest bucket.
    EXPECT_EQ(tree->Root->AgeScore(), -1);
    EXPECT_TRUE(tree->Largest.empty());
}

TEST(ScanTree, RootErrors) {
    testutil::TempDir dir;
    std::string file = dir.WriteFile("f.txt", "x");
    // A root that cannot be scanned fails the whole call, whereas an unreadable subfolder is
    // merely marked Denied. The two failures stay distinguishable: a file as root is an invalid
    // argument, a missing path is a not-exist error.
    auto onFile = ScanTree(core::Context::Background(), file, {}, nullptr);
    ASSERT_FALSE(onFile);
    EXPECT_TRUE(onFile.error().Is(platform::ErrInvalidArgument()));
    auto missing = ScanTree(core::Context::Background(), dir.Join("nope"), {}, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(platform::IsNotExist(missing.error()));
}

// Links, cloud placeholders, compressed and sparse files come from the seam:
// Wine can make none of them.
TEST(ScanTree, LinksCloudFilesAndSizeOnDisk) {
    testutil::TempDir dir;
    dir.WriteFile("plain.txt", std::string(50, 'p'));
    auto seam = std::make_shared<platform::Seam>();
    const std::string root = dir.Path();
    // The hook appends to what the real listing found, which is why plain.txt still counts below.
    // It is called for other folders too, so it must filter on the root, or the same entries would
    // turn up in each folder.
    seam->dir_entries = [root](std::string_view folder, std::vector<platform::FileInfo>& entries) {
        if (folder != root) return;
        using namespace platform;
        entries.push_back(
            Synthetic("junction", kAttrDirectory | kAttrReparsePoint, 0, kReparseTagMountPoint));
        entries.push_back(
            Synthetic("dirlink", kAttrDirectory | kAttrReparsePoint, 0, kReparseTagSymlink));
        entries.push_back(Synthetic("filelink.txt", kAttrReparsePoint, 7777, kReparseTagSymlink));
        entries.push_back(Synthetic("online.docx", kAttrRecallOnDataAccess, 1000));
        entries.push_back(Synthetic("offline.docx", kAttrOffline, 30));
        entries.push_back(Synthetic("packed.log", kAttrCompressed, 5000));
        entries.push_back(Synthetic("holes.vhd", kAttrSparse, 4000));
        entries.push_back(Synthetic("empty.dat", 0, 0));
    };
    // A value replaces the size on disk for that path, while nullopt supplies no override.
    seam->size_on_disk = [](std::string_view path) -> std::optional<core::Result<int64_t>> {
        if (path.ends_with("packed.log")) return core::Result<int64_t>(2000);
        if (path.ends_with("holes.vhd")) return core::Result<int64_t>(8192);  // above its length
        return std::nullopt;
    };
    SeamScope scope(seam);

    auto tree = ScanTree(core::Context::Background(), dir.Path(), {}, nullptr);
    ASSERT_TRUE(tree) << tree.error().Message();
    const Node& top = *tree->Root;
    // Neither the junction nor the directory symlink becomes a child. Following them could count
    // the same data twice or loop.
    EXPECT_TRUE(top.Children.empty());
    EXPECT_EQ(top.Files, 6);  // the two links are not counted
    // plain.txt adds its 50 bytes and packed.log the 2000 it occupies instead of its length of
    // 5000. holes.vhd reports 8192 on disk but is capped at its length of 4000. The cloud files
    // add nothing.
    EXPECT_EQ(top.Size, 50 + 2000 + 4000);
    // The lengths of online.docx and offline.docx, 1000 + 30, are gathered here because they take
    // no local space.
    EXPECT_EQ(tree->Cloud, 1030);
    const ExtStat* docx = Ext(*tree, ".docx");
    ASSERT_NE(docx, nullptr);
    EXPECT_EQ(docx->Count, 2);
    EXPECT_EQ(docx->Size, 0);
    // Without this flag the loop would pass even if online.docx were missing from the list.
    bool listedOnline = false;
    for (const auto& f : top.TopFiles) {
        EXPECT_NE(f.Name, "filelink.txt");
        if (f.Name == "online.docx") {
            listedOnline = true;
            EXPECT_EQ(f.Size, 0);
        }
    }
    EXPECT_TRUE(listedOnline);
}

TEST(ScanTree, ZeroTimeFallsInTheOldestBucket) {
    testutil::TempDir dir;
    auto seam = std::make_shared<platform::Seam>();
    const std::string root = dir.Path();
    seam->dir_entries = [root](std::string_view folder, std::vector<platform::FileInfo>& entries) {
        if (folder != root) return;
        auto zero = Synthetic("zero.dat", 0, 0);
        zero.Size = 64;
        // FILETIME zero lies in the year 1601, so these 64 bytes must reach the last bucket and
        // not be taken for a new file.
        zero.ModTime = platform::FiletimeToTime(0);
        entries.push_back(zero);
        auto future = Synthetic("future.dat", 0, 0);
        future.Size = 8;
        // A time 100 days ahead gives a negative age, which counts as youngest: its 8 bytes go
        // into the first bucket.
        future.ModTime = std::chrono::system_clock::now() + 24h * 100;
        entries.push_back(future);
    };
    seam->size_on_disk = [](std::string_view) -> std::optional<core::Result<int64_t>> {
        return std::nullopt;
    };
    SeamScope scope(seam);
    auto tree = ScanTree(core::Context::Background(), dir.Path(), {}, nullptr);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->Root->Age, (AgeTotals{8, 0, 0, 0, 64}));
}

TEST(ScanTree, UnreadableFolderIsDenied) {
    testutil::TempDir dir;
    dir.WriteFile("ok\\f.txt", "abc");
    auto seam = std::make_shared<platform::Seam>();
    const std::string root = dir.Path();
    // A folder entry whose listing fails: it is gone by the time it is read.
    seam->dir_entries = [root](std::string_view folder, std::vector<platform::FileInfo>& entries) {
        if (folder == root) entries.push_back(Synthetic("locked", platform::kAttrDirectory, 0));
    };
    SeamScope scope(seam);
    Progress progress;
    auto tree = ScanTree(core::Context::Background(), dir.Path(), {}, &progress);
    ASSERT_TRUE(tree);
    // The scan as a whole still succeeds. The failed folder keeps its node, marked Denied, and is
    // counted both in the tree and in the progress errors.
    EXPECT_EQ(tree->Denied, 1);
    EXPECT_EQ(progress.Errors.load(), 1);
    const Node* locked = Child(*tree->Root, "locked");
    ASSERT_NE(locked, nullptr);
    EXPECT_TRUE(locked->Denied);
    EXPECT_EQ(tree->Root->Files, 1);
    // The folders are ok and locked; being unreadable does not take a folder out of the count.
    EXPECT_EQ(tree->Root->Dirs, 2);
}

TEST(ScanTree, BoundedListsAndUntouchedThreshold) {
    testutil::TempDir dir;
    WriteAged(dir, "a\\old-exact.bin", 1000, 400);
    WriteAged(dir, "a\\old-short.bin", 999, 400);
    WriteAged(dir, "b\\new-big.bin", 5000, 1);
    WriteAged(dir, "b\\old-big.bin", 4000, 800);
    WriteAged(dir, "c\\tiny.bin", 10, 800);
    TreeOptions opt;
    opt.LargestN = 2;
    opt.UntouchedN = 5;
    // The minimum is inclusive: old-exact.bin with 1000 bytes qualifies and old-short.bin with 999
    // does not. The age limit keeps its default of 365 days, so new-big.bin is too young, and
    // tiny.bin is old but too small. That leaves two files, although five would fit.
    opt.UntouchedMin = 1000;
    auto tree = ScanTree(core::Context::Background(), dir.Path(), opt, nullptr);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->Largest.size(), 2u);
    EXPECT_EQ(tree->Largest[0].Name, "new-big.bin");
    EXPECT_EQ(tree->Largest[1].Name, "old-big.bin");
    ASSERT_EQ(tree->Untouched.size(), 2u);
    EXPECT_EQ(tree->Untouched[0].Name, "old-big.bin");
    EXPECT_EQ(tree->Untouched[1].Name, "old-exact.bin");
    EXPECT_EQ(tree->Untouched[1].Path, core::JoinPath({dir.Path(), "a", "old-exact.bin"}));
}

TEST(ScanTree, ManyFoldersInParallelAddUp) {
    testutil::TempDir dir;
    int64_t files = 0, bytes = 0;
    for (int i = 0; i < 60; ++i) {
        for (int j = 0; j < 4; ++j) {
            std::string rel = core::Format("d%02d\\s%d\\f.txt", i, j);
            // Sizes depend on both indices, so a folder lost or added twice changes the sum. The
            // 240 files come to 7680 bytes.
            dir.WriteFile(rel, std::string(static_cast<size_t>(i + j + 1), 'z'));
            ++files;
            bytes += i + j + 1;
        }
    }
    Progress progress;
    auto tree = ScanTree(core::Context::Background(), dir.Path(), {}, &progress);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->Root->Files, files);
    EXPECT_EQ(tree->Root->Size, bytes);
    EXPECT_EQ(tree->Root->Dirs, 60 + 240);
    // 60 outer folders, 240 inner ones and the root.
    EXPECT_EQ(progress.Dirs.load(), 301);
    // d59 holds 60 + 61 + 62 + 63 = 246 bytes against 242 in d58, so it comes first whatever order
    // the folders were finished in.
    EXPECT_EQ(tree->Root->Children.front()->Name, "d59");
    for (const auto& c : tree->Root->Children) EXPECT_EQ(c->Children.size(), 4u);
}

TEST(ScanTree, CancelledScanGivesTheContextErrorAndNoTree) {
    testutil::TempDir dir;
    for (int i = 0; i < 30; ++i) dir.WriteFile(core::Format("d%02d\\f.txt", i), "x");
    {
        // Cancelled before the scan begins. The enclosing block ends the life of these names so
        // that the second half can declare its own pair.
        auto [ctx, cancel] = core::WithCancel(core::Context::Background());
        cancel();
        auto tree = ScanTree(ctx, dir.Path(), {}, nullptr);
        ASSERT_FALSE(tree);
        EXPECT_TRUE(tree.error().Is(core::ErrCanceled()));
    }
    // Cancelled midway, after most folders were read.
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Atomic because folders may be listed on several threads, and shared so that the hook's
    // copies count together.
    auto listed = std::make_shared<std::atomic<int>>(0);
    auto seam = std::make_shared<platform::Seam>();
    seam->dir_entries = [listed, cancel](std::string_view, std::vector<platform::FileInfo>&) {
        // Each increment hands its value to one caller, so cancel runs once, at the twentieth of
        // 31 folders (30 plus the root). Work is then still left, and the partial tree must not be
        // returned.
        if (++*listed == 20) cancel();
    };
    SeamScope scope(seam);
    auto tree = ScanTree(ctx, dir.Path(), {}, nullptr);
    ASSERT_FALSE(tree);
    EXPECT_TRUE(tree.error().Is(core::ErrCanceled()));
}

TEST(Tree, FindAndContains) {
    testutil::TempDir dir;
    dir.WriteFile("Photos\\2024\\big.raw", std::string(500, 'b'));
    dir.WriteFile("Photos\\2024\\small.jpg", "s");
    dir.WriteFile("Photos2\\x.txt", "x");
    TreeOptions opt;
    // With one file kept per folder, small.jpg drops out of its folder's list, so Contains has to
    // find it elsewhere.
    opt.TopFilesPerDir = 1;
    auto tree = ScanTree(core::Context::Background(), dir.Path(), opt, nullptr);
    ASSERT_TRUE(tree);

    EXPECT_EQ(tree->Find(dir.Path() + "\\"), tree->Root.get());
    // Lookup ignores case, and the node returned keeps the spelling found on disk.
    const Node* year = tree->Find(dir.Join("PHOTOS\\2024"));
    ASSERT_NE(year, nullptr);
    EXPECT_EQ(year->Name, "2024");
    // Forward slashes are accepted as separators and lead to the same node.
    EXPECT_EQ(tree->Find(dir.Join("Photos/2024")), year);
    EXPECT_EQ(tree->Find(dir.Join("Photos\\2025")), nullptr);
    // Find answers for folders alone, so a file's path gives nullptr even though the file was
    // scanned. Contains is the call that also knows files.
    EXPECT_EQ(tree->Find(dir.Join("Photos\\2024\\big.raw")), nullptr);
    EXPECT_EQ(tree->Find(core::DirName(dir.Path())), nullptr);
    EXPECT_EQ(tree->Find("Z:\\elsewhere"), nullptr);
    // A tree without a root is valid input and finds nothing.
    EXPECT_EQ(Tree{}.Find(dir.Path()), nullptr);

    EXPECT_TRUE(tree->Contains(dir.Join("photos\\2024")));
    EXPECT_TRUE(tree->Contains(dir.Join("Photos\\2024\\BIG.RAW")));  // a folder's top file
    // Beyond the folder's one top file, but in the tree-wide largest list.
    ASSERT_EQ(year->TopFiles.size(), 1u);
    EXPECT_TRUE(tree->Contains(dir.Join("Photos\\2024\\small.jpg")));
    EXPECT_FALSE(tree->Contains(dir.Join("Photos\\2024\\missing.jpg")));
    EXPECT_FALSE(tree->Contains(dir.Join("Nowhere\\x.txt")));
}

// Names match by simple case folding, as NTFS matches them: the final sigma
// and the sigma fold together, and so do the Kelvin sign and k.
TEST(Tree, FindFoldsCase) {
    // Lookup needs just the names and the Children links, so this tree skips finalize.
    Tree tree;
    tree.Root = std::make_unique<Node>();
    tree.Root->Name = "D:\\";
    for (const char* name : {"ΟΔΟΣ", "\u212Aelvin", "stra\u017Fe"}) {
        auto child = std::make_unique<Node>();
        child->Name = name;
        child->Parent = tree.Root.get();
        tree.Root->Children.push_back(std::move(child));
    }
    struct Case {
        const char* path;
        // Also the spelling the found node must carry: the stored one, not the one asked for.
        const char* want;  // nullptr: not found
    } cases[] = {
        {"D:\\οδος", "ΟΔΟΣ"},          {"D:\\ΟΔΟΣ", "ΟΔΟΣ"},          {"d:\\Οδοσ", "ΟΔΟΣ"},
        {"D:\\kelvin", "\u212Aelvin"}, {"D:\\strase", "stra\u017Fe"}, {"D:\\οδοξ", nullptr},
    };
    for (const auto& c : cases) {
        const Node* n = tree.Find(c.path);
        if (!c.want) {
            EXPECT_EQ(n, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(n, nullptr) << c.path;
        EXPECT_EQ(n->Name, c.want) << c.path;
    }
}

// Chains far deeper than any stack holds frames for: finalize, Path and the
// tree's release work without recursion, and Path in time linear in its
// length.
TEST(Tree, DeepChainsFinalizeAndName) {
    constexpr int kDepth = 200'000;
    auto root = std::make_unique<Node>();
    root->Name = "D:\\";
    Node* deepest = root.get();
    for (int i = 0; i < kDepth; ++i) {
        auto child = std::make_unique<Node>();
        child->Name = "d";
        child->Parent = deepest;
        child->Files = 1;
        child->own = 10;
        child->Age[1] = 10;
        // Rises with depth, so the maximum sits in the deepest node and must travel through each
        // level to reach the root.
        child->Newest = i;
        deepest->Children.push_back(std::move(child));
        // The node now belongs to its parent; this raw pointer stays valid because moving a
        // unique_ptr does not move the node.
        deepest = deepest->Children.back().get();
    }
    finalize(root.get());
    EXPECT_EQ(root->Dirs, kDepth);
    EXPECT_EQ(root->Files, kDepth);
    EXPECT_EQ(root->Size, 10LL * kDepth);
    EXPECT_EQ(root->Age[1], 10LL * kDepth);
    EXPECT_EQ(root->Newest, kDepth - 1);
    EXPECT_EQ(root->Children[0]->Dirs, kDepth - 1);
    EXPECT_EQ(deepest->Size, 10);

    const std::string path = deepest->Path();
    // Three characters for "D:\", then 200,000 names with 199,999 separators between them, 400,002
    // in all. The root's name already ends in a separator, so none is added after it.
    ASSERT_EQ(path.size(), 3 + 2 * size_t(kDepth) - 1);
    EXPECT_TRUE(path.starts_with("D:\\d\\d\\"));
    EXPECT_TRUE(path.ends_with("\\d\\d"));
    EXPECT_EQ(deepest->Parent->Path(), path.substr(0, path.size() - 2));
    // Has to come last, since deepest points into the chain being released.
    root.reset();  // released without a frame per level
}

// A real folder chain far past the 260 characters of a classic Windows path,
// walked and mapped (Wine's cost per path grows with its depth, so the chain
// stops at 1,000 characters).
TEST(ScanTree, DeepRealFolderChain) {
    testutil::TempDir dir;
    std::string rel;
    int depth = 0;
    // The length of the temporary path varies, so depth is counted rather than fixed. With a path
    // of 40 characters the loop stops when rel has 961, which is 481 levels.
    while (dir.Path().size() + rel.size() < 1000) {
        rel += rel.empty() ? "d" : "\\d";
        ++depth;
    }
    ASSERT_NO_THROW(dir.WriteFile(rel + "\\deep.bin", std::string(3000, 'x')));
    auto tree = ScanTree(core::Context::Background(), dir.Path(), {}, nullptr);
    ASSERT_TRUE(tree) << tree.error().Message();
    EXPECT_EQ(tree->Root->Dirs, depth);
    EXPECT_EQ(tree->Root->Files, 1);
    ASSERT_EQ(tree->Largest.size(), 1u);
    EXPECT_EQ(tree->Largest[0].Path, dir.Join(rel + "\\deep.bin"));
    EXPECT_NE(tree->Find(dir.Join(rel)), nullptr);

    int64_t seenDirs = 0, deepestSeen = 0;
    // Returning false lets the walk go on and descend. The counters are plain integers, which
    // relies on the callback not running on several threads at once.
    auto st = Walk(core::Context::Background(), dir.Path(), {}, [&](const Entry& e) {
        if (e.IsDir) ++seenDirs;
        deepestSeen = std::max<int64_t>(deepestSeen, e.Depth);
        return false;
    });
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(seenDirs, depth);
    // Entries directly under the root have depth 1, so the file inside the last folder is one
    // deeper than that folder. The root itself is not reported, or seenDirs would be one higher.
    EXPECT_EQ(deepestSeen, depth + 1);
}
