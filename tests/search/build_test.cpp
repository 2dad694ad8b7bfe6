// The builder on fixture folders: the chunk plan, what a walked build holds,
// cancelling and resuming from the checkpoint, a chunk that hangs, a drive
// read through its master file table, and tables of crafted records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/seam.h"
#include "search/build.h"
#include "search/store.h"
#include "testutil.h"

namespace search {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// The error_code overload reports a failed lookup as false instead of throwing, so a path that
// can't be examined counts as absent. PathFromUtf8 does the conversion, because the tests keep
// paths as UTF-8 strings.
bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(core::PathFromUtf8(p), ec);
}

// Every entry's path relative to the fixture root ("" for the root), in id
// order; checks on the way that every folder comes before its contents.
std::vector<std::string> relPaths(const Index& x, const std::string& root) {
    // The prefix is the root entry's own path with its closing separator. Cutting it off turns the
    // root into "" and leaves the others without a leading backslash, for example "Users\\ana".
    std::vector<std::string> out;
    const std::string prefix = RootEntryName(root);
    for (int i = 0; i < x.Len(); ++i) {
        // The root has a negative parent, so the less-than check holds for id 0 too. The folder
        // check is skipped for it, since there is no parent to look up.
        const int32_t p = (*x.Parent)[size_t(i)];
        EXPECT_LT(p, i);
        if (p >= 0) {
            EXPECT_TRUE(x.IsDir(p));
        }
        std::string path = x.Path(i);
        // A path outside the root is marked with "?" rather than dropped. It then matches no
        // expected path, and the failure message shows it in full.
        out.push_back(path.starts_with(prefix) ? path.substr(prefix.size()) : "?" + path);
    }
    return out;
}

// Collects the progress reports of a build, in the order they arrive. The mutex guards the list in
// both the callback and the reader, so a report from another thread can't collide with a read.
struct Recorder {
    std::mutex mu;
    std::vector<std::pair<std::string, core::Json>> stats;
    // The returned function holds a pointer to this Recorder, so the Recorder must stay where it
    // is and outlive each build that was given the function.
    StatFunc fn() {
        return [this](const std::string& k, const core::Json& v) {
            std::lock_guard lock(mu);
            stats.emplace_back(k, v);
        };
    }
    // Returns copies in order of arrival, so an ElementsAre on the result also checks the
    // sequence. A key that was not reported gives an empty list.
    std::vector<core::Json> of(const std::string& key) {
        std::lock_guard lock(mu);
        std::vector<core::Json> out;
        for (auto& [k, v] : stats) {
            if (k == key) out.push_back(v);
        }
        return out;
    }
};

// Each test gets a fresh tree to index and a separate folder for the store, so the checkpoint and
// index files don't turn up among the walked entries.
class Build : public ::testing::Test {
  protected:
    // An ASSERT that fails leaves the test body at once and skips any reset there. Clearing the
    // seam here keeps one test's hooks from reaching the next.
    void TearDown() override { platform::SetSeamForTests(nullptr); }
    std::string root() const { return dir.Path(); }
    std::string at(std::string_view rel) const { return dir.Join(rel); }

    // Must be declared before sys: members are initialised in declaration order, and the
    // initialiser of sys calls dir.Join.
    testutil::TempDir dir;
    testutil::TempDir data;
    // The Windows folder of these tests lies in the fixture.
    testutil::ScopedEnv sys{"SystemRoot", dir.Join("Windows")};
};

// A profile folder such as Users\ana is split one level further than the folders of the root.
// "deep" gets no chunk since it belongs to the one for Documents, and a plain file gets none
// either.
TEST_F(Build, ChunksAreTheRootItsFoldersAndEachProfileWithItsFolders) {
    dir.MakeDir("Users\\ana\\Documents\\deep");
    dir.MakeDir("Users\\ana\\Music");
    dir.MakeDir("Users\\Public");
    dir.MakeDir("Work");
    dir.MakeDir("node_modules\\x");
    dir.MakeDir("Windows\\System32");
    dir.WriteFile("Users\\ana\\file.txt", "x");
    auto chunks = PlanChunks({root()});
    std::vector<std::string> got;
    for (const auto& c : chunks) {
        EXPECT_EQ(c.Root, root());
        got.push_back(c.Path);
    }
    // The order is part of the check. Names compare by character code, so "Public" comes before
    // "ana": an upper-case P sorts ahead of a lower-case a. Neither node_modules nor the Windows
    // folder gets a chunk.
    EXPECT_THAT(got, ElementsAre(root(), at("Users"), at("Users\\Public"), at("Users\\ana"),
                                 at("Users\\ana\\Documents"), at("Users\\ana\\Music"), at("Work")));
    // A root that doesn't exist yields an empty plan, not even a chunk for the root itself.
    EXPECT_TRUE(PlanChunks({at("no such folder")}).empty());
}

