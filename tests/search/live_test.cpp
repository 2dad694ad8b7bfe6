// Live editing of the loaded index over a fixture folder indexed as the only
// root: new, changed, renamed and removed files and folders, the places that
// are never indexed, the queue while no index is loaded, when applied changes
// reach the file, and readers of an older record, which never see a change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "platform/fileinfo.h"
#include "search/build.h"
#include "search/format.h"
#include "search/store.h"
#include "testutil.h"

namespace search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Turns a record into the bytes of its file format. Equal bytes from two calls show that a record
// did not change in between, across all that the format stores.
std::string bytesOf(const Index& x) {
    StringSink sink;
    EXPECT_TRUE(WriteIndex(sink, x));
    return sink.Bytes;
}

// Returns void because the fatal ASSERT macros need it. The error code overload reports a failure
// as a test failure and doesn't throw.
void removeAll(const std::string& p) {
    std::error_code ec;
    fs::remove_all(core::PathFromUtf8(p), ec);
    ASSERT_FALSE(ec) << p;
}

// Each test gets a fresh folder of files, the index built over it and a store that already has it
// in memory. Tests change the disk first and then report the paths, as a watcher would.
class Live : public ::testing::Test {
  protected:
    void SetUp() override {
        files.WriteFile("top.txt", "t");
        files.WriteFile("Docs\\a.txt", "aaa");
        files.WriteFile("Docs\\Old\\keep.txt", "k");
        files.WriteFile("Docs\\Old\\lost.txt", "l");
        files.WriteFile("Docs\\Old\\Deep\\deeper.txt", "d");
        // Put both loads the index into the store and writes its file, which is why other stores
        // on the same data folder can read it.
        ASSERT_TRUE(store->Put(build()));
    }

    // Indexes the fixture folder from scratch as the only root, with callbacks that do nothing. A
    // failed build is recorded with its message and gives null.
    IndexPtr build() {
        auto built = BuildResumable(
            core::Context::Background(), nullptr, {files.Path()},
            [](int64_t, const std::string&) {}, [](const std::string&, const core::Json&) {});
        EXPECT_TRUE(built) << (built ? "" : built.error().Message());
        return built ? *built : nullptr;
    }

    // The false flag leaves it to the store to find out from the disk whether a path is new,
    // changed or removed. With true the path counts as removed even while the file still exists,
    // which some tests below use.
    static std::vector<Change> changes(const std::vector<std::string>& paths) {
        std::vector<Change> out;
        for (const auto& p : paths) out.push_back({p, false});
        return out;
    }
    // Applies the paths (relative to the fixture) as one batch.
    bool apply(const std::vector<std::string>& rel, Store* on = nullptr) {
        // The result tells whether a new record was installed. Queued, dropped and unchanged
        // batches all give false.
        std::vector<std::string> paths;
        for (const auto& r : rel) paths.push_back(files.Join(r));
        return (on ? on : store.get())->Apply(core::Context::Background(), changes(paths));
    }
    // Gives the id of gone entries too, so it can show that an entry is used again. has() below is
    // true only for live ones.
    int id(const std::string& rel, const Store* on = nullptr) const {
        return (on ? on : store.get())->Peek()->Find(files.Join(rel));
    }
    bool has(const std::string& rel) const { return store->Peek()->Has(files.Join(rel)); }
    // The hits of a name as (path relative to the fixture, size).
    std::vector<std::pair<std::string, int64_t>> hits(const std::string& name) const {
        Query q;
        q.Text = name;
        std::vector<std::pair<std::string, int64_t>> out;
        for (const auto& r : store->Peek()->Search(q).Results) {
            // Cuts off the name the root has in the index, leaving for example "Docs\new.txt", so
            // that expectations don't depend on where the temporary folder is.
            out.emplace_back(r.Path.substr(RootEntryName(files.Path()).size()), r.Size);
        }
        return out;
    }
    // The path must be in the index: a -1 from the lookup would turn into a huge position.
    int64_t modOf(const std::string& rel) const { return (*store->Peek()->Mod)[size_t(id(rel))]; }
    // Gives whole seconds, the unit of the index, or -1 with a recorded failure if the file can't
    // be read.
    static int64_t diskMod(const std::string& path) {
        auto info = platform::Lstat(path);
        EXPECT_TRUE(info);
        return info ? core::UnixSeconds(info->ModTime) : -1;
    }
    // What another store reads from the index file now.
    IndexPtr onDisk() const { return Store(data.Path()).Get(); }

