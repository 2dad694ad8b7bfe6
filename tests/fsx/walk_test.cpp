/*
 * These tests run fsx::Walk, DirSize, IsDir and ScanTree over small trees on disk and compare
 * entries, sums and progress counters. Entries that cannot be made on disk, such as junctions,
 * come from the platform seam, which edits folder listings and answers lstat. The seam is
 * process-wide, so each user of it takes it out again through TearDown or a destructor. The last
 * part builds a wide and deep tree, uses the plain walk as a yardstick for DirSize with its
 * several readers, and cancels in the middle of a count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include "core/context.h"
#include "core/winpath.h"
#include "fsx/tree.h"
#include "fsx/walk.h"
#include "platform/seam.h"
#include "testutil.h"

using platform::FileInfo;

namespace {

// Makes a listing entry for something that is not on disk. The size of 999 is a marker: if a link
// were ever measured, the sums in the tests would be off by it. SetLinkFlags comes last because it
// works from the attributes and the tag set above it.
FileInfo Synthetic(std::string name, uint32_t attrs, uint32_t tag) {
    FileInfo info;
    info.Name = std::move(name);
    info.HasAttrData = true;
    info.Attributes = attrs;
    info.ReparseTag = tag;
    info.Size = 999;
    platform::SetLinkFlags(info);
    return info;
}

// A small tree on disk, plus entries Wine cannot make, added to the root's
// listing through the seam: a junction, a file symbolic link and a folder
// that cannot be read. The real folder "cloudy" is made a cloud placeholder
// (an ordinary entry for the walker).
class WalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.WriteFile("a.txt", "hello");
        dir_.WriteFile(R"(B\b1.txt)", "abc");
        dir_.WriteFile(R"(B\deep\d.txt)", "1234567");
        dir_.WriteFile(R"(node_modules\m.js)", "js");
        dir_.WriteFile(R"(cloudy\c.txt)", "cccc");
        dir_.WriteFile("z.txt", "z");
        dir_.WriteFile("plain.txt", "plain");
        auto seam = std::make_shared<platform::Seam>();
        const std::string root = dir_.Path();
        // Only the root's own listing is changed; listings of folders further down pass through
        // untouched.
        seam->dir_entries = [root](std::string_view dir, std::vector<FileInfo>& entries) {
            if (dir != root) return;
            entries.push_back(Synthetic("junction",
                                        platform::kAttrDirectory | platform::kAttrReparsePoint,
                                        platform::kReparseTagMountPoint));
            entries.push_back(
                Synthetic("flink", platform::kAttrReparsePoint, platform::kReparseTagSymlink));
            entries.push_back(Synthetic("ghost", platform::kAttrDirectory, 0));
            // The real entry for "cloudy" is altered in place and its link flags are worked out
            // again, since the ones it came with belonged to an ordinary folder.
            for (auto& e : entries) {
                if (e.Name != "cloudy") continue;
                e.Attributes |= platform::kAttrReparsePoint | platform::kAttrRecallOnDataAccess;
                e.ReparseTag = 0x9000001A;
                platform::SetLinkFlags(e);
            }
        };
        const std::string junction = dir_.Join("junction");
        // A walk that starts at the junction asks about the path itself, which the edited listing
        // does not answer. Other paths get nullopt and fall back to the real file system, which is
        // how a.txt still reports its 5 bytes.
        seam->lstat = [junction](std::string_view path) -> std::optional<FileInfo> {
            if (path != junction) return std::nullopt;
            return Synthetic("junction", platform::kAttrDirectory | platform::kAttrReparsePoint,
                             platform::kReparseTagMountPoint);
        };
        platform::SetSeamForTests(seam);
    }
    void TearDown() override { platform::SetSeamForTests(nullptr); }

    struct Seen {
        std::string rel;
        int depth;
        bool dir;
        bool operator==(const Seen&) const = default;
    };
    // GoogleTest prints a mismatch with this operator, for example B\deep@2/ for a folder at depth
    // 2.
    friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
        return os << s.rel << "@" << s.depth << (s.dir ? "/" : "");
    }

    // Each entry is recorded before prune is asked, so a folder that is kept closed still appears
    // in the result. Without prune the callback returns false and every folder is entered as far
    // as opts allows.
    std::vector<Seen> WalkAll(const fsx::WalkOptions& opts, const fsx::WalkFunc& prune = nullptr) {
        std::vector<Seen> seen;
        auto st =
            fsx::Walk(core::Context::Background(), dir_.Path(), opts, [&](const fsx::Entry& e) {
                EXPECT_EQ(e.Path, core::JoinPath(dir_.Path(), Rel(e.Path)));
                EXPECT_EQ(e.Name, core::BaseName(e.Path));
                seen.push_back({Rel(e.Path), e.Depth, e.IsDir});
                return prune ? prune(e) : false;
            });
        EXPECT_TRUE(st);
        return seen;
    }
    // Cuts off the root and the separator after it, so the path has to lie below the root.
    std::string Rel(const std::string& path) const { return path.substr(dir_.Path().size() + 1); }

    testutil::TempDir dir_;
};

}  // namespace

// Names are sorted by byte value, so "B" comes before "a.txt", and a folder's content follows
// directly after the folder. The junction and the file link from the seam must not appear at all.
TEST_F(WalkTest, ReportsEverythingButLinksInByteOrder) {
    fsx::Progress progress;
    fsx::WalkOptions opts;
    opts.Progress = &progress;
    std::vector<Seen> want = {
        {"B", 1, true},
        {R"(B\b1.txt)", 2, false},
        {R"(B\deep)", 2, true},
        {R"(B\deep\d.txt)", 3, false},
        {"a.txt", 1, false},
        {"cloudy", 1, true},
        {R"(cloudy\c.txt)", 2, false},
        {"ghost", 1, true},
        {"node_modules", 1, true},
        {R"(node_modules\m.js)", 2, false},
        {"plain.txt", 1, false},
        {"z.txt", 1, false},
    };
    EXPECT_EQ(WalkAll(opts), want);
    EXPECT_EQ(progress.Files, 7);
    // The terms are a.txt, b1.txt, d.txt, c.txt, m.js, plain.txt and z.txt, 27 bytes in total. The
    // links' 999 bytes are not among them.
    EXPECT_EQ(progress.Bytes, 5 + 3 + 7 + 4 + 2 + 5 + 1);
    EXPECT_EQ(progress.Dirs, 5);    // the root, B, deep, cloudy, node_modules
    EXPECT_EQ(progress.Errors, 1);  // ghost cannot be listed
    // Current names a folder, not a file: node_modules is the last one read, and the two files
    // reported after it do not change it.
    EXPECT_EQ(progress.Current(), dir_.Join("node_modules"));
}

TEST_F(WalkTest, DepthSkipNamesAndPruning) {
    fsx::WalkOptions shallow;
    // Depth counts from 1 for the root's direct children. A folder at the limit is reported but
    // not opened.
    shallow.MaxDepth = 1;
    std::vector<Seen> top = {{"B", 1, true},     {"a.txt", 1, false},       {"cloudy", 1, true},
                             {"ghost", 1, true}, {"node_modules", 1, true}, {"plain.txt", 1, false},
                             {"z.txt", 1, false}};
    EXPECT_EQ(WalkAll(shallow), top);

    fsx::WalkOptions two;
    two.MaxDepth = 2;
    auto seen = WalkAll(two);
    // At depth 2, B\deep is still reported while its file at depth 3 is not.
    EXPECT_NE(std::find(seen.begin(), seen.end(), Seen{R"(B\deep)", 2, true}), seen.end());
    EXPECT_EQ(std::find(seen.begin(), seen.end(), Seen{R"(B\deep\d.txt)", 3, false}), seen.end());

    fsx::WalkOptions skip;
    // Skipped folders are reported but not entered, so the result equals the shallow walk. The
    // lower-case "b" has to match the folder "B".
    skip.SkipNames = {"node_modules", "b", "cloudy", "ghost"};
    EXPECT_EQ(WalkAll(skip), top);

    // A callback returning true keeps a folder closed; for a file it changes nothing.
    auto pruned = WalkAll({}, [](const fsx::Entry& e) { return e.Name != "deep"; });
    std::vector<Seen> want = {
        {"B", 1, true},      {"a.txt", 1, false},       {"cloudy", 1, true},
        {"ghost", 1, true},  {"node_modules", 1, true}, {"plain.txt", 1, false},
        {"z.txt", 1, false},
    };
    EXPECT_EQ(pruned, want);
}

// A root that is a file or a link is no error: the walk succeeds without a single callback. Only a
// root that does not exist fails.
TEST_F(WalkTest, RootsThatAreNotRealFolders) {
    int calls = 0;
    auto count = [&](const fsx::Entry&) {
        ++calls;
        return false;
    };
    auto ctx = core::Context::Background();
    EXPECT_TRUE(fsx::Walk(ctx, dir_.Join("a.txt"), {}, count));
    EXPECT_TRUE(fsx::Walk(ctx, dir_.Join("junction"), {}, count));
    EXPECT_EQ(calls, 0);
    auto missing = fsx::Walk(ctx, dir_.Join("missing"), {}, count);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(platform::IsNotExist(missing.error()));
}

TEST_F(WalkTest, CancellationEndsTheWalk) {
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    int calls = 0;
    // The callback cancels during the first entry and returns false, so only the context can stop
    // the walk. It has to be checked before the next entry is reported, which keeps the count at
    // 1.
    auto st = fsx::Walk(ctx, dir_.Path(), {}, [&, &cancel = cancel](const fsx::Entry&) {
        ++calls;
        cancel();
        return false;
    });
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(core::ErrCanceled()));
    EXPECT_EQ(calls, 1);
}

TEST_F(WalkTest, DirSize) {
    auto ctx = core::Context::Background();
    fsx::Progress progress;
    auto all = fsx::DirSize(ctx, dir_.Path(), &progress);
    EXPECT_FALSE(all.Err);
    EXPECT_EQ(all.Size, 27);
    EXPECT_EQ(all.Files, 7);
    EXPECT_EQ(progress.Files, 7);

    // A file given as the root is measured as itself, unlike in Walk, where it yields no entries.
    auto file = fsx::DirSize(ctx, dir_.Join("a.txt"));
    EXPECT_FALSE(file.Err);
    EXPECT_EQ(file.Size, 5);
    EXPECT_EQ(file.Files, 1);

    // A link as the root gives zero and no error, while a missing path sets Err.
    auto junction = fsx::DirSize(ctx, dir_.Join("junction"));
    EXPECT_FALSE(junction.Err);
    EXPECT_EQ(junction.Size, 0);
    EXPECT_EQ(junction.Files, 0);

    auto missing = fsx::DirSize(ctx, dir_.Join("missing"));
    ASSERT_TRUE(missing.Err);
    EXPECT_TRUE(platform::IsNotExist(*missing.Err));

    auto [done, cancel] = core::WithCancel(ctx);
    cancel();
    auto cancelled = fsx::DirSize(done, dir_.Path());
    ASSERT_TRUE(cancelled.Err);
    EXPECT_TRUE(cancelled.Err->Is(core::ErrCanceled()));
}

TEST_F(WalkTest, IsDir) {
    EXPECT_TRUE(fsx::IsDir(dir_.Path()));
    EXPECT_TRUE(fsx::IsDir(dir_.Join("B")));
    EXPECT_FALSE(fsx::IsDir(dir_.Join("a.txt")));
    // The junction is not on disk; the answer rests on the seam's lstat, and its directory
    // attribute must not be enough to make it a folder.
    EXPECT_FALSE(fsx::IsDir(dir_.Join("junction")));
    EXPECT_FALSE(fsx::IsDir(dir_.Join("missing")));
}

// Reparse points Velmarind does not know (tag 0 is how Wine shows a Unix link
// to a folder) are links to every walker: never reported, entered or
// measured. A cloud placeholder folder holds its own data and is walked.
TEST(WalkLinks, UnknownReparseTagsAreNeverEntered) {
    testutil::TempDir dir;
    dir.WriteFile(R"(zero\behind.txt)", "1234567");
    dir.WriteFile(R"(odd\behind.txt)", "1234567");
    dir.WriteFile("oddfile", "1234567");
    dir.WriteFile(R"(cloud\c.txt)", "cc");
    dir.WriteFile("plain.txt", "ppp");
    // The tags are laid over real files and folders. The data behind the three links exists on
    // disk, so a walker that entered one would find 7 bytes too many.
    const std::map<std::string, uint32_t> tags = {
        {"zero", 0}, {"odd", 0x80000099}, {"oddfile", 0x80000099}, {"cloud", 0x9000001A}};
    auto seam = std::make_shared<platform::Seam>();
    const std::string root = dir.Path();
    auto mark = [tags](FileInfo& e) {
        if (auto it = tags.find(e.Name); it != tags.end()) {
            e.Attributes |= platform::kAttrReparsePoint;
            e.ReparseTag = it->second;
            platform::SetLinkFlags(e);
        }
    };
    seam->dir_entries = [root, mark](std::string_view d, std::vector<FileInfo>& entries) {
        if (d == root)
            for (auto& e : entries) mark(e);
    };
    // The answer is taken from the root's listing, which has already been through dir_entries, so
    // lstat and the listing cannot disagree about an entry. Paths that are not direct children of
    // the root go to the real file system.
    seam->lstat = [root, mark](std::string_view p) -> std::optional<FileInfo> {
        if (core::DirName(p) != root) return std::nullopt;
        auto listed = platform::ReadDir(root);
        for (auto& e : *listed)
            if (e.Name == core::BaseName(p)) return e;  // marked by dir_entries
        return std::nullopt;
    };
    platform::SetSeamForTests(seam);
    // There is no fixture here, so this object removes the seam even when an ASSERT leaves the
    // test early. Being declared after dir, it is destroyed first, and the temporary folder is
    // cleaned up without the seam.
    struct Uninstall {
        ~Uninstall() { platform::SetSeamForTests(nullptr); }
    } uninstall;
    auto ctx = core::Context::Background();

    std::vector<std::string> seen;
    ASSERT_TRUE(fsx::Walk(ctx, root, {}, [&](const fsx::Entry& e) {
        seen.push_back(e.Path.substr(root.size() + 1));
        return false;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"cloud", R"(cloud\c.txt)", "plain.txt"}));

    auto size = fsx::DirSize(ctx, root);
    // 2 bytes of cloud\c.txt and 3 of plain.txt. ScanTree must agree on the two files and count
    // cloud as the only folder.
    EXPECT_EQ(size.Size, 5);
    EXPECT_EQ(size.Files, 2);
    auto tree = fsx::ScanTree(ctx, root, {}, nullptr);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->Root->Files, 2);
    EXPECT_EQ(tree->Root->Dirs, 1);

    for (const char* link : {"zero", "odd"}) {
        EXPECT_FALSE(fsx::IsDir(dir.Join(link))) << link;
        int calls = 0;
        EXPECT_TRUE(fsx::Walk(ctx, dir.Join(link), {}, [&](const fsx::Entry&) {
            ++calls;
            return false;
        }));
        EXPECT_EQ(calls, 0) << link;
        EXPECT_EQ(fsx::DirSize(ctx, dir.Join(link)).Files, 0) << link;
    }
    EXPECT_TRUE(fsx::IsDir(dir.Join("cloud")));
}

namespace {

// A tree wide enough for DirSize to hand folders to its readers and deeper
// than a path of 260 characters, with real folders full of data listed as
// links (a junction, a symbolic link, Wine's tag 0) and a folder that
// cannot be read, all below the root; the seam marks and adds them in every
// reader. Sums of the files that count are kept as the tree is made.
class ReadersTree {
  public:
    // The sizes run from 1 to 144 with no value used twice: a=0, b=0, f=0 gives 1, and a=7, b=5,
    // f=2 gives 126 + 15 + 2 + 1 = 144. The deep chain adds a 7-byte file at every tenth level, 14
    // in all, for totals of 158 files and 10538 bytes.
    ReadersTree() {
        for (int a = 0; a < 8; ++a) {
            for (int b = 0; b < 6; ++b) {
                for (int f = 0; f < 3; ++f)
                    file(core::Format("a%d\\b%d\\f%d", a, b, f), a * 18 + b * 3 + f + 1);
            }
        }
        std::string deep = "a4\\deep";
        for (int level = 0; level < 140; ++level) {
            deep += "\\l";
            if (level % 10 == 9) file(deep + "\\f", 7);
        }
        links_ = {{dir_.Join("a1\\junction"), platform::kReparseTagMountPoint},
                  {dir_.Join(R"(a3\b2\symlink)"), platform::kReparseTagSymlink},
                  {dir_.Join(R"(a4\deep\l\l\zero)"), 0}};
        // These files are written directly and not through file(), so they are missing from the
        // expected sums. A reader that follows one of the links is off by 1000 bytes.
        for (const auto& [path, tag] : links_)
            dir_.WriteFile(path.substr(dir_.Path().size() + 1) + "\\behind.bin",
                           std::string(1000, 'l'));
        auto seam = std::make_shared<platform::Seam>();
        // The lambda may run in several readers at once. It only looks things up in links_, which
        // is complete before the seam is installed.
        seam->dir_entries = [this](std::string_view d, std::vector<FileInfo>& entries) {
            for (auto& e : entries) {
                auto it = links_.find(core::JoinPath(d, e.Name));
                if (it == links_.end()) continue;
                e.Attributes |= platform::kAttrReparsePoint;
                e.ReparseTag = it->second;
                platform::SetLinkFlags(e);
            }
            if (d == dir_.Join(R"(a6\b5)"))
                entries.push_back(Synthetic("ghost", platform::kAttrDirectory, 0));
            if (onList) onList(d);
        };
        platform::SetSeamForTests(seam);
    }
    // Takes the seam out before dir_ and links_, which its lambda uses through this, are
    // destroyed.
    ~ReadersTree() { platform::SetSeamForTests(nullptr); }

    std::string root() const { return dir_.Path(); }
    std::function<void(std::string_view)> onList;  // called in the reader of each folder
    int64_t bytes = 0, files = 0;

  private:
    // Writes a file that counts and adds it to the expected totals in the same step, so the two
    // cannot drift apart.
    void file(const std::string& rel, int64_t size) {
        dir_.WriteFile(rel, std::string(size, 'x'));
        bytes += size;
        ++files;
    }
    testutil::TempDir dir_;
    std::map<std::string, uint32_t> links_;
};

}  // namespace

TEST(DirSizeReaders, SumsAndCountersMatchTheWalk) {
    ReadersTree t;
    // Checks that the tree is as deep as intended: 140 levels of two characters each add 280 to
    // the path, more than 260 before the root is even counted.
    ASSERT_GT(t.root().size() + std::string_view("a4\\deep").size() + 2 * 140, 260u);
    auto ctx = core::Context::Background();

    fsx::Progress walked;
    fsx::WalkOptions opts;
    opts.Progress = &walked;
    int64_t walkBytes = 0, walkFiles = 0;
    // The plain walk is checked against the totals kept while the tree was made. Only then do its
    // counters serve as the measure for DirSize.
    ASSERT_TRUE(fsx::Walk(ctx, t.root(), opts, [&](const fsx::Entry& e) {
        if (!e.IsDir) {
            walkBytes += e.Info.Size;
            ++walkFiles;
        }
        return false;
    }));
    EXPECT_EQ(walkBytes, t.bytes);
    EXPECT_EQ(walkFiles, t.files);

    // The order in which readers finish can differ from run to run, so the count is repeated with
    // fresh counters each time.
    for (int run = 0; run < 3; ++run) {
        fsx::Progress sized;
        auto r = fsx::DirSize(ctx, t.root(), &sized);
        EXPECT_FALSE(r.Err);
        EXPECT_EQ(r.Size, t.bytes);
        EXPECT_EQ(r.Files, t.files);
        EXPECT_EQ(sized.Files, walked.Files);
        EXPECT_EQ(sized.Bytes, walked.Bytes);
        EXPECT_EQ(sized.Dirs, walked.Dirs);
        EXPECT_EQ(sized.Errors, 1);  // the ghost
        EXPECT_EQ(walked.Errors, 1);
    }
}

TEST(DirSizeReaders, CancellingWhileReadingGivesTheContextsError) {
    ReadersTree t;
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    std::atomic<int> listed{0};
    // The counter is atomic because several readers may call this at once. Comparing the
    // incremented value with 10 means exactly one call cancels.
    t.onList = [&, &cancel = cancel](std::string_view) {
        if (++listed == 10) cancel();
    };
    auto r = fsx::DirSize(ctx, t.root());
    ASSERT_TRUE(r.Err);
    EXPECT_TRUE(r.Err->Is(core::ErrCanceled()));
    // The result is a partial count. The bound of 20 on the next check leaves room for folders
    // already under way at the tenth listing, yet is far below the number of folders in the tree.
    EXPECT_LT(r.Files, t.files);
    // Folders not begun when it ended are never read: the readers stop.
    EXPECT_LT(listed.load(), 20);
}
