/*
 * These tests drive the undo hold on real files in temporary folders. A hold takes items by moving
 * them out of their places, Save writes a JSON record of them, Batches lists the saved records,
 * and Restore or Purge then works from a record's id. The platform seam and fsx::UndoDays are
 * process-wide, so the fixture sets up the seam before a test body runs and puts both back
 * afterwards. Tests that need a link copy the active seam and change only single answers, which
 * keeps the two pretend volumes in place. Later tests forge records, swap folders for links, lock
 * files and cancel, and check both the reported failures and what is left on disk.
 */
#include "fsx/undo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/remove.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"
#include "platform/seam.h"
#include "support/testutil.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// The error_code overload turns a failed lookup into false instead of an exception, so a test can
// ask about paths whose parent folders are gone.
bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(core::PathFromUtf8(p), ec);
}

// Each test gets a data folder and two volumes, D and E: folders that the
// seam gives out as the roots of the volumes of the paths below them.
class UndoTest : public ::testing::Test {
  protected:
    // The seam's lambda holds this and reads the members at each call. A test can therefore add to
    // extraRoots_ after construction and have it count at once.
    UndoTest() {
        d_ = vols_.MakeDir("D");
        e_ = vols_.MakeDir("E");
        auto seam = std::make_shared<platform::Seam>();
        seam->volume_root = [this](std::string_view p) -> std::optional<std::string> {
            // The answer ends in a backslash although d_ and e_ do not: a path such as
            // D\data\one.txt yields d_ followed by one backslash. D and E are tried before
            // extraRoots_, so an extra entry cannot take over a path below either of them.
            for (const auto& root : {d_, e_}) {
                if (fsx::Within(p, root)) return root + "\\";
            }
            for (const auto& [path, root] : extraRoots_) {
                if (fsx::Within(p, path)) return root + "\\";
            }
            return std::nullopt;
        };
        platform::SetSeamForTests(seam);
    }
    // The destructor body runs before the members are destroyed, so the seam that points at this
    // fixture is gone before they are. Resetting UndoDays here covers a test that changed it and
    // then left early on a failed ASSERT.
    ~UndoTest() override {
        platform::SetSeamForTests(nullptr);
        fsx::UndoDays = 7;
    }

    // Expected place of a held item: the root, the hold folder, the batch id, then a four-digit
    // number, a dash and the item's own name. The name may also reach inside a held folder, as in
    // "0002-two\\inner.txt".
    std::string held(const std::string& root, const std::string& id, const char* name) {
        return core::JoinPath({root, "Velmarind Undo", id, name});
    }
    // The record lives in the data folder, not on the volume of the items, and its file name is
    // the batch id plus ".json".
    std::string recordPath(const std::string& id) {
        return core::JoinPath({home_.Path(), "undo", id + ".json"});
    }
    // Writes a record by hand, as anybody with access to the data folder could.
    void writeRecord(const fsx::Batch& b, const std::string& fileName = "") {
        // A test that forges a record may not have saved a hold first, so the undo folder may not
        // exist yet.
        fs::create_directories(core::PathFromUtf8(home_.Join("undo")));
        // Passing fileName makes the file's name disagree with the id inside it; left empty, the
        // name comes from the id. A failing ASSERT here ends only this helper and the calling test
        // goes on, though it is marked as failed.
        ASSERT_TRUE(core::WriteFile(
            core::JoinPath(home_.Join("undo"), fileName.empty() ? b.ID + ".json" : fileName),
            core::EncodeJsonIndent(b.ToJson())));
    }

    testutil::TempHome home_;
    testutil::TempDir vols_;
    std::string d_, e_;
    // Pairs of a path and the volume root to give for it, stored without the trailing backslash
    // because the lambda adds it.
    std::vector<std::pair<std::string, std::string>> extraRoots_;
};

