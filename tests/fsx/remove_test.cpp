/*
 * Runs tree removal and truncation on real temporary folders and compares the reported counts with
 * what is left on disk. Situations that are hard to set up, such as junctions, unreadable folders
 * and entries swapped after the listing, are faked through the hooks of a platform::Seam. A
 * removal hook that returns nullopt lets the real removal go on, while a returned status takes its
 * place. The hooks refer to locals of the test, so each SeamScope is declared after what its seam
 * captures and is destroyed before it.
 */
#include "fsx/remove.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/bigfile.h"
#include "platform/fileinfo.h"
#include "platform/remove.h"
#include "platform/seam.h"
#include "support/testutil.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// The error_code overload returns false on an error instead of throwing, so false means absent or
// not readable.
bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(core::PathFromUtf8(p), ec);
}

// Installs a seam for one test.
class SeamScope {
  public:
    explicit SeamScope(std::shared_ptr<platform::Seam> s) {
        platform::SetSeamForTests(std::move(s));
    }
    // Also runs on the early return of a failed ASSERT, so no later test meets this seam. It
    // installs nullptr and not the seam that was there before, so scopes cannot be nested.
    ~SeamScope() { platform::SetSeamForTests(nullptr); }
};

// Makes the real folder at target look like a junction to everything that
// lists or reads it, and records what removal asks of it instead of
// touching it.
struct FakeJunction {
    // Compared as exact text with cleaned and joined paths, and read at each hook call, so it has
    // to be set before removal starts.
    std::string path;
    // Paths as removal passed them, in the order of the calls.
    std::vector<std::string> removed;
    // Guards removed in case calls of remove_entry overlap. The tests use removed without the
    // lock, but only while no removal is running.
    std::mutex mu;

    // The hooks keep a pointer to this object, so it has to outlive the installed seam. Both lstat
    // and dir_entries are needed: one covers the path looked up by itself, the other the same path
    // found while listing its parent.
    std::shared_ptr<platform::Seam> Seam() {
        auto s = std::make_shared<platform::Seam>();
        s->lstat = [this](std::string_view p) -> std::optional<platform::FileInfo> {
            if (core::CleanPath(p) != path) return std::nullopt;
            return testutil::JunctionInfo(core::BaseName(p));
        };
        // The whole entry is replaced, so nothing of the real folder except its name reaches the
        // code under test.
        s->dir_entries = [this](std::string_view dir, std::vector<platform::FileInfo>& entries) {
            for (auto& e : entries) {
                if (core::JoinPath(dir, e.Name) == path) e = testutil::JunctionInfo(e.Name);
            }
        };
        // Returning Ok makes removal believe that the link is gone, although the real folder
        // stays. The check on listed shows that removal passes on the entry as a link, not as the
        // plain folder that is really there.
        s->remove_entry = [this](std::string_view p,
                                 const platform::FileInfo& listed) -> std::optional<core::Status> {
            if (core::CleanPath(p) != path) return std::nullopt;
            std::lock_guard lock(mu);
            removed.emplace_back(p);
            EXPECT_EQ(platform::KindOf(listed), platform::EntryKind::Link);
            return core::Ok();
        };
        return s;
    }
};

TEST(RemoveTree, MissingPathIsNoError) {
    testutil::TempDir dir;
    // Nothing was created under this name. Absence has to end as success and must not be counted
    // as a skipped entry.
    auto [res, st] = fsx::RemoveTree(core::Context::Background(), dir.Join("nothing"), false);
    EXPECT_TRUE(st);
    EXPECT_EQ(res.Files, 0);
    EXPECT_EQ(res.Skipped, 0);
}

