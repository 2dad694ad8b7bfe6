// The store: the index file written and read back, refused when damaged,
// forgetting paths, dropping an idle index, deleting it, the build flag and
// the checkpoint statistics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/files.h"
#include "core/winpath.h"
#include "search/format.h"
#include "search/store.h"
#include "synth.h"
#include "testutil.h"

namespace search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a Store on temporary folders and checks what it holds in memory, what lies on disk and what
// another Store reads back. Put installs a record and writes its file, Get loads that file when
// nothing is held, and Peek shows only what is in memory; so Peek tests the memory side and a
// second Store the disk side. The last two tests decode the change log and the checkpoint
// statistics.
bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(core::PathFromUtf8(p), ec);
}

// Holds values that a careless round trip would lose: a size beyond 32 bits, a negative time, an
// offset of 330 minutes that is no whole number of hours, and a build time with a fraction of a
// second. The ids are 0 and 1 for the roots, 2 and 3 for Users and ana, 4 and 5 for the files in
// ana, and 6 for old.bin.
IndexPtr sample() {
    synth::Builder b({"D:\\", "E:\\"});
    b.File("D:\\Users\\ana\\Report.PDF", 1234, 1700000000);
    b.File("D:\\Users\\ana\\\xC3\x84pfel.txt", 5, -12);  // Äpfel: a name beyond ASCII
    const int gone = b.File("E:\\old.bin", 1LL << 40, 3);
    b.Gone(gone);
    b.Draft().SkippedPaths = {"D:\\Hung"};
    b.Draft().Took = 65'400'000'001;
    b.Draft().Built.At = core::FromUnixNanos(1'700'000'123'456'789'012);
    b.Draft().Built.OffsetMinutes = 330;
    return b.Done();
}

// The columns are held by pointer, so each is dereferenced: a record and its copy read from disk
// can match only in content.
void expectSame(const Index& a, const Index& b) {
    EXPECT_EQ(a.Roots, b.Roots);
    EXPECT_EQ(a.Built.At, b.Built.At);
    EXPECT_EQ(a.Built.OffsetMinutes, b.Built.OffsetMinutes);
    EXPECT_EQ(a.Took, b.Took);
    EXPECT_EQ(*a.Names, *b.Names);
    EXPECT_EQ(*a.Lower, *b.Lower);
    EXPECT_THAT(*a.Off, ::testing::ElementsAreArray(*b.Off));
    EXPECT_THAT(*a.Parent, ::testing::ElementsAreArray(*b.Parent));
    EXPECT_EQ(*a.Size, *b.Size);
    EXPECT_EQ(*a.Mod, *b.Mod);
    EXPECT_EQ(*a.Dir, *b.Dir);
    EXPECT_EQ(*a.Gone, *b.Gone);
    EXPECT_EQ(a.SkippedPaths, b.SkippedPaths);
}

TEST(Store, SavedIndexReadsBackColumnForColumn) {
    testutil::TempDir dir;
    const std::string folder = dir.Join("search");
    Store a(folder);
    IndexPtr x = sample();
    ASSERT_TRUE(a.Put(x));
    EXPECT_FALSE(exists(core::JoinPath(folder, "index.gob.gz.tmp")));
    // gzip at the fastest level says so in its header.
    std::string raw = testutil::ReadAll(core::JoinPath(folder, "index.gob.gz"));
    ASSERT_GT(raw.size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>(raw[8]), 4);

    Store b(folder);
    // Peek does not load: a new Store on a filled folder has nothing until Get reads the file.
    EXPECT_EQ(b.Peek(), nullptr);
    IndexPtr back = b.Get();
    ASSERT_NE(back, nullptr);
    expectSame(*x, *back);
    EXPECT_EQ(back->Find("d:\\users\\ana\\report.pdf"), x->Find("D:\\Users\\ana\\Report.PDF"));
}

// The bytes of an index file for a record, compressed.
std::string fileOf(const Index& x) {
    StringSink sink;
    EXPECT_TRUE(WriteIndex(sink, x));
    return *core::GzipCompress(sink.Bytes);
}

