// Moving user folders to another drive. The second drive R: is a folder of
// the test prefix (reloc_drive.sh); the seam gives out the known folders,
// plays the known-folder switch Wine lacks and sets the drives' space.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/relocate.h"
#include "modules/steamfiles.h"
#include "platform/filefacts.h"
#include "platform/filetimes.h"
#include "platform/paths.h"
#include "platform/samefile.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace modules;

namespace {

// Kept in 64 bits because products such as 50 * GiB don't fit in an int.
constexpr int64_t GiB = 1024ll * 1024 * 1024;

bool exists(const std::string& p) {
    return platform::Lstat(p).has_value();
}

// Drive roots are looked up in upper case in Facts, so "r:\" and "R:\" find the same entry. The
// cast to unsigned char is needed because toupper is undefined for negative values.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A missing file gives a text of its own, so a test that expects an empty file doesn't pass on an
// absent one.
std::string readAll(const std::string& p) {
    auto r = core::ReadFile(p);
    return r ? *r : std::string("<missing>");
}

// The seam's lambdas share this object and read it at each call, so a test can change a fact
// between two steps without installing a new seam. The maps are read under mu; onList runs without
// it.
struct Facts {
    std::mutex mu;
    std::map<std::string, std::string> known;  // folder name -> place
    std::map<std::string, uint32_t> types;     // drive root -> kind
    std::map<std::string, uint64_t> free;      // drive root -> free bytes
    // Anything other than 0 makes the known-folder switch fail with that code and leaves the
    // recorded place as it was.
    long switchResult = 0;
    std::vector<std::string> switched;
    std::function<void()> onSwitch;  // runs when the known folder switches
    // Called after each real listing (the inventory's too).
    std::function<void(std::string_view, std::vector<platform::FileInfo>&)> onList;
};

// Holds a profile on C: with a Documents folder, an R: drive to move to and a guard. The usual
// course of a test is fillDocs, scan, find, run, then a look at both places on disk. Hooks set in
// facts_ change files at a chosen moment of the move.
class RelocateTest : public ::testing::Test {
  protected:
    // The user name is the temporary folder's own name, so the place on R: follows from it too.
    // tmp_ is declared before these strings because their initialisers use it.
    RelocateTest()
        : user_(core::BaseName(tmp_.Path())),
          home_(tmp_.MakeDir("Users\\" + user_)),
          docs_(tmp_.MakeDir("Users\\" + user_ + "\\Documents")),
          rUser_("R:\\Users\\" + user_),
          envHome_("USERPROFILE", home_),
          envOneDrive_("OneDrive", std::nullopt) {
        facts_->known["Documents"] = docs_;
        facts_->types["C:\\"] = 3;
        facts_->types["R:\\"] = 3;
        facts_->free["C:\\"] = 50 * GiB;
        facts_->free["R:\\"] = 80 * GiB;
        install();
        // Made after install(), so that whatever the guard looks up is answered by the seam and
        // not by the real profile.
        guard_ = fsx::NewGuard();
        env_.Guard = guard_;
    }
    // What lies on R: is outside tmp_ and has to be removed by hand. The error code is ignored
    // since many tests leave nothing there.
    ~RelocateTest() override {
        platform::SetSeamForTests(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(core::PathFromUtf8(rUser_), ec);
    }

    // The lambdas hold their own reference to the facts, so a seam that is copied or outlives the
    // fixture still finds them.
    void install() {
        auto seam = std::make_shared<platform::Seam>();
        auto f = facts_;
        seam->known_folder = [f](std::string_view name) -> std::optional<std::string> {
            std::lock_guard lock(f->mu);
            auto it = f->known.find(std::string(name));
            // An unknown folder is answered with an empty path and not with nullopt; such a folder
            // is then not listed by the scan.
            if (it == f->known.end()) return std::string();
            return it->second;
        };
        seam->set_known_folder = [f](const void* id, std::string_view path) -> long {
            std::function<void()> hook;
            {
                std::lock_guard lock(f->mu);
                if (f->switchResult != 0) return f->switchResult;
                // The id comes as a pointer, so the name is found by comparing it with the pointer
                // of each movable folder.
                for (const auto& name : RelocFolders()) {
                    if (platform::knownFolderID(name) == id) f->known[name] = std::string(path);
                }
                f->switched.push_back(std::string(path));
                hook = f->onSwitch;
            }
            // The hook runs after the lock is released. A hook that asked for a known folder or a
            // drive's space under the lock would block forever, since the mutex is not recursive.
            if (hook) hook();
            return 0;
        };
        // Bit 0 is A:, so bits 2 and 17 are C: and R:. A test that needs a missing drive can use
        // any other letter, such as Q:.
        seam->logical_drives = [] { return std::optional<uint32_t>((1u << 2) | (1u << 17)); };
        seam->drive_type = [f](std::string_view root) -> std::optional<uint32_t> {
            std::lock_guard lock(f->mu);
            auto it = f->types.find(upper(root));
            // 3 is the Windows value for a fixed drive and also the answer for roots that aren't
            // in the map; the removable case uses 2.
            return it == f->types.end() ? std::optional<uint32_t>(3) : it->second;
        };
        seam->disk_space = [f](std::string_view root) {
            std::lock_guard lock(f->mu);
            platform::Seam::DiskSpaceFact d;
            d.Ok = true;
            d.Total = 200 * GiB;
            // A root without an entry gets 0 free bytes here.
            d.Free = f->free[upper(root)];
            return std::optional(d);
        };
        seam->dir_entries = [f](std::string_view dir, std::vector<platform::FileInfo>& entries) {
            if (f->onList) f->onList(dir, entries);
        };
        platform::SetSeamForTests(seam);
    }

    // Documents with three files and an empty subfolder.
    void fillDocs() {
        // The lengths are 5, 3000 and 0 bytes, 3005 in all; the sizes and freed counts in the
        // tests below rest on these numbers.
        tmp_.WriteFile("Users\\" + user_ + "\\Documents\\a.txt", "alpha");
        tmp_.WriteFile("Users\\" + user_ + "\\Documents\\sub\\b.bin", std::string(3000, 'b'));
        tmp_.WriteFile("Users\\" + user_ + "\\Documents\\sub\\deep\\c.txt", "");
        tmp_.MakeDir("Users\\" + user_ + "\\Documents\\empty");
    }

    // A failed scan marks the test as failed and returns an empty report, so the caller should
    // check the pointer from find before using it.
    Report scan() {
        std::unique_ptr<jobs::Job> job;
        auto rep = ScanRelocate(core::Context::Background(), newJob(job), env_);
        EXPECT_TRUE(rep.has_value()) << (rep ? "" : rep.error().Message());
        return rep ? *rep : Report{};
    }

    // The pointer leads into the given report, so it is no longer valid once that report is
    // assigned anew or destroyed.
    const Item* find(const Report& rep, std::string_view title) {
        for (const auto* list : {&rep.Items, &rep.Protected}) {
            for (const auto& it : *list) {
                if (it.Title == title) return &it;
            }
        }
        return nullptr;
    }

    // An empty target asks for the move back to the default place; otherwise it is a drive root
    // or, for a game, a Steam library.
    ActionOutcome run(const Item& item, std::string_view target,
                      const core::Context& ctx = core::Context::Background()) {
        std::unique_ptr<jobs::Job> job;
        return RelocateFolder(ctx, newJob(job), *guard_, item, target);
    }

    static jobs::Job& newJob(std::unique_ptr<jobs::Job>& holder) {
        holder = std::make_unique<jobs::Job>("1", "action", "move", core::SystemClock(), [] {});
        return *holder;
    }

    std::string docsOnR() const { return rUser_ + "\\Documents"; }

    testutil::TempDir tmp_;
    testutil::TempHome data_;  // the moves' records
    std::string user_;
    std::string home_;
    std::string docs_;
    std::string rUser_;
    testutil::ScopedEnv envHome_;
    testutil::ScopedEnv envOneDrive_;
    std::shared_ptr<Facts> facts_ = std::make_shared<Facts>();
    std::shared_ptr<fsx::Guard> guard_;
    Env env_;
};

// Follows one folder through both directions. Content, an empty subfolder and an empty file all
// have to arrive, the known folder has to point at the new place, and the old one must be gone.
TEST_F(RelocateTest, MovesDocumentsToTheOtherDriveAndBack) {
    fillDocs();
    Report rep = scan();
    const Item* docs = find(rep, "Documents");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->Actions, std::vector<std::string>{"move"});
    EXPECT_EQ(docs->Size, 3005);
    EXPECT_EQ(docs->Files, 3);
    // The folder's own drive is among the targets too; choosing it is refused only when the move
    // is asked for.
    EXPECT_EQ(docs->Meta.at("targets"), "C:\\|R:\\");
    ASSERT_TRUE(rep.Extra.contains("targets"));
    EXPECT_EQ(rep.Extra["targets"].size(), 2u);