TEST_F(Build, AWalkedBuildHoldsEveryEntryOnce) {
    dir.WriteFile("top.txt", "abc");
    dir.WriteFile("Users\\ana\\note.txt", "12345");
    dir.WriteFile("Users\\ana\\Documents\\deep\\d.txt", "d");
    dir.WriteFile("Work\\w.txt", "w");
    dir.WriteFile("Work\\node_modules\\pkg\\index.js", "js");
    dir.WriteFile("node_modules\\x.js", "x");
    dir.WriteFile("Windows\\System32\\x.dll", "dll");
    dir.WriteFile("Work\\Windows\\kept.txt", "k");  // only the one Windows folder is left out
    Recorder rec;
    auto x = BuildResumable(core::Context::Background(), nullptr, {root()}, nullptr, rec.fn());
    ASSERT_TRUE(x) << x.error().Message();
    // node_modules keeps an entry of its own at both depths while its contents are left out. The
    // Windows folder under the root has no entry at all. The order among siblings is left open;
    // relPaths has already checked that parents come first.
    EXPECT_THAT(relPaths(**x, root()),
                UnorderedElementsAreArray<std::string>(
                    {"", "node_modules", "top.txt", "Users", "Users\\ana", "Users\\ana\\note.txt",
                     "Users\\ana\\Documents", "Users\\ana\\Documents\\deep",
                     "Users\\ana\\Documents\\deep\\d.txt", "Work", "Work\\node_modules",
                     "Work\\w.txt", "Work\\Windows", "Work\\Windows\\kept.txt"}));
    const Index& idx = **x;
    const int note = idx.Find(at("Users\\ana\\note.txt"));
    // Find gives a negative id for an unknown path. The test must stop here, or the cast to size_t
    // below would turn that into a huge index.
    ASSERT_GE(note, 0);
    EXPECT_EQ((*idx.Size)[size_t(note)], 5);
    // A folder's own size is 0, even though Work holds files: sizes aren't summed upwards in this
    // column.
    EXPECT_EQ((*idx.Size)[size_t(idx.Find(at("Work")))], 0);
    EXPECT_EQ(idx.Roots, std::vector<std::string>{root()});
    EXPECT_TRUE(idx.SkippedPaths.empty());
    // root, Users, Users\ana, Users\ana\Documents, Work
    EXPECT_THAT(rec.of("chunks"), ElementsAre(5, 5, 5, 5, 5));
    // "chunk" is a running number that starts at 1, while "chunks" repeats the total with each of
    // the five.
    EXPECT_THAT(rec.of("chunk"), ElementsAre(1, 2, 3, 4, 5));
    // This build was given no store, so there is no checkpoint it could have resumed from.
    EXPECT_TRUE(rec.of("resumed").empty());
}