TEST(RemoveTree, RemovesAWholeTreeAndCountsIt) {
    testutil::TempDir dir;
    dir.WriteFile("t\\a.txt", "12345");
    dir.WriteFile("t\\sub\\b.bin", std::string(1000, 'x'));
    dir.WriteFile("t\\sub\\deeper\\c", "");
    std::string ro = dir.WriteFile("t\\sub\\readonly.txt", "abc");
    // On Windows, taking away the write permissions sets the read-only attribute. The assertion
    // below makes sure of it, since otherwise the test would pass without ever meeting a read-only
    // file.
    fs::permissions(core::PathFromUtf8(ro),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ASSERT_TRUE(platform::Lstat(ro)->Attributes & platform::kAttrReadonly);

    fsx::Progress prog;
    auto [res, st] = fsx::RemoveTree(core::Context::Background(), dir.Join("t"), false, &prog);
    ASSERT_TRUE(st);
    // The files hold 5 + 1000 + 0 + 3 = 1008 bytes. The folders t, sub and deeper are removed as
    // well but do not count as files.
    EXPECT_EQ(res.Files, 4);
    EXPECT_EQ(res.Freed, 1008);
    EXPECT_EQ(res.Skipped, 0);
    EXPECT_FALSE(exists(dir.Join("t")));
    EXPECT_EQ(prog.Files.load(), 4);
    EXPECT_EQ(prog.Bytes.load(), 1008);
    EXPECT_EQ(prog.Errors.load(), 0);
    // The last path stays readable after the run has ended.
    EXPECT_FALSE(prog.Current().empty());
}

TEST(RemoveTree, ContentsOnly) {
    testutil::TempDir dir;
    dir.WriteFile("t\\a.txt", "1");
    dir.WriteFile("t\\s\\b.txt", "22");
    std::string file = dir.WriteFile("f.txt", "333");

    auto [res, st] = fsx::RemoveTree(core::Context::Background(), dir.Join("t"), true);
    ASSERT_TRUE(st);
    // The subfolder s goes too, without being counted. Only t itself is kept.
    EXPECT_EQ(res.Files, 2);
    EXPECT_TRUE(fs::is_directory(core::PathFromUtf8(dir.Join("t"))));
    EXPECT_TRUE(fs::is_empty(core::PathFromUtf8(dir.Join("t"))));

    // On a file, contentsOnly removes the file.
    auto [res2, st2] = fsx::RemoveTree(core::Context::Background(), file, true);
    ASSERT_TRUE(st2);
    EXPECT_EQ(res2.Files, 1);
    EXPECT_EQ(res2.Freed, 3);
    EXPECT_FALSE(exists(file));
}

TEST(RemoveTree, FilesInUseAreSkippedWithEightSamples) {
    testutil::TempDir dir;
    // Keeps the streams open until the test ends. Being declared after dir, they are closed before
    // the temporary folder is cleaned up.
    std::vector<std::unique_ptr<std::ifstream>> held;
    for (int i = 1; i <= 9; ++i) {
        std::string p = dir.WriteFile(core::Format("t\\busy%d.txt", i), "x");
        // The C runtime opens without delete sharing: the file is in use.
        held.push_back(std::make_unique<std::ifstream>(core::PathFromUtf8(p)));
        ASSERT_TRUE(held.back()->is_open());
    }
    dir.WriteFile("t\\free.txt", "yy");

    fsx::Progress prog;
    auto [res, st] = fsx::RemoveTree(core::Context::Background(), dir.Join("t"), false, &prog);
    ASSERT_TRUE(st);
    EXPECT_EQ(res.Files, 1);
    EXPECT_EQ(res.Freed, 2);
    EXPECT_EQ(res.Skipped, 9);
    // Skipped counts all nine files, but the samples stop at eight, so busy9.txt is missing from
    // them. The samples are expected in name order, which single digits keep equal to number
    // order; a busy10 would sort before busy2.
    ASSERT_EQ(res.Samples.size(), 8u);
    EXPECT_EQ(res.Samples[0], dir.Join("t\\busy1.txt"));
    EXPECT_EQ(res.Samples[7], dir.Join("t\\busy8.txt"));
    EXPECT_EQ(prog.Errors.load(), 9);
    EXPECT_TRUE(exists(dir.Join("t\\busy9.txt")));
    EXPECT_FALSE(exists(dir.Join("t\\free.txt")));
    // The folder still holds the busy files and stays, uncounted.
    EXPECT_TRUE(exists(dir.Join("t")));
}

TEST(RemoveTree, UnreadableFolderCountsOnceAndStays) {
    testutil::TempDir dir;
    dir.WriteFile("t\\locked\\secret.txt", "s");
    dir.WriteFile("t\\other.txt", "o");
    std::string locked = dir.Join("t\\locked");
    auto seam = std::make_shared<platform::Seam>();
    // Makes listing fail for this one folder. For other folders nullopt reports no error.
    seam->removal_list_error = [&](std::string_view d) -> std::optional<core::Error> {
        if (d == locked) return core::Error::New("access is denied");
        return std::nullopt;
    };
    SeamScope scope(seam);

    auto [res, st] = fsx::RemoveTree(core::Context::Background(), dir.Join("t"), false);
    ASSERT_TRUE(st);
    EXPECT_EQ(res.Files, 1);
    // The folder is counted once, and secret.txt is not counted because it was never listed. The
    // parent t has to stay as it is not empty, yet it adds nothing to Skipped.
    EXPECT_EQ(res.Skipped, 1);
    EXPECT_THAT(res.Samples, ElementsAre(locked));
    EXPECT_TRUE(exists(dir.Join("t\\locked\\secret.txt")));
    EXPECT_FALSE(exists(dir.Join("t\\other.txt")));
}

TEST(RemoveTree, JunctionInsideIsRemovedItselfNeverFollowed) {
    testutil::TempDir dir;
    dir.WriteFile("t\\a.txt", "1");
    dir.WriteFile("t\\link\\behind1.txt", "precious");
    dir.WriteFile("t\\link\\sub\\behind2.txt", "precious");
    FakeJunction j;
    j.path = dir.Join("t\\link");
    SeamScope scope(j.Seam());

    // With the junction itself "removed" by the seam, the folder t still
    // holds the real folder and stays; what matters is what was touched.
    auto [res, st] = fsx::RemoveTree(core::Context::Background(), dir.Join("t"), false);
    ASSERT_TRUE(st);
    // Only a.txt with its one byte counts. Removing a junction adds neither to Files nor to Freed.
    EXPECT_EQ(res.Files, 1);
    EXPECT_EQ(res.Freed, 1);
    EXPECT_EQ(res.Skipped, 0);
    // The hook records the junction's own path alone. Entries behind it would be removed for real,
    // so the two checks on the disk below are what shows that the link was not followed.
    EXPECT_THAT(j.removed, ElementsAre(j.path));
    EXPECT_TRUE(exists(dir.Join("t\\link\\behind1.txt")));
    EXPECT_TRUE(exists(dir.Join("t\\link\\sub\\behind2.txt")));
}

TEST(RemoveTree, JunctionAtTheTopIsRemovedItselfEvenForContentsOnly) {
    testutil::TempDir dir;
    dir.WriteFile("link\\behind.txt", "precious");
    FakeJunction j;
    j.path = dir.Join("link");
    SeamScope scope(j.Seam());
    // A link has no contents of its own to empty, so both settings have to remove the link and
    // leave what is behind it.
    for (bool contentsOnly : {true, false}) {
        // Each round expects exactly one recorded path, so the one from the round before has to
        // go.
        j.removed.clear();
        auto [res, st] = fsx::RemoveTree(core::Context::Background(), j.path, contentsOnly);
        ASSERT_TRUE(st);
        EXPECT_EQ(res.Files, 0);
        EXPECT_EQ(res.Freed, 0);
        EXPECT_THAT(j.removed, ElementsAre(j.path));
        EXPECT_TRUE(exists(dir.Join("link\\behind.txt")));
    }
}

TEST(RemoveTree, EntryThatIsNoLongerWhatWasListedIsLeft) {
    testutil::TempDir dir;
    dir.WriteFile("t\\swapped\\inside.txt", "keep");
    std::string swapped = dir.Join("t\\swapped");
    // The listing shows a plain file where a folder now is: what is opened
    // is not what was listed, so it is not removed.
    auto seam = std::make_shared<platform::Seam>();
    // Changes the listing only. Opening the path still finds the real folder, and this mismatch is
    // what has to stop the removal.
    seam->dir_entries = [&](std::string_view d, std::vector<platform::FileInfo>& entries) {
        for (auto& e : entries) {
            if (core::JoinPath(d, e.Name) == swapped) {
                e.IsDir = false;
                e.Attributes = 0x20;
                e.Size = 4;
            }
        }
    };
    SeamScope scope(seam);
    auto [res, st] = fsx::RemoveTree(core::Context::Background(), dir.Join("t"), false);
    ASSERT_TRUE(st);
    EXPECT_EQ(res.Files, 0);
    // The mismatch counts as one skipped entry and does not make the whole run fail.
    EXPECT_EQ(res.Skipped, 1);
    EXPECT_THAT(res.Samples, ElementsAre(swapped));
    EXPECT_TRUE(exists(dir.Join("t\\swapped\\inside.txt")));

    // RemoveTree succeeds here and shows just a count and a path, so the lower call is made
    // directly to see which error is behind the skip. The entry passed in does not say that it is
    // a folder, while the disk has one.
    auto removed = platform::RemoveEntry(swapped, platform::FileInfo{.Name = "swapped"});
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().Is(platform::ErrEntryChanged()));
}