    auto out = run(*docs, "R:\\");
    ASSERT_FALSE(out.Err) << out.Err->Message();
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Messages,
              std::vector<std::string>{"Documents now lives at " + docsOnR() + "."});
    EXPECT_EQ(out.Result->Freed, 3005);
    EXPECT_EQ(out.Result->Detail.at("files"), 3);
    EXPECT_EQ(out.Result->Paths, std::vector<std::string>{docs_});
    EXPECT_TRUE(out.Result->Failed.empty());
    EXPECT_EQ(readAll(docsOnR() + "\\a.txt"), "alpha");
    EXPECT_EQ(readAll(docsOnR() + "\\sub\\b.bin"), std::string(3000, 'b'));
    EXPECT_EQ(readAll(docsOnR() + "\\sub\\deep\\c.txt"), "");
    EXPECT_TRUE(fsx::IsDir(docsOnR() + "\\empty"));
    EXPECT_FALSE(exists(docs_));
    EXPECT_EQ(platform::KnownFolder("Documents"), docsOnR());
    // The new place is one of the user's folders to the guard now.
    EXPECT_FALSE(guard_->Check(docsOnR()));

    // A new scan is needed: the move changed the path and added "move-back", and the old item
    // still describes the place on C:.
    rep = scan();
    const Item* moved = find(rep, "Documents");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->Path, docsOnR());
    EXPECT_EQ(moved->Actions, (std::vector<std::string>{"move", "move-back"}));
    EXPECT_EQ(moved->Note, "Moved by Velmarind. It can go back to " + docs_ + ".");
    EXPECT_EQ(moved->Meta.at("drive"), "R:\\");

    // Back home, with no space check: R: could not take it a second time.
    facts_->free["C:\\"] = 0;
    auto back = run(*moved, "");
    ASSERT_FALSE(back.Err) << back.Err->Message();
    EXPECT_EQ(back.Result->Action, "move-back");
    EXPECT_EQ(back.Result->Messages,
              std::vector<std::string>{"Documents now lives at " + docs_ + "."});
    EXPECT_EQ(readAll(docs_ + "\\sub\\b.bin"), std::string(3000, 'b'));
    EXPECT_FALSE(exists(docsOnR()));
    EXPECT_EQ(platform::KnownFolder("Documents"), docs_);
}

// Each row changes one thing and expects its own message. After a refusal there is no result, the
// source is untouched and not even the user's folder on R: has been made.
TEST_F(RelocateTest, RefusalsLeaveEverythingAsItWas) {
    fillDocs();
    Report rep = scan();
    const Item* docs = find(rep, "Documents");
    ASSERT_NE(docs, nullptr);
    // prepare may be null. It gets a copy of the scanned item to alter, or changes the shared
    // drive facts.
    struct Case {
        std::string name;
        std::function<void(Item&)> prepare;
        std::string target;
        std::string want;
    };
    const std::string taken = "Users\\" + user_ + "\\Documents\\x";
    // Q: appears twice: first it is missing from the item's targets, then it is added there and
    // still fails because logical_drives doesn't report it. In the space row one byte is missing:
    // 3005 bytes print as 2.9 KB, and the free space of 1 GiB + 3004 bytes rounds to 1.0 GB.
    std::vector<Case> cases = {
        {"own drive", nullptr, "C:\\", "the folder is already on that drive"},
        {"unlisted drive", nullptr, "Q:\\", "choose a drive from the list"},
        {"listed but gone", [](Item& it) { it.Meta["targets"] = "C:\\|R:\\|Q:\\"; }, "Q:\\",
         "that drive was not found"},
        {"removable", [&](Item&) { facts_->types["R:\\"] = 2; }, "R:\\",
         "only built-in drives can hold a user folder"},
        {"too little space",
         [&](Item&) {
             facts_->types["R:\\"] = 3;
             facts_->free["R:\\"] = 3005 + GiB - 1;
         },
         "R:\\", "R: has only 1.0 GB free; the folder needs 2.9 KB plus 1 GB to spare"},
        {"not where it was", [&](Item& it) { it.Path = home_ + "\\Elsewhere"; }, "R:\\",
         "the folder is not where it was when the list was made. Refresh and try again"},
        {"not a user folder", [](Item& it) { it.Title = "Saved Games"; }, "R:\\",
         "only the six user folders can be moved"},
        {"already home", nullptr, "", "the folder is already in its default place"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Item it = *docs;
        // The drive facts are reset before prepare runs, because the rows write to the shared
        // object and the last row's values would otherwise carry over.
        facts_->free["R:\\"] = 80 * GiB;
        facts_->types["R:\\"] = 3;
        if (c.prepare) c.prepare(it);
        auto out = run(it, c.target);
        ASSERT_TRUE(out.Err);
        EXPECT_EQ(out.Err->Message(), c.want);
        EXPECT_FALSE(out.Result);
        EXPECT_FALSE(exists(rUser_));
        EXPECT_EQ(readAll(docs_ + "\\a.txt"), "alpha");
    }

    // Exactly size plus 1 GiB free is enough for the server.
    facts_->types["R:\\"] = 3;
    // One byte more than in the refused row above, which puts the limit exactly at size plus 1
    // GiB.
    facts_->free["R:\\"] = 3005 + GiB;
    EXPECT_TRUE(relocDestUsable("R:\\", 3005, "C:\\", {"C:\\", "R:\\"}));

    // A destination holding anything refuses the move and is left alone.
    ASSERT_TRUE(std::filesystem::create_directories(core::PathFromUtf8(docsOnR())));
    // The file is the user's own. The move must neither merge with it nor delete it while cleaning
    // up.
    ASSERT_TRUE(core::WriteFile(docsOnR() + "\\mine.txt", "keep"));
    auto out = run(*docs, "R:\\");
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->Message(),
              docsOnR() +
                  " already exists and is not empty. Rename or empty it first; Velmarind never "
                  "merges or overwrites");
    EXPECT_EQ(readAll(docsOnR() + "\\mine.txt"), "keep");
    EXPECT_EQ(readAll(docs_ + "\\a.txt"), "alpha");
}