// The program's data folder (its caches, state and session token) is never
// indexed, whether it is a chunk of its own or lies inside one, however the
// environment spells it.
TEST_F(Build, TheDataFolderIsNeverIndexed) {
    struct Case {
        const char* folder;
        const char* named;  // as VELMARIND_HOME gives it
    };
    // In the first case the data folder lies directly in the root and would be a chunk of its own.
    // In the second it lies deep inside a profile's chunk, and the variable differs from the disk
    // in letter case and has a trailing backslash.
    for (const Case& c :
         {Case{"VqData", "VqData"}, Case{"Users\\ana\\AppData\\Local\\Velmarind",
                                         "users\\ANA\\appdata\\local\\velmarind\\"}}) {
        // A new tree for each case, so the data folder of the first case isn't lying around as an
        // ordinary folder in the second.
        testutil::TempDir tree;
        const std::string home(c.folder);
        tree.WriteFile(home + "\\instance.json", "{}");
        tree.WriteFile(home + "\\thumbs\\t.jpg", "j");
        tree.WriteFile("Users\\ana\\AppData\\Local\\other.txt", "o");
        // This name begins with "VqData" as well. It is kept only if the comparison stops at a
        // path separator instead of matching bare prefixes.
        tree.WriteFile("VqDataToo\\kept.txt", "k");
        testutil::ScopedEnv env("VELMARIND_HOME", tree.Join(c.named));
        auto x =
            BuildResumable(core::Context::Background(), nullptr, {tree.Path()}, nullptr, nullptr);
        ASSERT_TRUE(x) << x.error().Message();
        const std::string folder = core::ToLower(home);
        for (const auto& rel : relPaths(**x, tree.Path())) {
            const std::string lower = core::ToLower(rel);
            // Compares the folder itself and then the folder plus a backslash. A bare prefix test
            // would wrongly count VqDataToo as part of VqData.
            EXPECT_FALSE(lower == folder || lower.starts_with(folder + "\\")) << rel;
        }
        // A neighbour of the data folder in Local has to stay, so leaving out the whole parent
        // folder would fail here.
        EXPECT_TRUE((*x)->Has(tree.Join("Users\\ana\\AppData\\Local\\other.txt"))) << home;
        EXPECT_TRUE((*x)->Has(tree.Join("VqDataToo\\kept.txt"))) << home;
    }
}

// Runs one build that is cut off in its fourth chunk and a second on the same store, then checks
// that the two together hold each path once. The plan is the root, A, B, C and D.
TEST_F(Build, CancelledMidChunkResumesWithEveryEntryOnce) {
    for (const char* folder : {"A", "B", "C", "D"}) {
        for (int i = 0; i < 5; ++i) {
            dir.WriteFile(std::string(folder) + "\\f" + std::to_string(i) + ".txt", "x");
        }
    }
    dir.WriteFile("C\\later\\z.txt", "z");
    Store store(data.Path());
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // The walk of C is cancelled right after its sub-folder "later" is
    // listed: C's files are in the draft by then.
    auto seam = std::make_shared<platform::Seam>();
    const std::string later = at("C\\later");
    // The hook gets its own copies of the path and the cancel function. It acts only on the one
    // folder, and the other listings go on as usual.
    seam->dir_entries = [later, cancel = cancel](std::string_view d, auto&) {
        if (core::EqualFold(d, later)) cancel();
    };
    platform::SetSeamForTests(seam);
    Recorder first;
    auto cut = BuildResumable(ctx, &store, {root()}, nullptr, first.fn());
    const auto firstEnd = core::SystemClock().Now();
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().Is(core::ErrCanceled()));
    // Without this the second build would run into the same hook when it lists "later".
    platform::SetSeamForTests(nullptr);

    auto partial = store.PartialInfo();
    // Stops the test if no checkpoint was written, as partial is dereferenced from here on.
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->Done, 3);  // the root, A and B
    EXPECT_EQ(partial->Chunks, 5);
    // The root, A and B with their files: nothing of C.
    EXPECT_EQ(partial->Entries, 1 + 2 * 6);

    // Puts a known gap of at least 300 ms between the two attempts. The lower bounds on Took
    // further down rest on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto secondStart = core::SystemClock().Now();
    Recorder second;
    auto whole =
        BuildResumable(core::Context::Background(), &store, {root()}, nullptr, second.fn());
    ASSERT_TRUE(whole) << whole.error().Message();
    // The entry count taken over from the checkpoint is 13: one for the root, and six each for A
    // and B, the folder plus its five files. It is reported once.
    EXPECT_THAT(second.of("resumed"), ElementsAre(partial->Entries));
    // Numbering goes on after the three finished chunks. C is number 4 and is walked again from
    // its start, because the checkpoint holds none of its half-read entries.
    EXPECT_THAT(second.of("chunk"), ElementsAre(4, 5));
    auto paths = relPaths(**whole, root());
    std::set<std::string> once(paths.begin(), paths.end());
    // The set drops repeats, so equal sizes mean no path occurs twice. A C added by both attempts
    // would show up here.
    EXPECT_EQ(once.size(), paths.size());
    // 27 in all: the root, four folders with five files each (4 * 6 = 24), and "later" with z.txt.
    EXPECT_EQ(paths.size(), 1u + 4 * 6 + 2);
    EXPECT_TRUE(once.contains("C\\later\\z.txt"));
    // Took counts from the first attempt: it began before the first ended
    // and the second ended after it began, whatever the machine's speed.
    EXPECT_GE((*whole)->Took, core::UnixNanos(secondStart) - core::UnixNanos(firstEnd));
    // The sleep alone is 300 ms, or 300,000,000 in the nanoseconds Took is counted in. A Took that
    // covered just the second attempt could fall below this.
    EXPECT_GE((*whole)->Took, 300'000'000);

    // The checkpoint stays until the finished index is saved: a save that
    // fails leaves it for the next build to resume from.
    EXPECT_TRUE(store.PartialInfo());
    // A folder with something in it occupies the name index.gob.gz.tmp, which makes Put fail
    // without touching permissions.
    data.MakeDir("index.gob.gz.tmp\\blocker");
    EXPECT_FALSE(store.Put(*whole));
    EXPECT_TRUE(store.PartialInfo());
    EXPECT_TRUE(exists(data.Join("index.partial.gob.gz")));
    // The blocker has to go, contents included, before the next Put can succeed.
    fs::remove_all(core::PathFromUtf8(data.Join("index.gob.gz.tmp")));
    ASSERT_TRUE(store.Put(*whole));
    EXPECT_FALSE(exists(data.Join("index.partial.gob.gz")));
    // The checkpoint consists of two files, and both must be gone after a successful save.
    EXPECT_FALSE(exists(data.Join("index.partial.json")));
}

