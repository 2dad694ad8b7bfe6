// The module, shell and space map routes, called through the server's root
// handler as the interface calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "admin/admin.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "fsx/snapshot.h"
#include "fsx/tree.h"
#include "fsx/undo.h"
#include "jobs/jobs.h"
#include "modules/modules.h"
#include "modules/winextras.h"
#include "platform/fileinfo.h"
#include "platform/filetimes.h"
#include "platform/paths.h"
#include "platform/seam.h"
#include "server/server.h"
#include "settings/settings.h"
#include "testutil.h"

namespace server {
namespace {

using ::testing::HasSubstr;

// Each test gets its own server and calls its root handler directly: call builds a Request by
// hand, and the handler fills a Response before it returns, with no socket between them. Work that
// a POST starts goes on in a job after the reply, so a test reads the jobId and follows the job
// with waitJob before it looks at files, the report or the history.
class RoutesTest : public ::testing::Test {
  protected:
    // Runs before each test. Addr has the same host and port as the Host header that call sends.
    // UndoDays belongs to the process and not to the server, so its old value is kept in oldUndo
    // and put back by TearDown; otherwise a test that changes it would alter the tests after it.
    void SetUp() override {
        auto made = Server::New({});
        ASSERT_TRUE(made);
        srv = std::move(*made);
        srv->Addr = "127.0.0.1:4711";
        handler = srv->Handler();
        oldUndo = fsx::UndoDays.load();
        fsx::UndoDays.store(0);  // removals in tests are permanent, never held
    }
    // The hook is cleared first: a test's hook holds references to that test's locals, which are
    // gone by now, and an unlock while the server stops would still run it.
    void TearDown() override {
        srv->Reports().LockForTests().SetUnlockHookForTests(nullptr);
        srv->Stop();
        fsx::UndoDays.store(oldUndo);
    }

    // Sends one request the way the interface does, with host and token in place, and returns the
    // finished reply. Headers in extra are added after the fixed ones and do not replace them. A
    // request without a token cannot be made here; the preview test builds one by hand.
    Response call(const std::string& method, const std::string& target,
                  const std::string& body = "", const std::vector<Header>& extra = {}) {
        Request r;
        r.method = method;
        auto q = target.find('?');
        // Without a '?' q is npos, and the whole target is the path.
        r.path = target.substr(0, q);
        if (q != std::string::npos) {
            // The query is cut at each '&' and then at the first '='. For "/api/job?id=7&log=1"
            // this gives the pairs id=7 and log=1, and a name without '=' gets an empty value.
            // Nothing is percent-decoded, so tests write Windows paths into the target as they
            // are; a path with an '&' in it would be cut in two.
            for (const auto& kv : core::Split(target.substr(q + 1), "&")) {
                auto eq = kv.find('=');
                r.query.emplace_back(kv.substr(0, eq),
                                     eq == std::string::npos ? "" : kv.substr(eq + 1));
            }
        }
        r.body = body;
        r.headers = {{"Host", "127.0.0.1:4711"}, {"X-Velmarind-Token", srv->Token}};
        // A GET goes without a content type even when a test gives it a body, as the settings test
        // does.
        if (method == "POST") r.headers.push_back({"Content-Type", "application/json"});
        r.headers.insert(r.headers.end(), extra.begin(), extra.end());
        Response w;
        handler(w, r);
        return w;
    }
    // Needs a body that is JSON, since the parse result is used without a check. Replies in plain
    // text, such as the 404 of the preview route, are compared through w.body instead.
    core::Json json(const Response& w) { return *core::ParseJson(w.body); }
    // Does not look at the status: a refusal comes back as an object with "error" in place of the
    // expected members. Tests that expect a refusal go through call and errorOf, which does check
    // it.
    core::Json post(const std::string& path, const core::Json& body) {
        return json(call("POST", path, core::EncodeJson(body)));
    }
    core::Json get(const std::string& target) { return json(call("GET", target)); }
    // Checks that the request was refused with 400 and returns the message. The check does not
    // stop the test, so a wrong status is reported together with the body, and a reply object
    // without "error" gives an empty string, which then fails the caller's comparison.
    std::string errorOf(const Response& w) {
        EXPECT_EQ(w.status, 400) << w.body;
        return json(w).value("error", "");
    }