TEST_F(RelocateTest, EmptyDestinationIsUsedAndSurvivesARollback) {
    fillDocs();
    ASSERT_TRUE(std::filesystem::create_directories(core::PathFromUtf8(docsOnR())));
    // The Windows code for access denied. It makes the switch fail after everything has been
    // copied, which is the latest point at which a full rollback happens.
    facts_->switchResult = static_cast<long>(0x80070005);
    Report rep = scan();
    auto out = run(*find(rep, "Documents"), "R:\\");
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->Message(),
              "Windows refused the new folder location (0x80070005). The copy was removed and "
              "Documents is unchanged");
    // The folder was there before the move, so the rollback empties it of the copies but doesn't
    // remove it.
    EXPECT_TRUE(fsx::IsDir(docsOnR()));
    auto left = platform::ReadDir(docsOnR());
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    EXPECT_EQ(readAll(docs_ + "\\sub\\b.bin"), std::string(3000, 'b'));
    EXPECT_EQ(platform::KnownFolder("Documents"), docs_);
}

// A file edited after it was copied and before the old copies go is newer
// than its copy: it stays where it is and is reported, and the rest of the
// move completes.
TEST_F(RelocateTest, FileChangedAfterItsCopyIsKept) {
    fillDocs();
    const std::string edited = docs_ + "\\sub\\b.bin";
    // The switch comes after the copy was made and before the old files are removed, which is the
    // gap this test needs. The new content has the same 3000 bytes, so only the time, put an hour
    // ahead, tells that it changed.
    facts_->onSwitch = [&] {
        ASSERT_TRUE(core::WriteFile(edited, std::string(3000, 'B')));
        ASSERT_TRUE(
            platform::SetModTime(edited, std::chrono::system_clock::now() + std::chrono::hours(1)));
    };
    Report rep = scan();
    auto out = run(*find(rep, "Documents"), "R:\\");
    ASSERT_FALSE(out.Err) << out.Err->Message();
    EXPECT_EQ(readAll(edited), std::string(3000, 'B'));
    EXPECT_EQ(readAll(docsOnR() + "\\sub\\b.bin"), std::string(3000, 'b'));
    EXPECT_FALSE(exists(docs_ + "\\a.txt"));
    // a.txt (5 bytes) and c.txt (0 bytes) were removed; the 3000 bytes of the edited file stay on
    // the drive and don't count as freed.
    EXPECT_EQ(out.Result->Freed, 5);
    EXPECT_EQ(out.Result->Failed,
              std::vector<std::string>{edited + " \u2014 " + errRelocChangedAfterCopy().Message()});
    EXPECT_EQ(
        out.Result->Messages,
        std::vector<std::string>{"Documents now lives at " + docsOnR() +
                                 ". 1 file(s) changed after they were copied and were kept in " +
                                 docs_ + "; the copies in the new place are older."});
    // A folder that still holds a kept file has to stay as well.
    EXPECT_TRUE(fsx::IsDir(docs_ + "\\sub"));
}

// The same judgement on a file that only changed its time, and on one that
// only changed its length, straight through the removal of the old copies.
TEST_F(RelocateTest, RemovalKeepsFilesThatDifferFromTheInventory) {
    fillDocs();
    std::vector<relocFile> inv;
    std::vector<std::string> dirs;
    // Files and folders come in name order with paths relative to the root, and a folder stands
    // before its subfolders; the indexes used below depend on that.
    ASSERT_TRUE(relocInventory(core::Context::Background(), docs_, inv, dirs));
    ASSERT_EQ(inv.size(), 3u);
    EXPECT_EQ(inv[0].rel, "a.txt");
    EXPECT_EQ(dirs, (std::vector<std::string>{"empty", "sub", "sub\\deep"}));
    // Two seconds off with the same length, so the time alone has to protect this file.
    ASSERT_TRUE(platform::SetModTime(docs_ + "\\a.txt", inv[0].mod + std::chrono::seconds(2)));
    ASSERT_TRUE(core::WriteFile(docs_ + "\\sub\\deep\\c.txt", "grown"));
    // The time is put back to the one in the inventory, which leaves the length, 0 before and 5
    // now, as the only difference.
    ASSERT_TRUE(platform::SetModTime(docs_ + "\\sub\\deep\\c.txt", inv[2].mod));
    ActionResult res;
    relocRemoveOriginal(core::Context::Background(), *guard_, docs_, inv, res, dirs);
    EXPECT_EQ(res.Failed.size(), 2u);
    // Only b.bin matched the inventory on both counts, so its 3000 bytes are all that was freed.
    EXPECT_EQ(res.Freed, 3000);
    EXPECT_EQ(readAll(docs_ + "\\a.txt"), "alpha");
    EXPECT_EQ(readAll(docs_ + "\\sub\\deep\\c.txt"), "grown");
    EXPECT_FALSE(exists(docs_ + "\\sub\\b.bin"));
    EXPECT_FALSE(exists(docs_ + "\\empty"));
}

TEST_F(RelocateTest, FileThatGrowsWhileCopyingStopsTheMove) {
    fillDocs();
    // The inventory has read the folder's lengths when the listing returns;
    // the file grows right after.
    const std::string grows = docs_ + "\\sub\\b.bin";
    Report rep = scan();
    // Set after the scan, so that only the move's own listing triggers it. The listing was read
    // before the hook runs and still says 3000, while the copy then meets 4000 bytes.
    facts_->onList = [&](std::string_view dir, std::vector<platform::FileInfo>&) {
        if (fsx::Norm(dir) == fsx::Norm(docs_ + "\\sub")) {
            (void)core::WriteFile(grows, std::string(4000, 'b'));
        }
    };
    auto out = run(*find(rep, "Documents"), "R:\\");
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->Message(), grows +
                                      " changed size while copying. Nothing was moved; Documents "
                                      "is unchanged");
    // The destination was made by this move, so the rollback removes the folder itself and not
    // just the copies.
    EXPECT_FALSE(exists(docsOnR()));
    EXPECT_EQ(readAll(docs_ + "\\a.txt"), "alpha");
    EXPECT_EQ(platform::KnownFolder("Documents"), docs_);
}

TEST_F(RelocateTest, FileAddedWhileCopyingStopsTheMove) {
    fillDocs();
    Report rep = scan();
    bool added = false;
    // The file is written after the first listing of the folder was taken, so the inventory lacks
    // it. A later listing then shows it, and that difference stops the move. The flag keeps the
    // hook from writing the file again.
    facts_->onList = [&](std::string_view dir, std::vector<platform::FileInfo>&) {
        if (!added && fsx::Norm(dir) == fsx::Norm(docs_)) {
            added = true;
            (void)core::WriteFile(docs_ + "\\new.txt", "late");
        }
    };
    auto out = run(*find(rep, "Documents"), "R:\\");
    ASSERT_TRUE(out.Err);
    // Compares the kind of error, which holds even when the message has text added around it.
    EXPECT_TRUE(out.Err->Is(errRelocChanged()));
    EXPECT_FALSE(exists(docsOnR()));
    EXPECT_EQ(readAll(docs_ + "\\new.txt"), "late");
}

TEST_F(RelocateTest, LinkInsideRefusesBeforeAnythingIsCreated) {
    fillDocs();
    Report rep = scan();
    // The junction is only added to the listing and doesn't exist on disk, so the refusal has to
    // come from what the listing says.
    facts_->onList = [&](std::string_view dir, std::vector<platform::FileInfo>& entries) {
        if (fsx::Norm(dir) == fsx::Norm(docs_ + "\\sub")) {
            entries.push_back(testutil::JunctionInfo("elsewhere"));
        }
    };
    auto out = run(*find(rep, "Documents"), "R:\\");
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->Message(),
              "could not read everything in Documents: " + docs_ +
                  "\\sub\\elsewhere is a link or an online-only file; move it or make it "
                  "available offline first. Nothing was moved");
    // The inventory runs before the first folder is created, so not even the parent of the
    // destination may exist.
    EXPECT_FALSE(exists(rUser_));
}