// Reparse tags Wine cannot make: 0 (how Wine shows a Unix link to a folder),
// one no version of Windows defines, and a cloud placeholder (data).
constexpr uint32_t kTagZero = 0;
constexpr uint32_t kTagUnknown = 0x80000099;
constexpr uint32_t kTagCloud = 0x9000001A;

// Adds the attribute to those already set, so a folder stays marked as a folder. SetLinkFlags has
// to run after the tag is stored.
void MakeReparse(platform::FileInfo& e, uint32_t tag) {
    e.Attributes |= platform::kAttrReparsePoint;
    e.ReparseTag = tag;
    platform::SetLinkFlags(e);
}

TEST(RemoveTree, ReparsePointsOfUnknownKindsAreRemovedAsLinks) {
    testutil::TempDir dir;
    dir.WriteFile("t\\zero\\behind.txt", "precious");
    dir.WriteFile("t\\odd\\behind.txt", "precious");
    dir.WriteFile("t\\oddfile", "precious");
    dir.WriteFile("t\\cloud\\local.txt", "12");
    dir.WriteFile("t\\plain.txt", "345");
    // Three of these have to be treated as links. The cloud folder also carries a reparse tag but
    // holds data, so it has to be entered and emptied like a plain folder.
    const std::map<std::string, uint32_t> tags = {
        {dir.Join("t\\zero"), kTagZero},
        {dir.Join("t\\odd"), kTagUnknown},
        {dir.Join("t\\oddfile"), kTagUnknown},
        {dir.Join("t\\cloud"), kTagCloud},
    };
    std::vector<std::string> asLinks;
    auto seam = std::make_shared<platform::Seam>();
    seam->dir_entries = [&](std::string_view d, std::vector<platform::FileInfo>& entries) {
        for (auto& e : entries) {
            if (auto it = tags.find(core::JoinPath(d, e.Name)); it != tags.end())
                MakeReparse(e, it->second);
        }
    };
    // The links are "removed" by the seam; everything else for real.
    seam->remove_entry = [&](std::string_view p,
                             const platform::FileInfo& listed) -> std::optional<core::Status> {
        // The cloud folder is not of kind Link and so falls through to the real removal, which is
        // why it is gone from the disk at the end while the other three remain.
        if (platform::KindOf(listed) != platform::EntryKind::Link) return std::nullopt;
        asLinks.emplace_back(p);
        return core::Ok();
    };
    SeamScope scope(seam);

    auto [res, st] = fsx::RemoveTree(core::Context::Background(), dir.Join("t"), false);
    ASSERT_TRUE(st);
    // The order is that of the names, and cloud must not appear.
    EXPECT_THAT(asLinks,
                ElementsAre(dir.Join("t\\odd"), dir.Join("t\\oddfile"), dir.Join("t\\zero")));
    EXPECT_EQ(res.Files, 2);  // the cloud folder's file and plain.txt
    // local.txt has 2 bytes and plain.txt has 3. The links add nothing, although there are files
    // behind them.
    EXPECT_EQ(res.Freed, 5);
    EXPECT_EQ(res.Skipped, 0);
    EXPECT_TRUE(exists(dir.Join("t\\zero\\behind.txt")));
    EXPECT_TRUE(exists(dir.Join("t\\odd\\behind.txt")));
    EXPECT_TRUE(exists(dir.Join("t\\oddfile")));
    EXPECT_FALSE(exists(dir.Join("t\\cloud")));
}