// The item number counts through the whole hold and does not start again for each volume: D gets
// 0001 to 0003, and the first item on E is 0004.
TEST_F(UndoTest, TakeMovesItemsIntoTheHoldOfTheirOwnVolume) {
    std::string one = vols_.WriteFile("D\\data\\one.txt", "1");
    vols_.WriteFile("D\\data\\two\\inner.txt", "22");
    std::string two = core::JoinPath(d_, "data\\two");
    std::string three = vols_.WriteFile("D\\data\\three.txt", "333");
    std::string four = vols_.WriteFile("E\\x\\four.txt", "4444");

    auto hold = fsx::NewHold("Junk clean-up");
    // An id has 8 characters, a dash, 6 characters, a dash and 12 more, 28 in total, with the
    // dashes at indexes 8 and 15. The hand-written ids further down follow the same shape, as in
    // 20260101-101010-aaaaaaaaaaaa.
    ASSERT_EQ(hold.ID().size(), 28u);
    EXPECT_EQ(hold.ID()[8], '-');
    EXPECT_EQ(hold.ID()[15], '-');
    ASSERT_TRUE(hold.Take(one, 0));
    // The second argument is the size to record for a folder. The folder holds only 2 bytes, yet
    // 77 is what the record shows, so the caller's figure is kept. For the files 0 is passed and
    // the record has their real length, 3 for three.txt.
    ASSERT_TRUE(hold.Take(two, 77));
    // A path that has vanished is refused and takes no number.
    EXPECT_FALSE(hold.Take(core::JoinPath(d_, "data\\gone.txt"), 5));
    ASSERT_TRUE(hold.Take(three, 0));
    ASSERT_TRUE(hold.Take(four, 0));
    EXPECT_EQ(hold.Count(), 4u);

    const auto& b = hold.Record();
    EXPECT_EQ(b.Items[0].Held, held(d_, hold.ID(), "0001-one.txt"));
    EXPECT_EQ(b.Items[1].Held, held(d_, hold.ID(), "0002-two"));
    EXPECT_TRUE(b.Items[1].Dir);
    EXPECT_EQ(b.Items[1].Size, 77);
    EXPECT_EQ(b.Items[2].Held, held(d_, hold.ID(), "0003-three.txt"));
    EXPECT_EQ(b.Items[2].Size, 3);
    EXPECT_EQ(b.Items[3].Held, held(e_, hold.ID(), "0004-four.txt"));
    // The batch total follows the recorded sizes, not the bytes on disk: 1 + 77 + 3 + 4 = 85, the
    // same figure that comes back from the saved record below.
    EXPECT_EQ(b.Size, 1 + 77 + 3 + 4);
    EXPECT_FALSE(exists(one));
    EXPECT_TRUE(exists(held(d_, hold.ID(), "0002-two\\inner.txt")));
    for (const auto& root : {d_, e_}) {
        // The hold folder is made on demand on each volume that gives an item, and it must carry
        // the hidden attribute on both.
        auto info = platform::Lstat(core::JoinPath(root, "Velmarind Undo"));
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->Attributes & platform::kAttrHidden);
    }
    EXPECT_TRUE(fsx::IsHoldPath(b.Items[0].Held));

    // Take moves the items at once, but the record reaches the disk only with Save. Between the
    // two, the items are in the hold without a batch being listed.
    EXPECT_FALSE(exists(recordPath(hold.ID())));
    ASSERT_TRUE(hold.Save());
    // A leftover ".tmp" file beside the record would mean that Save had not finished its work.
    EXPECT_FALSE(exists(recordPath(hold.ID()) + ".tmp"));
    auto text = testutil::ReadAll(recordPath(hold.ID()));
    // Comparing the start of the text pins the order of the fields and the two-space indentation,
    // which a parsed comparison would miss.
    EXPECT_THAT(text,
                StartsWith("{\n  \"id\": \"" + hold.ID() + "\",\n  \"title\": \"Junk clean-up\""));
    auto batches = fsx::Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].ID, hold.ID());
    EXPECT_EQ(batches[0].Items.size(), 4u);
    EXPECT_EQ(batches[0].Size, 85);
    // The lifetime follows UndoDays, which is 7 here. The cast drops any part of an hour, so 168
    // is expected exactly.
    auto days =
        std::chrono::duration_cast<std::chrono::hours>(batches[0].Expires - batches[0].Time);
    EXPECT_EQ(days.count(), 7 * 24);
}

TEST_F(UndoTest, EmptyHoldSavesNothingAndATakenSlotIsRefused) {
    auto hold = fsx::NewHold("Nothing");
    // Saving a hold without items succeeds but writes no record, so callers need not check Count
    // first.
    ASSERT_TRUE(hold.Save());
    EXPECT_TRUE(fsx::Batches().empty());
    EXPECT_FALSE(exists(home_.Join("undo\\" + hold.ID() + ".json")));

    // Something already lies where the first item would go.
    vols_.WriteFile("D\\Velmarind Undo\\" + hold.ID() + "\\0001-a.txt", "old");
    std::string a = vols_.WriteFile("D\\a.txt", "new");
    // The hold is still empty, so its first item would go to slot 0001, which is occupied. The
    // refusal has to come before the move: the source stays where it was, the older file is not
    // replaced, and the item is not counted.
    auto st = hold.Take(a, 0);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "undo slot already exists");
    EXPECT_TRUE(exists(a));
    EXPECT_EQ(hold.Count(), 0u);
}