TEST(Store, ADamagedFileIsRefusedAndSetAsideOnce) {
    const std::string good = fileOf(*sample());
    // A record whose offsets lack the end: as many as there are entries.
    synth::Builder b;
    b.File("D:\\a.txt", 1);
    // Builder::Done appends the closing offset; freezing the draft directly skips that. With the
    // root and a.txt there are 2 offsets where a whole record has 3.
    Draft open = b.Draft();
    std::string noEnd = fileOf(Freeze(std::move(open)));
    std::string plain;
    {
        StringSink sink;
        ASSERT_TRUE(WriteIndex(sink, *sample()));
        plain = sink.Bytes;
    }
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x55;
    // The damage lies in two layers. Cut, changed, uncompressed or empty bytes fail as gzip, while
    // noEnd and the two cases recompressed from plain are sound gzip streams, so only the check of
    // the record itself can refuse them. Dropping 4 bytes takes just the length field that closes
    // a gzip stream.
    const Case cases[] = {
        {"cut in half", good.substr(0, good.size() / 2)},
        {"cut before the trailer", good.substr(0, good.size() - 4)},
        {"a byte changed", flipped},
        {"offsets without the end", noEnd},
        {"bytes after the record", *core::GzipCompress(plain + "x")},
        {"the record cut short", *core::GzipCompress(plain.substr(0, plain.size() - 1))},
        {"not gzip", plain},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        testutil::TempDir dir;
        ASSERT_TRUE(core::WriteFile(dir.Join("index.gob.gz"), c.bytes));
        // An older damaged file is already there, so setting aside has to replace it; the
        // comparison with c.bytes below proves that it did.
        dir.WriteFile("index.gob.gz.damaged", "an older one");
        Store s(dir.Path());
        EXPECT_EQ(s.Get(), nullptr) << c.what;
        // Set aside, so that no later try reads it again.
        EXPECT_FALSE(exists(dir.Join("index.gob.gz"))) << c.what;
        EXPECT_EQ(testutil::ReadAll(dir.Join("index.gob.gz.damaged")), c.bytes) << c.what;
        EXPECT_EQ(s.Get(), nullptr) << c.what;
        // A build's index takes its place; clearing removes the damaged one.
        ASSERT_TRUE(s.Put(sample())) << c.what;
        EXPECT_NE(Store(dir.Path()).Get(), nullptr) << c.what;
        ASSERT_TRUE(s.Clear());
        EXPECT_FALSE(exists(dir.Join("index.gob.gz.damaged"))) << c.what;
    }
    testutil::TempDir dir;
    ASSERT_TRUE(core::WriteFile(dir.Join("index.gob.gz"), good));
    EXPECT_NE(Store(dir.Path()).Get(), nullptr);
    // A file that cannot be read now is not damaged: it stays for the next try.
    testutil::TempDir blocked;
    // index.gob.gz becomes a folder, so the name exists but reading it as a file fails before any
    // content could be judged.
    blocked.MakeDir("index.gob.gz\\inside");
    EXPECT_EQ(Store(blocked.Path()).Get(), nullptr);
    EXPECT_TRUE(exists(blocked.Join("index.gob.gz\\inside")));
    EXPECT_FALSE(exists(blocked.Join("index.gob.gz.damaged")));
}

TEST(Store, AFailedWriteKeepsTheOldIndexAndFile) {
    testutil::TempDir dir;
    Store s(dir.Path());
    IndexPtr first = sample();
    ASSERT_TRUE(s.Put(first));
    const std::string before = testutil::ReadAll(dir.Join("index.gob.gz"));
    dir.MakeDir("index.gob.gz.tmp\\blocker");  // the temporary file cannot be made
    synth::Builder b;
    b.File("D:\\new.txt", 1);
    EXPECT_FALSE(s.Put(b.Done()));
    // The same pointer, not just an equal record: a Put that fails must leave memory alone, so
    // that memory and file keep agreeing.
    EXPECT_EQ(s.Peek(), first);
    EXPECT_EQ(testutil::ReadAll(dir.Join("index.gob.gz")), before);
}

