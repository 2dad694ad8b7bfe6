// The Organise routes through the server's root handler: previews, apply,
// the run records and undo, on fixture folders of the test prefix.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/files.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "organise/organise.h"
#include "platform/filetimes.h"
#include "server/api_fixture.h"
#include "testutil.h"

namespace organise {
namespace {

using namespace std::chrono;

// Every helper works on the one temporary folder held here, with names relative to it. A test
// previews first, because apply is given a plan's ID and not the files.
class OrganiseAPI : public server::APITest {
  protected:
    // A file last changed an hour ago.
    std::string put(std::string_view name, std::string_view data = "x") {
        // Without the earlier time the plan would take the file for one still being written and
        // leave it out. Files that needn't be in a plan are written directly with dir.WriteFile.
        std::string path = dir.WriteFile(name, data);
        EXPECT_TRUE(platform::SetModTime(path, core::SystemClock().Now() - hours(1)));
        return path;
    }
    core::Json preview(std::string_view mode) {
        return post("/api/organise/plan", {{"dir", dir.Path()}, {"mode", mode}});
    }
    std::string planError(const core::Json& body) {
        return errorOf(call("POST", "/api/organise/plan", core::EncodeJson(body)));
    }
    // Reads the refusal from the reply to the starting request itself; runJob serves the cases
    // where the job is meant to run.
    std::string startError(const std::string& path, const core::Json& body) {
        return errorOf(call("POST", path, core::EncodeJson(body)));
    }
    bool exists(std::string_view rel) { return fsx::Exists(dir.Join(rel)); }