// The hold folder exists as a real folder, and only the seam's lstat presents it as a junction.
// Take has to judge the folder itself before moving anything, or the item would end up wherever
// the link leads.
TEST_F(UndoTest, TakeRefusesAHoldFolderThatIsALink) {
    std::string a = vols_.WriteFile("D\\a.txt", "a");
    std::string holdFolder = core::JoinPath(d_, "Velmarind Undo");
    fs::create_directories(core::PathFromUtf8(holdFolder));
    // Copying the active seam keeps the fixture's volume_root; a fresh Seam would lose the mapping
    // of D and E.
    auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
    seam->lstat = [&](std::string_view p) -> std::optional<platform::FileInfo> {
        if (p != holdFolder) return std::nullopt;
        return testutil::JunctionInfo("Velmarind Undo");
    };
    platform::SetSeamForTests(seam);
    auto hold = fsx::NewHold("Clean");
    auto st = hold.Take(a, 0);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(fsx::ErrHoldIsLink()));
    EXPECT_TRUE(exists(a));
    EXPECT_EQ(hold.Count(), 0u);
}

// One restore meets three situations: the old name is taken again (a.txt), the old folder is gone
// (b.txt), and nothing has changed (c.txt). The first fails alone while the other two go back, and
// the missing "deep" folder is made again for b.txt.
TEST_F(UndoTest, RestoreAfterANewFileTookTheOriginalName) {
    std::string a = vols_.WriteFile("D\\docs\\a.txt", "aaaa");
    std::string b = vols_.WriteFile("D\\docs\\deep\\b.txt", "bb");
    std::string c = vols_.WriteFile("E\\c.txt", "c");
    auto hold = fsx::NewHold("Clean");
    ASSERT_TRUE(hold.Take(a, 0));
    ASSERT_TRUE(hold.Take(b, 0));
    ASSERT_TRUE(hold.Take(c, 0));
    ASSERT_TRUE(hold.Save());
    // The user made a new a.txt, and the deep folder went altogether.
    vols_.WriteFile("D\\docs\\a.txt", "new");
    fs::remove_all(core::PathFromUtf8(core::JoinPath(d_, "docs\\deep")));

    auto r = fsx::Restore(core::Context::Background(), hold.ID());
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Restored, 2);
    // Only restored items count: 2 bytes of b.txt and 1 of c.txt. The 4 bytes of a.txt stay in the
    // hold.
    EXPECT_EQ(r->Bytes, 3);
    std::string heldA = held(d_, hold.ID(), "0001-a.txt");
    // A failure line begins with the original path. Here it also names the held path, since the
    // user has to fetch the file from there by hand.
    EXPECT_THAT(
        r->Failures,
        ElementsAre(a + " — a file with this name exists again; restore it by hand from " + heldA));
    EXPECT_EQ(testutil::ReadAll(b), "bb");
    EXPECT_EQ(testutil::ReadAll(c), "c");
    EXPECT_EQ(testutil::ReadAll(a), "new");
    EXPECT_EQ(testutil::ReadAll(heldA), "aaaa");

    auto batches = fsx::Batches();
    ASSERT_EQ(batches.size(), 1u);
    // The record is rewritten with just the items that did not go back, and its size shrinks with
    // them from 7 to 4, so a later restore or purge sees only what is still held.
    ASSERT_EQ(batches[0].Items.size(), 1u);
    EXPECT_EQ(batches[0].Items[0].Orig, a);
    EXPECT_EQ(batches[0].Size, 4);
    // E's batch folder is empty now but the record still lists D's item;
    // both folders stay until the record goes.
    EXPECT_TRUE(exists(core::JoinPath({e_, "Velmarind Undo", hold.ID()})));
}

// An item that has vanished from the hold is neither restored nor reported as a failure. It is
// dropped from the record, and a record left without items is deleted, so no batch lingers that
// nobody could bring back.
TEST_F(UndoTest, RestoreAfterTheHoldFolderWasDeletedByHand) {
    std::string a = vols_.WriteFile("D\\a.txt", "a");
    auto hold = fsx::NewHold("Clean");
    ASSERT_TRUE(hold.Take(a, 0));
    ASSERT_TRUE(hold.Save());
    fs::remove_all(core::PathFromUtf8(core::JoinPath(d_, "Velmarind Undo")));
    auto r = fsx::Restore(core::Context::Background(), hold.ID());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Restored, 0);
    EXPECT_THAT(r->Failures, IsEmpty());
    EXPECT_TRUE(fsx::Batches().empty());
    EXPECT_FALSE(exists(recordPath(hold.ID())));
}