TEST_F(Build, ACheckpointOfOtherRootsIsIgnored) {
    dir.WriteFile("A\\a.txt", "a");
    dir.WriteFile("B\\b.txt", "b");
    testutil::TempDir other;
    other.WriteFile("o.txt", "o");
    Store store(data.Path());
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    auto stat = [cancel = cancel](const std::string& k, const core::Json& v) {
        // The plan is the root, A and B, so this cancels at the report for the last of three
        // chunks.
        if (k == "chunk" && v == 3) cancel();
    };
    ASSERT_FALSE(BuildResumable(ctx, &store, {root()}, nullptr, stat));
    // Makes sure there really is a checkpoint to ignore. Without one, the empty "resumed" list
    // below would prove nothing.
    ASSERT_TRUE(store.PartialInfo());
    Recorder again;
    auto x = BuildResumable(core::Context::Background(), &store, {root(), other.Path()}, nullptr,
                            again.fn());
    ASSERT_TRUE(x);
    EXPECT_TRUE(again.of("resumed").empty());
    // All four chunks are done from number 1: the root, A, B and the second root. Sharing one root
    // with the checkpoint isn't enough to reuse it.
    EXPECT_THAT(again.of("chunk"), ElementsAre(1, 2, 3, 4));
    EXPECT_EQ((*x)->Roots, (std::vector<std::string>{root(), other.Path()}));
}

TEST_F(Build, AChunkFolderGoneSincePlanningAddsNothing) {
    dir.WriteFile("A\\a.txt", "a");
    dir.WriteFile("B\\b.txt", "b");
    const std::string b = at("B");
    auto stat = [&](const std::string& k, const core::Json& v) {
        // Chunk 2 is A, so B disappears after the plan was made and the root's own chunk was done,
        // but before its turn as chunk 3. That B is missing from the result shows that the root's
        // chunk leaves no entry for it.
        if (k == "chunk" && v == 2) fs::remove_all(core::PathFromUtf8(b));
    };
    auto x = BuildResumable(core::Context::Background(), nullptr, {root()}, nullptr, stat);
    ASSERT_TRUE(x);
    EXPECT_THAT(relPaths(**x, root()),
                UnorderedElementsAreArray<std::string>({"", "A", "A\\a.txt"}));
}