TEST_F(RelocateTest, CancelledMoveLeavesNothing) {
    fillDocs();
    Report rep = scan();
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Cancels from within the listing of the deepest folder, when the move has begun but is still
    // collecting files.
    facts_->onList = [&, cancel = cancel](std::string_view dir, std::vector<platform::FileInfo>&) {
        if (fsx::Norm(dir) == fsx::Norm(docs_ + "\\sub\\deep")) cancel();
    };
    auto out = run(*find(rep, "Documents"), "R:\\", ctx);
    ASSERT_TRUE(out.Err);
    EXPECT_TRUE(out.Err->Is(core::ErrCanceled()));
    EXPECT_FALSE(exists(docsOnR()));
    EXPECT_EQ(readAll(docs_ + "\\a.txt"), "alpha");
}

// With no file to copy, the folders alone have to be recreated at the new place and removed at the
// old one.
TEST_F(RelocateTest, FolderWithoutFilesMoves) {
    tmp_.MakeDir("Users\\" + user_ + "\\Documents\\only\\folders");
    Report rep = scan();
    auto out = run(*find(rep, "Documents"), "R:\\");
    ASSERT_FALSE(out.Err) << out.Err->Message();
    EXPECT_EQ(out.Result->Freed, 0);
    EXPECT_EQ(out.Result->Detail.at("files"), 0);
    EXPECT_TRUE(fsx::IsDir(docsOnR() + "\\only\\folders"));
    EXPECT_FALSE(exists(docs_));
}

// Music lies at the usual path on another drive and can move on or back. Pictures lies at a path
// that follows no such pattern and is only shown as protected. Documents is still at home.
TEST_F(RelocateTest, ScanPlacesEachFolder) {
    const std::string music = "R:\\Users\\" + user_ + "\\Music";
    ASSERT_TRUE(std::filesystem::create_directories(core::PathFromUtf8(music)));
    facts_->known["Music"] = music;
    facts_->known["Pictures"] = tmp_.MakeDir("Elsewhere\\Pictures");
    // The OneDrive variable is unset in this fixture, so the folder has to be recognised by the
    // "OneDrive - Work" part of its path.
    facts_->known["Videos"] = tmp_.MakeDir("Users\\" + user_ + "\\OneDrive - Work\\Videos");
    // This path is never created; a known folder that is not on disk is left out of both lists.
    facts_->known["Downloads"] = home_ + "\\Missing";
    Report rep = scan();
    ASSERT_NE(find(rep, "Music"), nullptr);
    EXPECT_EQ(find(rep, "Music")->Actions, (std::vector<std::string>{"move", "move-back"}));
    EXPECT_EQ(find(rep, "Music")->Risk, "review");
    ASSERT_NE(find(rep, "Pictures"), nullptr);
    EXPECT_EQ(find(rep, "Pictures")->Risk, "protected");
    EXPECT_EQ(find(rep, "Pictures")->Note,
              "This folder was moved by hand or by another tool. Move it back in Windows (folder "
              "Properties \u203a Location) first.");
    ASSERT_NE(find(rep, "Videos"), nullptr);
    EXPECT_EQ(find(rep, "Videos")->Note,
              "Kept in sync by OneDrive. Change it in OneDrive \u203a Settings \u203a Backup.");
    EXPECT_EQ(find(rep, "Downloads"), nullptr);
    EXPECT_EQ(rep.Items.size(), 2u);      // Documents, Music
    EXPECT_EQ(rep.Protected.size(), 2u);  // Pictures, Videos
    EXPECT_EQ(rep.Items[0].Title, "Documents");
}

// Another program writes a file at the new place while the move copies:
// the copy fails on it, and the rollback takes only what the move made.
TEST_F(RelocateTest, RollbackKeepsWhatAnotherProgramWrote) {
    fillDocs();
    Report rep = scan();
    const std::string theirs = docsOnR() + "\\sub\\deep\\c.txt";
    // Copying the active seam keeps the known folders and drives of the fixture and adds one hook
    // to them.
    auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
    seam->handle_facts = [&](std::string_view path, platform::FileInfo&) {
        // Reading b.bin through its handle happens before c.txt is copied, so the other program's
        // file is already in the way when the move gets there. The check for its existence keeps
        // it from being written a second time.
        if (fsx::Norm(path) == fsx::Norm(docs_ + "\\sub\\b.bin") && !exists(theirs)) {
            ASSERT_TRUE(core::WriteFile(theirs, "theirs"));
        }
    };
    platform::SetSeamForTests(seam);
    auto out = run(*find(rep, "Documents"), "R:\\");
    ASSERT_TRUE(out.Err);
    EXPECT_TRUE(out.Err->Message().ends_with(". Nothing was moved; Documents is unchanged"))
        << out.Err->Message();
    // The copies and the empty folder made by the move are gone, but a file it didn't make stays,
    // and with it the folders that hold it.
    EXPECT_EQ(readAll(theirs), "theirs");
    EXPECT_FALSE(exists(docsOnR() + "\\a.txt"));
    EXPECT_FALSE(exists(docsOnR() + "\\sub\\b.bin"));
    EXPECT_FALSE(exists(docsOnR() + "\\empty"));
    EXPECT_EQ(readAll(docs_ + "\\sub\\deep\\c.txt"), "");
}

// Streams, attributes and times go with the file: the downloaded-file mark
// of a.txt (Wine keeps a stream as a file "a.txt:Zone.Identifier" beside
// it and lists none, so the seam lists it and hides the stand-in).
TEST_F(RelocateTest, CopyKeepsStreamsAttributesAndTimes) {
    fillDocs();
    const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\n";
    ASSERT_TRUE(core::WriteFile(docs_ + "\\a.txt:Zone.Identifier", mark));
    ASSERT_TRUE(platform::SetHidden(docs_ + "\\sub\\b.bin"));
    // 400 days back, so a copy that simply got the current time cannot pass by chance.
    const auto stamp = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    ASSERT_TRUE(platform::SetModTime(docs_ + "\\a.txt", stamp));
    std::filesystem::permissions(core::PathFromUtf8(docs_ + "\\a.txt"),
                                 std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    // The time is read back from disk and later compared exactly, because the file system may
    // store it more coarsely than the clock gave it.
    auto before = platform::Lstat(docs_ + "\\a.txt");
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->Attributes & platform::kAttrReadonly);
    auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
    seam->named_streams = [](std::string_view path) {
        std::vector<platform::NamedStream> streams;
        if (auto s = platform::Lstat(std::string(path) + ":Zone.Identifier")) {
            streams.push_back({"Zone.Identifier", s->Size});
        }
        return std::optional(streams);
    };
    // This takes the place of the fixture's listing hook, so facts_->onList has no effect in this
    // test.
    seam->dir_entries = [](std::string_view, std::vector<platform::FileInfo>& entries) {
        std::erase_if(entries, [](const auto& e) { return e.Name.find(':') != std::string::npos; });
    };
    platform::SetSeamForTests(seam);
    Report rep = scan();
    auto out = run(*find(rep, "Documents"), "R:\\");
    ASSERT_FALSE(out.Err) << out.Err->Message();
    EXPECT_EQ(readAll(docsOnR() + "\\a.txt"), "alpha");
    EXPECT_EQ(readAll(docsOnR() + "\\a.txt:Zone.Identifier"), mark);
    auto a = platform::Lstat(docsOnR() + "\\a.txt");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->Attributes & platform::kAttrReadonly);
    EXPECT_EQ(a->ModTime, before->ModTime);
    auto b = platform::Lstat(docsOnR() + "\\sub\\b.bin");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->Attributes & platform::kAttrHidden);
    // The read-only mark must not keep the old copy from being removed.
    EXPECT_FALSE(exists(docs_ + "\\a.txt"));
}