// When the last item has gone back, the record and the batch folder on both volumes go too. The
// hold folder itself stays for later batches, as the check on D shows.
TEST_F(UndoTest, FullRestoreRemovesTheRecordAndEmptyBatchFolders) {
    std::string a = vols_.WriteFile("D\\a.txt", "a");
    std::string e = vols_.WriteFile("E\\e.txt", "e");
    auto hold = fsx::NewHold("Clean");
    ASSERT_TRUE(hold.Take(a, 0));
    ASSERT_TRUE(hold.Take(e, 0));
    ASSERT_TRUE(hold.Save());
    auto r = fsx::Restore(core::Context::Background(), hold.ID());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Restored, 2);
    EXPECT_TRUE(exists(a) && exists(e));
    EXPECT_FALSE(exists(recordPath(hold.ID())));
    EXPECT_FALSE(exists(core::JoinPath({d_, "Velmarind Undo", hold.ID()})));
    EXPECT_FALSE(exists(core::JoinPath({e_, "Velmarind Undo", hold.ID()})));
    EXPECT_TRUE(exists(core::JoinPath(d_, "Velmarind Undo")));
}

// The ids are a well-formed one without a record, one cut by a character, one with the extension
// attached, one with a path in front, and an empty one. Joined to the undo folder, the one with
// the path would name the real record, so an id must be judged by its form and not just by whether
// a file is found.
TEST_F(UndoTest, UnknownBatchIds) {
    std::string a = vols_.WriteFile("D\\a.txt", "a");
    auto hold = fsx::NewHold("Clean");
    ASSERT_TRUE(hold.Take(a, 0));
    ASSERT_TRUE(hold.Save());
    for (std::string id :
         {std::string("20200101-000000-000000000000"), hold.ID().substr(0, 27), hold.ID() + ".json",
          std::string("..\\undo\\") + hold.ID(), std::string("")}) {
        SCOPED_TRACE(id);
        auto r = fsx::Restore(core::Context::Background(), id);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Is(fsx::ErrNotHeld()));
        EXPECT_EQ(r.error().Message(), "that clean-up is no longer held");
        // Purge returns its tally and its status as a pair. An unknown id must fail with the same
        // error as in Restore, and the real batch must still be listed afterwards.
        auto [p, st] = fsx::Purge(core::Context::Background(), id);
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().Is(fsx::ErrNotHeld()));
    }
    EXPECT_EQ(fsx::Batches().size(), 1u);
}

// A record is plain data that anyone with access to the data folder can write, so Restore and
// Purge have to check each held path and each former place against the batch folder and the guard
// before touching a file.
TEST_F(UndoTest, ForgedRecordsTouchNothingOutsideTheirBatchFolder) {
    std::string victim = vols_.WriteFile("D\\Users\\me\\important.doc", "keep me");
    std::string planted =
        vols_.WriteFile("D\\Velmarind Undo\\20260101-101010-aaaaaaaaaaaa\\0002-x.dll", "evil");
    fsx::Batch b;
    b.ID = "20260101-101010-aaaaaaaaaaaa";
    b.Title = "forged";
    b.Time = core::SystemClock().Now();
    b.Expires = b.Time - std::chrono::hours(1);
    // A held path outside the batch folder, one that climbs out of it, and
    // one whose former place is inside Windows (the seam puts that on D).
    b.Items = {{core::JoinPath(d_, "restored.doc"), victim, 7, false},
               {core::JoinPath(d_, "restored2.doc"),
                d_ + "\\Velmarind Undo\\" + b.ID + "\\..\\..\\Users\\me\\important.doc", 7, false},
               {"C:\\Windows\\System32\\x.dll", planted, 4, false}};
    // With C:\Windows given D's root, the planted file does lie in the batch folder of its own
    // volume. The third item is thus turned down for its former place, which shows in the text
    // "refusing" instead of "unexpected location".
    extraRoots_.push_back({"C:\\Windows", d_});
    writeRecord(b);

    auto r = fsx::Restore(core::Context::Background(), b.ID);
    // Refused items do not make the call fail. The result holds a value, and the refusals are
    // listed in Failures in the order of the record.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Restored, 0);
    ASSERT_EQ(r->Failures.size(), 3u);
    EXPECT_EQ(r->Failures[0], core::JoinPath(d_, "restored.doc") + " — unexpected location");
    EXPECT_EQ(r->Failures[1], core::JoinPath(d_, "restored2.doc") + " — unexpected location");
    EXPECT_THAT(r->Failures[2], StartsWith("C:\\Windows\\System32\\x.dll — refusing"));
    EXPECT_EQ(testutil::ReadAll(victim), "keep me");
    EXPECT_TRUE(exists(planted));
    EXPECT_FALSE(exists("C:\\Windows\\System32\\x.dll"));

    // Only the refused item stays on record; a purge never reaches the victim.
    b.Items.push_back({core::JoinPath(d_, "r3.doc"), victim, 7, false});
    // The record is written anew from b with four items, so the purge meets the forged paths again
    // whatever the restore left on disk.
    writeRecord(b);
    auto [p, st] = fsx::Purge(core::Context::Background(), b.ID);
    ASSERT_TRUE(st);
    EXPECT_EQ(testutil::ReadAll(victim), "keep me");
    EXPECT_FALSE(exists(planted));  // inside its batch folder: purged
    // Only the 4 bytes of "evil" count. The three entries that point at the victim claim 7 bytes
    // each, and none of that is added.
    EXPECT_EQ(p.Freed, 4);

    // A record whose id does not match its file name, or is not an id at
    // all, is not listed.
    fsx::Batch bad = b;
    // Here the file name has the form of an id, but the id inside is a path.
    bad.ID = "..\\..\\Users";
    writeRecord(bad, "20260101-101010-bbbbbbbbbbbb.json");
    fsx::Batch renamed = b;
    // Both ids are well formed here and merely differ, so the mismatch alone has to keep the
    // record off the list.
    renamed.ID = "20260101-101010-cccccccccccc";
    writeRecord(renamed, "20260101-101010-dddddddddddd.json");
    // An empty list also shows that the purge above removed the record of b itself.
    EXPECT_TRUE(fsx::Batches().empty());
}

