// A finder that only this test binary has: its scanner, its check, its own
// action with what it does to the kept report and to the history, and its
// own route are registered from this file alone, and the server's scan,
// action, report and title tables take it up like any built-in module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "api_fixture.h"
#include "core/files.h"
#include "core/text.h"
#include "core/winpath.h"
#include "fsx/guard.h"
#include "fsx/paths.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/registry.h"
#include "server/start_steps.h"
#include "settings/settings.h"

namespace server {
namespace {

constexpr std::string_view kPebbles = "pebbles";

// The folder the scanner looks in, set by the test.
std::string& pebbleRoot() {
    static std::string root;
    return root;
}

modules::Item pebble(const std::string& path, int64_t size) {
    modules::Item i;
    i.Module = std::string(kPebbles);
    i.ID = modules::ItemID(kPebbles, path, "");
    i.Category = "Pebbles";
    i.Title = core::BaseName(path);
    i.Path = path;
    i.Size = size;
    i.Risk = std::string(modules::kRiskSafe);
    i.Actions = {"polish", "delete"};
    return i;
}

core::Result<modules::Report> scanPebbles(const core::Context&, jobs::Job&, const modules::Env&) {
    modules::Report r;
    r.Module = std::string(kPebbles);
    for (const auto& name : {"b.txt", "keep.txt", "a.txt"}) {
        std::string path = core::JoinPath(pebbleRoot(), name);
        if (auto data = core::ReadFile(path)) {
            r.Items.push_back(pebble(path, static_cast<int64_t>(data->size())));
        }
    }
    r.Finish();
    return r;
}

// Polishing rewrites each pebble and lists it anew under its new name.
modules::ActionOutcome polish(const core::Context&, jobs::Job&, const modules::Env& env,
                              const std::vector<modules::Item>& passed,
                              const modules::ActionRequest& req, const modules::ItemCheck&) {
    return modules::WithGuard(env, [&](fsx::Guard& guard) {
        modules::ActionResult res;
        res.Action = req.Action;
        for (const auto& item : passed) {
            if (auto st = guard.Check(item.Path); !st) {
                res.fail(item.Path, st.error());
                continue;
            }
            std::string shiny = item.Path + ".shiny";
            if (auto st = core::WriteFile(shiny, "polished"); !st) {
                res.fail(item.Path, st.error());
                continue;
            }
            res.Items += 1;
            res.Removed.push_back(item.ID);
            res.Added.push_back(pebble(shiny, 8));
        }
        return modules::ActionOutcome{std::move(res), std::nullopt};
    });
}

core::Result<core::Json> countPebbles(Server& s, const Request&) {
    auto n = s.withReport(kPebbles, [](const modules::Report& r) { return r.Items.size(); });
    return core::Json{{"items", n ? static_cast<int64_t>(*n) : -1}};
}

const bool registered =
    modules::RegisterModule({
        .ID = std::string(kPebbles),
        .Title = "Pebble finder",
        .Scan = scanPebbles,
        .Check = [](const modules::Item& i) -> core::Status {
            if (i.Title.starts_with("keep")) return core::Fail("refusing: a keeper stays rough");
            return core::Ok();
        },
        // The kept report is listed by title, new pebbles among the old.
        .AfterAction =
            [](modules::Report& r) {
                std::stable_sort(r.Items.begin(), r.Items.end(),
                                 [](const auto& a, const auto& b) { return a.Title < b.Title; });
            },
    }) &&
    modules::RegisterAction({
        .Name = "polish",
        .Run = polish,
        .Summary = [](const modules::ActionDone& done) -> std::optional<std::string> {
            return "Pebble finder \u2014 " + core::Plural(done.Result.Items, "pebble") +
                   " polished";
        },
    }) &&
    RegisterRoutes({{"/api/pebbles/count", Methods::Any, countPebbles}});

class OwnFinder : public APITest {};

TEST_F(OwnFinder, ScansActsAndAnswersThroughTheSharedRoutes) {
    testutil::TempDir dir;
    pebbleRoot() = dir.Path();
    std::string a = dir.WriteFile("a.txt", "aa");
    dir.WriteFile("b.txt", "bbb");
    std::string keep = dir.WriteFile("keep.txt", "k");

    EXPECT_EQ(moduleTitle(kPebbles), "Pebble finder");
    EXPECT_TRUE(scanners().contains(kPebbles));
    EXPECT_EQ(get("/api/pebbles/count"), (core::Json{{"items", -1}}));

    core::Json scan = runJob("/api/scan", {{"module", kPebbles}});
    EXPECT_EQ(scan["job"]["title"], "Scanning Pebble finder");
    EXPECT_EQ(scan["result"], (core::Json{{"items", 3}, {"total", 6}}));
    // A read-only route of its own: GET reaches it through the guard.
    EXPECT_EQ(get("/api/pebbles/count"), (core::Json{{"items", 3}}));

    core::Json ids = core::Json::array();
    core::Json scanned = get("/api/report?module=pebbles");
    for (const auto& item : scanned["items"]) ids.push_back(item["id"]);
    core::Json done =
        runJob("/api/action",
               {{"module", kPebbles}, {"action", "polish"}, {"ids", ids}, {"mode", "permanent"}});
    EXPECT_EQ(done["job"]["kind"], "action:pebbles:polish");
    EXPECT_EQ(done["job"]["title"], "Pebble finder: polish 3 item(s)");
    EXPECT_EQ(done["job"]["state"], "done") << done;
    EXPECT_EQ(done["result"]["items"], 2);
    // The module's check refused the keeper before the routine ran.
    EXPECT_EQ(done["result"]["failed"],
              (core::Json{keep + " \u2014 refusing: a keeper stays rough"}));
    EXPECT_EQ(*core::ReadFile(a + ".shiny"), "polished");
    EXPECT_FALSE(fsx::Exists(keep + ".shiny"));

    // The polished pebbles replaced their originals in the kept report (the
    // routine lists them first, b before a), and the module put the report
    // back in its own order.
    std::vector<std::string> titles;
    core::Json kept = get("/api/report?module=pebbles");
    for (const auto& item : kept["items"]) titles.push_back(item["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"a.txt.shiny", "b.txt.shiny", "keep.txt"}));

    auto hist = settings::History();
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(hist[0].Module, kPebbles);
    EXPECT_EQ(hist[0].Action, "polish");
    EXPECT_EQ(hist[0].Summary, "Pebble finder \u2014 2 pebbles polished");
    EXPECT_EQ(hist[0].Skipped, 1);
}

// Each module, action, route and start step is registered once in the whole program,
// every path that answers any method names a guarded route, and a path that
// none names is left to the interface files whatever the method.
TEST_F(OwnFinder, EveryRegistrationIsTakenOnceAndEveryReadOnlyPathIsARoute) {
    EXPECT_THAT(modules::RegistryConflicts(), ::testing::IsEmpty());
    EXPECT_THAT(RouteConflicts(), ::testing::IsEmpty());
    EXPECT_THAT(StartStepConflicts(), ::testing::IsEmpty());
    for (const auto& path : readOnlyAPI()) {
        // A guarded route refuses a request without the token in plain text;
        // a path no route names gets the interface's own page instead.
        Request r;
        r.method = "GET";
        r.path = path;
        r.headers = {{"Host", "127.0.0.1:4711"}};
        Response w;
        handler(w, r);
        EXPECT_EQ(w.status, 401) << path;
        EXPECT_EQ(w.body, "unauthorized\n") << path;
    }
    // A GET of a path no route names still reaches the interface files.
    for (const char* path : {"/api/no-such-route", "/api/assistant", "/api/pdf"}) {
        Response w = call("GET", path);
        EXPECT_EQ(w.status, 404) << path;
        EXPECT_EQ(w.body, "404 page not found\n") << path;
    }
}

}  // namespace
}  // namespace server
