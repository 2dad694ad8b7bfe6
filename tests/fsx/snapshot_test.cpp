/*
 * Checks how a finished tree becomes a snapshot of folder sizes, how snapshots are stored and read
 * back, and how two of them are compared. Trees are built by hand and must go through finalize
 * before MakeSnapshot, because sizes are summed there. Storage tests use a temporary home in which
 * each scanned root has its own folder of compressed JSON files named by snapshot ID. Comparison
 * tests need no disk: they pass in maps from relative folder path to size and look for the
 * expected changes by full path.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/files.h"
#include "core/winpath.h"
#include "fsx/snapshot.h"
#include "platform/errors.h"
#include "testutil.h"

using namespace fsx;

namespace {

// The tests use it on both sides of two limits: the smallest folder a snapshot keeps and the
// smallest change Compare reports.
constexpr int64_t kMiB = 1 << 20;

// The parent owns the new node; the returned pointer is there to hang further children on and
// stays valid while the parent's list grows. Only own is set, so Size means nothing until finalize
// has run.
Node* AddChild(Node* parent, std::string name, int64_t own) {
    auto child = std::make_unique<Node>();
    child->Name = std::move(name);
    child->Parent = parent;
    child->own = own;
    Node* raw = child.get();
    parent->Children.push_back(std::move(child));
    return raw;
}

// The scan time matters here, since MakeSnapshot derives the ID from its Unix seconds.
Tree MakeTree(std::string root, int64_t unixSeconds) {
    Tree t;
    t.Root = std::make_unique<Node>();
    t.Root->Name = std::move(root);
    t.Scanned = core::FromUnixSeconds(unixSeconds);
    return t;
}

// Keys in dirs are paths relative to root, with "" for the root itself. ID and Time stay unset, so
// a test that saves the result has to fill them in first.
Snapshot Snap(std::string root, std::map<std::string, int64_t> dirs) {
    Snapshot s;
    s.Root = std::move(root);
    s.Dirs = std::move(dirs);
    return s;
}

// Changes carry full paths, so pass root and relative path joined. The pointer is valid until the
// vector is reassigned.
const Change* FindChange(const std::vector<Change>& changes, std::string_view path) {
    for (const auto& c : changes) {
        if (c.Path == path) return &c;
    }
    return nullptr;
}

}  // namespace

TEST(MakeSnapshot, KeepsFoldersOfOneMiBAndMore) {
    Tree t = MakeTree("D:\\Data", 1700000000);
    t.Root->own = 100;
    Node* a = AddChild(t.Root.get(), "a", kMiB / 2);
    // a owns half a MiB but reaches 3 MiB with its children, so it is kept. c stays below the
    // limit and gets no entry, yet its bytes still count in a and in the root.
    AddChild(a, "b", 2 * kMiB);
    AddChild(a, "c", kMiB / 2);
    finalize(t.Root.get());
    Snapshot s = MakeSnapshot(t);
    EXPECT_EQ(s.ID, "1700000000");
    EXPECT_EQ(s.Root, "D:\\Data");
    EXPECT_EQ(s.Total, 100 + 3 * kMiB);
    EXPECT_EQ(s.Dirs, (std::map<std::string, int64_t>{
                          {"", 100 + 3 * kMiB}, {"a", 3 * kMiB}, {"a\\b", 2 * kMiB}}));
}

TEST(MakeSnapshot, StopsSevenLevelsDown) {
    Tree t = MakeTree("C:\\deep", 1);
    Node* n = t.Root.get();
    // Each folder owns 2 MiB, so even the deepest passes the size limit and depth alone can cut it
    // off.
    for (int depth = 1; depth <= 9; ++depth) n = AddChild(n, core::Format("d%d", depth), 2 * kMiB);
    finalize(t.Root.get());
    Snapshot s = MakeSnapshot(t);
    EXPECT_EQ(s.Dirs.size(), 8u);  // the root and seven levels
    EXPECT_TRUE(s.Dirs.contains("d1\\d2\\d3\\d4\\d5\\d6\\d7"));
    EXPECT_FALSE(s.Dirs.contains("d1\\d2\\d3\\d4\\d5\\d6\\d7\\d8"));
}

TEST(Snapshots, SaveWritesGzipJsonAndLoadReadsIt) {
    testutil::TempHome home;
    // The keys b and B differ only in case and must both survive, which a case-blind map would
    // prevent. The root's characters <, & and > test the escaping.
    Snapshot s = Snap("D:\\A<&>", {{"", 5 * kMiB}, {"b", 3 * kMiB}, {"B", 2 * kMiB}});
    s.ID = "1700000000";
    s.Time = core::FromUnixNanos(1700000000LL * 1000000000 + 250000000);
    s.Total = 5 * kMiB;
    s.Files = 7;
    ASSERT_TRUE(SaveSnapshot(home.Path(), s));

    const std::string file = core::JoinPath(snapshotDir(home.Path(), s.Root), "1700000000.json.gz");
    auto text = core::ReadGzipFile(file);
    ASSERT_TRUE(text);
    const std::string time = core::RFC3339Nano(s.Time);
    // The expected text below uses the same time formatter, so it could not reveal a lost
    // fraction; this line checks that separately.
    EXPECT_NE(time.find(".25"), std::string::npos);
    EXPECT_EQ(*text,
              R"({"id":"1700000000","root":"D:\\A\u003c\u0026\u003e","time":")" + time +
                  R"(","total":5242880,"files":7,"dirs":{"":5242880,"B":2097152,"b":3145728}})"
                  "\n");

    // A different case and a trailing separator still lead to the same stored file, while Root
    // comes back as it was saved.
    auto loaded = LoadSnapshot(home.Path(), "d:\\a<&>\\", "1700000000");
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ(loaded->Root, s.Root);
    EXPECT_EQ(loaded->Time, s.Time);
    EXPECT_EQ(loaded->Files, 7);
    EXPECT_EQ(loaded->Dirs, s.Dirs);
}

TEST(Snapshots, FolderNameIsTheDigestOfTheCleanLowerCasePath) {
    const std::string a = snapshotDir("X:\\home", "D:\\Data");
    // Case and a trailing separator do not change the digest, so a root typed in another way keeps
    // its history.
    EXPECT_EQ(a, snapshotDir("X:\\home", "d:\\data\\"));
    EXPECT_NE(a, snapshotDir("X:\\home", "d:\\data2"));
    const std::string leaf = core::BaseName(a);
    EXPECT_EQ(leaf, "801432a65c37");  // SHA-1 of "d:\\data", first 6 bytes
    EXPECT_EQ(core::DirName(a), "X:\\home\\snapshots");
    EXPECT_TRUE(std::all_of(leaf.begin(), leaf.end(),
                            [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
}

TEST(Snapshots, IdsOtherThanDigitsAreRefused) {
    testutil::TempHome home;
    // The ID becomes part of a file name, so anything but ASCII digits is refused: path
    // separators, a colon, a blank, a sign and even full-width digits.
    for (const char* id : {"", "..\\x", "1.json", "1700000000:evil", "x/1", "12 ", "-5", "１２"}) {
        auto got = LoadSnapshot(home.Path(), "C:\\x", id);
        ASSERT_FALSE(got) << id;
        EXPECT_TRUE(got.error().Is(platform::ErrInvalidArgument())) << id;
    }
    Snapshot bad = Snap("C:\\x", {{"", 1}});
    // Saving applies the same rule, so a bad ID cannot reach the disk by that way either.
    bad.ID = "1:Zone.Identifier";
    auto saved = SaveSnapshot(home.Path(), bad);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().Is(platform::ErrInvalidArgument()));
    auto missing = LoadSnapshot(home.Path(), "C:\\x", "123");
    ASSERT_FALSE(missing);
    // A well-formed ID with no file behind it also fails, but with another error, so callers can
    // tell a bad request from a missing snapshot.
    EXPECT_FALSE(missing.error().Is(platform::ErrInvalidArgument()));
}

TEST(Snapshots, KeepsTheNewestTwentyFourAndListsNewestFirst) {
    testutil::TempHome home;
    const std::string root = "C:\\Users\\me";
    for (int i = 0; i < 24; ++i) {
        Snapshot s = Snap(root, {{"", int64_t(i)}});
        s.ID = std::to_string(1700000000 + i);
        s.Time = core::FromUnixSeconds(1700000000 + i);
        s.Total = i;
        ASSERT_TRUE(SaveSnapshot(home.Path(), s));
    }
    // Exactly 24 are within the limit, so the oldest is still there.
    auto listed = ListSnapshots(home.Path(), root);
    ASSERT_EQ(listed.size(), 24u);
    EXPECT_EQ(listed.front().ID, "1700000023");
    EXPECT_EQ(listed.back().ID, "1700000000");

    Snapshot s25 = Snap(root, {{"", 99}});
    s25.ID = "1700000100";
    s25.Time = core::FromUnixSeconds(1700000100);
    ASSERT_TRUE(SaveSnapshot(home.Path(), s25));
    // A stray file in the folder is not a snapshot and is skipped.
    ASSERT_TRUE(core::WriteFile(core::JoinPath(snapshotDir(home.Path(), root), "notes.txt"), "x"));
    listed = ListSnapshots(home.Path(), root);
    ASSERT_EQ(listed.size(), 24u);
    EXPECT_EQ(listed.front().ID, "1700000100");
    // The 25th save pushed out 1700000000, which makes 1700000001 the oldest.
    EXPECT_EQ(listed.back().ID, "1700000001");
    // A root with no stored snapshots gives an empty list, not an error.
    EXPECT_TRUE(ListSnapshots(home.Path(), "C:\\never").empty());
}

TEST(Snapshots, DamagedFileIsSkipped) {
    testutil::TempHome home;
    Snapshot s = Snap("C:\\d", {{"", 1}});
    s.ID = "1700000000";
    s.Time = core::FromUnixSeconds(1700000000);
    ASSERT_TRUE(SaveSnapshot(home.Path(), s));
    ASSERT_TRUE(core::WriteFile(
        core::JoinPath(snapshotDir(home.Path(), "C:\\d"), "1700000001.json.gz"), "junk"));
    // The junk file has a valid name, so it is the unreadable content that drops it. Listing
    // passes over it, while loading it by ID reports the failure.
    auto listed = ListSnapshots(home.Path(), "C:\\d");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(LoadSnapshot(home.Path(), "C:\\d", "1700000001"));
}

TEST(Compare, ReportsAtTheDeepestFolderThatCarriesTheChange) {
    const std::string root = "D:\\Data";
    // Parent +10 MiB, child +8 MiB: only the child.
    auto changes = Compare(Snap(root, {{"", 20 * kMiB}, {"p", 10 * kMiB}, {"p\\c", 2 * kMiB}}),
                           Snap(root, {{"", 30 * kMiB}, {"p", 20 * kMiB}, {"p\\c", 10 * kMiB}}), 0);
    // c carries 8 of p's 10 MiB, 80 percent, which is enough to leave p out; p in turn accounts
    // for the root's whole change.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].Path, "D:\\Data\\p\\c");
    EXPECT_EQ(changes[0].Delta, 8 * kMiB);

    // Child +7.9 MiB of a parent's +10 MiB: both (and the root, also +10 MiB).
    const int64_t c79 = 79 * kMiB / 10;
    changes = Compare(Snap(root, {{"", 20 * kMiB}, {"p", 10 * kMiB}, {"p\\c", 2 * kMiB}}),
                      Snap(root, {{"", 30 * kMiB}, {"p", 20 * kMiB}, {"p\\c", 2 * kMiB + c79}}), 0);
    EXPECT_NE(FindChange(changes, "D:\\Data\\p"), nullptr);
    EXPECT_NE(FindChange(changes, "D:\\Data\\p\\c"), nullptr);
    EXPECT_EQ(FindChange(changes, "D:\\Data"), nullptr);  // explained by p

    // A child that shrank never explains a parent that grew.
    changes = Compare(Snap(root, {{"", 20 * kMiB}, {"p", 10 * kMiB}, {"p\\c", 20 * kMiB}}),
                      Snap(root, {{"", 30 * kMiB}, {"p", 20 * kMiB}, {"p\\c", 5 * kMiB}}), 0);
    // p grew by 10 MiB while c shrank by 15 MiB. The sizes alone would cover it, so the sign has
    // to be compared too.
    EXPECT_NE(FindChange(changes, "D:\\Data\\p"), nullptr);
}

TEST(Compare, ThresholdNewAndGone) {
    const std::string root = "D:\\Data";
    auto changes = Compare(
        Snap(root,
             {{"", 100 * kMiB}, {"exact", 2 * kMiB}, {"under", 2 * kMiB}, {"shrunk", 5 * kMiB}}),
        Snap(root,
             {{"", 100 * kMiB}, {"exact", 3 * kMiB}, {"under", 3 * kMiB - 1}, {"grown", 3 * kMiB}}),
        0);
    const Change* exact = FindChange(changes, "D:\\Data\\exact");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->Delta, kMiB);
    // under grew by one byte less than 1 MiB, while exact grew by 1 MiB and is reported, so the
    // threshold is inclusive.
    EXPECT_EQ(FindChange(changes, "D:\\Data\\under"), nullptr);
    const Change* gone = FindChange(changes, "D:\\Data\\shrunk");
    // A folder missing from the later snapshot counts as 0 bytes there. Its -5 MiB ranks ahead of
    // grown's +3 MiB because changes are ordered by magnitude, not by sign.
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->Gone);
    EXPECT_FALSE(gone->New);
    EXPECT_EQ(gone->After, 0);
    EXPECT_EQ(gone->Delta, -5 * kMiB);
    const Change* grown = FindChange(changes, "D:\\Data\\grown");
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(grown->New);
    EXPECT_EQ(grown->Before, 0);
    EXPECT_EQ(
        core::EncodeJson(ToJson(*grown)),
        R"({"path":"D:\\Data\\grown","before":0,"after":3145728,"delta":3145728,"new":true})");
    // The new and gone members are written only when set, so an ordinary change has neither.
    EXPECT_EQ(core::EncodeJson(ToJson(*exact)),
              R"({"path":"D:\\Data\\exact","before":2097152,"after":3145728,"delta":1048576})");
    // Largest change first.
    EXPECT_EQ(changes[0].Path, "D:\\Data\\shrunk");
}

TEST(Compare, LimitKeepsTheLargestChanges) {
    // The root stays at 0 on both sides, so it has no change of its own and takes no place in the
    // limited list.
    std::map<std::string, int64_t> before{{"", 0}}, after{{"", 0}};
    for (int i = 0; i < 350; ++i) after[core::Format("f%03d", i)] = (2 + i) * kMiB;
    auto changes = Compare(Snap("C:\\r", before), Snap("C:\\r", after), 200);
    ASSERT_EQ(changes.size(), 200u);
    EXPECT_EQ(changes.front().Path, "C:\\r\\f349");
    // Growth runs from 2 MiB for f000 to 351 MiB for f349. The 200 largest are therefore f349 down
    // to f150.
    EXPECT_EQ(changes.back().Path, "C:\\r\\f150");
}