// What the new drive cannot hold stops the move before anything is lost:
// a creation time it cannot set (Wine's), and an encrypted file it would
// write in the clear.
TEST_F(RelocateTest, WhatTheNewDriveCannotKeepStopsTheMove) {
    struct Case {
        std::string name;
        std::function<void(platform::FileInfo&)> fake;  // on b.bin as its handle reads it
        std::string want;
    };
    const std::string bin = "Users\\" + user_ + "\\Documents\\sub\\b.bin";
    // 864000000000 ticks of 100 nanoseconds are one day, far more than any rounding of file times.
    // The encrypted mark is only reported, so the file itself can still be read by the test.
    std::vector<Case> cases = {
        {"creation time", [](platform::FileInfo& f) { f.CreationFiletime -= 864000000000; },
         "verification after copy failed for b.bin: its times differ from the original"},
        {"encryption", [](platform::FileInfo& f) { f.Attributes |= platform::kAttrEncrypted; },
         tmp_.Join(bin) + " is encrypted and the new drive cannot keep it encrypted"},
    };
    fillDocs();
    // One scan serves both rows, because a move that stops leaves the source as it was.
    Report rep = scan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
        seam->handle_facts = [&](std::string_view path, platform::FileInfo& f) {
            // Only the source path gets the false facts. The copy on R: reports its real ones, so
            // the comparison of the two has to fail.
            if (fsx::Norm(path) == fsx::Norm(tmp_.Join(bin))) c.fake(f);
        };
        platform::SetSeamForTests(seam);
        auto out = run(*find(rep, "Documents"), "R:\\");
        ASSERT_TRUE(out.Err);
        EXPECT_EQ(out.Err->Message(), c.want + ". Nothing was moved; Documents is unchanged");
        EXPECT_FALSE(exists(docsOnR()));
        EXPECT_EQ(readAll(tmp_.Join(bin)), std::string(3000, 'b'));
    }
}

// A file saved into the old place after the last look has no copy in the
// new one: it stays and is reported.
TEST_F(RelocateTest, FileAddedAfterTheCheckIsReported) {
    fillDocs();
    const std::string late = docs_ + "\\sub\\late.txt";
    // Written while the known folder switches, after the last comparison with the inventory, so
    // the move can no longer stop and has to leave the file in place.
    facts_->onSwitch = [&] { ASSERT_TRUE(core::WriteFile(late, "late")); };
    Report rep = scan();
    auto out = run(*find(rep, "Documents"), "R:\\");
    ASSERT_FALSE(out.Err) << out.Err->Message();
    EXPECT_EQ(readAll(late), "late");
    // The file is listed with its path and reason as well as counted in the message, so the user
    // can find it.
    EXPECT_EQ(out.Result->Failed,
              std::vector<std::string>{late + " \u2014 " + errRelocAddedAfterCopy().Message()});
    EXPECT_EQ(out.Result->Messages,
              std::vector<std::string>{
                  "Documents now lives at " + docsOnR() + ". 1 file(s) were added to " + docs_ +
                  " after the copy was made and were kept there; move them to the new place by "
                  "hand."});
}

// The length and time that decide whether an old copy may go are read
// through the handle that removes it, not by a look at the path before.
TEST_F(RelocateTest, RemovalJudgesTheFileThroughItsOwnHandle) {
    fillDocs();
    std::vector<relocFile> inv;
    std::vector<std::string> dirs;
    ASSERT_TRUE(relocInventory(core::Context::Background(), docs_, inv, dirs));
    auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
    // The path still shows 5 bytes for a.txt and only its handle shows 6. A check by path would
    // find no difference and remove the file.
    seam->handle_facts = [&](std::string_view path, platform::FileInfo& f) {
        if (fsx::Norm(path) == fsx::Norm(docs_ + "\\a.txt")) f.Size += 1;
    };
    platform::SetSeamForTests(seam);
    ActionResult res;
    relocRemoveOriginal(core::Context::Background(), *guard_, docs_, inv, res, dirs);
    EXPECT_EQ(res.Failed, std::vector<std::string>{docs_ + "\\a.txt \u2014 " +
                                                   errRelocChangedAfterCopy().Message()});
    EXPECT_EQ(readAll(docs_ + "\\a.txt"), "alpha");
    // The neighbour whose facts were not altered goes as usual, so the removal as a whole did run.
    EXPECT_FALSE(exists(docs_ + "\\sub\\b.bin"));
}

// A move cut off while copying (the program ended) left its record: the
// next start takes away what it made and nothing else.
TEST_F(RelocateTest, CutOffMoveIsTakenBackAtTheNextStart) {
    fillDocs();
    const std::string made = docsOnR();
    {
        // The journal object lives only in this block. Leaving the block without marking an end
        // stands for the program being stopped, and the record has to survive it.
        auto journal = relocJournal::Begin("Documents", docs_, made);
        ASSERT_TRUE(journal) << journal.error().Message();
        auto& j = **journal;
        ASSERT_TRUE(std::filesystem::create_directories(core::PathFromUtf8(made)));
        // Each folder the move made is recorded, the parent before its child, so that recovery
        // knows which ones it may remove.
        ASSERT_TRUE(j.Record({.path = rUser_, .dir = true}));
        ASSERT_TRUE(j.Record({.path = made, .dir = true}));
        // A file is recorded twice: once when it is created, and again as whole with its length
        // and time when the copy is finished. part.bin has only the first record, which is how an
        // unfinished copy is recognised.
        for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
                 {"a.txt", "alpha"}, {"changed.txt", "12345"}, {"part.bin", "bb"}}) {
            ASSERT_TRUE(core::WriteFile(made + "\\" + name, text));
            ASSERT_TRUE(j.Record({.path = made + "\\" + name}));
            if (name == "part.bin") continue;  // cut off while it was copied
            auto f = platform::Lstat(made + "\\" + name);
            ASSERT_TRUE(f);
            ASSERT_TRUE(j.Record(
                {.path = made + "\\" + name, .whole = true, .size = f->Size, .mod = f->ModTime}));
        }
        // Written over after its copy, and a file that is not the move's.
        ASSERT_TRUE(core::WriteFile(made + "\\changed.txt", "edited by hand"));
        // No record names this file, so recovery must not touch it or report it.
        ASSERT_TRUE(core::WriteFile(made + "\\theirs.txt", "theirs"));
        // The program ends here: nothing ends the record.
    }
    ASSERT_TRUE(relocCutOff());
    // A new move is refused while an old record remains; starting one would lose track of what the
    // first had made.
    auto again = relocJournal::Begin("Documents", docs_, made);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message(),
              "an earlier move was cut off and is not finished yet; restart Velmarind to finish "
              "it, then try again");

    std::unique_ptr<jobs::Job> job;
    auto r = RecoverMove(core::Context::Background(), newJob(job), *guard_);
    ASSERT_TRUE(r);
    // a.txt still has its recorded length and time, and part.bin was never whole and needs no
    // comparison, which makes two. changed.txt was recorded with 5 bytes and now has 14, so it is
    // kept and reported.
    EXPECT_EQ(r->Removed, 2);
    EXPECT_EQ(r->Left, std::vector<std::string>{made + "\\changed.txt \u2014 " +
                                                errRelocChangedAfterCopy().Message()});
    EXPECT_EQ(r->Message, "The move of Documents to " + made +
                              " was cut off; the partial copy there was removed and Documents is "
                              "unchanged. 1 file(s) it had made there could not be removed.");
    EXPECT_FALSE(exists(made + "\\a.txt"));
    EXPECT_FALSE(exists(made + "\\part.bin"));
    EXPECT_EQ(readAll(made + "\\theirs.txt"), "theirs");
    EXPECT_EQ(readAll(made + "\\changed.txt"), "edited by hand");
    EXPECT_EQ(readAll(docs_ + "\\a.txt"), "alpha");
    // The record is closed although one file was left over, so later moves are possible and a
    // second recovery finds nothing to do.
    EXPECT_FALSE(relocCutOff());
    EXPECT_FALSE(RecoverMove(core::Context::Background(), newJob(job), *guard_));
}