TEST_F(Build, AHangingChunkIsSkippedAndTheBuildGoesOn) {
    dir.WriteFile("B\\a.txt", "a");
    dir.WriteFile("B\\hang\\never.txt", "n");
    dir.WriteFile("C\\c.txt", "c");
    const std::string hang = at("B\\hang");
    // The listing of B\hang never comes back while the test runs.
    auto gate = std::make_shared<testutil::Latch>(1);
    auto seam = std::make_shared<platform::Seam>();
    seam->dir_entries = [hang, gate](std::string_view d, auto&) {
        if (core::EqualFold(d, hang)) gate->wait();
    };
    platform::SetSeamForTests(seam);
    Store store(data.Path());
    BuildTimings quick;
    // Long enough that a loaded machine does not stall the other chunks.
    quick.StallAfter = std::chrono::seconds(3);
    quick.WatchEvery = std::chrono::milliseconds(50);
    auto x = BuildResumable(core::Context::Background(), &store, {root()}, nullptr, nullptr, quick);
    // Opened before the first ASSERT, which could end the test early and leave the blocked listing
    // waiting for good.
    gate->count_down();
    ASSERT_TRUE(x) << x.error().Message();
    // What is recorded as skipped is the folder of the whole chunk, B, not the sub-folder that
    // hung. "B\\hang" itself still has an entry because it was added before its own listing began;
    // its file is missing.
    EXPECT_THAT((*x)->SkippedPaths, ElementsAre(at("B")));
    // What came before the stall stays; the next chunk was walked.
    EXPECT_THAT(relPaths(**x, root()), UnorderedElementsAreArray<std::string>(
                                           {"", "B", "B\\a.txt", "B\\hang", "C", "C\\c.txt"}));
    // The given-up chunk wrote a checkpoint, which goes once the index is saved.
    EXPECT_TRUE(exists(data.Join("index.partial.json")));
    ASSERT_TRUE(store.Put(*x));
    EXPECT_FALSE(exists(data.Join("index.partial.json")));
}

// Bit 0 stands for A, as in the mask of GetLogicalDrives: N is 13 letters on and gives 1 << 13.
// Only upper-case letters A to Z are valid here.
constexpr uint32_t Letter(char c) {
    return 1u << (c - 'A');
}

// The raw image of N: (tests/platform/mft_images.sh) as an elevated, fixed
// NTFS drive.
std::shared_ptr<platform::Seam> imageDrive(bool admin) {
    auto seam = std::make_shared<platform::Seam>();
    // The one fact the two uses of this seam differ in. It decides whether the drive is read
    // through its table or walked.
    seam->is_admin = [admin] { return admin; };
    seam->logical_drives = [] { return std::optional<uint32_t>(Letter('N')); };
    seam->drive_type = [](std::string_view) { return std::optional<uint32_t>(3); };
    seam->disk_space = [](std::string_view) {
        return std::optional(platform::Seam::DiskSpaceFact{4 << 20, 1 << 20, true});
    };
    seam->mft_volume_fs = [](std::string_view) { return std::optional<std::string>("NTFS"); };
    return seam;
}

TEST(DefaultRoots, FixedDrivesInLetterOrderElseTheHomeFolder) {
    testutil::TempDir home;
    // Points the home folder at a known place, so that the fallback below can be compared exactly.
    testutil::ScopedEnv profile{"USERPROFILE", home.Path()};
    testutil::ScopedEnv cloud{"VELMARIND_CLOUD_DRIVES", "R:"};
    auto seam = std::make_shared<platform::Seam>();
    uint32_t present = Letter('P') | Letter('Q') | Letter('R') | Letter('S') | Letter('T');
    // Holds present by reference, so the later assignment changes the set of drives without
    // installing a new seam.
    seam->logical_drives = [&present] { return std::optional<uint32_t>(present); };
    // P: fixed, Q: removable, R: fixed but a cloud drive, S: fixed, T: a RAM disk.
    seam->drive_type = [](std::string_view root) {
        // at() throws for a letter that isn't listed, so a question about a drive that isn't
        // present would fail the test rather than get a made-up answer.
        const std::map<char, uint32_t> types{{'P', 3}, {'Q', 2}, {'R', 3}, {'S', 3}, {'T', 6}};
        return std::optional<uint32_t>(types.at(root[0]));
    };
    seam->disk_space = [](std::string_view) {
        return std::optional(platform::Seam::DiskSpaceFact{4 << 20, 1 << 20, true});
    };
    platform::SetSeamForTests(seam);
    EXPECT_THAT(DefaultRoots(), ElementsAre("P:\\", "S:\\"));
    // Leaves one removable drive and one named as a cloud drive. Neither qualifies, so the home
    // folder is the only root.
    present = Letter('Q') | Letter('R');
    EXPECT_THAT(DefaultRoots(), ElementsAre(home.Path()));
    // This test has no fixture to clear the seam, and the hook refers to a local variable that
    // ends with this scope.
    platform::SetSeamForTests(nullptr);
}