TEST(RemoveTree, AnEntryThatIsALinkWhenOpenedIsLeft) {
    // Listed as a plain folder and file, but what the handle shows is a
    // reparse point of tag 0 or of an unknown kind: swapped after the
    // listing, so neither is entered nor removed.
    for (uint32_t tag : {kTagZero, kTagUnknown}) {
        testutil::TempDir dir;
        dir.WriteFile("t\\swapped\\behind.txt", "precious");
        dir.WriteFile("t\\swapped.txt", "precious");
        const std::string folder = dir.Join("t\\swapped");
        const std::string file = dir.Join("t\\swapped.txt");
        auto seam = std::make_shared<platform::Seam>();
        // Changes only what is read from the opened handle, so the listing still shows a plain
        // folder and a plain file. In the test before this one the listing itself showed the
        // links, and they were removed; here the two views disagree, and the entries have to stay.
        seam->handle_facts = [&](std::string_view p, platform::FileInfo& facts) {
            if (p == folder || p == file) MakeReparse(facts, tag);
        };
        SeamScope scope(seam);
        auto [res, st] = fsx::RemoveTree(core::Context::Background(), dir.Join("t"), false);
        ASSERT_TRUE(st);
        EXPECT_EQ(res.Files, 0) << tag;
        // One for the folder and one for the file. behind.txt adds none, because the folder is not
        // entered.
        EXPECT_EQ(res.Skipped, 2) << tag;
        EXPECT_THAT(res.Samples, ElementsAre(folder, file)) << tag;
        EXPECT_TRUE(exists(dir.Join("t\\swapped\\behind.txt"))) << tag;
        EXPECT_TRUE(exists(file)) << tag;
        // Truncation has to go by the handle as well: the file on disk is an ordinary one, and
        // only the changed facts make it a link.
        auto cut = fsx::Truncate(file);
        ASSERT_FALSE(cut) << tag;
        EXPECT_TRUE(cut.error().Is(platform::ErrInvalidArgument())) << tag;
    }
}