// Cut off once the new place was being set, or while the old copies went,
// both copies stay: which one is in use cannot be told, or is the new one.
TEST_F(RelocateTest, CutOffMoveAfterTheCopyKeepsBothCopies) {
    fillDocs();
    const std::string made = docsOnR();
    struct Case {
        std::string_view phase;
        std::string want;
    };
    // Before the switching phase a copy can be thrown away, since the source is complete. From
    // that phase on it may be the one in use, so recovery only reports.
    const Case cases[] = {
        {relocPhaseSwitching,
         "The move of Documents to " + made +
             " was cut off while the new place was being set; both copies were kept. Check which "
             "one is in use before removing the other."},
        {relocPhaseSwitched,
         "The move of Documents to " + made +
             " was done, but it was cut off while the old copies were being removed; what is "
             "left of them in " +
             docs_ + " was kept."},
    };
    // Made once for both rows, because recovery leaves the folder and its file in place in either
    // phase.
    ASSERT_TRUE(std::filesystem::create_directories(core::PathFromUtf8(made)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        {
            auto journal = relocJournal::Begin("Documents", docs_, made);
            ASSERT_TRUE(journal);
            ASSERT_TRUE(core::WriteFile(made + "\\a.txt", "alpha"));
            // The file is in the record, so Removed staying 0 is due to the phase and not to a
            // lack of anything to remove.
            ASSERT_TRUE((*journal)->Record({.path = made + "\\a.txt"}));
            ASSERT_TRUE((*journal)->Phase(c.phase));
        }
        std::unique_ptr<jobs::Job> job;
        auto r = RecoverMove(core::Context::Background(), newJob(job), *guard_);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Message, c.want);
        EXPECT_EQ(r->Removed, 0);
        EXPECT_EQ(readAll(made + "\\a.txt"), "alpha");
        EXPECT_FALSE(relocCutOff());
    }
}

// The drive letter comes back in upper case with a backslash, a path that starts with "/" has "/"
// as its root, and a relative path has no drive, which is told by an empty text.
TEST(RelocDriveOf, DriveOfAPath) {
    EXPECT_EQ(relocDriveOf("d:\\Users\\jo"), "D:\\");
    EXPECT_EQ(relocDriveOf("/home/jo"), "/");
    EXPECT_EQ(relocDriveOf("relative\\x"), "");
}

}  // namespace

// ---- app data and Steam games ----

namespace {

constexpr int64_t MiB = 1024 * 1024;

// A file of the given length that takes no room on the disk.
void sparseFile(const std::string& path, int64_t size) {
    // The parent folders are made first, so callers can name a deep path in a new folder.
    std::filesystem::create_directories(core::PathFromUtf8(core::DirName(path)));
    ASSERT_TRUE(core::WriteFile(path, "head"));
    // Growing the file leaves the first four bytes and adds zeros after them. The scan sees the
    // full length without the test having to write it.
    std::filesystem::resize_file(core::PathFromUtf8(path), static_cast<uintmax_t>(size));
}

// Adds the model stores and the Android folder, whose place is set by an environment variable.
// These variables exist twice: in the process, handled by the ScopedEnv members, and among the
// user's stored settings, handled by clearUserEnv.
class RelocateAppsTest : public RelocateTest {
  protected:
    RelocateAppsTest()
        : envOllama_("OLLAMA_MODELS", std::nullopt),
          envHF_("HF_HOME", std::nullopt),
          envAVD_("ANDROID_AVD_HOME", std::nullopt),
          envSteam_("VELMARIND_STEAM_ROOT", std::nullopt) {
        // The stored settings outlast a process, so a test that ended early could have left a
        // value behind; they are cleared at both ends.
        clearUserEnv();
    }
    // The base class removes only the user's folder on R:, while these stores are moved to folders
    // directly below the root.
    ~RelocateAppsTest() override {
        clearUserEnv();
        std::error_code ec;
        std::filesystem::remove_all(core::PathFromUtf8("R:\\Ollama"), ec);
        std::filesystem::remove_all(core::PathFromUtf8("R:\\Android"), ec);
    }
    static void clearUserEnv() {
        for (const char* name : {"OLLAMA_MODELS", "HF_HOME", "ANDROID_AVD_HOME"}) {
            (void)platform::SetUserEnv(name, "");
        }
    }
    // The task list says these programs run.
    void running(const std::vector<std::string>& names) {
        std::string script;
        // Each name becomes one line in the quoted, comma-separated form that tasklist prints,
        // with the same process number and memory for all.
        for (const auto& n : names)
            script += "out \"" + n + "\",\"42\",\"Console\",\"1\",\"1,000 K\"\\r\\n\n";
        std::string fake = testutil::FakeProgram(tmp_.MakeDir("fakes"), "tasklist.exe", script);
        // Builds on the active seam, so calling this again changes the programs that seem to run
        // and keeps the other answers.
        auto seam = std::make_shared<platform::Seam>(*platform::ActiveSeam());
        seam->system_program = [fake](std::string_view name) -> std::optional<std::string> {
            if (name == "tasklist.exe") return fake;
            return std::nullopt;
        };
        platform::SetSeamForTests(seam);
    }

    testutil::ScopedEnv envOllama_, envHF_, envAVD_, envSteam_;
};

TEST_F(RelocateAppsTest, ModelStoreMovesAndMovesBack) {
    const std::string models = home_ + "\\.ollama\\models";
    const std::string blob = models + "\\blobs\\sha256-1";
    // Three bytes short of 100 MiB; the manifest's three bytes below bring the store to exactly
    // 100 MiB, the smallest size that this test shows being listed.
    sparseFile(blob, 100 * MiB - 3);
    tmp_.WriteFile("Users\\" + user_ + "\\.ollama\\models\\manifests\\m.json", "{}x");
    // 99 MiB of Hugging Face cache is not worth a line.
    sparseFile(home_ + "\\.cache\\huggingface\\hub\\model.bin", 99 * MiB);
    // Called before the scan so that the task list is the fake one; the name belongs to none of
    // the stores.
    running({"System Idle Process"});
    Report rep = scan();
    const Item* ollama = find(rep, "Ollama models");
    ASSERT_NE(ollama, nullptr);
    EXPECT_EQ(find(rep, "Hugging Face cache"), nullptr);
    EXPECT_EQ(ollama->Size, 100 * MiB);
    EXPECT_EQ(ollama->Actions, std::vector<std::string>{"move"});
    EXPECT_EQ(ollama->Meta.at("kind"), "env");
    EXPECT_EQ(ollama->Meta.at("sub"), "Ollama\\models");
    EXPECT_EQ(ollama->Meta.at("default"), models);
    EXPECT_EQ(ollama->Meta.count("running"), 0u);

    // The blob shrinks before the move so that little is copied: the move
    // takes what is there when it starts.
    std::filesystem::resize_file(core::PathFromUtf8(blob), 7);
    auto out = run(*ollama, "R:\\");
    ASSERT_FALSE(out.Err) << out.Err->Message();
    EXPECT_EQ(out.Result->Messages,
              std::vector<std::string>{"Ollama models now live at R:\\Ollama\\models "
                                       "(OLLAMA_MODELS=R:\\Ollama\\models). Apps started from now "
                                       "on use the new place."});
    EXPECT_EQ(platform::UserEnv("OLLAMA_MODELS"), "R:\\Ollama\\models");
    EXPECT_EQ(readAll("R:\\Ollama\\models\\manifests\\m.json"), "{}x");
    EXPECT_FALSE(exists(models));
    // The blob was cut to 7 bytes and the manifest has 3, so the count follows what was really
    // moved and not the size from the scan.
    EXPECT_EQ(out.Result->Freed, 10);

    // Listed at its new place (grown again to be listed) with "move-back".
    const std::string movedBlob = "R:\\Ollama\\models\\blobs\\sha256-1";
    std::filesystem::resize_file(core::PathFromUtf8(movedBlob), 100 * MiB);
    rep = scan();
    // Cut down again once the scan has seen it, so the way back copies little as well.
    std::filesystem::resize_file(core::PathFromUtf8(movedBlob), 7);
    const Item* moved = find(rep, "Ollama models");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->Path, "R:\\Ollama\\models");
    EXPECT_EQ(moved->Actions, (std::vector<std::string>{"move", "move-back"}));
    auto back = run(*moved, "");
    ASSERT_FALSE(back.Err) << back.Err->Message();
    EXPECT_EQ(back.Result->Action, "move-back");
    EXPECT_EQ(back.Result->Messages,
              std::vector<std::string>{"Ollama models now live at " + models +
                                       " (OLLAMA_MODELS=not set). Apps started from now on use "
                                       "the new place."});
    // Back at its default place the store needs no variable, so the setting is emptied and not
    // filled with the default path.
    EXPECT_EQ(platform::UserEnv("OLLAMA_MODELS"), "");
    EXPECT_EQ(readAll(models + "\\manifests\\m.json"), "{}x");
    EXPECT_FALSE(exists("R:\\Ollama\\models"));
}