TEST_F(Build, AnElevatedNTFSDriveIsReadThroughItsTable) {
    platform::SetSeamForTests(imageDrive(true));
    Recorder rec;
    auto x = BuildResumable(core::Context::Background(), nullptr, {"N:\\"}, nullptr, rec.fn());
    ASSERT_TRUE(x) << x.error().Message();
    EXPECT_THAT(rec.of("fast"), ElementsAre("N:\\"));
    // A drive read through its table isn't divided into chunks, so progress comes as a single
    // "fast" report with the drive's name.
    EXPECT_TRUE(rec.of("chunk").empty());
    const Index& idx = **x;
    EXPECT_EQ(idx.Path(0), "N:\\");
    struct Want {
        const char* path;
        int64_t size;
    };
    for (const auto& w :
         {Want{"N:\\small.txt", 600}, Want{"N:\\data.bin", 50000}, Want{"N:\\dated.txt", 9000}}) {
        const int id = idx.Find(w.path);
        ASSERT_GE(id, 0) << w.path;
        EXPECT_EQ((*idx.Size)[size_t(id)], w.size) << w.path;
    }
    EXPECT_EQ((*idx.Mod)[size_t(idx.Find("N:\\dated.txt"))], 1577934245);
    // The file system's own records are in the table too, but get no entry.
    EXPECT_EQ(idx.Find("N:\\$MFT"), -1);

    // Without the rights the drive is walked, and the raw image has no
    // folder to walk.
    platform::SetSeamForTests(imageDrive(false));
    Recorder walked;
    auto plain =
        BuildResumable(core::Context::Background(), nullptr, {"N:\\"}, nullptr, walked.fn());
    // A root with nothing to walk still gives a successful build, not an error.
    ASSERT_TRUE(plain);
    EXPECT_TRUE(walked.of("fast").empty());
}

// ---- tables of crafted records ----

struct Rec {
    // Also the record's position in the table, so it must be below the count given to tableOf.
    uint32_t ref;
    uint32_t parent;
    const char* name;
    bool dir = false;
    int64_t size = 0;
    bool reparse = false;
    bool system = false;
};

platform::MFTScanResult tableOf(uint32_t count, const std::vector<Rec>& recs) {
    platform::MFTScanResult t;
    // Slots that no Rec fills stay as default records, which is how the tests get gaps and parents
    // that don't exist.
    t.Entries.resize(count);
    t.Root = 5;
    for (const auto& r : recs) {
        // No bounds check: a ref at or above count would write past the end of the vector.
        auto& e = t.Entries[r.ref];
        e.Ref = r.ref;
        e.Parent = r.parent;
        e.Dir = r.dir;
        e.Size = r.size;
        // A different time for each record, so a mix-up shows: record 17 has 1017.
        e.Mod = 1000 + r.ref;
        e.Reparse = r.reparse;
        e.System = r.system;
        e.Valid = true;
        t.SetName(e, r.name);
    }
    return t;
}

std::vector<std::string> pathsFrom(const Draft& d) {
    // Works on a copy because Freeze consumes its argument, and callers go on to read sizes and
    // times from the draft.
    Draft copy = d;
    // Each offset marks where a name starts. The closing one, the total length of the names, gives
    // the last name its end.
    copy.Off.push_back(static_cast<uint32_t>(copy.Names.size()));
    Index x = Freeze(std::move(copy));
    std::vector<std::string> out;
    for (int i = 0; i < x.Len(); ++i) {
        EXPECT_LT((*x.Parent)[size_t(i)], i);
        out.push_back(x.Path(i));
    }
    return out;
}