// Names that Windows rewrites unless a path is verbatim: device names, with
// or without an extension, and names ending in dots or spaces.
TEST(RemoveTree, NamesWindowsWouldRewriteAreRemovedToo) {
    testutil::TempDir dir;
    // Eight names give eight entries directly in t, the last being a folder whose name ends in a
    // dot and a space. Its in.txt is the eighth file, so names.size() serves both as the number of
    // entries and as the number of files.
    const std::vector<std::string> names = {"CON",    "AUX.js", "nul.txt", "COM1",
                                            "trail.", "space ", "dots..",  "dir. \\in.txt"};
    int64_t bytes = 0;
    dir.MakeDir("t");
    testutil::SetAside aside(dir.Join("t"));
    for (const auto& name : names) {
        std::string path = dir.Join("t\\" + name);
        std::error_code ec;
        fs::create_directory(core::PathFromUtf8("\\\\?\\" + core::DirName(path)), ec);
        auto f = platform::BigFile::CreateNew("\\\\?\\" + path);
        ASSERT_TRUE(f) << name << ": " << f.error().Message();
        ASSERT_TRUE(f->Write(name));
        ASSERT_TRUE(f->Close());
        // Each file holds its own name as its content, so the sum is 3 + 6 + 7 + 4 + 6 + 6 + 6 +
        // 12 = 50.
        bytes += static_cast<int64_t>(name.size());
    }
    // Proves that the odd names really exist on disk. Had Windows rewritten them, the removal
    // below would be tested on ordinary names.
    auto listed = platform::ReadDir(dir.Join("t"));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), names.size());  // dir. holds in.txt

    // The path is given without the prefix, as it is to RemoveTree below, so the code under test
    // has to cope with such names itself.
    auto cut = fsx::Truncate(dir.Join("t\\AUX.js"));
    ASSERT_TRUE(cut) << cut.error().Message();
    EXPECT_EQ(*cut, 6);
    // AUX.js is now empty and frees nothing when removed, which leaves 50 - 6 = 44 bytes to
    // expect.
    bytes -= 6;

    auto [res, st] = fsx::RemoveTree(core::Context::Background(), dir.Join("t"), false);
    ASSERT_TRUE(st);
    EXPECT_EQ(res.Skipped, 0) << core::Join(res.Samples, " | ");
    EXPECT_EQ(res.Files, static_cast<int64_t>(names.size()));
    EXPECT_EQ(res.Freed, bytes);
    EXPECT_FALSE(exists(dir.Join("t")));
}