// The scan already notes the running program, but the item stays listed; only the move is refused,
// before a folder or a setting is changed.
TEST_F(RelocateAppsTest, RunningProgramRefusesTheMove) {
    sparseFile(home_ + "\\.ollama\\models\\blobs\\b", 100 * MiB);
    running({"Ollama App.exe"});
    Report rep = scan();
    const Item* ollama = find(rep, "Ollama models");
    ASSERT_NE(ollama, nullptr);
    EXPECT_EQ(ollama->Meta.at("running"), "Ollama App.exe");
    auto out = run(*ollama, "R:\\");
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->Message(),
              "Ollama models is running (Ollama App.exe). Close it and try again");
    EXPECT_FALSE(exists("R:\\Ollama"));
    EXPECT_EQ(platform::UserEnv("OLLAMA_MODELS"), "");
}

// A value such as "models" or "D:models" names a different folder for
// every program (each reads it against its own working folder): it is not
// listed, and a move of it is refused, not made against the program's own
// working folder.
TEST_F(RelocateAppsTest, RelativeValueIsRefused) {
    const std::string work = tmp_.MakeDir("work");
    // A large store really lies where the relative name leads from here. If the value were
    // followed, the scan would list it, so its absence shows the refusal.
    sparseFile(work + "\\models\\blobs\\big", 100 * MiB);
    // The program's working folder holds the relative name, for the test's
    // length only.
    struct WorkIn {
        // The old folder is stored by this initialiser before the constructor's body changes it;
        // the destructor needs it to go back.
        std::filesystem::path before = std::filesystem::current_path();
        explicit WorkIn(const std::string& dir) {
            std::error_code ec;
            std::filesystem::current_path(core::PathFromUtf8(dir), ec);
            EXPECT_FALSE(ec) << dir << ": " << ec.message();
        }
        // Wine may start a program in a folder it cannot name again; the
        // temporary folder then does, as long as the test's own goes.
        ~WorkIn() {
            std::error_code ec;
            std::filesystem::current_path(before, ec);
            // The working folder must leave the test's tree before the fixture deletes it, as
            // Windows doesn't remove a folder that a process works in.
            if (ec) std::filesystem::current_path(std::filesystem::temp_directory_path());
        }
    } workIn(work);
    running({"explorer.exe"});
    Report rep;
    // The three forms lack a drive and a root, only the root, and only the drive. Each of them
    // depends on where a program happens to run.
    for (const char* value : {"models", "C:models", "\\models"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(platform::SetUserEnv("OLLAMA_MODELS", value));
        rep = scan();
        EXPECT_EQ(find(rep, "Ollama models"), nullptr);
    }
    ASSERT_TRUE(platform::SetUserEnv("OLLAMA_MODELS", "models"));
    // Built by hand because the scan offers no such item. The targets include R:, so the drive
    // check passes and the refusal comes from the variable's value.
    Item it;
    it.Module = "relocate";
    it.Title = "Ollama models";
    it.Path = "models";
    it.Size = 100 * MiB;
    it.Meta = {{"kind", "env"}, {"app", "ollama"}, {"targets", "C:\\|R:\\"}};
    auto out = run(it, "R:\\");
    ASSERT_TRUE(out.Err);
    EXPECT_EQ(out.Err->Message(),
              "OLLAMA_MODELS is set to models, which is not a full path; set it to a full folder "
              "path first");
    EXPECT_FALSE(exists("R:\\Ollama"));
    EXPECT_TRUE(exists(work + "\\models\\blobs\\big"));
}

// A path line is changed only if it lies below the old folder, with either kind of slash. Lines
// for another folder, path.rel and a path with ".." stay as they are. The line ends become plain
// line feeds, and files other than .ini are not opened for change.
TEST(AvdRewriteInis, PathLinesFollowTheFolder) {
    testutil::TempDir tmp;
    const std::string fresh = tmp.MakeDir("new\\avd");
    tmp.WriteFile("new\\avd\\Pixel.ini",
                  "avd.ini.encoding=UTF-8\r\npath=E:/Users/u/.android/avd/Pixel.avd\r\n"
                  "path.rel=avd/Pixel.avd\r\npath=D:\\Other\\Pixel.avd\r\n"
                  "path=e:\\users\\U\\.android\\avd\\..\\x.avd\r\n");
    tmp.WriteFile("new\\avd\\notes.txt", "path=E:/Users/u/.android/avd/Pixel.avd");
    // The new folder comes first and the old one second.
    ASSERT_TRUE(avdRewriteInis(fresh, "E:\\Users\\u\\.android\\avd"));
    EXPECT_EQ(readAll(fresh + "\\Pixel.ini"),
              "avd.ini.encoding=UTF-8\npath=" + fresh +
                  "\\Pixel.avd\npath.rel=avd/Pixel.avd\npath=D:\\Other\\Pixel.avd\n"
                  "path=e:\\users\\U\\.android\\avd\\..\\x.avd\n");
    EXPECT_EQ(readAll(fresh + "\\notes.txt"), "path=E:/Users/u/.android/avd/Pixel.avd");
}

TEST(SteamFiles, LibraryPathsAndManifests) {
    // The values come back as they stand in the file, with the backslashes still doubled. An empty
    // path is skipped, and so is a key with no blank before its value.
    EXPECT_EQ(steamLibraryPaths(
                  "\"libraryfolders\"\n{\n \"0\"\n {\n  \"path\"\t\t\"D:\\\\SteamLibrary\"\n"
                  "  \"path\" \"\"\n  \"path\"\"X:\\\\no\"\n  \"path\"  \"E:\\\\Games\"\n"),
              (std::vector<std::string>{"D:\\\\SteamLibrary", "E:\\\\Games"}));
    // Neither the unreadable "x" nor the key in lower case replaces the first size, 34359738368
    // bytes or 32 GiB.
    auto m = steamReadManifest(
        "\"AppState\"\n{\n\t\"appid\"\t\t\"570\"\n\t\"name\"\t\t\"Dota 2\"\n"
        "\t\"installdir\"\t\t\"dota 2 beta\"\n\t\"SizeOnDisk\"\t\t\"34359738368\"\n"
        "\t\"SizeOnDisk\"\t\t\"x\"\n\t\"sizeondisk\"\t\t\"1\"\n}");
    EXPECT_EQ(m.AppID, "570");
    EXPECT_EQ(m.Name, "Dota 2");
    EXPECT_EQ(m.InstallDir, "dota 2 beta");
    EXPECT_EQ(m.Size, 34359738368);
    // The value becomes one folder name below steamapps\common. A separator, a drive or a name
    // made of dots could lead out of it, and an empty name would mean the whole common folder.
    for (const char* bad : {"", ".", "..", " . ", "a\\b", "a/b", "C:x", "C:\\Games"}) {
        EXPECT_FALSE(steamInstallDirOK(bad)) << bad;
    }
    EXPECT_TRUE(steamInstallDirOK("Half-Life 2"));
}

// Sets up two Steam libraries, the main folder and a second one, both directly below tmp_. Games
// are added with game(), and the scan finds the libraries through the list file and the variable
// set here.
class RelocateSteamTest : public RelocateAppsTest {
  protected:
    RelocateSteamTest() : steam_(tmp_.MakeDir("Steam")), lib2_(tmp_.MakeDir("SteamLibrary")) {
        tmp_.MakeDir("Steam\\steamapps\\common");
        tmp_.MakeDir("SteamLibrary\\steamapps\\common");
        std::string doubled = core::ReplaceAll(lib2_, "\\", "\\\\");
        // Lists the second library again in upper case. Both lines name one folder, so it must be
        // counted once.
        std::string upperCase = core::ReplaceAll(upper(lib2_), "\\", "\\\\");
        tmp_.WriteFile("Steam\\config\\libraryfolders.vdf",
                       "\"libraryfolders\"\n{\n\"1\" { \"path\" \"" + doubled +
                           "\" }\n\"2\" { "
                           "\"path\" \"" +
                           upperCase + "\" }\n}\n");
        steamEnv_ = std::make_unique<testutil::ScopedEnv>("VELMARIND_STEAM_ROOT", steam_);
    }
    void game(const std::string& lib, const std::string& id, const std::string& dir, int64_t size,
              bool folder = true) {
        // The size is only what the manifest claims, and the game itself is a file of a few bytes.
        // Taking the base name of lib works because both libraries lie directly below tmp_.
        tmp_.WriteFile(core::BaseName(lib) + "\\steamapps\\appmanifest_" + id + ".acf",
                       "\"AppState\"\n{\n\"appid\" \"" + id + "\"\n\"name\" \"Game " + id +
                           "\"\n\"installdir\" \"" + dir + "\"\n\"SizeOnDisk\" \"" +
                           std::to_string(size) + "\"\n}\n");
        if (folder)
            tmp_.WriteFile(core::BaseName(lib) + "\\steamapps\\common\\" + dir + "\\game.exe",
                           "MZ" + id);
    }
    std::string steam_, lib2_;
    std::unique_ptr<testutil::ScopedEnv> steamEnv_;
};

// Game 10 is the one to move. Game 11 has an install folder that is refused, and game 12, with 150
// MiB, is too small for a line.
TEST_F(RelocateSteamTest, GameMovesWithItsManifest) {
    game(steam_, "10", "Ten", 300 * MiB);
    game(steam_, "11", "..", 300 * MiB, false);
    game(steam_, "12", "Small", 150 * MiB);
    auto libs = steamLibraries();
    EXPECT_EQ(libs.size(), 2u);  // the second library is listed twice in the file
    running({"explorer.exe"});
    Report rep = scan();
    const Item* g = find(rep, "Game 10 (Steam)");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(find(rep, "Game 12 (Steam)"), nullptr);
    EXPECT_EQ(find(rep, "Game 11 (Steam)"), nullptr);
    EXPECT_EQ(g->Actions, std::vector<std::string>{"move"});
    EXPECT_EQ(g->Size, 300 * MiB);
    EXPECT_EQ(g->Meta.at("library"), steam_);

    // A drive root is a valid target for user folders but not for games, which go only to a known
    // library.
    auto wrong = run(*g, "R:\\");
    ASSERT_TRUE(wrong.Err);
    EXPECT_EQ(wrong.Err->Message(), "choose a Steam library from the list");
    auto same = run(*g, steam_);
    ASSERT_TRUE(same.Err);
    EXPECT_EQ(same.Err->Message(), "the game is already in that library");

    auto out = run(*g, lib2_);
    ASSERT_FALSE(out.Err) << out.Err->Message();
    EXPECT_EQ(out.Result->Messages,
              std::vector<std::string>{"Game 10 (Steam) now lives in " + lib2_ +
                                       ". Start Steam; it finds the game in the new library."});
    EXPECT_EQ(readAll(lib2_ + "\\steamapps\\common\\Ten\\game.exe"), "MZ10");
    // The manifest has to move with the folder, since Steam finds a game through the manifest in
    // the same library.
    EXPECT_TRUE(exists(lib2_ + "\\steamapps\\appmanifest_10.acf"));
    EXPECT_FALSE(exists(steam_ + "\\steamapps\\appmanifest_10.acf"));
    EXPECT_FALSE(exists(steam_ + "\\steamapps\\common\\Ten"));
}

TEST_F(RelocateSteamTest, WithOneLibraryGamesAreOnlyListed) {
    // The list is now empty and only the main folder remains, so there is nowhere to move a game
    // to.
    tmp_.WriteFile("Steam\\config\\libraryfolders.vdf", "\"libraryfolders\"\n{\n}\n");
    game(steam_, "10", "Ten", 300 * MiB);
    running({"explorer.exe"});
    Report rep = scan();
    const Item* g = find(rep, "Game 10 (Steam)");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Risk, "protected");
    EXPECT_TRUE(g->Actions.empty());
    EXPECT_EQ(g->Note,
              "Add a second library in Steam \u203a Settings \u203a Storage \u203a Add Drive, then "
              "Velmarind can move games there.");
    EXPECT_EQ(rep.Protected.size(), 1u);
}