    // The order matters. The store is made from the data folder and the clock, so it comes after
    // them, and members are destroyed in reverse, so it goes before them.
    testutil::TempDir files, data;
    core::ManualClock clock{core::FromUnixSeconds(1'800'000'000)};
    std::unique_ptr<Store> store = std::make_unique<Store>(data.Path(), clock);
};

TEST_F(Live, ANewFileIsFoundWithItsSizeAndTimeAndARewriteUpdatesBoth) {
    const std::string p = files.WriteFile("Docs\\new.txt", "12345");
    EXPECT_TRUE(apply({"Docs\\new.txt"}));
    EXPECT_THAT(hits("new.txt"),
                ::testing::ElementsAre(std::pair<std::string, int64_t>("Docs\\new.txt", 5)));
    EXPECT_EQ(modOf("Docs\\new.txt"), diskMod(p));

    files.WriteFile("Docs\\new.txt", "123456789");
    // Times are kept in whole seconds, and the rewrite may fall in the same second as the first
    // write. Moving the time on by an hour makes the change certain to show.
    fs::last_write_time(core::PathFromUtf8(p), fs::last_write_time(core::PathFromUtf8(p)) + 1h);
    EXPECT_TRUE(apply({"Docs\\new.txt"}));
    EXPECT_THAT(hits("new.txt"),
                ::testing::ElementsAre(std::pair<std::string, int64_t>("Docs\\new.txt", 9)));
    EXPECT_EQ(modOf("Docs\\new.txt"), diskMod(p));

    // Nothing changed since: nothing is installed.
    IndexPtr before = store->Peek();
    EXPECT_FALSE(apply({"Docs\\new.txt", "Docs\\a.txt", "top.txt"}));
    // The same pointer, not just equal contents: an idle batch costs readers nothing.
    EXPECT_EQ(store->Peek(), before);
    EXPECT_FALSE(store->Apply(core::Context::Background(), {}));
}

TEST_F(Live, ARemovedFolderTakesEverythingBelowItInTheSameBatch) {
    removeAll(files.Join("Docs\\Old"));
    // Only the folder is reported, as a watcher that misses changes inside
    // older folders does.
    EXPECT_TRUE(apply({"Docs\\Old"}));
    // The store has to go down the subtree itself, since none of these paths except the first was
    // in the batch.
    for (const char* gone : {"Docs\\Old", "Docs\\Old\\keep.txt", "Docs\\Old\\lost.txt",
                             "Docs\\Old\\Deep", "Docs\\Old\\Deep\\deeper.txt"}) {
        EXPECT_FALSE(has(gone)) << gone;
    }
    // Shows that the removal stops at the folder: its parent and a file beside it stay.
    EXPECT_TRUE(has("Docs\\a.txt"));
    EXPECT_TRUE(has("Docs"));
}

TEST_F(Live, ARecreatedFolderRevivesItsEntryAndTheChildrenThatStillExist) {
    // The ids are kept so that the end of the test can tell a revived entry from a new one with
    // the same path.
    const int old = id("Docs\\Old");
    const int keep = id("Docs\\Old\\keep.txt");
    removeAll(files.Join("Docs\\Old"));
    ASSERT_TRUE(apply({"Docs\\Old"}));
    files.WriteFile("Docs\\Old\\keep.txt", "kept");
    files.WriteFile("Docs\\Old\\fresh.txt", "f");
    EXPECT_TRUE(apply({"Docs\\Old"}));

    // The old entries are used again and no second ones are added, so repeated deleting and
    // creating doesn't pile up duplicates.
    EXPECT_EQ(id("Docs\\Old"), old);
    EXPECT_EQ(id("Docs\\Old\\keep.txt"), keep);
    EXPECT_TRUE(has("Docs\\Old"));
    // A revived entry takes its size from the disk now, 4 bytes, and not the 1 byte it had before.
    EXPECT_THAT(hits("keep.txt"),
                ::testing::ElementsAre(std::pair<std::string, int64_t>("Docs\\Old\\keep.txt", 4)));
    EXPECT_TRUE(has("Docs\\Old\\fresh.txt"));
    // Reviving the folder must not bring back all that was once below it. What is not on the disk
    // stays gone.
    EXPECT_FALSE(has("Docs\\Old\\lost.txt"));
    EXPECT_FALSE(has("Docs\\Old\\Deep"));
    EXPECT_FALSE(has("Docs\\Old\\Deep\\deeper.txt"));
}

TEST_F(Live, ARenameLeavesTheOldNameGoneAndTheNewOnceOnly) {
    fs::rename(core::PathFromUtf8(files.Join("top.txt")),
               core::PathFromUtf8(files.Join("moved.txt")));
    // A rename is nothing special to the store: one path that no longer exists and one that is
    // new.
    EXPECT_TRUE(apply({"top.txt", "moved.txt"}));
    EXPECT_FALSE(has("top.txt"));
    EXPECT_TRUE(has("moved.txt"));
    // Reported again (a second event of the same rename): still one entry.
    EXPECT_FALSE(apply({"moved.txt", "top.txt"}));
    // A new entry added on the second report would show up here as a second hit.
    EXPECT_EQ(hits("moved").size(), 1u);
}

TEST_F(Live, AFolderMovedInIsAddedWholeAndAFileInAnUnknownFolderWaitsForIt) {
    files.WriteFile("In\\z.txt", "zz");
    files.WriteFile("In\\Sub\\y.txt", "yyy");
    // The file's folder is not in the index yet: the file waits for it, and
    // the folders on the way come in empty.
    EXPECT_TRUE(apply({"In\\Sub\\y.txt"}));
    EXPECT_FALSE(has("In\\Sub\\y.txt"));
    EXPECT_FALSE(has("In\\Sub"));
    // This batch adds only In. Its subfolder is still unknown, and so is the file below that.
    EXPECT_TRUE(has("In"));
    // The folder's own change then brings its contents, the empty folder
    // made on the way included.
    EXPECT_TRUE(apply({"In"}));
    for (const char* p : {"In", "In\\z.txt", "In\\Sub", "In\\Sub\\y.txt"}) EXPECT_TRUE(has(p)) << p;
    // The file came up in two batches but is listed once.
    EXPECT_EQ(hits("y.txt"), (std::vector<std::pair<std::string, int64_t>>{{"In\\Sub\\y.txt", 3}}));
}

TEST_F(Live, ANewFolderWalkStopsAtItsLimit) {
    // A small limit makes the cut visible with a handful of files.
    store->SetTreeLimitForTests(3);
    for (const char* f : {"Big\\1.txt", "Big\\2.txt", "Big\\3.txt", "Big\\4.txt", "Big\\5.txt"}) {
        files.WriteFile(f, "x");
    }
    // A walk that is cut short still installs what it found.
    EXPECT_TRUE(apply({"Big"}));
    std::vector<bool> found;
    for (const char* f : {"Big\\1.txt", "Big\\2.txt", "Big\\3.txt", "Big\\4.txt", "Big\\5.txt"}) {
        found.push_back(has(f));
    }
    // The folder itself doesn't count against the limit: three files come in besides Big, the
    // first three by name.
    EXPECT_THAT(found, ::testing::ElementsAre(true, true, true, false, false));
}

TEST_F(Live, PlacesThatAreNeverIndexedChangeNothing) {
    // The environment is changed only after SetUp has built its index, so these rules are tested
    // on live changes alone.
    testutil::ScopedEnv sys("SystemRoot", files.Join("Win"));
    // The program's data folder, inside a folder that comes in whole.
    testutil::ScopedEnv home("VELMARIND_HOME", files.Join("Proj3\\Home"));
    testutil::TempDir elsewhere;
    const std::string outside = elsewhere.WriteFile("out.txt", "o");
    files.WriteFile("Win\\w.txt", "w");
    files.WriteFile("Proj\\node_modules\\m.js", "m");
    files.MakeDir("Proj2\\node_modules");
    files.WriteFile("Proj3\\Home\\instance.json", "{}");
    files.WriteFile("Proj3\\Home\\thumbs\\t.jpg", "j");
    files.WriteFile("Proj3\\p.txt", "p");
    // Brings in the parents first. Without them the later batches could be refused just because
    // the folder above is unknown, and the test would prove nothing about the skipped places.
    ASSERT_TRUE(apply({"Proj", "Proj2", "Proj3"}));
    EXPECT_TRUE(has("Proj3\\p.txt"));
    EXPECT_FALSE(has("Proj3\\Home"));
    EXPECT_FALSE(has("Proj3\\Home\\instance.json"));
    IndexPtr before = store->Peek();
    struct row {
        std::string path;
        const char* why;
    };
    for (const row& r : std::vector<row>{
             {files.Join("Win"), "the Windows folder"},
             {files.Join("Win\\w.txt"), "inside the Windows folder"},
             {files.Join("Proj\\node_modules\\m.js"), "inside a skipped folder"},
             {files.Join("Proj2\\node_modules"), "a skipped folder"},
             {files.Join("Proj3\\Home"), "the data folder"},
             {files.Join("Proj3\\Home\\instance.json"), "inside the data folder"},
             {files.Join("Proj3\\Home\\thumbs"), "a folder inside the data folder"},
             {outside, "under no root"},
         }) {
        // Each path goes in a batch of its own, so that a wrongly accepted one can't hide behind
        // the others.
        EXPECT_FALSE(store->Apply(core::Context::Background(), changes({r.path}))) << r.why;
        EXPECT_EQ(store->Peek(), before) << r.why;
    }
    // Skipping a folder doesn't affect the one around it: Proj is indexed, node_modules inside it
    // is not.
    EXPECT_TRUE(has("Proj"));
    EXPECT_FALSE(has("Proj\\node_modules"));
}

TEST_F(Live, AFileReplacedByAFolderIsFiledAgainAndTheIndexReadsBack) {
    fs::remove(core::PathFromUtf8(files.Join("top.txt")));
    // Writing the inner file creates a folder with the name the file had, so one path changes its
    // type between two reports.
    files.WriteFile("top.txt\\inner.txt", "i");
    EXPECT_TRUE(apply({"top.txt"}));
    EXPECT_TRUE(has("top.txt\\inner.txt"));
    files.WriteFile("top.txt\\later.txt", "l");
    // A second change below the new folder checks that the entry can really serve as a parent, not
    // just that its first contents came in.
    EXPECT_TRUE(apply({"top.txt\\later.txt"}));
    // Writes the whole index, so that the other store reads the changed entry from the file.
    store->Flush();
    IndexPtr back = onDisk();
    ASSERT_TRUE(back) << "the saved index does not read back";
    EXPECT_TRUE(back->Has(files.Join("top.txt\\later.txt")));
    // The type must survive the round trip as well as the path.
    EXPECT_TRUE(back->IsDir(back->Find(files.Join("top.txt"))));
}

TEST_F(Live, ChangesQueueWhileNoIndexIsLoadedAndApplyOnTheNextLoad) {
    // A second store on the same data folder that has loaded nothing yet.
    Store unloaded(data.Path(), clock);
    std::vector<Change> many;
    // 149,999 paths under no root and one real file make 150,000, which is still within the
    // queue's bound of 200,000. The real one comes last, so losing the end of the queue would be
    // noticed.
    for (int i = 0; i < 149'999; ++i)
        many.push_back({"Q:\\elsewhere\\" + std::to_string(i), false});
    files.WriteFile("queued.txt", "q");
    many.push_back({files.Join("queued.txt"), false});
    EXPECT_FALSE(unloaded.Apply(core::Context::Background(), many));
    // Apply only queues and doesn't load the index for the sake of a change.
    EXPECT_EQ(unloaded.Peek(), nullptr);
    // Get reads the file and applies the queue before it hands out the record.
    IndexPtr x = unloaded.Get();
    ASSERT_TRUE(x);
    EXPECT_TRUE(x->Has(files.Join("queued.txt")));
    EXPECT_NE(unloaded.LastLiveChange(), core::Time{});
}

TEST_F(Live, AnOverflowingQueueIsEmptiedAndLaterBatchesDroppedUntilTheNextBuild) {
    Store unloaded(data.Path(), clock);
    // 150,000 here and 50,001 below make 200,001, one more than the queue holds.
    std::vector<Change> many(150'000, Change{"Q:\\elsewhere", false});
    files.WriteFile("early.txt", "e");
    many.back().Path = files.Join("early.txt");
    EXPECT_FALSE(unloaded.Apply(core::Context::Background(), many));
    // Shrinking also drops the last element, early.txt, so that file is in the first batch only.
    // Its absence later shows that the changes queued earlier were thrown away as well.
    many.resize(50'001);
    EXPECT_FALSE(unloaded.Apply(core::Context::Background(), many));  // above 200,000
    files.WriteFile("late.txt", "l");
    // One change would easily fit into the emptied queue, but after an overflow nothing is queued
    // until a build has been put in place.
    EXPECT_FALSE(unloaded.Apply(core::Context::Background(), changes({files.Join("late.txt")})));
    IndexPtr x = unloaded.Get();
    ASSERT_TRUE(x);
    EXPECT_FALSE(x->Has(files.Join("early.txt")));
    EXPECT_FALSE(x->Has(files.Join("late.txt")));

    // A build clears the overflow: batches queue again once it is dropped.
    ASSERT_TRUE(unloaded.Put(x));
    // Lets some time pass since the last use, so that a release with an idle time of zero drops
    // the record.
    clock.Advance(1s);
    unloaded.Release(0ns);
    ASSERT_EQ(unloaded.Peek(), nullptr);
    EXPECT_FALSE(unloaded.Apply(core::Context::Background(), changes({files.Join("late.txt")})));
    ASSERT_TRUE(unloaded.Get());
    // The same change that was lost above is now queued and applied on loading.
    EXPECT_TRUE(unloaded.Peek()->Has(files.Join("late.txt")));
}

TEST_F(Live, ABatchIsDroppedWhileABuildRunsAndTheNextOneStartsFromTheInstalledRecord) {
    IndexPtr x = store->Peek();
    // Taken before any change, to compare with the old record at the end.
    const std::string before = bytesOf(*x);
    files.WriteFile("during.txt", "d");
    ASSERT_TRUE(store->Building(true));
    EXPECT_FALSE(apply({"during.txt"}));
    // Neither the pointer nor the record changes while the build runs.
    EXPECT_EQ(store->Peek(), x);
    store->Building(false);

    files.WriteFile("after.txt", "aa");
    EXPECT_TRUE(apply({"after.txt"}));
    IndexPtr y = store->Peek();
    // The batch was dropped, not put off: the end of the build doesn't bring it back.
    EXPECT_FALSE(y->Has(files.Join("during.txt")));
    const int a = y->Find(files.Join("after.txt"));
    ASSERT_GE(a, 0);
    // An appended entry must be filled in both name columns, or it would have a path but not be
    // found by a search.
    EXPECT_EQ(y->Name(a), "after.txt");
    EXPECT_EQ(y->LowerName(a), "after.txt");
    // The new record may share memory with the old one, so adding to it must not show in what the
    // old one holds.
    EXPECT_EQ(bytesOf(*x), before);
}

// Records can share their columns, and a newer one can grow in memory an older one still reads.
// This keeps records from three points in time alive over ten batches and compares their bytes at
// the end.
TEST_F(Live, AReaderOfAnOlderRecordSeesExactlyItsOldContents) {
    auto many = [](int k) { return "Many\\f" + std::to_string(k) + ".txt"; };
    for (int k = 0; k < 500; ++k) files.WriteFile(many(k), "x");
    ASSERT_TRUE(apply({"Many"}));
    IndexPtr first = store->Peek();
    const std::string firstBytes = bytesOf(*first);
    IndexPtr middle;
    std::string middleBytes;
    IndexPtr previous = first;
    bool grewInPlace = false;
    int applied = 0;
    // Each batch of 1,000: 50 new files, 450 removals, 450 revivals of the
    // previous batch's removals and 50 rewrites.
    for (int batch = 0; batch < 10; ++batch) {
        std::vector<Change> batchChanges;
        auto add = [&](const std::string& rel, bool remove) {
            batchChanges.push_back({files.Join(rel), remove});
        };
        for (int i = 0; i < 50; ++i) {
            const std::string rel =
                "Many\\b" + std::to_string(batch) + "_" + std::to_string(i) + ".txt";
            files.WriteFile(rel, "new");
            add(rel, false);
        }
        // Even batches remove 0 to 449 and bring back 50 to 499, so 0 to 49 end up gone. Odd ones
        // remove 50 to 499 and bring back 0 to 449, and the rewrites below restore the rest, so
        // nothing ends up gone. Many paths come twice in a batch, and the later change has to win.
        const int from = (batch % 2) * 50;
        // These files stay on the disk; only the flag says they are removed. That is why the later
        // change can revive them without writing them again.
        for (int k = from; k < from + 450; ++k) add(many(k), true);
        const int back = ((batch + 1) % 2) * 50;
        for (int k = back; k < back + 450; ++k) add(many(k), false);
        for (int k = 450; k < 500; ++k) {
            // The length grows with the batch, from 2 bytes to 11, so that each rewrite gives a
            // new size.
            files.WriteFile(many(k), std::string(size_t(batch + 2), 'r'));
            add(many(k), false);
        }
        ASSERT_EQ(batchChanges.size(), 1000u);
        ASSERT_TRUE(store->Apply(core::Context::Background(), batchChanges));
        applied += int(batchChanges.size());
        IndexPtr now = store->Peek();
        // One batch that shares its columns with the record before it is enough. Without this the
        // comparisons below might only prove that copies are independent.
        grewInPlace = grewInPlace || now->Names.SameStorage(previous->Names);
        previous = now;
        if (batch == 4) {
            middle = now;
            middleBytes = bytesOf(*middle);
        }
    }
    EXPECT_EQ(applied, 10'000);
    EXPECT_TRUE(grewInPlace) << "no batch appended where the earlier record's columns are";
    EXPECT_EQ(bytesOf(*first), firstBytes);
    EXPECT_EQ(bytesOf(*middle), middleBytes);
    EXPECT_FALSE(first->Has(files.Join("Many\\b0_1.txt")));
    EXPECT_TRUE(first->Has(files.Join(many(10))));
    EXPECT_TRUE(middle->Has(files.Join("Many\\b4_1.txt")));
    // File 10 is among the 0 to 49 that batch 4, an even one, left gone. The first record and the
    // last both have it.
    EXPECT_FALSE(middle->Has(files.Join(many(10))));
    EXPECT_FALSE(middle->Has(files.Join("Many\\b5_1.txt")));

    // The last batch removed 50 to 499 and brought every one back.
    IndexPtr last = store->Peek();
    EXPECT_TRUE(last->Has(files.Join(many(10))));
    EXPECT_TRUE(last->Has(files.Join(many(60))));
    // Batch 9 wrote 9 + 2 = 11 bytes.
    EXPECT_EQ((*last->Size)[size_t(last->Find(files.Join(many(470))))], 11);
    EXPECT_TRUE(last->Has(files.Join("Many\\b9_49.txt")));
    // Found once, though six more batches came after the one that added it.
    EXPECT_EQ(hits("b3_7.txt").size(), 1u);
    // The edited record reads back from its file as it is.
    store->Flush();
    IndexPtr back = onDisk();
    ASSERT_TRUE(back);
    EXPECT_EQ(bytesOf(*back), bytesOf(*last));
}

// Unlike the test above, no older record is held here, so the store is free to use the memory of
// replaced ones again. Values left over from an earlier batch would show up as wrong sizes or
// marks.
TEST_F(Live, BatchesThatReuseTheMemoryOfReplacedRecordsKeepEveryValue) {
    auto name = [](int k) { return "Row\\f" + std::to_string(k) + ".txt"; };
    for (int k = 0; k < 50; ++k) files.WriteFile(name(k), "x");
    ASSERT_TRUE(apply({"Row"}));
    for (int batch = 0; batch < 6; ++batch) {
        std::vector<Change> b;
        for (int k = 0; k < 50; ++k) {
            // The pattern moves on by one each batch, so each row is gone in two of the six
            // batches and live in the others. Row 0, for example, is gone in batches 0 and 3.
            const bool gone = (k + batch) % 3 == 0;
            const std::string p = files.Join(name(k));
            if (gone) {
                b.push_back({p, true});
            } else {
                // A different size for each batch makes a stale value recognisable: batch 3
                // expects 4, and a 3 would come from the batch before.
                files.WriteFile(name(k), std::string(size_t(batch + 1), 'y'));
                b.push_back({p, false});
            }
        }
        // A new file each batch, so that the columns grow too.
        b.push_back({files.WriteFile("Row\\n" + std::to_string(batch) + ".txt", "nn"), false});
        ASSERT_TRUE(store->Apply(core::Context::Background(), b));
        IndexPtr x = store->Peek();
        for (int k = 0; k < 50; ++k) {
            const int id = x->Find(files.Join(name(k)));
            // Gone rows keep their entry, so the lookup must succeed for both kinds.
            ASSERT_GE(id, 0);
            if ((k + batch) % 3 == 0) {
                EXPECT_TRUE(x->IsGone(id)) << batch << " " << k;
            } else {
                EXPECT_FALSE(x->IsGone(id)) << batch << " " << k;
                EXPECT_EQ((*x->Size)[size_t(id)], batch + 1) << batch << " " << k;
            }
        }
        for (int n = 0; n <= batch; ++n) {
            EXPECT_TRUE(x->Has(files.Join("Row\\n" + std::to_string(n) + ".txt")));
        }
        // A row that no batch touches must be carried over unchanged too.
        EXPECT_TRUE(x->Has(files.Join("Docs\\a.txt")));
        EXPECT_EQ((*x->Size)[size_t(x->Find(files.Join("Docs\\a.txt")))], 3);
    }
}

// Live changes go to the change log batch by batch; the whole index is
// written only when it leaves memory (or on Flush), however long the
// changes go on.
TEST_F(Live, ChangesGoToTheLogAndTheWholeFileOnlyWhenTheIndexIsReleased) {
    const std::string file = data.Join("index.gob.gz");
    const std::string built = testutil::ReadAll(file);
    // Putting a built index in place doesn't count as a live change.
    EXPECT_EQ(store->LastLiveChange(), core::Time{});
    std::vector<std::string> made;
    for (int minute = 0; minute < 4; ++minute) {
        made.push_back("m" + std::to_string(minute) + ".txt");
        files.WriteFile(made.back(), "m");
        ASSERT_TRUE(apply({made.back(), "top.txt"}));
        EXPECT_EQ(store->LastLiveChange(), clock.Now());
        // Four rounds of 61 seconds cover more than four minutes, so a whole write on a timer of
        // minutes would be noticed.
        clock.Advance(61s);
    }
    EXPECT_EQ(testutil::ReadAll(file), built);
    // top.txt came with every batch and is logged once.
    auto logged = DecodeChangeLog(testutil::ReadAll(data.Join("index.changes")));
    // Four new files and top.txt make five.
    EXPECT_EQ(logged.Changes.size(), made.size() + 1);
    // A store that starts afresh, as after a crash, has every change.
    IndexPtr back = onDisk();
    ASSERT_TRUE(back);
    for (const auto& rel : made) EXPECT_TRUE(back->Has(files.Join(rel))) << rel;

    // Makes the index idle for long enough that the release drops it, which is the moment the
    // whole file is written.
    clock.Advance(10min);
    store->Release(10min);
    EXPECT_EQ(store->Peek(), nullptr);
    EXPECT_NE(testutil::ReadAll(file), built);
    // The changes are now in the file, so the log is removed.
    EXPECT_FALSE(fs::exists(core::PathFromUtf8(data.Join("index.changes"))));
    back = onDisk();
    for (const auto& rel : made) EXPECT_TRUE(back->Has(files.Join(rel))) << rel;
}

// A whole write of the index holds up neither a batch nor the time of the
// last one (what the Library and "/api/library/live" ask); what came after
// the write began stays in the log.
TEST_F(Live, AWholeWriteHoldsUpNeitherBatchesNorTheirTime) {
    files.WriteFile("one.txt", "1");
    ASSERT_TRUE(apply({"one.txt"}));
    // One promise tells the test that the write has begun, the other holds the write until the
    // test lets it go on.
    std::promise<void> entered, go;
    std::shared_future<void> going = go.get_future().share();
    std::atomic<int> saves{0};
    store->SetSaveHookForTests([&] {
        // Only the first write waits. A later one must pass freely, and setting the promise a
        // second time would throw.
        if (saves++ == 0) {
            entered.set_value();
            going.wait();
        }
    });
    auto flushing = std::async(std::launch::async, [&] { store->Flush(); });
    entered.get_future().wait();
    // Gives the second batch a time of its own, so that the answer below can't be the time of the
    // first.
    clock.Advance(2s);
    files.WriteFile("two.txt", "22");
    // Far longer than either takes; a wait for the write would never end.
    auto applying = std::async(std::launch::async, [&] { return apply({"two.txt"}); });
    const bool applied = applying.wait_for(30s) == std::future_status::ready;
    auto asking = std::async(std::launch::async, [&] { return store->LastLiveChange(); });
    const bool asked = asking.wait_for(30s) == std::future_status::ready;
    // The write is let go before any ASSERT can leave the test. The futures wait for their threads
    // when they are destroyed, so leaving earlier would hang for good.
    go.set_value();
    flushing.get();
    ASSERT_TRUE(applied);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(applying.get());
    EXPECT_EQ(asking.get(), clock.Now());
    // The hook refers to local variables of this test, and the store outlives them.
    store->SetSaveHookForTests(nullptr);

    auto logged = DecodeChangeLog(testutil::ReadAll(data.Join("index.changes")));
    // one.txt went into the file with the write. Clearing the whole log afterwards would have lost
    // two.txt, which only the log holds.
    ASSERT_EQ(logged.Changes.size(), 1u);
    EXPECT_EQ(logged.Changes[0].Path, files.Join("two.txt"));
    IndexPtr back = onDisk();
    EXPECT_TRUE(back->Has(files.Join("one.txt")));
    EXPECT_TRUE(back->Has(files.Join("two.txt")));
}

// A log that grows past its bound has the whole index written at once.
TEST_F(Live, ALongLogIsFoldedIntoTheFile) {
    const std::string built = testutil::ReadAll(data.Join("index.gob.gz"));
    files.WriteFile("real.txt", "r");
    std::vector<std::string> paths = {files.Join("real.txt")};
    // Paths under no root change nothing, but the batch is logged whole.
    const std::string filler(200, 'x');
    // Counts each path as 200 bytes. The filler paths are a little longer, so the log is sure to
    // pass the bound.
    while (paths.size() * filler.size() < kMaxChangeLogBytes) {
        paths.push_back("Q:\\" + filler + std::to_string(paths.size()));
    }
    // The real file makes the batch change something; the filler is there for its length.
    ASSERT_TRUE(store->Apply(core::Context::Background(), changes(paths)));
    // Nobody called Flush or Release here, so the write came from Apply itself.
    EXPECT_NE(testutil::ReadAll(data.Join("index.gob.gz")), built);
    EXPECT_FALSE(fs::exists(core::PathFromUtf8(data.Join("index.changes"))));
    EXPECT_TRUE(Store(data.Path()).Get()->Has(files.Join("real.txt")));
}

// A record cut short (a crash in the middle of an append) ends the log; the
// changes before it stand and later ones follow them.
TEST_F(Live, ACutRecordEndsTheLogAndLaterChangesFollowWhatStands) {
    files.WriteFile("one.txt", "1");
    ASSERT_TRUE(apply({"one.txt"}));
    const std::string log = data.Join("index.changes");
    // Appends the beginning of a record with nothing after it. The length is given because the
    // bytes contain zeros, which would otherwise end the string.
    ASSERT_TRUE(core::AppendFile(log, std::string("\0\x40\0\0", 4)));
    Store next(data.Path(), clock);
    ASSERT_TRUE(next.Get());
    EXPECT_TRUE(next.Peek()->Has(files.Join("one.txt")));
    files.WriteFile("two.txt", "2");
    // Goes through the new store, the one that has read the damaged log.
    ASSERT_TRUE(apply({"two.txt"}, &next));
    auto logged = DecodeChangeLog(testutil::ReadAll(log));
    // Good is how far the log can be read, and it must reach the end. If the cut bytes were still
    // there, reading would stop at them and two.txt would be lost behind them.
    EXPECT_EQ(logged.Good, testutil::ReadAll(log).size());
    IndexPtr back = onDisk();
    EXPECT_TRUE(back->Has(files.Join("one.txt")));
    EXPECT_TRUE(back->Has(files.Join("two.txt")));
}

}  // namespace
}  // namespace search