TEST(RemoveTree, CancellingKeepsTheCountsSoFar) {
    testutil::TempDir dir;
    for (int i = 0; i < 6; ++i) dir.WriteFile(core::Format("t\\f%d", i), "ab");
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    int calls = 0;
    auto seam = std::make_shared<platform::Seam>();
    seam->remove_entry = [&](std::string_view,
                             const platform::FileInfo&) -> std::optional<core::Status> {
        // Cancels during the third call, but nullopt still lets that removal finish. The stop has
        // to come before the fourth file, which gives 3 files of 2 bytes, 6 in all.
        if (++calls == 3) cancel();
        return std::nullopt;  // the real removal
    };
    SeamScope scope(seam);
    auto [res, st] = fsx::RemoveTree(ctx, dir.Join("t"), false);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(core::ErrCanceled()));
    // The counts have to be valid although the status is an error, so a caller can still report
    // what was removed.
    EXPECT_EQ(res.Files, 3);
    EXPECT_EQ(res.Freed, 6);
    EXPECT_TRUE(exists(dir.Join("t\\f5")));
}

TEST(Truncate, EmptiesAFileInPlaceAndRefusesFoldersAndLinks) {
    testutil::TempDir dir;
    std::string log = dir.WriteFile("app.log", std::string(5 * 1024 * 1024, 'L'));
    auto before = fsx::Truncate(log);
    ASSERT_TRUE(before);
    // The returned value is the size before the cut, not the size that is left.
    EXPECT_EQ(*before, 5 * 1024 * 1024);
    EXPECT_TRUE(exists(log));
    EXPECT_EQ(fs::file_size(core::PathFromUtf8(log)), 0u);

    // Runs before the seam is installed, so this is a real folder being refused.
    auto folder = fsx::Truncate(dir.MakeDir("sub"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().Message(), "invalid argument");

    dir.WriteFile("link\\x", "1");
    FakeJunction j;
    j.path = dir.Join("link");
    SeamScope scope(j.Seam());
    auto link = fsx::Truncate(j.path);
    ASSERT_FALSE(link);
    EXPECT_TRUE(link.error().Is(platform::ErrInvalidArgument()));

    // A missing file is an error here, unlike in RemoveTree, where a missing path counts as
    // success.
    EXPECT_FALSE(fsx::Truncate(dir.Join("missing.log")));
}

}  // namespace