TEST(AddFromMFT, FoldersOnceParentsFirstWithoutWhatIsLeftOut) {
    testutil::ScopedEnv sys("SystemRoot", "X:\\Windows");
    testutil::ScopedEnv home("VELMARIND_HOME", "X:\\Later\\VqHome");
    // Docs (21) comes before its parent Later (30), so the parent has to be added ahead of its
    // turn. Records 26 and 27 are each other's parent, and the parent 999 of record 31 lies
    // outside the 40 slots. The others test single rules: a link, a system folder, a backslash in
    // a name, "..", the Windows folder and the data folder, with contents under several of them.
    auto t = tableOf(40, {
                             {5, 5, "."},
                             {16, 5, "Windows", true},
                             {17, 5, "a.txt", false, 10},
                             {18, 5, "node_modules", true},
                             {19, 18, "x.js", false, 1},
                             {20, 16, "sys.dll", false, 1},
                             {21, 30, "Docs", true},
                             {22, 21, "d.txt", false, 7},
                             {23, 5, "Link", true, 0, true},
                             {24, 23, "behind-link.txt"},
                             {25, 5, "$Secret", true, 0, false, true},
                             {26, 27, "Loop1", true},
                             {27, 26, "Loop2", true},
                             {28, 26, "in-loop.txt"},
                             {29, 5, "bad\\name.txt"},
                             {30, 5, "Later", true},
                             {31, 999, "orphan.txt"},
                             {32, 5, "..", true},
                             {33, 30, "VqHome", true},
                             {34, 33, "instance.json"},
                             {35, 33, "thumbs", true},
                             {36, 35, "t.jpg"},
                         });
    Draft d;
    std::unordered_map<std::string, int32_t> ids;
    ASSERT_TRUE(AddFromMFT(core::Context::Background(), d, "X:\\", t, ids, nullptr));
    // A left-out folder takes its contents with it, as with sys.dll, behind-link.txt and t.jpg.
    // node_modules gets no entry here, unlike in a walked build, where the folder itself is kept.
    // Later precedes Docs although its record number is higher.
    EXPECT_THAT(pathsFrom(d), ElementsAre("X:\\", "X:\\a.txt", "X:\\Later", "X:\\Later\\Docs",
                                          "X:\\Later\\Docs\\d.txt"));
    // Id 1 is a.txt, record 17, right after the root at id 0.
    EXPECT_EQ(d.Size[1], 10);
    EXPECT_EQ(d.Mod[1], 1017);
    // Of the three folders in the draft only the root is entered in the map, with id 0.
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.begin()->second, 0);
}

TEST(AddFromMFT, ChainsDeeperThan512FoldersAboveStopResolving) {
    // Records 100..699 are a chain whose deepest folder comes first; 699
    // lies in the root. Asked for 100 first, the climb ends at 613, 513
    // records above it, and leaves 100..613 without a folder; 614..699 are
    // reached from the root later.
    std::vector<Rec> recs = {{5, 5, "."}};
    std::vector<std::string> names;
    // All names are stored before the first pointer is taken. A Rec keeps just c_str(), and a
    // vector that grows moves its strings, which could leave earlier pointers dangling.
    for (uint32_t r = 100; r < 700; ++r) names.push_back("d" + std::to_string(r));
    for (uint32_t r = 100; r < 700; ++r) {
        // Each folder's parent is the next higher record, up to 699, whose parent is the root
        // record 5.
        recs.push_back({r, r == 699 ? 5u : r + 1, names[r - 100].c_str(), true});
    }
    recs.push_back({700, 100, "deep.txt"});
    auto t = tableOf(800, recs);
    Draft d;
    std::unordered_map<std::string, int32_t> ids;
    ASSERT_TRUE(AddFromMFT(core::Context::Background(), d, "X:\\", t, ids, nullptr));
    // The root plus 86 folders makes 87. The file deep.txt isn't among them, since its folder 100
    // was left unresolved.
    EXPECT_EQ(d.Len(), 1 + (699 - 614 + 1));
}

TEST(AddFromMFT, NoRootRecordAndCancellation) {
    Draft d;
    std::unordered_map<std::string, int32_t> ids;
    // Slot 5 exists but was not filled, so the table names a root record that isn't valid. The
    // file in it can't make up for that.
    auto noRoot = tableOf(10, {{6, 5, "a.txt"}});
    auto st = AddFromMFT(core::Context::Background(), d, "X:\\", noRoot, ids, nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "no root entry");

    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Cancelled before the call, so even a table of two records has to notice it and return the
    // error instead of a finished draft.
    cancel();
    auto t = tableOf(10, {{5, 5, "."}, {6, 5, "a.txt"}});
    st = AddFromMFT(ctx, d, "X:\\", t, ids, nullptr);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(core::ErrCanceled()));
}

}  // namespace
}  // namespace search