    // Polls the job until it has finished and returns the last reply.
    core::Json waitJob(const std::string& id) {
        // 3000 polls with 10 ms between them give a job at least 30 seconds.
        for (int i = 0; i < 3000; ++i) {
            core::Json j = get("/api/job?id=" + id);
            // A reply without a job, such as the error for an unknown id, ends the loop too,
            // because null is not "running". The whole reply is returned, so callers find the
            // state under "job" and the outcome under "result".
            if (j["job"]["state"] != "running") return j;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The test goes on with a null value, so its next checks fail rather than the run hanging.
        ADD_FAILURE() << "job " << id << " did not finish";
        return {};
    }

    // An item as a junk scan would offer it, with "delete" as its one allowed action. Tests for
    // other modules or actions overwrite Module, Group or Actions afterwards. The path need not
    // exist; a test that really deletes passes the path and size of a file it has written.
    modules::Item item(const std::string& id, const std::string& path, int64_t size) {
        modules::Item i;
        i.ID = id;
        i.Module = "junk";
        i.Title = core::BaseName(path);
        i.Path = path;
        i.Size = size;
        i.Risk = "safe";
        i.Actions = {"delete"};
        return i;
    }

    // Declared before the server: members are built in this order and destroyed in reverse, so the
    // temporary home is there when SetUp makes the server and is removed only after the server is
    // gone.
    testutil::TempHome home;
    std::unique_ptr<Server> srv;
    RootHandler handler;
    int oldUndo = 0;
};

// ---- module routes ----

TEST_F(RoutesTest, ActionJudgesKeepOneAgainstTheReportItsItemsCameFrom) {
    testutil::TempDir dir;
    // Three files with the same 100 bytes, so on disk each is a true copy of the others. What
    // differs below is what the two reports say about them.
    std::string a1 = dir.WriteFile("a1.bin", std::string(100, 'x'));
    std::string a2 = dir.WriteFile("a2.bin", std::string(100, 'x'));
    std::string b3 = dir.WriteFile("b3.bin", std::string(100, 'x'));
    // The shared group "g" makes the items copies of one another, and keeping one of them is
    // judged within that group.
    auto dup = [&](const std::string& id, const std::string& path, int64_t size) {
        modules::Item i = item(id, path, size);
        i.Module = "duplicates";
        i.Group = "g";
        return i;
    };
    // In the report the action is asked for, an unchanged copy exists.
    modules::Report requested;
    requested.Module = "duplicates";
    requested.Items = {dup("a1", a1, 100), dup("b3", b3, 100)};
    // A scan lands right after the request matched its ids. The job takes
    // its items from the report of its turn, and there the only other copy
    // has changed since the scan, so removing a1 must be refused.
    modules::Report landing;
    landing.Module = "duplicates";
    // This report gives a2 a size of 999 while the file holds 100 bytes, which is how a copy
    // changed since the scan looks. b3 is not listed, so although it is still on the disk it
    // cannot count as the copy that remains.
    landing.Items = {dup("a1", a1, 100), dup("a2", a2, 999)};
    srv->storeReport("duplicates", requested);

    // Makes the swap happen once. Later unlocks, including any caused by storeReport inside the
    // hook, find false and do nothing; without this the hook could call itself without end. It is
    // set after the first report was stored, so that storing it does not use up the one turn.
    std::atomic<bool> armed{true};
    srv->Reports().LockForTests().SetUnlockHookForTests([&] {
        if (armed.exchange(false)) srv->storeReport("duplicates", landing);
    });
    core::Json reply = post(
        "/api/action",
        {{"module", "duplicates"}, {"action", "delete"}, {"ids", {"a1"}}, {"mode", "permanent"}});
    srv->Reports().LockForTests().SetUnlockHookForTests(nullptr);
    ASSERT_TRUE(reply.contains("jobId")) << reply;
    core::Json done = waitJob(reply["jobId"]);
    // Judged against the first report the delete would pass, since b3 is an unchanged copy there.
    // The failure together with a1 still on the disk shows that the job judged by the second one.
    EXPECT_EQ(done["job"]["state"], "failed");
    EXPECT_THAT(done["job"].value("error", ""), HasSubstr("no unchanged copy"));
    EXPECT_TRUE(fsx::Exists(a1));
}

TEST_F(RoutesTest, ScanOfUnknownAndOfRegisteredModules) {
    EXPECT_EQ(errorOf(call("POST", "/api/scan", R"({"module":"nope"})")),
              "unknown module \"nope\"");
    // The member is written "Module" here and "module" above: names in a request body are matched
    // without regard to case.
    core::Json reply = post("/api/scan", {{"Module", "relocate"}});
    core::Json done = waitJob(reply["jobId"]);
    EXPECT_EQ(done["job"]["kind"], "scan:relocate");
    EXPECT_EQ(done["job"]["title"], "Scanning Move folders");
    EXPECT_EQ(done["job"]["state"], "done");
    // Once the job reads as done its report can be fetched. The parse is checked here before the
    // members are read, so a reply that is no JSON fails the test cleanly.
    auto report = core::ParseJson(call("GET", "/api/report?module=relocate").body);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["module"], "relocate");
    EXPECT_TRUE((*report)["extra"].contains("targets")) << *report;
}

TEST_F(RoutesTest, ABodyThatIsNoObjectIsRefusedAndStartsNothing) {
    // An array, a number and a string are valid JSON, so they pass the parser and are refused for
    // their type. Just the start of the message is compared, as its end depends on the type found.
    for (const char* body : {"[1]", "1", "\"junk\""}) {
        EXPECT_THAT(errorOf(call("POST", "/api/scan", body)),
                    ::testing::StartsWith("json: expected an object, not "))
            << body;
    }
    EXPECT_EQ(srv->Jobs().Running().size(), 0u);
}

// Walks the registered scanners, so a scanner added without a title in moduleTitle fails here. An
// unknown id gives an empty string and no error.
TEST_F(RoutesTest, EveryScannerHasATitle) {
    for (const auto& [id, scan] : scanners()) EXPECT_NE(moduleTitle(id), "") << id;
    EXPECT_EQ(moduleTitle("nope"), "");
}

// The report is stored with no totals, no time and no protected list, and the read fills them in:
// total is 10 + 5 = 15, selected is 10 because only a is ticked, a missing list becomes [] and not
// null, and the scan time is no longer the zero time.
TEST_F(RoutesTest, ReportIsFinishedOnEveryRead) {
    modules::Report r;
    r.Module = "junk";
    modules::Item a = item("a", "C:\\x\\a", 10);
    a.Selected = true;
    r.Items = {a, item("b", "C:\\x\\b", 5)};
    srv->storeReport("junk", r);
    core::Json rep = get("/api/report?module=junk");
    EXPECT_EQ(rep["module"], "junk");
    EXPECT_EQ(rep["total"], 15);
    EXPECT_EQ(rep["selected"], 10);
    EXPECT_EQ(rep["protected"], core::Json::array());
    EXPECT_NE(rep["scanned"], "0001-01-01T00:00:00Z");
}

TEST_F(RoutesTest, JobReplies) {
    EXPECT_EQ(errorOf(call("GET", "/api/job?id=nope")), "no such job");
    // The job's body stays in its loop until go is set, so it is surely running while the replies
    // below are read. It uses both flags by reference; the waitJob near the end therefore also
    // keeps them alive until the body has returned.
    std::atomic<bool> go{false}, logged{false};
    auto job = srv->Jobs().Start("test", "Test", [&](const core::Context&, jobs::Job& j) {
        j.Logf("a line");
        logged.store(true);
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return jobs::Outcome(std::any(core::Json{{"n", 1}}));
    });
    while (!logged.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read after logged is set, so the one line is in the log. A running job's reply has no
    // "result" member at all. The log is added for log=1 and for no other spelling, as log=true on
    // the next lines shows.
    core::Json running = get("/api/job?id=" + job->ID + "&log=1");
    EXPECT_FALSE(running.contains("result"));
    EXPECT_EQ(running["job"]["log"].size(), 1u);
    EXPECT_FALSE(get("/api/job?id=" + job->ID + "&log=true")["job"].contains("log"));
    go.store(true);
    EXPECT_EQ(waitJob(job->ID)["result"], (core::Json{{"n", 1}}));
    // Cancelling an unknown job is answered with ok false, while asking for its state is refused
    // with an error.
    EXPECT_EQ(post("/api/job/cancel", {{"id", "nope"}}), (core::Json{{"ok", false}}));
}

TEST_F(RoutesTest, ActionTakesOnlyIdsOfTheKeptReport) {
    // With no report stored and, further down, with an id the stored report lacks, the refusal is
    // the same: what is deleted comes from the kept report and never from the request.
    EXPECT_EQ(errorOf(call("POST", "/api/action", R"({"module":"junk","ids":["a"]})")),
              "nothing to do \u2014 items must come from the latest preview scan");
    testutil::TempDir dir;
    std::string a = dir.WriteFile("a.tmp", std::string(3000, 'a'));
    std::string b = dir.WriteFile("b.tmp", std::string(2000, 'b'));
    std::string c = dir.WriteFile("c.tmp", "c");
    modules::Report r;
    r.Module = "junk";
    r.Items = {item("a", a, 3000), item("b", b, 2000), item("c", c, 1)};
    srv->storeReport("junk", r);
    EXPECT_EQ(errorOf(call("POST", "/api/action", R"({"module":"junk","ids":["x"]})")),
              "nothing to do \u2014 items must come from the latest preview scan");

    // Of the four ids x is unknown and dropped, and the second a counts once, so two items are
    // left: the job's title says 2 and so does the result. File c was in the report but not asked
    // for, and it stays on the disk and in the report.
    core::Json reply = post("/api/action", {{"module", "junk"},
                                            {"action", "delete"},
                                            {"ids", {"b", "x", "a", "a"}},
                                            {"mode", "permanent"}});
    core::Json done = waitJob(reply["jobId"]);
    EXPECT_EQ(done["job"]["kind"], "action:junk:delete");
    EXPECT_EQ(done["job"]["title"], "Clean up: delete 2 item(s)");
    EXPECT_EQ(done["job"]["state"], "done") << done;
    EXPECT_EQ(done["result"]["items"], 2);
    EXPECT_FALSE(fsx::Exists(a));
    EXPECT_FALSE(fsx::Exists(b));
    EXPECT_TRUE(fsx::Exists(c));
    core::Json rep = get("/api/report?module=junk");
    ASSERT_EQ(rep["items"].size(), 1u);
    EXPECT_EQ(rep["items"][0]["id"], "c");
    auto hist = settings::History();
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(hist[0].Module, "junk");
    EXPECT_EQ(hist[0].Action, "delete");
    // Only the start is compared, which leaves the freed amount open.
    EXPECT_THAT(hist[0].Summary, ::testing::StartsWith("Clean up \u2014 2 items, "));
}

TEST_F(RoutesTest, AWaitingActionTakesItsItemsWhenItsTurnComes) {
    testutil::TempDir dir;
    std::string a = dir.WriteFile("a.tmp", "a");
    std::string b = dir.WriteFile("b.tmp", "b");
    modules::Report first;
    first.Module = "junk";
    first.Items = {item("a", a, 1), item("b", b, 1)};
    srv->storeReport("junk", first);

    // Takes the one slot for exclusive work and returns the function that gives it back. Until
    // held is called, the action's job can start but has to wait.
    auto held = srv->tryExclusive();
    ASSERT_TRUE(held);
    std::string id = post(
        "/api/action",
        {{"module", "junk"}, {"action", "delete"}, {"ids", {"a"}}, {"mode", "permanent"}})["jobId"];
    // Waits up to about 5 seconds for the job to report that it is waiting. The new report has to
    // land after that point, or the test would not cover an action that was already in the queue.
    for (int i = 0; i < 500 && get("/api/job?id=" + id)["job"]["phase"] != kWaitingPhase; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A scan lands while the action waits: its item is no longer offered.
    modules::Report second;
    second.Module = "junk";
    second.Items = {item("b", b, 1)};
    srv->storeReport("junk", second);
    // With the slot free the job looks up its ids again. Item a was in the report when the request
    // was accepted but is not in the second one, so nothing is left to do and the job fails
    // without touching the file, without a result and without a history entry.
    held();

    core::Json done = waitJob(id);
    EXPECT_EQ(done["job"]["state"], "failed") << done;
    EXPECT_EQ(done["job"]["error"],
              "nothing to do \u2014 items must come from the latest preview scan");
    EXPECT_EQ(done["result"], nullptr);
    EXPECT_TRUE(fsx::Exists(a));
    EXPECT_TRUE(settings::History().empty());
    EXPECT_EQ(get("/api/report?module=junk")["items"].size(), 1u);
}

TEST_F(RoutesTest, EmptyingTheBinForOtherItemsLeavesTheBinAndItsItem) {
    int emptied = 0;
    auto seam = std::make_shared<platform::Seam>();
    // Stands in for emptying the real bin and counts the calls. The 0 is taken as success: the
    // second request below reports one item done.
    seam->recycle_empty_result = [&emptied] {
        ++emptied;
        return std::optional<int32_t>(0);
    };
    platform::SetSeamForTests(seam);
    struct Undo {
        ~Undo() { platform::SetSeamForTests(nullptr); }
    } undo;
    modules::Report r;
    r.Module = "junk";
    // The bin is an item with a special path and its own action. The other item keeps "delete"
    // from item, so the two have no action in common.
    modules::Item bin = item("bin", "::RecycleBin", 5000);
    bin.Actions = {"empty-recycle"};
    r.Items = {bin, item("old", "C:\\Downloads\\old.exe", 2)};
    srv->storeReport("junk", r);

    core::Json done = waitJob(post("/api/action", {{"module", "junk"},
                                                   {"action", "empty-recycle"},
                                                   {"ids", {"old"}},
                                                   {"mode", "recycle"}})["jobId"]);
    // An item that does not allow the action is listed under "failed" and is no error of the job,
    // which ends as done with 0 items. The bin must not be emptied just because the action's name
    // fits it: the counter stays 0 and both items stay in the report.
    EXPECT_EQ(done["job"]["state"], "done") << done;
    EXPECT_EQ(done["result"]["items"], 0);
    EXPECT_EQ(
        done["result"]["failed"],
        (core::Json{"C:\\Downloads\\old.exe \u2014 action \"empty-recycle\" not allowed for this "
                    "item"}));
    EXPECT_EQ(emptied, 0);
    EXPECT_EQ(get("/api/report?module=junk")["items"].size(), 2u);

    done = waitJob(post("/api/action", {{"module", "junk"},
                                        {"action", "empty-recycle"},
                                        {"ids", {"bin"}},
                                        {"mode", "recycle"}})["jobId"]);
    // Asked for by its own id, the bin is emptied once and leaves the report, while the other item
    // stays.
    EXPECT_EQ(done["result"]["items"], 1);
    EXPECT_EQ(emptied, 1);
    core::Json rep = get("/api/report?module=junk");
    ASSERT_EQ(rep["items"].size(), 1u);
    EXPECT_EQ(rep["items"][0]["id"], "old");
}

// The elevated task never answers (the test switch's silent mode).
TEST_F(RoutesTest, AnElevatedTaskThatDoesNotAnswerGivesTheSlotBack) {
    testutil::TempDir dir;
    testutil::ScopedEnv fake("VELMARIND_FAKE_ELEVATE", dir.Join("elevate.txt"));
    testutil::ScopedEnv silent("VELMARIND_FAKE_ELEVATE_SILENT", "1");
    // Puts the usual answer limit back on every way out of the test; the limit belongs to the
    // process and would otherwise reach later tests.
    struct Undo {
        ~Undo() { admin::SetAnswerLimitForTests(std::nullopt); }
    } undo;
    std::string f1 = dir.WriteFile("f1.tmp", "1");
    std::string f2 = dir.WriteFile("f2.tmp", "2");
    modules::Item store = modules::componentStoreItem();
    modules::Report r;
    r.Module = "junk";
    r.Items = {store, item("f1", f1, 1), item("f2", f2, 1)};
    srv->storeReport("junk", r);
    // Starts one action on one item and returns the job's id without waiting, so that two jobs can
    // be under way together.
    auto action = [&](const std::string& name, const std::string& id) -> std::string {
        return post(
            "/api/action",
            {{"module", "junk"}, {"action", name}, {"ids", {id}}, {"mode", "permanent"}})["jobId"];
    };
    // Polls for up to about 5 seconds and then asks once more for the check itself, so a phase
    // that never comes is reported with the phase found instead.
    auto waitPhase = [&](const std::string& id, const std::string& phase) {
        for (int i = 0; i < 500 && get("/api/job?id=" + id)["job"]["phase"] != phase; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(get("/api/job?id=" + id)["job"]["phase"], phase);
    };
    const std::string asking =
        "Cleaning up the Windows component store (this can take 10\u201330 minutes) \u2014 "
        "approve the Windows prompt";

    // Past its limit the task fails, naming it, and the next action runs.
    admin::SetAnswerLimitForTests(std::chrono::seconds(2));
    // The order matters: the second action is started only when the first shows its prompt text
    // and so holds the slot. The second must then show the waiting phase, and it can finish only
    // because the first gives the slot back when its 2 seconds are over.
    std::string hung = action("winsxs-cleanup", store.ID);
    waitPhase(hung, asking);
    std::string next = action("delete", "f1");
    waitPhase(next, std::string(kWaitingPhase));
    core::Json done = waitJob(hung);
    EXPECT_EQ(done["job"]["state"], "failed") << done;
    EXPECT_EQ(done["job"]["error"], "the elevated task did not answer within 2 s");
    done = waitJob(next);
    EXPECT_EQ(done["job"]["state"], "done") << done;
    EXPECT_FALSE(fsx::Exists(f1));

    // Within its limit, a cancel ends the wait, and the slot is free again.
    admin::SetAnswerLimitForTests(std::nullopt);
    // The usual limit applies again, so it is the cancel that ends this wait. The delete of f2
    // afterwards completes only if the cancelled job has let go of the slot.
    hung = action("winsxs-cleanup", store.ID);
    waitPhase(hung, asking);
    EXPECT_EQ(post("/api/job/cancel", {{"id", hung}}), (core::Json{{"ok", true}}));
    done = waitJob(hung);
    EXPECT_EQ(done["job"]["state"], "cancelled") << done;
    done = waitJob(action("delete", "f2"));
    EXPECT_EQ(done["job"]["state"], "done") << done;
    EXPECT_FALSE(fsx::Exists(f2));
}

TEST_F(RoutesTest, RequestListsAndTitlesPastTheirBounds) {
    core::Json roots = core::Json::array();
    // One more than the 256 allowed. The folders do not exist; the count is refused before that
    // could matter.
    for (int i = 0; i < 257; ++i) roots.push_back("C:\\r" + std::to_string(i));
    std::string title;
    // 261 characters are 522 bytes here. The limit counts characters, and the shortened title
    // further down, still 520 bytes long, has to pass it.
    for (int i = 0; i < 261; ++i) title += "\u00e9";  // two bytes each
    EXPECT_EQ(errorOf(call("POST", "/api/duplicates/scan",
                           core::EncodeJson(core::Json{{"roots", roots}}))),
              "too many folders in roots: 257 (at most 256)");
    EXPECT_EQ(errorOf(call("POST", "/api/pick",
                           core::EncodeJson(core::Json{{"kind", "folder"}, {"title", title}}))),
              "the picker title is longer than 260 characters");
    EXPECT_TRUE(srv->Jobs().Running().empty());

    // 260 characters reach the picker (which has no PowerShell to run here).
    auto seam = std::make_shared<platform::Seam>();
    seam->powershell_exe = [] { return std::optional<std::string>("C:\\vq-none\\ps.exe"); };
    platform::SetSeamForTests(seam);
    // Removes the last two bytes, which are exactly one character, and leaves 260. The request is
    // still refused, as there is no program to run, but the message must no longer be the one
    // about the length.
    title.resize(title.size() - 2);
    std::string err = errorOf(call(
        "POST", "/api/pick", core::EncodeJson(core::Json{{"kind", "msix"}, {"title", title}})));
    platform::SetSeamForTests(nullptr);
    EXPECT_NE(err, "the picker title is longer than 260 characters");
}

// Starts with a, bin, b and c. Item a goes by its path, although the path is given in lower case
// with forward slashes; the bin goes with the action that emptied it; b goes by its id in Removed.
// The added item is put in front, which leaves new and c.
TEST_F(RoutesTest, ReportChangesAfterAnAction) {
    modules::Report r;
    r.Module = "junk";
    modules::Item bin = item("bin", "::RecycleBin", 10);
    r.Items = {item("a", "C:\\T\\A", 1), bin, item("b", "C:\\T\\b", 1), item("c", "C:\\T\\c", 1)};
    srv->storeReport("junk", r);
    srv->dropItems("junk", "empty-recycle", {"c:/t/a"});
    modules::ActionResult res;
    res.Removed = {"b"};
    res.Added = {item("new", "C:\\T\\new", 1)};
    srv->applyChanges("junk", res);
    std::vector<std::string> ids;
    srv->withReport("junk", [&](const modules::Report& rep) {
        for (const auto& i : rep.Items) ids.push_back(i.ID);
    });
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "c"}));

    srv->storeReport("system", r);
    // The path matches item a, yet this action drops nothing from the report: all four items stay.
    srv->dropItems("system", "winold-cleanmgr", {"C:\\T\\A"});
    EXPECT_EQ(
        srv->withReport("system", [](const modules::Report& rep) { return rep.Items.size(); }), 4u);
}

TEST_F(RoutesTest, PreviewServesOnlyMarkedPicturesUpToFortyMebibytes) {
    testutil::TempDir dir;
    // 40 << 20 is 41,943,040 bytes, the largest picture that is served; the other file is one byte
    // longer.
    std::string limit = dir.WriteFile("limit.jpg", std::string(40 << 20, 'j'));
    std::string over = dir.WriteFile("over.jpg", std::string((40 << 20) + 1, 'j'));
    modules::Report r;
    r.Module = "duplicates";
    // "plain" names the same file as "limit" but has no preview mark, so its 404 can come only
    // from the missing mark and not from the size or the file.
    for (auto [id, path, mark] :
         {std::tuple{"limit", limit, "1"}, {"over", over, "1"}, {"plain", limit, ""}}) {
        // Size and time are taken from the disk, as a scan would take them; the route refuses a
        // file that no longer matches its item.
        auto facts = platform::Lstat(path);
        ASSERT_TRUE(facts);
        modules::Item i = item(id, path, facts->Size);
        i.Modified = facts->ModTime;
        i.Module = "duplicates";
        if (*mark) i.Meta["preview"] = mark;
        r.Items.push_back(i);
    }
    srv->storeReport("duplicates", r);
    Response ok = call("GET", "/api/preview?id=limit");
    EXPECT_EQ(ok.status, 200);
    // So large a picture is written in pieces, read through the handle the
    // route opened, after the handler returned.
    EXPECT_EQ(ok.bodyLength, int64_t{40} << 20);
    ASSERT_TRUE(ok.bodyPiece);
    std::string last;
    // Asks for the last 4 bytes, from offset 41,943,036, straight from the function that supplies
    // the body, without reading the 40 MiB before them.
    EXPECT_TRUE(ok.bodyPiece(ok.bodyLength - 4, 4, last));
    EXPECT_EQ(last.size(), 4u);
    EXPECT_EQ(ok.Get("Content-Type"), "image/jpeg");
    EXPECT_EQ(ok.Get("Cache-Control"), "private, max-age=600");
    // Too large, not marked and unknown get the same plain 404, so the reply does not tell which
    // of them it was.
    for (const char* id : {"over", "plain", "nope"}) {
        Response w = call("GET", std::string("/api/preview?id=") + id);
        EXPECT_EQ(w.status, 404) << id;
        EXPECT_EQ(w.body, "404 page not found\n") << id;
    }
    // Built by hand because call adds the token to every request. The picture is one that was
    // served above, so the 401 is due to the missing token alone.
    Request anon;
    anon.method = "GET";
    anon.path = "/api/preview";
    anon.query = {{"id", "limit"}};
    anon.headers = {{"Host", "127.0.0.1:4711"}};
    Response w;
    handler(w, anon);
    EXPECT_EQ(w.status, 401);
}

// A preview serves the picture the scan saw, read through one handle opened
// without following a link: a link (a reparse point of tag 0, as Wine shows a
// Unix link, or of a kind Velmarind does not know), a cloud-only file and a
// file changed since the scan are refused.
TEST_F(RoutesTest, PreviewServesOnlyTheFileTheScanSaw) {
    testutil::TempDir dir;
    const std::string jpeg = "\xFF\xD8\xFF\xE0 picture";
    struct Case {
        const char* id;
        uint32_t attrs;  // added to what the handle shows
        uint32_t tag;
        int status;
    } cases[] = {
        {"plain", 0, 0, 200},
        {"compressed", platform::kAttrReparsePoint, 0x80000017, 200},
        {"tag0", platform::kAttrReparsePoint, 0, 404},
        {"unknown", platform::kAttrReparsePoint, 0x80000099, 404},
        {"cloudonly", platform::kAttrReparsePoint | platform::kAttrRecallOnDataAccess, 0x9000001A,
         404},
        {"resized", 0, 0, 404},
        {"touched", 0, 0, 404},
    };
    std::map<std::string, std::pair<uint32_t, uint32_t>> faked;
    modules::Report r;
    r.Module = "duplicates";
    for (const auto& c : cases) {
        std::string path = dir.WriteFile(std::string(c.id) + ".jpg", jpeg);
        if (c.attrs) faked[path] = {c.attrs, c.tag};
        auto facts = platform::Lstat(path);
        ASSERT_TRUE(facts);
        modules::Item i = item(c.id, path, facts->Size);
        i.Module = "duplicates";
        i.Modified = facts->ModTime;
        i.Meta["preview"] = "1";
        r.Items.push_back(i);
    }
    srv->storeReport("duplicates", r);
    // Changed after the scan: longer, and the same bytes written later.
    dir.WriteFile("resized.jpg", jpeg + "!");
    // Five seconds ahead, so the new time differs from the recorded one even where file times are
    // coarse. The size stays equal and the time alone gives the change away.
    std::filesystem::last_write_time(
        core::PathFromUtf8(dir.Join("touched.jpg")),
        std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    auto seam = std::make_shared<platform::Seam>();
    // Changes what the opened handle reports and leaves the file alone: the attributes are added
    // to the real ones, the tag replaces the real one. It reads the map by reference, so it has to
    // be removed before the test ends.
    seam->handle_facts = [&faked](std::string_view p, platform::FileInfo& facts) {
        if (auto it = faked.find(std::string(p)); it != faked.end()) {
            facts.Attributes |= it->second.first;
            facts.ReparseTag = it->second.second;
        }
    };
    platform::SetSeamForTests(seam);
    for (const auto& c : cases) {
        Response w = call("GET", std::string("/api/preview?id=") + c.id);
        EXPECT_EQ(w.status, c.status) << c.id;
        if (c.status == 200) {
            EXPECT_EQ(w.body, jpeg) << c.id;
        }
    }
    // A range or a condition never gets past the checks: what is refused
    // whole is refused in part and is never "not modified".
    for (const auto& c : cases) {
        // The first 4 of the picture's bytes with status 206 where the whole was served, and the
        // full 404 text where it was refused.
        Response part =
            call("GET", std::string("/api/preview?id=") + c.id, "", {{"Range", "bytes=0-3"}});
        EXPECT_EQ(part.status, c.status == 200 ? 206 : 404) << c.id;
        EXPECT_EQ(part.body, c.status == 200 ? jpeg.substr(0, 4) : "404 page not found\n") << c.id;
        // The date lies far after the time of each test file, so a picture that may be served
        // answers 304. A 304 for a refused one would tell that it exists.
        Response cached = call("GET", std::string("/api/preview?id=") + c.id, "",
                               {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}});
        EXPECT_EQ(cached.status, c.status == 200 ? 304 : 404) << c.id;
    }
    platform::SetSeamForTests(nullptr);
}

// The picture is served the standard way: its time as Last-Modified, the
// conditions answered from it, and single byte ranges.
TEST_F(RoutesTest, PreviewAnswersConditionsAndByteRanges) {
    testutil::TempDir dir;
    std::string bytes;
    // The letters repeat every 26 bytes, so a part cut a few bytes off its place does not compare
    // equal.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
    const std::string path = dir.WriteFile("photo.jpg", bytes);
    // 2024-01-02 03:04:05.5 UTC: the date states whole seconds.
    ASSERT_TRUE(platform::SetModTime(path, core::FromUnixNanos(1704164645'500'000'000)));
    const std::string stamp = "Tue, 02 Jan 2024 03:04:05 GMT";
    auto facts = platform::Lstat(path);
    ASSERT_TRUE(facts);
    modules::Report r;
    r.Module = "duplicates";
    modules::Item i = item("pic", path, facts->Size);
    i.Module = "duplicates";
    i.Modified = facts->ModTime;
    i.Meta["preview"] = "1";
    r.Items.push_back(i);
    srv->storeReport("duplicates", r);

    Response whole = call("GET", "/api/preview?id=pic");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.Get("Last-Modified"), stamp);
    EXPECT_EQ(whole.Get("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.Get("Content-Type"), "image/jpeg");

    // Gives 33 short ranges, "0-1,10-11" and so on up to "320-321". Each would be valid alone, so
    // it is their number that leads to the whole picture.
    std::string manyRanges;
    for (int i = 0; i < 33; ++i)
        manyRanges += core::Format("%s%d-%d", i ? "," : "", i * 10, i * 10 + 1);
    // One request and its expected reply. For a 200 or 206 the body must be the length bytes of
    // the picture from from on; "bytes=-5" asks for the last five of 1000, which start at 995.
    struct Case {
        std::vector<Header> headers;
        int status;
        std::string contentRange;  // "" when there is none
        size_t from, length;       // the part of bytes in the body
    } cases[] = {
        {{{"Range", "bytes=0-9"}}, 206, "bytes 0-9/1000", 0, 10},
        {{{"Range", "bytes=990-"}}, 206, "bytes 990-999/1000", 990, 10},
        {{{"Range", "bytes=-5"}}, 206, "bytes 995-999/1000", 995, 5},
        {{{"Range", "bytes=10-5000"}}, 206, "bytes 10-999/1000", 10, 990},
        {{{"Range", "bytes=-5000"}}, 206, "bytes 0-999/1000", 0, 1000},
        {{{"Range", "bytes=1000-"}}, 416, "bytes */1000", 0, 0},
        {{{"Range", "bytes=1000-1010"}}, 416, "bytes */1000", 0, 0},
        {{{"Range", "bytes=-0"}}, 416, "bytes */1000", 0, 0},
        {{{"Range", "bytes=9-5"}}, 416, "bytes */1000", 0, 0},
        {{{"Range", "bytes=x-y"}}, 416, "bytes */1000", 0, 0},
        // Another unit, and more ranges than a multipart reply takes, get
        // the whole picture.
        {{{"Range", "items=0-9"}}, 200, "", 0, 1000},
        {{{"Range", "bytes=" + manyRanges}}, 200, "", 0, 1000},
        // Not modified since the stated second (the fraction is not stated).
        {{{"If-Modified-Since", stamp}}, 304, "", 0, 0},
        {{{"If-Modified-Since", "Wed, 03 Jan 2024 00:00:00 GMT"}}, 304, "", 0, 0},
        {{{"If-Modified-Since", "Tue, 02 Jan 2024 03:04:04 GMT"}}, 200, "", 0, 1000},
        {{{"If-Modified-Since", "yesterday"}}, 200, "", 0, 1000},
        {{{"If-Unmodified-Since", "Tue, 02 Jan 2024 03:04:04 GMT"}}, 412, "", 0, 0},
        {{{"If-Unmodified-Since", stamp}}, 200, "", 0, 1000},
        // A range holds only for the picture of the date If-Range names.
        {{{"Range", "bytes=0-9"}, {"If-Range", stamp}}, 206, "bytes 0-9/1000", 0, 10},
        {{{"Range", "bytes=0-9"}, {"If-Range", "Mon, 01 Jan 2024 00:00:00 GMT"}}, 200, "", 0, 1000},
    };
    for (const auto& c : cases) {
        const std::string what = c.headers.front().name + ": " + c.headers.front().value;
        Response w = call("GET", "/api/preview?id=pic", "", c.headers);
        // The time and the caching rule are expected on every reply of the table, the 304, 412 and
        // 416 ones included. The text of a 416 is left open.
        EXPECT_EQ(w.status, c.status) << what;
        EXPECT_EQ(w.Get("Content-Range"), c.contentRange) << what;
        EXPECT_EQ(w.Get("Last-Modified"), stamp) << what;
        EXPECT_EQ(w.Get("Cache-Control"), "private, max-age=600") << what;
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(w.body, bytes.substr(c.from, c.length)) << what;
        } else if (c.status == 304 || c.status == 412) {
            EXPECT_EQ(w.body, "") << what;
        }
    }
    // Several ranges come as the parts of one multipart reply.
    Response parts = call("GET", "/api/preview?id=pic", "", {{"Range", "bytes=0-1,990-"}});
    EXPECT_EQ(parts.status, 206);
    const std::string type = parts.Get("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    // The boundary is read from the header, since the test cannot know it beforehand, and is then
    // used to build the expected body.
    const std::string boundary = type.substr(type.find('=') + 1);
    // The first part holds bytes 0 and 1, the second the ten bytes from 990 to the end. Each
    // repeats the content type and its own range against the full 1000, and the last boundary ends
    // in two more dashes.
    EXPECT_EQ(parts.body,
              "--" + boundary +
                  "\r\nContent-Type: image/jpeg\r\nContent-Range: bytes 0-1/1000\r\n\r\n" +
                  bytes.substr(0, 2) + "\r\n--" + boundary +
                  "\r\nContent-Type: image/jpeg\r\nContent-Range: bytes 990-999/1000\r\n\r\n" +
                  bytes.substr(990) + "\r\n--" + boundary + "--\r\n");
}

// Zero takes the plural, and a final y becomes ies.
TEST(Plural, Words) {
    EXPECT_EQ(plural(0, "item"), "0 items");
    EXPECT_EQ(plural(1, "copy"), "1 copy");
    EXPECT_EQ(plural(2, "copy"), "2 copies");
}

TEST_F(RoutesTest, HistoryEntriesOfFinishedJobs) {
    // A result as an action leaves it. held is the part of freed that went into the undo hold, so
    // the summary counts freed minus held as really freed. It is wrapped in an optional because an
    // action that was refused hands back an empty one.
    auto act = [](int64_t items, int64_t freed, int64_t held = 0) {
        modules::ActionResult r;
        r.Items = items;
        r.Freed = freed;
        r.Held = held;
        return std::optional<modules::ActionResult>(r);
    };
    // The kind decides the wording: the part after "action:" names the module, and some actions
    // have a sentence of their own. The title is used when there is no result to count.
    struct Case {
        std::string kind, title;
        std::any result;
        std::optional<core::Error> err;
        std::string want;     // "" when no entry is written
        bool cancel = false;  // the job is cancelled while its body runs
    };
    // Sizes are in steps of 1024: 1,610,612,736 bytes are 1.5 GB. With 3072 freed of which 1024
    // held, the entry says 2.0 KB freed and 1.0 KB moved. If everything is held, the space entry
    // leaves the freed part out, while the duplicates entry states 0 B freed.
    std::vector<Case> cases = {
        {"action:junk:delete",
         "Clean up: delete 3 item(s)",
         act(3, 1610612736),
         {},
         "Clean up \u2014 3 items, 1.5 GB freed"},
        {"action:duplicates:delete",
         "t",
         act(1, 10485760),
         {},
         "Duplicates \u2014 1 copy removed, 10.0 MB freed"},
        {"action:system:hibernate-off", "t", act(1, 0), {}, "Hibernation turned off"},
        {"action:system:restore-trim",
         "t",
         act(1, 2048),
         {},
         "Older restore points removed \u2014 2.0 KB freed"},
        {"undo:purge", "t", act(2, 1024), {}, "Undo \u2014 held files removed, 1.0 KB freed"},
        // Bytes moved into the undo hold are freed only when the hold ends.
        {"action:space:delete",
         "t",
         act(2, 3072, 3072),
         {},
         "Space explorer \u2014 2 items, 3.0 KB moved to the undo hold"},
        {"action:junk:delete",
         "t",
         act(3, 3072, 1024),
         {},
         "Clean up \u2014 3 items, 2.0 KB freed, 1.0 KB moved to the undo hold"},
        {"action:duplicates:delete",
         "t",
         act(1, 2048, 2048),
         {},
         "Duplicates \u2014 1 copy removed, 0 B freed, 2.0 KB moved to the undo hold"},
        {"action:junk:delete", "Clean up: delete 1 item(s)", std::any(), core::ErrCanceled(),
         "Clean up: delete 1 item(s) (cancelled: " + core::ErrCanceled().Message() + ")", true},
        {"action:junk:delete", "t", act(1, 5), core::Error::New("disk full"),
         "Clean up \u2014 1 item, 5 B freed (failed: disk full)"},
        {"action:junk:delete", "t", std::optional<modules::ActionResult>(),
         core::Error::New("refused"), ""},
        {"scan:junk", "t", std::any(), core::Error::New("x"), ""},
        // Only the job's own cancellation is "cancelled": a time-out inside
        // the work, or a routine's own cancellation error, is a failure.
        {"action:system:winsxs-cleanup", "System residuals: winsxs-cleanup 1 item(s)", std::any(),
         core::ErrDeadlineExceeded(),
         "System residuals: winsxs-cleanup 1 item(s) (failed: " +
             core::ErrDeadlineExceeded().Message() + ")"},
        {"action:junk:delete", "t", act(2, 0), core::ErrCanceled(),
         "Clean up \u2014 2 items, 0 B freed (failed: " + core::ErrCanceled().Message() + ")"},
    };
    for (const auto& c : cases) {
        // The history grows from case to case, so each one is checked against the length before
        // it.
        size_t before = settings::History().size();
        // Through the job manager, which decides the final state the entry
        // records.
        auto job = srv->Jobs().Start(c.kind, c.title, [&c](const core::Context& ctx, jobs::Job&) {
            // In the cancel case the body waits until the cancellation has reached it. Returning
            // earlier could finish the job before the Cancel below and give another final state.
            while (c.cancel && !ctx.Done()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return jobs::Outcome(c.result, c.err);
        });
        if (c.cancel) srv->Jobs().Cancel(job->ID);
        // The entry must be in the history as soon as the job no longer reads as running; nothing
        // else is waited for.
        waitJob(job->ID);
        auto hist = settings::History();
        // No entry comes from a scan, nor from an action that failed with an empty optional. An
        // action that failed with no result object at all does get one, made from its title.
        if (c.want.empty()) {
            EXPECT_EQ(hist.size(), before) << c.kind;
            continue;
        }
        ASSERT_EQ(hist.size(), before + 1) << c.kind;
        EXPECT_EQ(hist[0].Summary, c.want) << c.kind;
    }
    // Twelve of the fourteen cases write an entry, so index 7 is the fifth written, undo:purge.
    // Indexes 6, 5 and 4 are the three cases with held bytes, which record 3072 - 3072, 3072 -
    // 1024 and 2048 - 2048 as freed. A case added at the end of the table shifts all of these.
    EXPECT_EQ(settings::History()[7].Module, "undo");  // counted from the newest
    const auto hist = settings::History();
    EXPECT_EQ(hist[6].Freed, 0) << "held bytes are not freed yet";
    EXPECT_EQ(hist[5].Freed, 2048);
    EXPECT_EQ(hist[4].Freed, 0);
}

// ---- shell routes ----

TEST_F(RoutesTest, StateMembersSortedAndNothingRunning) {
    core::Json st = get("/api/state");
    std::vector<std::string> keys;
    for (auto it = st.begin(); it != st.end(); ++it) keys.push_back(it.key());
    // The whole list is compared, so a member added to the state or taken out of it has to be
    // changed here as well.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "admin", "appDir", "autoClean", "devDetected", "drives", "dumpTarget",
                        "exe", "explorerMenu", "home", "install", "os", "packaged", "running",
                        "settings", "tray", "update", "version", "windowHost", "windows"}));
    EXPECT_EQ(st["running"], nullptr);
    EXPECT_EQ(st["version"], VQ_VERSION);
    EXPECT_EQ(st["install"]["mode"], "portable");
    EXPECT_EQ(st["appDir"], home.Path());
    // What shows the interface, in one of its three forms.
    std::string host = st["windowHost"];
    EXPECT_TRUE(host.starts_with("WebView2 ") || host == "Edge/Chrome app window" ||
                host == "Edge/Chrome app window (WebView2 runtime not found)")
        << host;
}

// Folders of common names are no developer tools: a profile with "code",
// "dev" and "Projects" folders (which the project folders' defaults find)
// shows no hint; a server install that exists, or a tool's cache, does.
TEST_F(RoutesTest, DeveloperToolsAreFoundOnlyByTheirOwnFolders) {
    testutil::TempDir profile;
    for (const char* name : {"code", "dev", "Projects", "AppData\\Local"}) profile.MakeDir(name);
    // Both variables point into the temporary profile, so folders of the account that runs the
    // tests cannot turn the hint on.
    testutil::ScopedEnv user{"USERPROFILE", profile.Path()};
    testutil::ScopedEnv local{"LOCALAPPDATA", profile.Join("AppData\\Local")};
    // Makes sure the defaults do find the three folders. Without that the "false" on the next line
    // would prove nothing.
    ASSERT_GE(settings::Load().ProjectRoots.value_or(std::vector<std::string>{}).size(), 3u);
    EXPECT_EQ(get("/api/state")["devDetected"], false);

    const std::string xampp = profile.Join("xampp");
    post("/api/settings", {{"serverRoots", {xampp}}});
    EXPECT_EQ(get("/api/state")["devDetected"], false) << "a listed folder that is not there";
    // The folder is made with no new settings written: the state looks at the disk again on each
    // request.
    profile.MakeDir("xampp");
    EXPECT_EQ(get("/api/state")["devDetected"], true);

    // With the list emptied the hint goes out again, so the "true" below is due to the package
    // cache alone.
    post("/api/settings", {{"serverRoots", core::Json::array()}});
    EXPECT_EQ(get("/api/state")["devDetected"], false);
    profile.MakeDir("AppData\\Local\\npm-cache");
    EXPECT_EQ(get("/api/state")["devDetected"], true);
}

TEST_F(RoutesTest, SettingsPostReplacesTheWholeRecord) {
    testutil::TempDir dir;
    core::Json reply = post(
        "/api/settings",
        {{"PROJECTROOTS", {"  " + dir.Path() + "\\a\\..\\b\\  ", "rel\\x", ""}}, {"undoDays", 45}});
    EXPECT_EQ(reply["projectRoots"], (core::Json{dir.Path() + "\\b"}));
    EXPECT_EQ(reply["serverRoots"], core::Json::array());
    EXPECT_EQ(reply["trayEnabled"], false);
    EXPECT_EQ(reply["configured"], true);
    EXPECT_EQ(fsx::UndoDays.load(), 30);
    EXPECT_EQ(settings::Load().TrayEnabled, false);

    // A negative number becomes 0, and a record without the member falls back to 7.
    post("/api/settings", {{"undoDays", -3}});
    EXPECT_EQ(fsx::UndoDays.load(), 0);
    post("/api/settings", core::Json::object());
    EXPECT_EQ(fsx::UndoDays.load(), 7);
    // A member of the wrong type refuses the whole write, and the message names the member.
    EXPECT_THAT(errorOf(call("POST", "/api/settings", R"({"undoDays":"x"})")),
                HasSubstr("undoDays"));
    EXPECT_EQ(fsx::UndoDays.load(), 7);  // a refused write changes nothing
    // A GET ignores any body.
    EXPECT_FALSE(json(call("GET", "/api/settings", R"({"undoDays":3})")).contains("undoDays"));
}

TEST_F(RoutesTest, RefusalsOfThePortableCopy) {
    struct Case {
        std::string path, body, want;
    };
    // The raw strings hold JSON, where two backslashes stand for one. No diagnostics have run on
    // this server, so the kill finds no process to match.
    std::vector<Case> cases = {
        {"/api/open", R"({"path":"relative\\x"})", "path not found"},
        {"/api/open", R"({"path":"C:\\no\\such\\file"})", "path not found"},
        {"/api/uninstall", "", "Velmarind is not installed"},
        {"/api/explorer", R"({"enable":true})",
         "install Velmarind first \u2014 the Explorer menu needs a fixed location"},
        {"/api/fix", R"({"fix":"kill","pid":0})", "process is not in the latest diagnostics"},
        {"/api/fix", R"({"fix":"reboot"})", "unknown fix \"reboot\""},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(call("POST", c.path, c.body)), c.want) << c.path;
}

// The first request names a process that is in the diagnostics, but its entry has an empty image
// name, and the number alone is not enough to end it. The second names one that is not listed.
// Both get the same message.
TEST_F(RoutesTest, KillNeedsTheProcessOfTheLatestDiagnostics) {
    modules::Check c;
    c.Fix = "kill";
    c.PID = 4242;
    c.Image = "";
    srv->diag = {c};
    EXPECT_EQ(errorOf(call("POST", "/api/fix", R"({"fix":"kill","pid":4242})")),
              "process is not in the latest diagnostics");
    EXPECT_EQ(errorOf(call("POST", "/api/fix", R"({"fix":"kill","pid":17})")),
              "process is not in the latest diagnostics");
}

// ---- the space map ----

class SpaceTest : public RoutesTest {
  protected:
    // Maps the folder through the route and returns the job's result.
    core::Json map(const std::string& path) {
        // Runs to the end of the job, so the map is in place when this returns. The result has the
        // root and the counts; the folders are read afterwards through the node route.
        core::Json reply = post("/api/space/scan", {{"path", path}});
        EXPECT_TRUE(reply.contains("jobId")) << reply;
        core::Json done = waitJob(reply["jobId"]);
        EXPECT_EQ(done["job"]["state"], "done") << done;
        return done["result"];
    }
};

TEST_F(SpaceTest, FolderReplyListsTheLargestFoldersFilesAndTheRest) {
    testutil::TempDir dir;
    // 350 folders with one file each, of 1 to 350 bytes, so the order by size is the order of
    // their numbers and the list passes its limit of 300.
    for (int i = 0; i < 350; ++i) {
        dir.WriteFile(core::Format("many\\d%03d\\f", i), std::string(1 + i, 'x'));
    }
    for (int i = 0; i < 41; ++i) {
        dir.WriteFile(core::Format("files\\f%02d.bin", i), std::string(100 + i, 'x'));
    }
    dir.MakeDir("empty");
    core::Json res = map(dir.Path());
    EXPECT_EQ(res["root"], dir.Path());
    // 350 + 41 files. The folders are the 350 small ones plus many, files and empty, which makes
    // 353; the mapped folder itself is not counted.
    EXPECT_EQ(res["files"], 391);
    EXPECT_EQ(res["dirs"], 353);
    EXPECT_EQ(res["fast"], false);

    core::Json many = get("/api/space/node?path=" + dir.Join("many"));
    EXPECT_EQ(many["children"].size(), 300u);
    EXPECT_EQ(many["children"][0]["name"], "d349");  // largest first
    EXPECT_EQ(many["crumbs"].size(), 2u);
    EXPECT_EQ(many["crumbs"][0]["name"], dir.Path());

    core::Json files = get("/api/space/node?path=" + dir.Join("files"));
    // 40 files by name and one entry for the rest. The rest has no path, since it stands for no
    // single thing on the disk, and it is named "1 smaller files" even for one.
    ASSERT_EQ(files["children"].size(), 41u);
    int kinds[2] = {0, 0};
    for (const auto& c : files["children"]) ++kinds[c["kind"] == "file" ? 0 : 1];
    EXPECT_EQ(kinds[0], 40);
    EXPECT_EQ(files["children"].back()["name"], "1 smaller files");
    EXPECT_EQ(files["children"].back()["path"], "");

    // Looks at the text of the reply, because an empty folder must give an empty list and not
    // null.
    EXPECT_THAT(call("GET", "/api/space/node?path=" + dir.Join("empty")).body,
                HasSubstr("\"children\":[]"));
    EXPECT_EQ(errorOf(call("GET", "/api/space/node?path=" + dir.Join("nope"))), "path not in scan");
}

// The folder and list replies as the encoder writes the map's records: what
// the one-pass replies must equal byte for byte.
namespace encoded {

// The members of one entry in a folder's list. "denied" is written when it is true and left out
// otherwise.
core::Json child(std::string name, std::string path, const char* kind, int64_t size, int64_t files,
                 int64_t mod, double age, bool denied) {
    core::Json j = core::Json::object();
    j["name"] = std::move(name);
    j["path"] = std::move(path);
    j["kind"] = kind;
    j["size"] = size;
    j["files"] = files;
    j["mod"] = mod;
    j["age"] = age;
    if (denied) j["denied"] = true;
    return j;
}

// Takes the first 300 sub-folders in the order the tree holds them, then the files kept by name,
// then one entry for the others. Files have an age of -2, where a folder has its own score.
core::Json children(const fsx::Node& n, const std::string& path) {
    std::vector<core::Json> kids;
    for (size_t i = 0; i < n.Children.size() && i < 300; ++i) {
        const fsx::Node& c = *n.Children[i];
        kids.push_back(child(c.Name, core::JoinPath(path, c.Name), "dir", c.Size, c.Files, c.Newest,
                             c.AgeScore(), c.Denied));
    }
    for (const auto& f : n.TopFiles) {
        kids.push_back(child(std::string(f.Name), core::JoinPath(path, f.Name), "file", f.Size, 1,
                             f.Mod, -2, false));
    }
    if (n.OtherCount > 0) {
        kids.push_back(
            child(core::Format("%lld smaller files", static_cast<long long>(n.OtherCount)), "",
                  "other", n.OtherSize, n.OtherCount, 0, 0, false));
    }
    // A stable sort keeps the order in which the entries were added when sizes are equal: folders,
    // files, the rest. An unstable one could give other bytes than the reply.
    std::stable_sort(kids.begin(), kids.end(), [](const core::Json& a, const core::Json& b) {
        return a["size"].get<int64_t>() > b["size"].get<int64_t>();
    });
    core::Json out = core::Json::array();
    for (auto& k : kids) out.push_back(std::move(k));
    return out;
}

// Builds the slices of one folder and calls itself for its sub-folders while depth is below 3. A
// start at 0 gives four levels and a start at 2 gives two, which is how the rings and the nested
// blocks differ.
core::Json rings(const fsx::Node& n, const std::string& path, int depth) {
    // Sub-folders and files alike, largest first (a folder before a file of
    // its size); the first 24 that hold at least a 300th of the folder.
    struct Entry {
        const fsx::Node* dir;
        std::string name;
        int64_t size;
    };
    std::vector<Entry> all;
    for (const auto& c : n.Children) all.push_back({c.get(), c->Name, c->Size});
    for (const auto& f : n.TopFiles) all.push_back({nullptr, std::string(f.Name), f.Size});
    std::stable_sort(all.begin(), all.end(),
                     [](const Entry& a, const Entry& b) { return a.size > b.size; });
    core::Json out = core::Json::array();
    int64_t rest = n.OtherSize;
    size_t shown = 0;
    for (const auto& e : all) {
        // The division is in whole numbers: a folder of 586 folds entries smaller than 1, and one
        // below 300 folds none for their size. The loop goes on after the 24th slice, so that
        // everything not drawn is still added to rest and the slices sum up to the same total.
        if (shown >= 24 || e.size < n.Size / 300) {
            rest += e.size;
            continue;
        }
        ++shown;
        std::string childPath = core::JoinPath(path, e.name);
        core::Json ring = core::Json::object();
        ring["name"] = e.name;
        ring["path"] = childPath;
        ring["size"] = e.size;
        if (!e.dir) {
            ring["kind"] = "file";
            out.push_back(std::move(ring));
            continue;
        }
        // A time of 0 is left out, as is an empty list of children below; neither is written as a
        // zero or an empty value.
        if (e.dir->Newest != 0) ring["newest"] = e.dir->Newest;
        ring["kind"] = "dir";
        if (depth < 3) {
            core::Json kids = rings(*e.dir, childPath, depth + 1);
            if (!kids.empty()) ring["children"] = std::move(kids);
        }
        out.push_back(std::move(ring));
    }
    if (rest > 0) {
        out.push_back(
            core::Json{{"name", "files & small items"}, {"size", rest}, {"kind", "other"}});
    }
    return out;
}

// Reads the tree under mapMu, so the caller must not hold that lock. The path must be one the map
// has, as the folder found is used without a check. An empty path means the root, whose name is
// its full path.
std::string node(const Server& s, const std::string& path, bool nest, bool ring) {
    std::lock_guard lock(s.mapMu);
    const fsx::Node* n = s.tree->Find(path.empty() ? s.tree->Root->Name : path);
    std::string full = n->Path();
    core::Json out = core::Json::object();
    out["path"] = full;
    out["name"] = n->Name;
    out["size"] = n->Size;
    out["files"] = n->Files;
    out["dirs"] = n->Dirs;
    out["children"] = children(*n, full);
    core::Json crumbs = core::Json::array();
    std::vector<const fsx::Node*> chain;
    // Climbs from the folder to the root and is then read backwards, so the crumbs begin at the
    // root.
    for (const fsx::Node* c = n; c; c = c->Parent) chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        crumbs.push_back(core::Json{{"name", (*it)->Name}, {"path", (*it)->Path()}});
    }
    out["crumbs"] = crumbs;
    out["root"] = s.tree->Root->Name;
    out["scanned"] = core::RFC3339Nano(s.tree->Scanned);
    out["newest"] = n->Newest;
    if (nest) out["nest"] = rings(*n, full, 2);
    if (ring) out["rings"] = rings(*n, full, 0);
    return core::EncodeReply(out);
}

// The lists reply, also read under mapMu. Empty lists are written as null here, unlike the
// children of a folder, and so is a missing earlier snapshot.
std::string lists(const Server& s) {
    std::lock_guard lock(s.mapMu);
    core::Json out = core::Json::object();
    core::PutList(out, "largest", s.tree->Largest, core::EmptyAs::Null);
    core::PutList(out, "untouched", s.tree->Untouched, core::EmptyAs::Null);
    core::PutList(out, "ext", s.tree->Ext, core::EmptyAs::Null);
    out["root"] = s.tree->Root->Name;
    out["size"] = s.tree->Root->Size;
    out["age"] = s.tree->Age;
    out["cloud"] = s.tree->Cloud;
    out["prev"] = s.prevSnap ? fsx::ToJson(*s.prevSnap) : core::Json(nullptr);
    out["scanned"] = core::RFC3339Nano(s.tree->Scanned);
    core::PutList(out, "growth", s.growth, core::EmptyAs::Null);
    return core::EncodeReply(out);
}

}  // namespace encoded

TEST_F(SpaceTest, FolderAndListRepliesAreTheEncodersBytes) {
    testutil::TempDir dir;
    for (int i = 0; i < 12; ++i) {
        dir.WriteFile(core::Format("many\\d%03d\\f", i), std::string(1 + i, 'x'));
    }
    for (int i = 0; i < 45; ++i) {  // more files than a folder keeps by name
        dir.WriteFile(core::Format("files\\f%02d.bin", i), std::string(100 + i, 'x'));
    }
    // A name with characters that an encoder has to escape or pass on in its own way: an
    // ampersand, accents, a line separator and a quote.
    dir.WriteFile("odd & \u00e9t\u00e9\u2028 \u65e5's.txt", std::string(7000, 'x'));
    dir.WriteFile("a\\b\\c\\d\\e\\f.bin", std::string(50000, 'x'));
    dir.WriteFile("a\\side & more\\g.bin", std::string(3000, 'x'));
    dir.MakeDir("empty");
    map(dir.Path());
    const std::string paths[] = {"",
                                 dir.Join("many"),
                                 dir.Join("files"),
                                 dir.Join("a"),
                                 dir.Join("a\\b\\c\\d\\e"),
                                 dir.Join("empty")};
    for (const auto& path : paths) {
        // The two lowest bits of q give the four combinations, from neither addition to both at 3.
        for (int q = 0; q < 4; ++q) {
            const bool nest = q & 1, rings = q & 2;
            std::string target = "/api/space/node?path=" + path;
            if (nest) target += "&nest=1";
            if (rings) target += "&rings=1";
            Response w = call("GET", target);
            EXPECT_EQ(w.status, 200);
            EXPECT_EQ(w.Get("Content-Type"), "application/json");
            EXPECT_EQ(w.body, encoded::node(*srv, path, nest, rings)) << target;
        }
    }
    EXPECT_EQ(call("GET", "/api/space/lists").body, encoded::lists(*srv));
    {
        // A first map has no earlier snapshot and no growth, so both are filled in by hand: one
        // new folder, one gone and one that grew by 4. The block ends before the comparison
        // because encoded::lists takes the same lock.
        std::lock_guard lock(srv->mapMu);
        srv->prevSnap = fsx::SnapshotInfo{"1700000000", core::FromUnixSeconds(1700000000), 5, 6};
        srv->growth = {{dir.Join("new <one>"), 0, 10, 10, true, false},
                       {dir.Join("gone"), 10, 0, -10, false, true},
                       {dir.Join("a"), 5, 9, 4, false, false}};
    }
    EXPECT_EQ(call("GET", "/api/space/lists").body, encoded::lists(*srv));
}

TEST_F(SpaceTest, WithoutAMap) {
    EXPECT_EQ(call("GET", "/api/space/node").body, "{\"empty\":true}\n");
    EXPECT_EQ(call("GET", "/api/space/lists").body, "{\"empty\":true}\n");
    EXPECT_EQ(errorOf(call("GET", "/api/space/compare?id=1")), "map a folder first");
    EXPECT_EQ(errorOf(call("POST", "/api/space/delete", R"({"paths":["C:\\x"]})")), "scan first");
    // An empty list is refused as such even with no map present, so the list is looked at before
    // the map is.
    EXPECT_EQ(errorOf(call("POST", "/api/space/delete", R"({"paths":[]})")), "nothing selected");
    EXPECT_EQ(errorOf(call("POST", "/api/space/scan", R"({"path":"C:\\no\\such"})")),
              "folder not found");
    EXPECT_EQ(call("GET", "/api/space/snapshots").body, "[]\n");
}

TEST_F(SpaceTest, RingsOnlyForTheValueOne) {
    testutil::TempDir dir;
    // One deep chain of folders, one tiny folder and one file of middling size, which give the
    // three slices counted at the end: a, top.bin and the rest.
    dir.WriteFile("a\\b\\c\\d\\e\\f.bin", std::string(5000, 'x'));
    dir.WriteFile("tiny\\t", "x");
    dir.WriteFile("top.bin", std::string(100, 'x'));
    map(dir.Path());
    core::Json plain = get("/api/space/node?nest=true&rings=yes");
    EXPECT_FALSE(plain.contains("nest"));
    EXPECT_FALSE(plain.contains("rings"));
    core::Json n = get("/api/space/node?nest=1&rings=1");
    // Four levels from depth 0: a, b, c, d; the deeper e is not a ring.
    const core::Json& a = n["rings"][0];
    EXPECT_EQ(a["name"], "a");
    const core::Json& d = a["children"][0]["children"][0]["children"][0];
    EXPECT_EQ(d["name"], "d");
    EXPECT_FALSE(d.contains("children"));
    EXPECT_FALSE(n["nest"][0]["children"][0].contains("children"));  // two levels
    // "tiny" holds less than 1/300 of the folder: folded into the last
    // slice; the file top.bin holds more, so it is a slice of its own.
    EXPECT_EQ(n["rings"][1]["name"], "top.bin");
    EXPECT_EQ(n["rings"][1]["kind"], "file");
    const core::Json& rest = n["rings"].back();
    EXPECT_EQ(rest["name"], "files & small items");
    EXPECT_EQ(rest["kind"], "other");
    EXPECT_FALSE(rest.contains("path"));
    EXPECT_EQ(n["rings"].size(), 3u);
}

// A disc image of 350 in a folder of 586 is its own block inside the
// folder's block and its own slice in every ring, as a sub-folder of its size
// would be; only files too small to draw fold into "files & small items".
TEST_F(SpaceTest, AFileLargeForItsFolderIsNeverFoldedIntoSmallItems) {
    testutil::TempDir dir;
    dir.WriteFile("Downloads\\disc.iso", std::string(350 * 1024, 'i'));
    // With the image these are 60 files, more than the 40 a folder keeps by name and more than the
    // 24 slices drawn. So there has to be a last slice for the rest, and the image must not be in
    // it.
    for (int i = 0; i < 59; ++i) {
        dir.WriteFile(core::Format("Downloads\\invoice-%02d.pdf", i), std::string(4000, 'p'));
    }
    dir.WriteFile("Downloads\\Old\\a.txt", std::string(2000, 'o'));
    dir.WriteFile("Music\\song.mp3", std::string(500 * 1024, 'm'));
    map(dir.Path());
    const std::string downloads = dir.Join("Downloads");
    // Returns a pointer into the list it is given, or null. The reply is therefore kept in a
    // variable for as long as the pointers are used.
    auto find = [](const core::Json& list, std::string_view name) -> const core::Json* {
        for (const auto& e : list) {
            if (e["name"] == name) return &e;
        }
        return nullptr;
    };
    core::Json root = get("/api/space/node?nest=1&rings=1");
    for (const char* which : {"nest", "rings"}) {
        const core::Json* folder = find(root[which], "Downloads");
        ASSERT_NE(folder, nullptr) << which;
        const core::Json* iso = find((*folder)["children"], "disc.iso");
        ASSERT_NE(iso, nullptr) << which;
        EXPECT_EQ((*iso)["kind"], "file");
        EXPECT_EQ((*iso)["path"], downloads + "\\disc.iso");
        EXPECT_EQ((*folder)["children"][0]["name"], "disc.iso") << "largest first";
        const core::Json& rest = (*folder)["children"].back();
        EXPECT_EQ(rest["name"], "files & small items") << which;
    }
    // Within Downloads itself, the same file is the first slice.
    core::Json in = get("/api/space/node?rings=1&path=" + downloads);
    EXPECT_EQ(in["rings"][0]["name"], "disc.iso");
    EXPECT_EQ(in["rings"][0]["kind"], "file");
}

TEST_F(SpaceTest, DeleteRefusesWholeAndPrunesWhatWent) {
    testutil::TempDir dir;
    std::string big = dir.WriteFile("sub\\deep\\big.bin", std::string(20000, 'b'));
    dir.WriteFile("sub\\deep\\keep.bin", std::string(3000, 'k'));
    dir.WriteFile("sub\\gone\\x.bin", std::string(7000, 'g'));
    map(dir.Path());
    core::Json rootBefore = get("/api/space/node");
    core::Json subBefore = get("/api/space/node?path=" + dir.Join("sub"));

    // A folder that exists but was not mapped. One such path refuses the whole request, so the
    // valid path beside it is not deleted either.
    std::string outside = platform::TempDir();
    EXPECT_EQ(errorOf(call("POST", "/api/space/delete",
                           core::EncodeJson(core::Json{{"paths", {big, outside}}}))),
              outside + " is not part of the current map");
    EXPECT_TRUE(fsx::Exists(big));

    // One file and one folder holding one file: two files go in all, which is the difference
    // checked in the root's count.
    core::Json reply =
        post("/api/space/delete", {{"paths", {big, dir.Join("sub\\gone")}}, {"mode", "permanent"}});
    core::Json done = waitJob(reply["jobId"]);
    EXPECT_EQ(done["job"]["kind"], "action:space:delete");
    EXPECT_EQ(done["job"]["title"], "Space: delete 2 item(s)");
    EXPECT_EQ(done["job"]["state"], "done") << done;
    EXPECT_FALSE(fsx::Exists(big));
    EXPECT_FALSE(fsx::Exists(dir.Join("sub\\gone")));

    core::Json root = get("/api/space/node");
    core::Json sub = get("/api/space/node?path=" + dir.Join("sub"));
    // Compares differences and not fixed sizes: what the sub-folder lost, the root above it must
    // have lost too.
    int64_t gone = subBefore["size"].get<int64_t>() - sub["size"].get<int64_t>();
    EXPECT_GT(gone, 0);
    EXPECT_EQ(rootBefore["size"].get<int64_t>() - root["size"].get<int64_t>(), gone);
    EXPECT_EQ(root["files"], rootBefore["files"].get<int64_t>() - 2);
    EXPECT_EQ(root["dirs"], rootBefore["dirs"]);  // folder counts stay
    ASSERT_EQ(sub["children"].size(), 1u);
    EXPECT_EQ(sub["children"][0]["name"], "deep");
    for (const auto& f : get("/api/space/lists")["largest"]) EXPECT_NE(f["path"], big);
    auto hist = settings::History();
    ASSERT_FALSE(hist.empty());
    EXPECT_EQ(hist[0].Module, "space");
    EXPECT_EQ(hist[0].Action, "delete");
}

TEST_F(SpaceTest, PruningAFileOnlyInTheLargestList) {
    testutil::TempDir dir;
    for (int i = 0; i < 42; ++i) {
        // Sizes fall from 5000 by 10 per file, so 41.bin with 4590 bytes is the smallest.
        dir.WriteFile(core::Format("f\\%02d.bin", i), std::string(5000 - i * 10, 'x'));
    }
    map(dir.Path());
    // The smallest file is not among its folder's 40 kept files, but the
    // largest list holds every file of this small map.
    std::string small = dir.Join("f\\41.bin");
    core::Json before = get("/api/space/node?path=" + dir.Join("f"));
    {
        // The removal is called directly and expects the caller to hold mapMu. The block gives the
        // lock back before the next request reads the map.
        std::lock_guard lock(srv->mapMu);
        srv->removeFromTree(small);
    }
    core::Json after = get("/api/space/node?path=" + dir.Join("f"));
    // The folder keeps no record of this file by name, so there is nothing to subtract from it:
    // size and count stay, and the file leaves just the largest list.
    EXPECT_EQ(after["size"], before["size"]);
    EXPECT_EQ(after["files"], before["files"]);
    for (const auto& f : get("/api/space/lists")["largest"]) EXPECT_NE(f["path"], small);
}

std::string upper(std::string s) {
    // The cast matters: toupper must not be given a negative char, which the bytes of a non-ASCII
    // path can be.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Only the map's own spelling of an entry (case aside) is taken: another
// spelling that comes to the same key may name another entry on the disk.
TEST_F(SpaceTest, DeleteTakesOnlyTheMapsOwnSpelling) {
    testutil::TempDir dir;
    std::string victim = dir.WriteFile("keep\\victim", "v");
    map(dir.Path());
    std::string forward = victim;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    // Each of these leads to the same file, or may do so, once Windows or a path routine has
    // tidied it: a space or dot at the end, "." and ".." steps, the long-path prefix, forward
    // slashes and doubled or trailing backslashes.
    for (const std::string& p :
         {dir.Join("keep \\victim"), victim + ".", victim + " ", dir.Path() + "\\.\\keep\\victim",
          dir.Path() + "\\keep\\..\\keep\\victim", "\\\\?\\" + victim, forward, victim + "\\",
          dir.Path() + "\\\\keep\\victim"}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(errorOf(call("POST", "/api/space/delete",
                               core::EncodeJson(core::Json{{"paths", {p}}}))),
                  p + " is not part of the current map");
    }
    // The first path is right and the second is not; the request is refused whole and names the
    // wrong one.
    EXPECT_EQ(errorOf(call("POST", "/api/space/delete",
                           core::EncodeJson(core::Json{{"paths", {victim, victim + " "}}}))),
              victim + " " + " is not part of the current map");
    EXPECT_TRUE(fsx::Exists(victim));

    // Another case is the same entry; the map's own path is the one acted on.
    core::Json done = waitJob(post("/api/space/delete", {{"paths", {upper(victim)}}})["jobId"]);
    EXPECT_EQ(done["job"]["state"], "done") << done;
    EXPECT_EQ(done["result"]["paths"], core::Json::array({victim}));
    EXPECT_FALSE(fsx::Exists(victim));
}

TEST_F(SpaceTest, DeleteTakesEachEntryOnceAndAtMostTenThousand) {
    testutil::TempDir dir;
    std::string file = dir.WriteFile("a.bin", std::string(5000, 'a'));
    map(dir.Path());
    // 3001 paths, all for one file. They are reduced to one entry, so title and result both say 1,
    // and the file is not tried again after it has gone.
    std::vector<std::string> paths(3000, file);
    paths.push_back(upper(file));
    core::Json done = waitJob(post("/api/space/delete", {{"paths", paths}})["jobId"]);
    EXPECT_EQ(done["job"]["title"], "Space: delete 1 item(s)");
    EXPECT_EQ(done["result"]["items"], 1) << done;
    EXPECT_FALSE(fsx::Exists(file));

    std::vector<std::string> distinct;
    // None of these exist in the map. At exactly 10,000 the refusal names the first unknown path,
    // so the number was accepted; with one more it is about the number, which is therefore checked
    // before the paths are.
    for (int i = 0; i < 10000; ++i) distinct.push_back(dir.Join(core::Format("n%05d", i)));
    auto refusal = [&] {
        return errorOf(
            call("POST", "/api/space/delete", core::EncodeJson(core::Json{{"paths", distinct}})));
    };
    EXPECT_EQ(refusal(), distinct.front() + " is not part of the current map");
    distinct.push_back(dir.Join("one more"));
    EXPECT_EQ(refusal(), "too many items selected \u2014 delete at most 10,000 at a time");
}

// An entry that is not what the map saw any more (a file now a folder, a
// file written since) is left alone, held or not; the others go.
TEST_F(SpaceTest, DeleteLeavesAnEntryThatChangedSinceTheMap) {
    // Runs once with the undo hold off and once with it on, since the two ways of removing must
    // both notice a change. TearDown puts the old value back.
    for (int days : {0, 7}) {
        SCOPED_TRACE(days);
        fsx::UndoDays.store(days);
        testutil::TempDir dir;
        std::string swapped = dir.WriteFile("swapped.bin", std::string(9000, 's'));
        std::string rewritten = dir.WriteFile("rewritten.bin", std::string(9000, 'r'));
        std::string same = dir.WriteFile("same.bin", std::string(9000, 'u'));
        map(dir.Path());

        // The file is replaced by a folder of the same name with a document in it. Deleting by
        // path alone would take the document along.
        std::filesystem::remove(core::PathFromUtf8(swapped));
        std::string thesis = dir.WriteFile("swapped.bin\\thesis.docx", "my thesis");
        // The new content has the same length as the old, so the size tells nothing. The time is
        // moved 5 seconds past the recorded one to make the change visible.
        core::Time was = platform::Lstat(rewritten)->ModTime;
        ASSERT_TRUE(core::WriteFile(rewritten, std::string(9000, 'R')));
        ASSERT_TRUE(platform::SetModTime(rewritten, was + std::chrono::seconds(5)));

        std::vector<std::string> paths{swapped, rewritten};
        if (days == 0) paths.push_back(same);  // nothing is held in tests
        core::Json done =
            waitJob(post("/api/space/delete", {{"paths", paths}, {"mode", "permanent"}})["jobId"]);
        EXPECT_EQ(done["job"]["state"], "done") << done;
        const std::string changed = " \u2014 changed since the scan. Scan again";
        // The changed entries are reported one by one in the order of the request, and the job
        // still ends as done. There is no "undo" member, because nothing went into the hold.
        EXPECT_EQ(done["result"]["failed"],
                  core::Json::array({swapped + changed, rewritten + changed}));
        EXPECT_EQ(done["result"]["items"], days == 0 ? 1 : 0);
        EXPECT_FALSE(done["result"].contains("undo"));
        EXPECT_EQ(testutil::ReadAll(thesis), "my thesis");
        EXPECT_EQ(testutil::ReadAll(rewritten), std::string(9000, 'R'));
        EXPECT_EQ(fsx::Exists(same), days != 0);
    }
}

TEST_F(SpaceTest, SnapshotsAndComparison) {
    testutil::TempDir dir;
    dir.WriteFile("a\\f.bin", std::string(4096, 'x'));
    map(dir.Path());
    // The first map of a folder has nothing before it, but it leaves a snapshot of its own, which
    // the list below shows. A folder that was never mapped has an empty list.
    EXPECT_EQ(get("/api/space/lists")["prev"], nullptr);
    EXPECT_EQ(call("GET", "/api/space/snapshots?root=C:\\never\\mapped").body, "[]\n");
    core::Json snaps = get("/api/space/snapshots");
    ASSERT_EQ(snaps.size(), 1u);
    // The map is compared with the snapshot taken from it, so there are no changes and both totals
    // are equal.
    core::Json cmp = get("/api/space/compare?id=" + snaps[0]["id"].get<std::string>());
    EXPECT_EQ(cmp["changes"], core::Json::array());
    EXPECT_EQ(cmp["fromTotal"], cmp["toTotal"]);
    // An unknown number, an id shaped like a path and one with a file ending are all answered as
    // not found.
    for (std::string id : {"999", "..\\x", "1.json"}) {
        EXPECT_EQ(errorOf(call("GET", "/api/space/compare?id=" + id)), "snapshot not found") << id;
    }
}

}  // namespace
}  // namespace server
