/*
 * Checks the listing of local copies of OneDrive files and the action that hands their space back
 * to Windows. Real files in a temporary folder supply sizes and ages, while a platform seam adds
 * the cloud attributes and stands in for the call that frees a file. Tests write files, set flags
 * in `attrs_` by file name, then run ScanCloud or FreeCloudCopies and compare the outcome with the
 * paths recorded in `freed_`. The seam has to be installed before either runs and removed when the
 * fixture ends.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/cloud.h"
#include "modules/features.h"
#include "platform/fileinfo.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace modules;

namespace {

using namespace std::chrono_literals;

constexpr int64_t MiB = 1 << 20;

// Moves the file's last write time into the past, which is how a test makes a file look long
// unused. It must follow the write, which would set the time anew.
void ageBy(const std::string& path, std::chrono::hours age) {
    auto p = core::PathFromUtf8(path);
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - age);
}

// Two OneDrive folders (Personal and Work) given through the environment;
// the seam plays the cloud attributes Wine does not have.
class CloudTest : public ::testing::Test {
  protected:
    // The initialisers depend on declaration order: `dir_` creates the two folders, and their
    // paths then go into the environment variables. OneDrive itself is left without a value, so
    // the accounts come from the other two.
    CloudTest()
        : personal_(dir_.MakeDir("OneDrive")),
          work_(dir_.MakeDir("OneDrive - Contoso")),
          od_("OneDrive", std::nullopt),
          consumer_("OneDriveConsumer", personal_),
          commercial_("OneDriveCommercial", work_) {
        auto seam = std::make_shared<platform::Seam>();
        // Flags are added to the entries really found on disk; their own attributes, sizes and
        // times stay as they are.
        seam->dir_entries = [this](std::string_view, std::vector<platform::FileInfo>& entries) {
            for (auto& e : entries) e.Attributes |= extra(e.Name);
        };
        // Answers just for names listed in `attrs_`, with a made-up size of 9. For other files it
        // gives nullopt and the real file information is used, which is why ok.bin later counts
        // with its true 100 bytes.
        seam->lstat = [this](std::string_view path) -> std::optional<platform::FileInfo> {
            std::string name = core::BaseName(path);
            if (!attrs_.contains(name)) return std::nullopt;
            platform::FileInfo fi;
            fi.Name = name;
            fi.HasAttrData = true;
            fi.Attributes = 0x20 | attrs_[name];
            fi.Size = 9;
            return fi;
        };
        seam->free_up_space = [this](std::string_view path) -> std::optional<core::Status> {
            // Recorded before the outcome is chosen, so `freed_` holds every path Windows was
            // asked about, including the one it refuses.
            freed_.push_back(std::string(path));
            if (core::BaseName(path) == "stubborn.bin") {
                return core::Status(core::Fail("Windows would not free this file: denied"));
            }
            return core::Status{};
        };
        platform::SetSeamForTests(seam);
    }
    // The hooks capture this fixture. Taking the seam out in the destructor body happens before
    // the members are destroyed, so no hook is left pointing at them.
    ~CloudTest() override { platform::SetSeamForTests(nullptr); }

    // Uses find rather than the index operator, which would add a zero entry for each name looked
    // up. The lstat hook would then start answering for ordinary files as well.
    uint32_t extra(const std::string& name) {
        auto it = attrs_.find(name);
        return it == attrs_.end() ? 0 : it->second;
    }

    ActionOutcome free(const std::vector<Item>& items) {
        return FreeCloudCopies(core::Context::Background(), job_, *guard_, items);
    }

    // Builds an item by hand, so the action can be given paths that a scan would not offer, such
    // as folders or files outside OneDrive. The ID is simply the path here.
    Item itemAt(const std::string& path) {
        Item i;
        i.ID = path;
        i.Module = "cloud";
        i.Path = path;
        i.Title = core::BaseName(path);
        i.Actions = {"free-cloud"};
        return i;
    }

    testutil::TempDir dir_;
    std::string personal_, work_;
    testutil::ScopedEnv od_, consumer_, commercial_;
    // Keyed by bare file name, not path: a flag applies to that name in both OneDrive folders, so
    // names within a test should differ.
    std::map<std::string, uint32_t> attrs_;
    std::vector<std::string> freed_;
    // Declared after the environment members, so the guard is created with the OneDrive variables
    // already set.
    std::shared_ptr<fsx::Guard> guard_ = fsx::NewGuard();
    jobs::Job job_{"1", "scan:cloud", "Cloud cleanup", core::SystemClock(), [] {}};
};

TEST_F(CloudTest, ScanListsLocalCopiesBySizeAgeAndPin) {
    // Exactly 5 MiB is the smallest size listed; small.bin is one byte shorter and must be missing
    // from the result.
    std::string exact = dir_.WriteFile("OneDrive\\exact.bin", std::string(5 * MiB, 'a'));
    ageBy(exact, 31 * 24h);
    dir_.WriteFile("OneDrive\\Photos\\small.bin", std::string(5 * MiB - 1, 'b'));
    std::string recent = dir_.WriteFile("OneDrive\\Photos\\recent.bin", std::string(6 * MiB, 'c'));
    ageBy(recent, 24h);
    dir_.WriteFile("OneDrive\\Photos\\online.bin", std::string(6 * MiB, 'd'));
    std::string pinned = dir_.WriteFile("OneDrive\\pinned.bin", std::string(7 * MiB, 'e'));
    ageBy(pinned, 60 * 24h);
    std::string w = dir_.WriteFile("OneDrive - Contoso\\w.bin", std::string(5 * MiB, 'f'));
    // online.bin is big enough, but this flag means its contents are not held locally, so there is
    // nothing to free and it is not listed. The pinned file is listed, but not preselected despite
    // its 60 days.
    attrs_["online.bin"] = platform::kAttrRecallOnDataAccess;
    attrs_["pinned.bin"] = platform::kAttrPinned;

    auto rep = ScanCloud(core::Context::Background(), job_, Env{});
    ASSERT_TRUE(rep.has_value());
    std::vector<std::string> paths;
    for (const auto& i : rep->Items) paths.push_back(i.Path);
    // Not by size alone: exact (5 MiB) precedes recent (6 MiB). Files directly in the Personal
    // folder come first, largest on top, then those in Photos, then the Work account.
    EXPECT_EQ(paths, (std::vector<std::string>{pinned, exact, recent, w}));

    const Item& p = rep->Items[0];
    EXPECT_EQ(p.Category, "OneDrive \u2013 Personal");
    EXPECT_EQ(p.Group, "");
    EXPECT_EQ(p.Risk, "review");
    EXPECT_FALSE(p.Selected);
    EXPECT_EQ(p.Note, "You chose \u201cAlways keep on this device\u201d for this file.");
    // At 31 days old this file is preselected; recent.bin, one day old, is not.
    EXPECT_TRUE(rep->Items[1].Selected);
    EXPECT_EQ(rep->Items[1].Risk, "safe");
    EXPECT_EQ(rep->Items[2].Group, "Photos");
    EXPECT_FALSE(rep->Items[2].Selected);
    EXPECT_EQ(rep->Items[3].Category, "OneDrive \u2013 Work");
    EXPECT_EQ(rep->Items[3].Actions, std::vector<std::string>{"free-cloud"});
    EXPECT_EQ(rep->Items[3].ID, ItemID("cloud", w, ""));
    ASSERT_EQ(rep->Info.size(), 1u);
    EXPECT_EQ(rep->Info[0].Label, "Local copies of cloud files");
    // 7 + 5 + 6 + 5 MiB over the four listed files.
    EXPECT_EQ(rep->Info[0].Value, "4 \u00b7 23.0 MB");
    EXPECT_TRUE(rep->Warnings.empty());
}

TEST(CloudScan, NoOneDriveIsAWarning) {
    testutil::ScopedEnv a("OneDrive", std::nullopt), b("OneDriveConsumer", std::nullopt),
        c("OneDriveCommercial", std::nullopt);
    jobs::Job job{"1", "scan:cloud", "Cloud cleanup", core::SystemClock(), [] {}};
    auto rep = ScanCloud(core::Context::Background(), job, Env{});
    ASSERT_TRUE(rep.has_value());
    // Clearing the variables may not be enough, as accounts can also be known to the system. The
    // scan itself must still succeed in that case, but the remaining checks would not apply.
    if (!platform::CloudRoots().empty()) GTEST_SKIP() << "this prefix has OneDrive accounts";
    EXPECT_TRUE(rep->Items.empty());
    EXPECT_TRUE(rep->Info.empty());
    EXPECT_EQ(rep->Warnings, std::vector<std::string>{"OneDrive isn't set up on this PC."});
}

// Each file is judged again right before Windows is asked.
TEST_F(CloudTest, FreeingChecksEveryFileAgain) {
    std::string ok = dir_.WriteFile("OneDrive\\ok.bin", std::string(100, 'x'));
    std::string pin = dir_.WriteFile("OneDrive\\pin.bin", "p");
    std::string gone = dir_.WriteFile("OneDrive\\nowonline.bin", "g");
    std::string stubborn = dir_.WriteFile("OneDrive - Contoso\\stubborn.bin", "s");
    std::string folder = dir_.MakeDir("OneDrive\\folder");
    std::string outside = dir_.WriteFile("elsewhere.bin", "o");
    attrs_["pin.bin"] = platform::kAttrPinned;
    attrs_["nowonline.bin"] = platform::kAttrRecallOnDataAccess;

    // Eight items, each with its own fate: one freed, one skipped because it is already online,
    // and six that end up in Failed in the order given.
    auto out = free({itemAt(ok), itemAt(pin), itemAt(gone), itemAt(stubborn), itemAt(folder),
                     itemAt(outside), itemAt(personal_), itemAt(dir_.Join("OneDrive\\missing"))});
    ASSERT_TRUE(out.Result);
    EXPECT_FALSE(out.Err);
    const auto& r = *out.Result;
    EXPECT_EQ(r.Action, "free-cloud");
    EXPECT_EQ(r.Items, 1);
    // Just the 100 bytes of ok.bin; the file Windows refused adds nothing.
    EXPECT_EQ(r.Freed, 100);
    EXPECT_EQ(r.Skipped, 1);
    EXPECT_EQ(r.Paths, std::vector<std::string>{ok});
    // The other six items were stopped before the call, so Windows was asked about these two
    // alone.
    EXPECT_EQ(freed_, (std::vector<std::string>{ok, stubborn}));
    ASSERT_EQ(r.Failed.size(), 6u);
    EXPECT_EQ(r.Failed[0], pin +
                               " \u2014 skipped: you chose \u201cAlways keep on this device\u201d "
                               "for this file");
    EXPECT_EQ(r.Failed[1], stubborn + " \u2014 Windows would not free this file: denied");
    EXPECT_EQ(r.Failed[2], folder + " \u2014 refusing: not a plain file");
    EXPECT_EQ(r.Failed[3], outside + " \u2014 refusing: not inside a OneDrive folder");
    // The OneDrive folder itself: the guard already knows it as a user folder.
    EXPECT_EQ(r.Failed[4],
              personal_ + " \u2014 refusing to remove a system/user root folder: " + personal_);
    // Only the path and the dash are compared, which leaves the wording of the reason open.
    EXPECT_TRUE(r.Failed[5].starts_with(dir_.Join("OneDrive\\missing") + " \u2014 "));
    EXPECT_EQ(r.Messages, std::vector<std::string>{
                              "OneDrive frees the space within a minute. Files download again "
                              "when you open them."});
    EXPECT_EQ(job_.Snapshot(true).Log.size(), 1u);
}

TEST_F(CloudTest, FailuresStopAtFiftyLinesAndCancellationEnds) {
    std::vector<Item> items;
    // None of these paths lies in a OneDrive folder, so all 60 fail, but the list of failures is
    // cut at 50.
    for (int i = 0; i < 60; ++i) items.push_back(itemAt(dir_.Join("out" + std::to_string(i))));
    auto out = free(items);
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Failed.size(), 50u);
    // Nothing was freed, so the hint about OneDrive freeing space within a minute must not appear.
    EXPECT_TRUE(out.Result->Messages.empty());

    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Cancelled before the call, so the loop ends before judging an item. The outcome then carries
    // both the cancellation error and a Result, whose Failed list is empty.
    cancel();
    auto stopped = FreeCloudCopies(ctx, job_, *guard_, items);
    ASSERT_TRUE(stopped.Err);
    EXPECT_TRUE(stopped.Err->Is(core::ErrCanceled()));
    ASSERT_TRUE(stopped.Result);
    EXPECT_TRUE(stopped.Result->Failed.empty());
}

TEST(InsideCloudRoot, Table) {
    // The root ends in a backslash on purpose, which must not spoil the match. The table also
    // shows that case is ignored, that the root is not inside itself, that OneDrive2 does not pass
    // as a mere text prefix, and that dot-dot is resolved before comparing.
    std::vector<platform::CloudRoot> roots{
        {"OneDrive \u2013 Personal", "C:\\Users\\u\\OneDrive\\"}};
    EXPECT_TRUE(insideCloudRoot("C:\\Users\\u\\OneDrive\\a.txt", roots));
    EXPECT_TRUE(insideCloudRoot("c:\\users\\U\\onedrive\\x\\y", roots));
    EXPECT_FALSE(insideCloudRoot("C:\\Users\\u\\OneDrive", roots));
    EXPECT_FALSE(insideCloudRoot("C:\\Users\\u\\OneDrive2\\a", roots));
    EXPECT_FALSE(insideCloudRoot("C:\\Users\\u\\OneDrive\\..\\a", roots));
}

}  // namespace