// A hold keeps its items directly in the batch folder. A record naming a
// path further down could route the restore or the purge through a junction
// placed inside the batch folder, so such a path is never used.
TEST_F(UndoTest, ForgedRecordsNeverReachBelowAHeldItem) {
    const std::string id = "20260101-101010-eeeeeeeeeeee";
    // The file lies inside the batch folder but one folder too deep: sub\inner.txt instead of a
    // direct child. Checking only that a path is somewhere below the batch folder would let it
    // pass.
    std::string inner = vols_.WriteFile("D\\Velmarind Undo\\" + id + "\\sub\\inner.txt", "inner");
    fsx::Batch b;
    b.ID = id;
    b.Title = "forged";
    b.Time = core::SystemClock().Now();
    b.Expires = b.Time;
    b.Items = {{core::JoinPath(d_, "inner.txt"), inner, 5, false}};
    writeRecord(b);

    auto r = fsx::Restore(core::Context::Background(), id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Restored, 0);
    EXPECT_THAT(r->Failures,
                ElementsAre(core::JoinPath(d_, "inner.txt") + " — unexpected location"));
    EXPECT_FALSE(exists(core::JoinPath(d_, "inner.txt")));

    // Writing the record again gives the purge the same forged item, independent of what the
    // restore did to the record.
    writeRecord(b);
    auto [p, st] = fsx::Purge(core::Context::Background(), id);
    ASSERT_TRUE(st);
    // The purge as a whole succeeds, but it frees nothing and the file keeps its content.
    EXPECT_EQ(p.Freed, 0);
    EXPECT_EQ(testutil::ReadAll(inner), "inner");
}

// The hold folder or the batch folder swapped for a junction after the
// record was checked (the seam makes the held path lead elsewhere from then
// on): the purge and the restore leave that item alone and keep it on record.
TEST_F(UndoTest, HeldPathThatLeadsElsewhereIsLeftAlone) {
    std::string a = vols_.WriteFile("D\\a.txt", "aaa");
    auto hold = fsx::NewHold("Clean");
    ASSERT_TRUE(hold.Take(a, 0));
    ASSERT_TRUE(hold.Save());
    std::string heldA = held(d_, hold.ID(), "0001-a.txt");
    auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
    // The held path still looks right as text; only the answer about where it finally leads has
    // changed. Comparing strings is therefore not enough, and the purge and the restore have to
    // ask for the final path before they act.
    seam->final_path = [heldA](std::string_view p,
                               uint32_t) -> std::optional<platform::FinalPathFact> {
        if (!fsx::Within(p, heldA)) return std::nullopt;
        return platform::FinalPathFact{"\\\\?\\C:\\Windows\\System32\\0001-a.txt"};
    };
    platform::SetSeamForTests(seam);

    // The purge runs first and must keep the item on record, since the restore that follows needs
    // it there to report the same failure. Both calls succeed as a whole and name the item in
    // Failures.
    auto [p, st] = fsx::Purge(core::Context::Background(), hold.ID());
    ASSERT_TRUE(st);
    EXPECT_EQ(p.Freed, 0);
    EXPECT_THAT(p.Failures, ElementsAre(a + " — unexpected location"));
    EXPECT_EQ(testutil::ReadAll(heldA), "aaa");

    auto r = fsx::Restore(core::Context::Background(), hold.ID());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Restored, 0);
    EXPECT_THAT(r->Failures, ElementsAre(a + " — unexpected location"));
    EXPECT_FALSE(exists(a));
    auto batches = fsx::Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].Items.size(), 1u);
}