TEST(Store, ForgetMarksTheLoadedIndexAndItsFile) {
    testutil::TempDir dir;
    Store s(dir.Path());
    s.Forget({"D:\\Users\\ana\\Report.PDF"});  // nothing loaded: nothing happens
    EXPECT_FALSE(exists(dir.Join("index.gob.gz")));
    ASSERT_TRUE(s.Put(sample()));
    IndexPtr held = s.Peek();
    s.Forget({"D:\\Users\\ana\\Report.PDF"});
    // Forget installs a changed record in place of the old one instead of editing it, which is why
    // held and Peek now differ.
    EXPECT_FALSE(s.Peek()->Has("D:\\Users\\ana\\Report.PDF"));
    EXPECT_TRUE(held->Has("D:\\Users\\ana\\Report.PDF"));  // a reader's record stays as it was
    EXPECT_FALSE(Store(dir.Path()).Get()->Has("D:\\Users\\ana\\Report.PDF"));
}

TEST(Store, ForgetIsMadeAgainOnAnIndexInstalledMeanwhile) {
    testutil::TempDir dir;
    Store s(dir.Path());
    ASSERT_TRUE(s.Put(sample()));
    synth::Builder b;
    b.File("D:\\Users\\ana\\Report.PDF", 1);
    b.File("D:\\Users\\ana\\fresh.txt", 1);
    IndexPtr rebuilt = b.Done();
    int calls = 0;
    // The hook puts in another index while Forget is at work. Forget must then start over from
    // rebuilt, which still lists Report.PDF. The counter limits this to the first call, because
    // replacing the index at every attempt would leave Forget none that can stand.
    s.SetForgetHookForTests([&] {
        if (calls++ == 0) {
            ASSERT_TRUE(s.Put(rebuilt));
        }
    });
    s.Forget({"D:\\Users\\ana\\Report.PDF"});
    IndexPtr now = s.Peek();
    EXPECT_TRUE(now->Has("D:\\Users\\ana\\fresh.txt"));  // made from the new index
    EXPECT_FALSE(now->Has("D:\\Users\\ana\\Report.PDF"));
    EXPECT_FALSE(Store(dir.Path()).Get()->Has("D:\\Users\\ana\\Report.PDF"));
}

TEST(Store, ReleaseDropsOnlyAnIdleIndexAndNotWhileBuilding) {
    testutil::TempDir dir;
    core::ManualClock clock(core::FromUnixSeconds(1'000'000));
    Store s(dir.Path(), clock);
    ASSERT_TRUE(s.Put(sample()));
    clock.Advance(9min);
    s.Release(10min);
    ASSERT_NE(s.Peek(), nullptr);
    // Now 11 minutes have passed since Put. Had the Peek at 9 minutes counted as a use, the idle
    // time would be 2 minutes and the last Release(10min) before the reload would drop nothing.
    clock.Advance(2min);
    EXPECT_NE(s.Peek(), nullptr);  // Peek is no use
    ASSERT_TRUE(s.Building(true));
    s.Release(10min);
    EXPECT_NE(s.Peek(), nullptr);
    s.Building(false);
    s.Release(10min);
    EXPECT_EQ(s.Peek(), nullptr);
    EXPECT_NE(s.Get(), nullptr);  // read from the file again
    clock.Advance(11min);
    // Without this Get the index would be 11 minutes idle and the next Release would drop it.
    EXPECT_NE(s.Get(), nullptr);  // a use
    s.Release(10min);
    EXPECT_NE(s.Peek(), nullptr);
}

TEST(Store, ClearRemovesTheIndexAndTheCheckpoint) {
    testutil::TempDir dir;
    Store s(dir.Path());
    ASSERT_TRUE(s.Put(sample()));
    dir.WriteFile("index.partial.gob.gz", "x");
    dir.WriteFile("index.partial.json", R"({"entries":5})");
    dir.WriteFile("index.changes", std::string(ChangeLogHeader()));
    ASSERT_TRUE(s.Clear());
    EXPECT_EQ(s.Peek(), nullptr);
    EXPECT_EQ(s.Get(), nullptr);
    for (const char* name :
         {"index.gob.gz", "index.partial.gob.gz", "index.partial.json", "index.changes"}) {
        EXPECT_FALSE(exists(dir.Join(name))) << name;
    }
    EXPECT_TRUE(s.Clear());                          // nothing left to remove is no error
    dir.WriteFile("index.gob.gz\\inside.txt", "x");  // a folder where the file was
    EXPECT_FALSE(s.Clear());
}