TEST_F(RelocateSteamTest, RefusalsOfAGameMove) {
    game(steam_, "10", "Ten", 300 * MiB);
    running({"explorer.exe"});
    Report rep = scan();
    const Item* g = find(rep, "Game 10 (Steam)");
    ASSERT_NE(g, nullptr);
    // Written after the scan, so the move has to look at the target again and can't rely on the
    // list.
    tmp_.WriteFile("SteamLibrary\\steamapps\\appmanifest_10.acf", "old");
    auto dup = run(*g, lib2_);
    ASSERT_TRUE(dup.Err);
    EXPECT_EQ(dup.Err->Message(),
              "that library already has this game's manifest. Remove it in Steam first");
    // Steam starts only now, and the second manifest is still there. Getting the message about
    // Steam shows that running programs are checked before the target library.
    running({"Steam.exe"});
    auto busy = run(*g, lib2_);
    ASSERT_TRUE(busy.Err);
    EXPECT_EQ(busy.Err->Message(),
              "Steam is running. Exit Steam (tray icon \u203a Exit) and try again");
    // Neither refusal may leave half a game in the target or touch the one in the source library.
    EXPECT_EQ(readAll(steam_ + "\\steamapps\\common\\Ten\\game.exe"), "MZ10");
    EXPECT_FALSE(exists(lib2_ + "\\steamapps\\common\\Ten"));
}

}  // namespace
