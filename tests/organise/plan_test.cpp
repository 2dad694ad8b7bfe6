/*
 * Builds plans for fixture folders and checks what would move, where to and what stays, then tries
 * the helpers that store a plan, find a free name, move one file and name a run. Most cases fill a
 * temporary folder, build a plan through orgBuildPlan and read its moves, folders and stay counts.
 * Facts the test disk can't supply, such as link entries and download records, come through a
 * platform seam, which must be in force before the plan is built. The later cases call the store,
 * move and run functions directly.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/files.h"
#include "core/winpath.h"
#include "organise/organise.h"
#include "platform/filetimes.h"
#include "platform/remove.h"
#include "testutil.h"

namespace organise {
namespace {

using namespace std::chrono;

// A file last changed an hour ago, so no plan takes it for one being written.
std::string oldFile(const testutil::TempDir& dir, std::string_view name,
                    std::string_view data = "x", core::Time when = {}) {
    // The time is set after the write, because writing stamps the file with the present. A default
    // time stands for "an hour ago", so core::Time{} itself can't be asked for.
    std::string path = dir.WriteFile(name, data);
    if (when == core::Time{}) when = core::SystemClock().Now() - hours(1);
    EXPECT_TRUE(platform::SetModTime(path, when));
    return path;
}

// Uses the background context; the case that needs a cancelled one calls orgBuildPlan itself.
core::Result<orgPlan> plan(const testutil::TempDir& dir, std::string_view mode) {
    return orgBuildPlan(core::Context::Background(), dir.Path(), mode, nullptr);
}

// inner.pdf lies one level down, so a plan that looked below the top level would show a move here.
// The sub-folders don't count as staying either.
TEST(OrganisePlan, OnlySubFoldersGiveNothing) {
    testutil::TempDir dir;
    dir.MakeDir("a");
    dir.WriteFile("b\\inner.pdf", "x");
    auto p = plan(dir, "type");
    ASSERT_TRUE(p) << p.error().Message();
    core::Json j = ToJson(*p);
    // With nothing to do, moves and folders are still arrays while stayWhy is null, so a reader of
    // this JSON has to take both empty forms.
    EXPECT_EQ(j["moves"], core::Json::array());
    EXPECT_EQ(j["folders"], core::Json::array());
    EXPECT_EQ(j["stay"], 0);
    EXPECT_TRUE(j["stayWhy"].is_null());
    // Even an empty plan has an ID of 12 characters, the length the hand-made IDs further down
    // also have.
    EXPECT_EQ(j["id"].get<std::string>().size(), 12u);
}

TEST(OrganisePlan, FilesThatStayAreCountedByReason) {
    testutil::TempDir dir;
    for (const char* name : {"desktop.ini", ".hidden.txt", "~$report.docx", "link.lnk", "site.url",
                             "movie.mp4.crdownload"})
        oldFile(dir, name);
    // Not back-dated as oldFile would do, so its time is the present and it falls within the
    // two-minute window.
    dir.WriteFile("fresh.pdf", "just written");
    oldFile(dir, "cloud.pdf");
    oldFile(dir, "song.mp3");
    dir.MakeDir("sub");
    // Wine makes no reparse points and no cloud placeholders: the listing
    // is given them through the seam.
    platform::Seam seam;
    // The hook edits the listing in place: cloud.pdf is a real file that only gains an attribute,
    // while the two links exist nowhere but in this list.
    seam.dir_entries = [](std::string_view, std::vector<platform::FileInfo>& entries) {
        for (auto& e : entries) {
            if (e.Name == "cloud.pdf") e.Attributes |= platform::kAttrRecallOnDataAccess;
        }
        platform::FileInfo link = testutil::JunctionInfo("junction");
        entries.push_back(link);
        platform::FileInfo fileLink;
        fileLink.Name = "filelink.pdf";
        fileLink.Attributes = platform::kAttrReparsePoint;
        fileLink.ReparseTag = platform::kReparseTagSymlink;
        fileLink.HasAttrData = true;
        // The attributes and the reparse tag are filled in first, since SetLinkFlags has nothing
        // but this record to work from.
        platform::SetLinkFlags(fileLink);
        entries.push_back(fileLink);
    };
    // Without the seam in force before plan() lists the folder, cloud.pdf would be an ordinary old
    // PDF and would move.
    testutil::SeamScope scope(seam);
    auto p = plan(dir, "type");
    ASSERT_TRUE(p) << p.error().Message();
    ASSERT_EQ(p->Moves.size(), 1u);
    EXPECT_EQ(p->Moves[0].Name, "song.mp3");
    EXPECT_EQ(p->Moves[0].Folder, "Music and audio");
    // 3 system files (desktop.ini, .hidden.txt, ~$report.docx), 2 shortcuts, 1 download, 1 fresh
    // and 1 cloud file make 8. The junction and filelink.pdf add nothing to this count, nor to the
    // moves.
    EXPECT_EQ(p->Stay, 8);
    // This list is in order both by whole line and by reason alone, so it doesn't tell which of
    // the two the plan sorts by.
    EXPECT_EQ(p->StayWhy, (std::vector<std::string>{
                              "1 changed in the last 2 minutes", "1 downloads still in progress",
                              "1 online-only cloud files", "2 shortcuts", "3 system files"}));
}

TEST(OrganisePlan, FoldersAndMovesAreSorted) {
    testutil::TempDir dir;
    for (const char* name : {"e.pdf", "d.pdf", "c.pdf", "b.pdf", "a.pdf", "x.zip", "y.zip", "z.zip",
                             "p.mp3", "q.mp3", "r.mp3"})
        oldFile(dir, name);
    // Made before the plan, so that PDFs is reported as existing and Archives is not.
    dir.MakeDir("PDFs");
    auto p = plan(dir, "type");
    ASSERT_TRUE(p);
    std::vector<std::string> folders;
    for (const auto& f : p->Folders) folders.push_back(f.Name);
    // The fullest folder comes first: PDFs has 5 files. Archives and Music and audio tie at 3 and
    // fall back to name order.
    EXPECT_EQ(folders, (std::vector<std::string>{"PDFs", "Archives", "Music and audio"}));
    EXPECT_TRUE(p->Folders[0].Exists);
    EXPECT_FALSE(p->Folders[1].Exists);
    EXPECT_EQ(p->Folders[0].Count, 5);
    // Each fixture holds the single byte "x", so five files add up to a size of 5.
    EXPECT_EQ(p->Folders[0].Size, 5);
    EXPECT_EQ(p->Moves.front().Name, "a.pdf");
    // Moves run by file name over the whole plan. Grouped in the order of the folders above, the
    // last one would be an .mp3.
    EXPECT_EQ(p->Moves.back().Name, "z.zip");

    testutil::TempDir dated;
    oldFile(dated, "IMG_20231201_1.jpg");
    oldFile(dated, "IMG_20240105_1.jpg");
    oldFile(dated, "IMG_20240106_1.jpg");
    auto byDate = orgBuildPlan(core::Context::Background(), dated.Path(), "date", nullptr);
    ASSERT_TRUE(byDate);
    ASSERT_EQ(byDate->Folders.size(), 2u);
    // January 2024 has two files and December 2023 one, so newest first and fullest first give the
    // same order here.
    EXPECT_EQ(byDate->Folders[0].Name, "2024\\01 January");
    EXPECT_EQ(byDate->Folders[1].Name, "2023\\12 December");
}

TEST(OrganisePlan, SourceWayReadsTheDownloadRecord) {
    testutil::TempDir dir;
    oldFile(dir, "tool.zip");
    oldFile(dir, "paper.pdf");
    oldFile(dir, "mine.txt");
    platform::Seam seam;
    // Answers by the end of the path; nullopt means the file has no record, which is why mine.txt
    // stays.
    seam.zone_record = [](std::string_view path) -> std::optional<std::string> {
        if (path.ends_with("tool.zip"))
            return "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://objects.githubusercontent.com/"
                   "x\r\n";
        if (path.ends_with("paper.pdf"))
            return "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://www.journals.example.org/"
                   "a\r\n";
        return std::nullopt;
    };
    testutil::SeamScope scope(seam);
    auto p = plan(dir, "source");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->Moves.size(), 2u);
    EXPECT_EQ(p->Moves[0].Folder, "From journals.example.org");
    EXPECT_EQ(p->Moves[1].Folder, "From GitHub");
    EXPECT_EQ(p->StayWhy, (std::vector<std::string>{"1 no record of where they came from"}));
}

TEST(OrganisePlan, CancelledPlanStops) {
    testutil::TempDir dir;
    oldFile(dir, "a.pdf");
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Cancelled before the call, so the plan must end in the cancel error even for one file, not
    // in an empty or partial plan.
    cancel();
    auto p = orgBuildPlan(ctx, dir.Path(), "type", nullptr);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().Is(core::ErrCanceled()));
}

TEST(OrganisePlan, StoreKeepsAtMostNine) {
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        orgPlan p;
        p.ID = core::Format("%012d", i);
        orgKeepPlan(p);
        ids.push_back(p.ID);
    }
    // Approves any plan it is handed, so a refusal below comes from the store and not from this
    // check.
    auto ok = [](const orgPlan&) { return core::Ok(); };
    auto old = orgTakePlan(ids[8], ok);
    ASSERT_FALSE(old);
    EXPECT_TRUE(old.error().Is(errPlanExpired()));
    EXPECT_TRUE(orgTakePlan(ids[9], ok));
    EXPECT_FALSE(orgTakePlan(ids[9], ok)) << "a preview is used up when taken";
}

TEST(OrganiseMove, FreeNames) {
    testutil::TempDir dir;
    dir.WriteFile("a.pdf", "1");
    dir.WriteFile("report.tar.gz", "1");
    dir.WriteFile("README", "1");
    dir.WriteFile("b.pdf", "1");
    dir.WriteFile("b (2).pdf", "1");
    EXPECT_EQ(orgFreeName(dir.Join("a.pdf")), dir.Join("a (2).pdf"));
    // The number goes before the last extension alone, so ".tar" counts as part of the name.
    EXPECT_EQ(orgFreeName(dir.Join("report.tar.gz")), dir.Join("report.tar (2).gz"));
    EXPECT_EQ(orgFreeName(dir.Join("README")), dir.Join("README (2)"));
    // Both b.pdf and b (2).pdf are taken, so the count goes on to 3.
    EXPECT_EQ(orgFreeName(dir.Join("b.pdf")), dir.Join("b (3).pdf"));
    EXPECT_EQ(orgFreeName(dir.Join("new.pdf")), dir.Join("new.pdf"));
    // A look-up that fails for another reason than "not there" is no free
    // name: nothing can be told about such a path.
    EXPECT_EQ(orgFreeName(dir.Join("bad?name.pdf")), "");
}

TEST(OrganiseMove, NeverReplacesAFile) {
    testutil::TempDir dir;
    auto from = dir.WriteFile("a.pdf", "new");
    auto to = dir.WriteFile("PDFs\\a.pdf", "old");
    auto st = orgMoveFile(from, to);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "a file with that name is already there");
    // Should a look-up ever miss the file, the rename itself refuses.
    auto raw = platform::RenameNoReplace(from, to);
    ASSERT_FALSE(raw);
    EXPECT_EQ(testutil::ReadAll(to), "old");
    EXPECT_EQ(testutil::ReadAll(from), "new");
    // The same source now moves to a free name, which shows that the refusals above left it in
    // place and were due to the target.
    ASSERT_TRUE(orgMoveFile(from, dir.Join("PDFs\\b.pdf")));
    EXPECT_EQ(testutil::ReadAll(dir.Join("PDFs\\b.pdf")), "new");
}

TEST(OrganiseRuns, RunIDsAreUnique) {
    // Taken once, so that both IDs are made from the same time and can differ only by the added
    // number.
    const core::Time t = core::SystemClock().Now();
    testutil::TempHome home;
    std::string a = orgNewRunID("abcdef012345", t);
    std::string b = orgNewRunID("abcdef012345", t);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), std::string("20240101-101010-abcd").size());
    EXPECT_TRUE(a.ends_with("-abcd"));
    // No record is saved between the two calls, so the "-2" can't depend on the caller having
    // written one.
    EXPECT_EQ(b, a + "-2");
}

TEST(OrganiseRuns, LoadRefusesBadIDs) {
    testutil::TempHome home;
    // An ID is given without its extension, so "x.json" is refused along with the empty ID and
    // those that hold path parts.
    for (const char* id : {"", "..\\x", "a/b", "x.json", "."}) {
        auto r = orgLoadRun(id);
        ASSERT_FALSE(r) << id;
        EXPECT_TRUE(r.error().Is(errUnknownRun())) << id;
    }
    // Well formed but without a record: it passes the check of its form and gets the other error.
    auto gone = orgLoadRun("20240101-101010-abcd");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().Is(errRunGone()));
}

}  // namespace
}  // namespace organise