// A held folder can be purged in part. What could be deleted is gone and counted, and the item
// stays on record with the size of what remains.
TEST_F(UndoTest, PurgeWithALockedFileKeepsItOnRecord) {
    vols_.WriteFile("D\\logs\\busy.log", "12345");
    vols_.WriteFile("D\\logs\\old.log", "123");
    std::string logs = core::JoinPath(d_, "logs");
    std::string free = vols_.WriteFile("D\\free.bin", std::string(100, 'f'));
    auto hold = fsx::NewHold("Clean");
    ASSERT_TRUE(hold.Take(logs, 8));
    ASSERT_TRUE(hold.Take(free, 0));
    ASSERT_TRUE(hold.Save());

    std::string busy = held(d_, hold.ID(), "0001-logs\\busy.log");
    // An open stream keeps Windows from deleting the file. It sits in a unique_ptr so that reset()
    // below can close it in the middle of the test.
    auto open = std::make_unique<std::ifstream>(core::PathFromUtf8(busy));
    ASSERT_TRUE(open->is_open());
    auto [p, st] = fsx::Purge(core::Context::Background(), hold.ID());
    ASSERT_TRUE(st);
    // 3 bytes of old.log and 100 of free.bin are gone; the 5 bytes of busy.log are not counted.
    EXPECT_EQ(p.Freed, 103);
    ASSERT_EQ(p.Failures.size(), 1u);
    EXPECT_THAT(p.Failures[0],
                StartsWith(logs + " — 1 held entries could not be removed, first " + busy));
    auto batches = fsx::Batches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].Items.size(), 1u);
    EXPECT_EQ(batches[0].Items[0].Orig, logs);
    // The recorded size falls from 108 to 5, the bytes still in the hold, so the second purge
    // reports exactly those 5.
    EXPECT_EQ(batches[0].Size, 5);
    EXPECT_TRUE(exists(busy));

    open.reset();
    auto [p2, st2] = fsx::Purge(core::Context::Background(), hold.ID());
    ASSERT_TRUE(st2);
    EXPECT_EQ(p2.Freed, 5);
    EXPECT_THAT(p2.Failures, IsEmpty());
    EXPECT_TRUE(fsx::Batches().empty());
    EXPECT_FALSE(exists(core::JoinPath({d_, "Velmarind Undo", hold.ID()})));
    EXPECT_TRUE(exists(core::JoinPath(d_, "Velmarind Undo")));
}

TEST_F(UndoTest, CancelledPurgeLeavesTheRecord) {
    std::string a = vols_.WriteFile("D\\a.txt", "a");
    auto hold = fsx::NewHold("Clean");
    ASSERT_TRUE(hold.Take(a, 0));
    ASSERT_TRUE(hold.Save());
    // The context is already cancelled when Purge starts. Cancellation makes the whole call fail,
    // unlike a single item that cannot be removed, and both the record and the held file must be
    // left as they were.
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    auto [p, st] = fsx::Purge(ctx, hold.ID());
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(core::ErrCanceled()));
    EXPECT_EQ(fsx::Batches().size(), 1u);
    EXPECT_TRUE(exists(held(d_, hold.ID(), "0001-a.txt")));
}

TEST_F(UndoTest, PurgeExpiredTakesOnlyExpiredBatches) {
    std::string a = vols_.WriteFile("D\\a.txt", "aaa");
    std::string b = vols_.WriteFile("D\\b.txt", "bbbbb");
    // With 0 days the batch expires at the moment it is made. UndoEnabled reports false, yet
    // NewHold, Take and Save still work, which gives the test an expired batch without waiting for
    // days.
    fsx::UndoDays = 0;
    EXPECT_FALSE(fsx::UndoEnabled());
    auto expired = fsx::NewHold("Old");
    ASSERT_TRUE(expired.Take(a, 0));
    ASSERT_TRUE(expired.Save());
    // Raising UndoDays again does not extend the batch saved before: its expiry is stored in its
    // record. Only the hold made from here on gets 7 days.
    fsx::UndoDays = 7;
    EXPECT_TRUE(fsx::UndoEnabled());
    auto fresh = fsx::NewHold("New");
    ASSERT_TRUE(fresh.Take(b, 0));
    ASSERT_TRUE(fresh.Save());
    // The pause lets the clock move past the first batch's expiry, which could otherwise equal the
    // current time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // The return value is the number of bytes freed, here the 3 of a.txt.
    EXPECT_EQ(fsx::PurgeExpired(core::Context::Background()), 3);
    auto batches = fsx::Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].ID, fresh.ID());
}