TEST(Store, BuildFlagIsATryLock) {
    testutil::TempDir dir;
    Store s(dir.Path());
    EXPECT_TRUE(s.Building(true));
    EXPECT_TRUE(s.IsBuilding());
    // The second caller is refused even on the same thread and adds no hold of its own: one
    // Building(false) frees the flag.
    EXPECT_FALSE(s.Building(true));
    EXPECT_TRUE(s.Building(false));
    EXPECT_FALSE(s.IsBuilding());
    EXPECT_TRUE(s.Building(true));
}

TEST(ChangeLog, WholeRecordsStandAndACutOrDamagedOneEndsTheLog) {
    const std::vector<Change> changes = {
        {"C:\\a.txt", false}, {"C:\\Gone\\\xC3\x84pfel.txt", true}, {"", false}};
    std::string bytes(ChangeLogHeader());
    // ends[0] is the end of the header and ends[k] the end of record k, counted from 1; Good may
    // stop only at one of these.
    std::vector<size_t> ends = {bytes.size()};
    for (const auto& c : changes) {
        EncodeChange(bytes, c);
        ends.push_back(bytes.size());
    }
    auto read = DecodeChangeLog(bytes);
    ASSERT_EQ(read.Changes.size(), changes.size());
    for (size_t k = 0; k < changes.size(); ++k) {
        EXPECT_EQ(read.Changes[k].Path, changes[k].Path);
        EXPECT_EQ(read.Changes[k].Remove, changes[k].Remove);
    }
    EXPECT_EQ(read.Good, bytes.size());
    // Cut anywhere: the records before the cut stand.
    for (size_t cut = ChangeLogHeader().size(); cut < bytes.size(); ++cut) {
        auto part = DecodeChangeLog(std::string_view(bytes).substr(0, cut));
        // Counts the ends at or before the cut, the header's included. A cut at ends[1] gives 2,
        // so 1 change and Good == ends[1]; one byte less gives 1, so no change and Good ==
        // ends[0].
        const size_t whole = size_t(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
        EXPECT_EQ(part.Changes.size(), whole - 1) << cut;
        EXPECT_EQ(part.Good, ends[whole - 1]) << cut;
    }
    // Any byte of the second record changed: the first stands alone.
    for (size_t at = ends[1]; at < ends[2]; ++at) {
        std::string bad = bytes;
        bad[at] = char(bad[at] ^ 0x20);
        auto part = DecodeChangeLog(bad);
        EXPECT_EQ(part.Changes.size(), 1u) << at;
        EXPECT_EQ(part.Good, ends[1]) << at;
    }
    EXPECT_EQ(DecodeChangeLog("not a log").Good, 0u);
    EXPECT_TRUE(DecodeChangeLog("").Changes.empty());
}

TEST(PartialInfo, OnlyAReadableRecordWithEntries) {
    struct Case {
        const char* what;
        const char* text;  // nullptr: no file
        bool want;
    };
    const Case cases[] = {
        {"no file", nullptr, false},
        {"no entries", R"({"entries":0,"done":1,"chunks":4})", false},
        {"half written", R"({"entries":12,"done":)", false},
        {"not an object", "[1]", false},
        {"entries",
         R"({"entries":12,"done":1,"chunks":4,"started":"2024-01-02T03:04:05.5Z","saved":"2024-01-02T03:05:00Z"})",
         true},
    };
    for (const auto& c : cases) {
        testutil::TempDir dir;
        if (c.text) dir.WriteFile("index.partial.json", c.text);
        auto got = Store(dir.Path()).PartialInfo();
        EXPECT_EQ(got.has_value(), c.want) << c.what;
        if (got) {
            EXPECT_EQ(got->Entries, 12);
            EXPECT_EQ(got->Done, 1);
            EXPECT_EQ(got->Chunks, 4);
            // The whole seconds come to 1704164645 and the .5 adds 500'000'000 ns, so the fraction
            // must survive parsing.
            EXPECT_EQ(core::UnixNanos(got->Started), 1704164645'500'000'000LL);
        }
    }
}

}  // namespace
}  // namespace search