    testutil::TempDir dir;
};

TEST_F(OrganiseAPI, RefusalsOfThePlan) {
    EXPECT_EQ(planError({{"dir", dir.Path()}, {"mode", "size"}}), "unknown way to organise");
    EXPECT_EQ(planError({{"dir", "C:\\"}, {"mode", "type"}}),
              "Velmarind doesn't organise a whole drive. Choose a folder such as Downloads");
    EXPECT_EQ(planError({{"dir", "relative"}, {"mode", "type"}}), "choose a folder first");
    // Valid JSON but a bare string. Some error must come back, and its wording is left open.
    EXPECT_FALSE(planError(core::Json("not an object")).empty());
}

TEST_F(OrganiseAPI, ApplyUndoAndTheRunRecord) {
    put("a.pdf", "new a");
    put("Song.FLAC");
    put("report.tar.gz");
    // One level down, so it isn't part of the plan, but it holds the name that the new a.pdf would
    // get in PDFs.
    dir.WriteFile("PDFs\\a.pdf", "old a");
    core::Json plan = preview("type");
    ASSERT_EQ(plan["moves"].size(), 3u) << plan.dump();
    // The three folders tie at one file each, so name order puts Archives first.
    EXPECT_EQ(plan["folders"][0]["name"], "Archives");

    core::Json done =
        runJob("/api/organise/apply", {{"id", plan["id"]}, {"skip", core::Json::array()}});
    ASSERT_EQ(done["job"]["state"], "done") << done.dump();
    core::Json result = done["result"];
    EXPECT_EQ(result["moved"], 3);
    // Null when nothing failed; with failures it is an array of texts, as the changed-file case
    // shows.
    EXPECT_TRUE(result["failed"].is_null());
    // Counts the folders that received files, including PDFs, which was already there. The
    // record's "created" list below has just the two that the run made.
    EXPECT_EQ(result["folders"], 3);
    EXPECT_EQ(testutil::ReadAll(dir.Join("PDFs\\a.pdf")), "old a");
    EXPECT_EQ(testutil::ReadAll(dir.Join("PDFs\\a (2).pdf")), "new a");
    EXPECT_TRUE(exists("Music and audio\\Song.FLAC"));
    EXPECT_TRUE(exists("Archives\\report.tar.gz"));

    const std::string run = result["run"];
    auto record = core::ParseJson(*core::ReadFile(core::JoinPath(orgRunsDir(), run + ".json")));
    ASSERT_TRUE(record);
    // In the order of the moves, which is by name in byte order.
    EXPECT_EQ((*record)["created"],
              (core::Json{dir.Join("Music and audio"), dir.Join("Archives")}));
    // The key is absent until an undo; afterwards the run list shows it as true.
    EXPECT_FALSE(record->contains("undone"));

    core::Json runs = get("/api/organise/runs");
    ASSERT_EQ(runs["runs"].size(), 1u);
    EXPECT_EQ(runs["runs"][0]["summary"],
              "3 files in " + core::BaseName(dir.Path()) + " sorted by type");
    // The first apply used up the preview, so the same ID can't start a second run.
    EXPECT_EQ(startError("/api/organise/apply", {{"id", plan["id"]}}),
              "this preview has expired; preview again");

    core::Json back = runJob("/api/organise/undo", {{"run", run}});
    ASSERT_EQ(back["job"]["state"], "done") << back.dump();
    EXPECT_EQ(back["result"]["back"], 3);
    EXPECT_EQ(back["result"]["missing"], 0);
    // The file had become "a (2).pdf" and gets its first name back, because the record keeps the
    // full path it came from.
    EXPECT_EQ(testutil::ReadAll(dir.Join("a.pdf")), "new a");
    EXPECT_TRUE(exists("Song.FLAC"));
    EXPECT_FALSE(exists("Music and audio")) << "the folders the run made went, once empty";
    // PDFs was there before the run, so undo leaves the folder and the older a.pdf in it.
    EXPECT_TRUE(exists("PDFs\\a.pdf"));
    EXPECT_EQ(startError("/api/organise/undo", {{"run", run}}), "this run was already undone");
    // An ID of the wrong form gets a different error from a run that was already undone.
    EXPECT_EQ(startError("/api/organise/undo", {{"run", "..\\x"}}), "unknown run");
    EXPECT_EQ(get("/api/organise/runs")["runs"][0]["undone"], true);
}

TEST_F(OrganiseAPI, ChangedAndUntickedFilesStay) {
    auto edited = put("x.pdf");
    put("y.pdf");
    put("z.pdf");
    core::Json plan = preview("type");
    ASSERT_EQ(plan["moves"].size(), 3u);
    // Leaving out all three files is refused, and this refusal doesn't use up the preview: the
    // same ID starts a run below. Z.PDF matches z.pdf, since paths are compared without regard to
    // case.
    EXPECT_EQ(startError("/api/organise/apply",
                         {{"id", plan["id"]},
                          {"skip", {dir.Join("x.pdf"), dir.Join("y.pdf"), dir.Join("Z.PDF")}}}),
              "no files selected");
    // Changes both the size and the time, so x.pdf no longer matches what the preview saw.
    core::WriteFile(edited, "edited since");
    core::Json done = runJob("/api/organise/apply",
                             {{"id", plan["id"]}, {"skip", {core::ToLower(dir.Join("Y.pdf"))}}});
    core::Json result = done["result"];
    EXPECT_EQ(result["moved"], 1);
    // The braces make an array of one text, not a bare text. A changed file is reported and left
    // where it is, while z.pdf still moves.
    EXPECT_EQ(result["failed"], core::Json{"x.pdf (changed since the preview)"});
    EXPECT_TRUE(exists("x.pdf"));
    EXPECT_TRUE(exists("y.pdf"));
    EXPECT_TRUE(exists("PDFs\\z.pdf"));
}

TEST_F(OrganiseAPI, NothingMovedWritesNoRecord) {
    auto only = put("x.pdf");
    core::Json plan = preview("type");
    // The only planned file is changed, so the run ends with no moves.
    core::WriteFile(only, "edited");
    core::Json done = runJob("/api/organise/apply", {{"id", plan["id"]}});
    EXPECT_EQ(done["result"]["moved"], 0);
    // The run still gets an ID of the right form, so undo answers that the record is gone and not
    // that the run is unknown.
    EXPECT_EQ(startError("/api/organise/undo", {{"run", done["result"]["run"]}}),
              "this run can no longer be undone");
}

TEST_F(OrganiseAPI, DateWayMakesTwoLevelsAndUndoRemovesThem) {
    put("IMG_20230214_101010.jpg");
    core::Json plan = preview("date");
    // The date in the name decides, although put() gives the file a time of an hour ago.
    ASSERT_EQ(plan["moves"][0]["folder"], "2023\\02 February");
    core::Json done = runJob("/api/organise/apply", {{"id", plan["id"]}});
    const std::string run = done["result"]["run"];
    auto record = *core::ParseJson(*core::ReadFile(core::JoinPath(orgRunsDir(), run + ".json")));
    // The parent is listed before its child. Undo has to go through them the other way round,
    // since 2023 isn't empty until the month folder has gone.
    EXPECT_EQ(record["created"], (core::Json{dir.Join("2023"), dir.Join("2023\\02 February")}));
    EXPECT_TRUE(exists("2023\\02 February\\IMG_20230214_101010.jpg"));
    runJob("/api/organise/undo", {{"run", run}});
    EXPECT_TRUE(exists("IMG_20230214_101010.jpg"));
    EXPECT_FALSE(exists("2023"));
}

TEST_F(OrganiseAPI, UndoPutsBackBesideANewFileAndKeepsUsedFolders) {
    put("a.pdf", "moved");
    put("b.mp3", "gone later");
    core::Json plan = preview("type");
    core::Json done = runJob("/api/organise/apply", {{"id", plan["id"]}});
    const std::string run = done["result"]["run"];
    // Takes the name a.pdf had before the run, so undo has to put the moved file beside it as "a
    // (2).pdf" and must not replace the newcomer.
    dir.WriteFile("a.pdf", "newcomer");
    // Keeps PDFs from being empty, so undo must leave the folder although the run made it.
    dir.WriteFile("PDFs\\mine.txt", "the user's");
    // With its file deleted, the move counts as missing and Music and audio is left empty, so undo
    // removes that folder.
    std::filesystem::remove(core::PathFromUtf8(dir.Join("Music and audio\\b.mp3")));
    core::Json back = runJob("/api/organise/undo", {{"run", run}});
    EXPECT_EQ(back["result"]["back"], 1);
    EXPECT_EQ(back["result"]["missing"], 1);
    EXPECT_EQ(testutil::ReadAll(dir.Join("a.pdf")), "newcomer");
    EXPECT_EQ(testutil::ReadAll(dir.Join("a (2).pdf")), "moved");
    EXPECT_TRUE(exists("PDFs\\mine.txt"));
    EXPECT_FALSE(exists("Music and audio"));
}

TEST_F(OrganiseAPI, UndoTouchesNothingOutsideTheRunsFolder) {
    testutil::TempDir elsewhere;
    auto outside = elsewhere.WriteFile("secret.txt", "stay here");
    put("a.pdf");
    core::Json plan = preview("type");
    core::Json done = runJob("/api/organise/apply", {{"id", plan["id"]}});
    const std::string run = done["result"]["run"];
    const std::string file = core::JoinPath(orgRunsDir(), run + ".json");
    auto record = *core::ParseJson(*core::ReadFile(file));
    // The size matches the 9 bytes of "stay here" and the file exists, so its place outside the
    // run's folder is what must keep it from being moved.
    record["moved"].push_back({{"from", dir.Join("stolen.txt")}, {"to", outside}, {"size", 9}});
    // The reverse case: the file lies in the run's folder, but its way back leads out of it.
    record["moved"].push_back(
        {{"from", elsewhere.Join("x.txt")}, {"to", dir.Join("PDFs\\a.pdf")}, {"size", 1}});
    // The folder is empty, so a check for emptiness alone would let undo delete it.
    record["created"].push_back(elsewhere.MakeDir("empty"));
    ASSERT_TRUE(core::WriteFile(file, record.dump()));
    core::Json back = runJob("/api/organise/undo", {{"run", run}});
    EXPECT_EQ(back["result"]["back"], 1) << "the run's own move";
    // The two added moves are counted as missing; the added folder shows in neither count.
    EXPECT_EQ(back["result"]["missing"], 2);
    EXPECT_EQ(testutil::ReadAll(outside), "stay here");
    EXPECT_FALSE(exists("stolen.txt"));
    EXPECT_FALSE(fsx::Exists(elsewhere.Join("x.txt")));
    EXPECT_TRUE(fsx::Exists(elsewhere.Join("empty")));
    EXPECT_TRUE(exists("a.pdf"));
}

TEST_F(OrganiseAPI, TwoAppliesOfOnePreview) {
    for (int i = 0; i < 30; ++i) put(core::Format("f%02d.pdf", i));
    core::Json plan = preview("type");
    const core::Json body = {{"id", plan["id"]}};
    // Sized before the thread starts, so each thread writes its own element and the vector never
    // reallocates under them. The replies are read after the join.
    std::vector<server::Response> replies(2);
    std::thread other([&] { replies[1] = call("POST", "/api/organise/apply", body.dump()); });
    replies[0] = call("POST", "/api/organise/apply", body.dump());
    other.join();
    int started = 0;
    std::string jobID;
    for (const auto& w : replies) {
        if (w.status == 200) {
            started++;
            jobID = json(w)["jobId"];
        } else {
            // Taking a plan uses it up, so whichever request comes second must find it expired.
            EXPECT_EQ(errorOf(w), "this preview has expired; preview again");
        }
    }
    ASSERT_EQ(started, 1);
    // The apply reply carries just a job ID, so the moves are complete only once the job has been
    // waited for.
    core::Json done = waitJob(jobID);
    EXPECT_EQ(done["result"]["moved"], 30);
    core::Json back = runJob("/api/organise/undo", {{"run", done["result"]["run"]}});
    EXPECT_EQ(back["result"]["back"], 30);
    EXPECT_FALSE(exists("PDFs"));
}

TEST_F(OrganiseAPI, PlacesAreTheUserFoldersThatExist) {
    testutil::TempDir downloads;
    downloads.WriteFile("a.pdf", "1");
    downloads.WriteFile("b.zip", "1");
    // Neither desktop.ini nor the sub-folder is in the count of 2 below. The other two files are
    // freshly written and still count, so the two-minute rule of the plan doesn't apply here.
    downloads.WriteFile("desktop.ini", "1");
    downloads.MakeDir("sub");
    platform::Seam seam;
    // Covers three answers: a folder that exists, a path that doesn't, and an empty text for every
    // other name. Only the first may appear among the places. The hook refers to downloads, which
    // is declared before the scope and so outlives it.
    seam.known_folder = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "Downloads") return downloads.Path();
        if (name == "Documents") return downloads.Join("missing");
        return std::string();
    };
    testutil::SeamScope scope(seam);
    core::Json places = get("/api/organise/places");
    ASSERT_EQ(places["places"].size(), 1u) << places.dump();
    EXPECT_EQ(places["places"][0]["name"], "Downloads");
    EXPECT_EQ(places["places"][0]["files"], 2);
}

}  // namespace
}  // namespace organise