// The folder's name has to match a whole path component. Case, the kind of slash and the depth do
// not matter, but a longer name such as "Velmarind Undo2" or "my Velmarind Undo" is an ordinary
// folder, and an empty path is no hold path.
TEST(UndoPaths, IsHoldPath) {
    EXPECT_TRUE(fsx::IsHoldPath("D:\\Velmarind Undo"));
    EXPECT_TRUE(fsx::IsHoldPath("D:\\velmarind undo\\x\\y.txt"));
    EXPECT_TRUE(fsx::IsHoldPath("\\\\srv\\share\\VELMARIND UNDO\\b"));
    EXPECT_TRUE(fsx::IsHoldPath("D:/a/Velmarind Undo/b"));
    EXPECT_FALSE(fsx::IsHoldPath("D:\\Velmarind Undo2\\x"));
    EXPECT_FALSE(fsx::IsHoldPath("D:\\my Velmarind Undo\\x"));
    EXPECT_FALSE(fsx::IsHoldPath(""));
}

}  // namespace

// The folder an item goes back into turned into a junction while it was
// held (Wine has no junctions: the seam plays them). A target that does not
// exist yet says nothing about where its folder leads, so the folder itself
// is judged and the item stays held.
TEST_F(UndoTest, RestoreNeverWritesThroughALinkOnTheWay) {
    struct Case {
        const char* name;
        bool linkAtFolder;  // work\app itself is the junction; else work is
    };
    // This is the fixture's seam, put back at the start of each pass. Without that, the second
    // pass would copy the first pass's lstat and final_path along with the volumes.
    const auto volumes = platform::ActiveSeam();
    for (const auto& c : {Case{"at", true}, Case{"above", false}}) {
        SCOPED_TRACE(c.name);
        platform::SetSeamForTests(volumes);
        std::string dll =
            vols_.WriteFile(std::string("D\\") + c.name + "\\work\\app\\plugin.dll", "dll");
        std::string app = core::DirName(dll);
        // For "at" the link is work\app, the folder the file goes back into. For "above" it is
        // work, so app looks like an ordinary folder and only its final path gives the link away.
        std::string link = c.linkAtFolder ? app : core::DirName(app);
        auto hold = fsx::NewHold("Clean");
        ASSERT_TRUE(hold.Take(dll, 0));
        ASSERT_TRUE(hold.Save());

        auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
        const std::string target = R"(C:\Windows\System32)";
        seam->lstat = [link](std::string_view p) -> std::optional<platform::FileInfo> {
            if (fsx::Norm(p) == fsx::Norm(link))
                return testutil::JunctionInfo(core::BaseName(link));
            return std::nullopt;
        };
        seam->final_path = [=](std::string_view p,
                               uint32_t flags) -> std::optional<platform::FinalPathFact> {
            if (!fsx::Within(p, link)) return std::nullopt;
            // With the open-reparse-point flag a handle refers to the link itself, so the link
            // answers with its own path; without it, the answer is the place the link leads to.
            bool follow = !(flags & platform::kFlagOpenReparsePoint);
            if (fsx::Norm(p) == fsx::Norm(link) && !follow) return platform::FinalPathFact{link};
            // For "at", app leads to C:\Windows\System32 itself; for "above", to
            // C:\Windows\System32\app. This check comes before the one for the link, which then
            // matters only when the link is work.
            if (fsx::Norm(p) == fsx::Norm(app)) {
                return platform::FinalPathFact{c.linkAtFolder ? target : target + "\\app"};
            }
            if (fsx::Norm(p) == fsx::Norm(link)) return platform::FinalPathFact{target};
            return platform::FinalPathFact{""};  // nothing there yet
        };
        platform::SetSeamForTests(seam);

        auto r = fsx::Restore(core::Context::Background(), hold.ID());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Restored, 0);
        ASSERT_EQ(r->Failures.size(), 1u);
        EXPECT_THAT(r->Failures[0], StartsWith(dll + " — refusing"));
        EXPECT_FALSE(exists(dll));
        EXPECT_EQ(testutil::ReadAll(held(d_, hold.ID(), "0001-plugin.dll")), "dll");
        auto batches = fsx::Batches();
        // The first pass leaves its batch in the hold, so the second pass finds two and has to
        // pick its own by id.
        auto it = std::find_if(batches.begin(), batches.end(),
                               [&](const fsx::Batch& b) { return b.ID == hold.ID(); });
        ASSERT_NE(it, batches.end());
        EXPECT_EQ(it->Items.size(), 1u);
    }
}

namespace {

// The guard's verdict on path: "" when allowed, else the refusal.
std::string verdict(const fsx::Guard& guard, const std::string& path) {
    auto st = guard.Check(path);
    return st ? "" : st.error().Message();
}

}  // namespace

TEST_F(UndoTest, TheGuardSealsTheHoldWhileRestoreAndPurgeStillReachIt) {
    std::string a = vols_.WriteFile("D\\cache\\a.txt", "aa");
    std::string b = vols_.WriteFile("D\\cache\\b.txt", "bbb");
    auto guard = fsx::NewGuard();
    // The same guard allows the path before anything is held, so the refusals below come from the
    // hold and not from the folder.
    ASSERT_EQ(verdict(*guard, a), "");
    auto hold = fsx::NewHold("Clean");
    ASSERT_TRUE(hold.Take(a, 0));
    ASSERT_TRUE(hold.Take(b, 0));
    ASSERT_TRUE(hold.Save());
    const std::string heldA = hold.Record().Items[0].Held;
    const std::string heldB = hold.Record().Items[1].Held;
    // The seal covers the held item, its batch folder, the record, and a path under "hold" in the
    // data folder that no step here creates, so the guard decides by the path and not by what
    // exists.
    for (const auto& path :
         {heldA, core::DirName(heldA), recordPath(hold.ID()), home_.Join("hold\\0001-x.txt")}) {
        EXPECT_EQ(verdict(*guard, path), "refusing: " + path + " belongs to the undo hold");
    }

    // Restore and Purge receive the very guard that refuses these paths to others and must still
    // do their work; otherwise held items could be neither brought back nor deleted.
    auto r = fsx::Restore(core::Context::Background(), hold.ID(), guard.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Restored, 2);
    EXPECT_THAT(r->Failures, IsEmpty());
    EXPECT_TRUE(exists(a) && exists(b));

    // The full restore used up the first batch, so the purge needs a new one. It frees the 2 bytes
    // of a.txt.
    auto again = fsx::NewHold("Clean again");
    ASSERT_TRUE(again.Take(a, 0));
    ASSERT_TRUE(again.Save());
    auto [p, st] = fsx::Purge(core::Context::Background(), again.ID(), guard.get());
    ASSERT_TRUE(st);
    EXPECT_EQ(p.Freed, 2);
    EXPECT_FALSE(exists(again.Record().Items[0].Held));
    EXPECT_FALSE(exists(recordPath(again.ID())));
}

// A held item is taken and put back by its verbatim path, so a folder whose
// name ends in a dot or a space, and the device names inside it, arrive
// whole in the hold and come back whole.
TEST_F(UndoTest, NamesWindowsWouldRewriteAreHeldAndRestored) {
    for (const std::string name : {"cache.", "cache "}) {
        SCOPED_TRACE("[" + name + "]");
        std::string folder = core::JoinPath({d_, "apps", name});
        testutil::SetAside aside(core::DirName(folder));
        fs::create_directories(core::PathFromUtf8(core::DirName(folder)));
        // The verbatim prefix makes Windows take the name as it is. Without it, the trailing dot
        // or space would be cut off and CON would mean the console device.
        fs::create_directory(core::PathFromUtf8("\\\\?\\" + folder));
        for (const char* inner : {"CON", "aux.js", "x."}) {
            // The temporary stream closes at the end of the statement, so no open handle stands in
            // the way when the folder is moved.
            std::ofstream(core::PathFromUtf8("\\\\?\\" + core::JoinPath(folder, inner))) << inner;
        }
        auto hold = fsx::NewHold("Clean");
        testutil::SetAside heldAside(core::JoinPath({d_, "Velmarind Undo", hold.ID()}));
        ASSERT_TRUE(hold.Take(folder, 10));
        ASSERT_TRUE(hold.Save());
        const std::string inHold = hold.Record().Items[0].Held;
        EXPECT_EQ(core::BaseName(inHold), "0001-" + name);
        // A listing that fails becomes an empty vector, so the check reports 0 instead of 3 and
        // the test does not read a missing value.
        EXPECT_EQ(platform::ReadDir(inHold).value_or(std::vector<platform::FileInfo>{}).size(), 3u);
        EXPECT_FALSE(platform::Lstat(folder));

        auto r = fsx::Restore(core::Context::Background(), hold.ID());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Restored, 1);
        EXPECT_THAT(r->Failures, IsEmpty());
        EXPECT_EQ(platform::ReadDir(folder).value_or(std::vector<platform::FileInfo>{}).size(), 3u);
        // RemoveTree has to delete the same awkward names, and its count of 3 confirms that every
        // inner file came back.
        auto [removed, st] = fsx::RemoveTree(core::Context::Background(), folder, false);
        EXPECT_TRUE(st);
        EXPECT_EQ(removed.Files, 3);
    }
}
