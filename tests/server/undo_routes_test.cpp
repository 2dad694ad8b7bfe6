// The undo centre's routes over real holds of fixture files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "api_fixture.h"
#include "core/files.h"
#include "core/winpath.h"
#include "fsx/paths.h"
#include "fsx/undo.h"
#include "platform/seam.h"
#include "settings/settings.h"

namespace server {
namespace {

namespace fs = std::filesystem;

// With the error_code overload a path that cannot be examined counts as not there, and nothing is
// thrown.
bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(core::PathFromUtf8(p), ec);
}

// A fixture folder that the seam gives out as a volume of its own, so the
// hold lands inside it.
class UndoRoutes : public APITest {
  protected:
    // fsx::UndoDays is shared by the whole process, so its value is kept for TearDown and a fixed
    // 7 is put in its place. That makes the expected "days" independent of earlier tests.
    void SetUp() override {
        APITest::SetUp();
        oldDays_ = fsx::UndoDays.load();
        fsx::UndoDays.store(7);
        auto seam = std::make_shared<platform::Seam>();
        // The root is captured by value, so the function does not depend on the fixture. A path
        // inside the folder gets the folder with a trailing backslash, the form of a drive root;
        // for other paths the seam gives no answer.
        seam->volume_root = [root = vol.Path()](std::string_view p) -> std::optional<std::string> {
            if (fsx::Within(p, root)) return root + "\\";
            return std::nullopt;
        };
        platform::SetSeamForTests(seam);
    }
    // The seam and the day count are put back after APITest has torn down, so whatever it still
    // does sees the fixture's volume.
    void TearDown() override {
        APITest::TearDown();
        platform::SetSeamForTests(nullptr);
        fsx::UndoDays.store(oldDays_);
    }
    // Holds one file of data; returns the batch id.
    std::string hold(const std::string& name, const std::string& data) {
        std::string path = vol.WriteFile("data\\" + name, data);
        fsx::Hold h = fsx::NewHold("Clean up: delete 1 item(s)");
        // Take moves the file out of its place, and Save records the batch so that the routes can
        // list it. The id is handed back after both.
        EXPECT_TRUE(h.Take(path, 0));
        EXPECT_TRUE(h.Save());
        return h.ID();
    }
    // Ids in the order the route sends them, which is newest first.
    std::vector<std::string> heldIDs() {
        std::vector<std::string> ids;
        core::Json list = get("/api/undo");
        for (const auto& b : list["batches"]) ids.push_back(b["id"]);
        return ids;
    }
    // History lines written by the undo routes for one action, in the history's own order, newest
    // first.
    std::vector<settings::Entry> entries(std::string_view action) {
        std::vector<settings::Entry> out;
        for (auto& e : settings::History()) {
            if (e.Module == "undo" && e.Action == action) out.push_back(e);
        }
        return out;
    }

    testutil::TempDir vol;
    int oldDays_ = 7;
};

TEST_F(UndoRoutes, ListThenRestoreBringsEveryByteBackOnce) {
    std::string first = hold("five.txt", "hello");
    std::string second = hold("three.txt", "abc");
    EXPECT_FALSE(exists(vol.Join("data\\five.txt")));

    core::Json list = get("/api/undo");
    EXPECT_EQ(list["batches"].size(), 2u);
    EXPECT_EQ(list["batches"][0]["id"], second);  // newest first
    // "held" counts bytes, not files: 5 for "hello" and 3 for "abc".
    EXPECT_EQ(list["held"], 8);
    EXPECT_EQ(list["days"], 7);
    EXPECT_EQ(call("POST", "/api/undo", "{}").status, 200);

    core::Json done = runJob("/api/undo/restore", {{"id", first}});
    EXPECT_EQ(done["job"]["state"], "done") << done.dump();
    EXPECT_EQ(done["job"]["kind"], "undo:restore");
    EXPECT_EQ(done["job"]["title"], "Undo: putting files back");
    EXPECT_EQ(done["result"]["action"], "restore");
    EXPECT_EQ(done["result"]["items"], 1);
    EXPECT_EQ(done["result"]["messages"][0], "1 item is back where it was (5 B).");
    EXPECT_EQ(testutil::ReadAll(vol.Join("data\\five.txt")), "hello");
    // A restored batch leaves the list, and the other one is not touched.
    EXPECT_THAT(heldIDs(), ::testing::ElementsAre(second));

    auto restores = entries("restore");
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_EQ(restores[0].Summary, "Undo \u2014 1 item restored (5 B)");
    EXPECT_EQ(restores[0].Items, 1);
    // Putting files back frees no space, so the entry counts the item but no bytes.
    EXPECT_EQ(restores[0].Freed, 0);
    EXPECT_EQ(settings::History().size(), 1u);  // no second line from the finish hook
}

TEST_F(UndoRoutes, OnlyAnExactListedIDSelectsACleanUp) {
    std::string a = hold("a.txt", "aaaa");
    std::string b = hold("b.txt", "bb");
    std::string upper = a;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == a) upper += "X";  // an id of digits only has no upper case
    // Near misses of a real id: another case, a space after or before it, one character short,
    // with a file extension, through a parent folder, a wildcard and an unrelated word. Windows
    // file names ignore case and trailing spaces, so a lookup that just opened a file by this name
    // could accept some of them.
    for (const std::string& id :
         std::vector<std::string>{upper, a + " ", " " + a, a.substr(0, a.size() - 1), a + ".json",
                                  "..\\" + a, "*", "nope"}) {
        // A wrong id is found out inside the job, so the request itself is accepted and the job
        // ends as failed. The missing or empty ids further down are refused with an error before a
        // job exists.
        core::Json done = runJob("/api/undo/restore", {{"id", id}});
        EXPECT_EQ(done["job"]["state"], "failed") << id;
        EXPECT_EQ(done["job"]["error"], "that clean-up is no longer held") << id;
    }
    EXPECT_THAT(heldIDs(), ::testing::UnorderedElementsAre(a, b));
    EXPECT_FALSE(exists(vol.Join("data\\a.txt")));
    EXPECT_TRUE(entries("restore").empty());

    EXPECT_EQ(errorOf(call("POST", "/api/undo/restore", "{}")), "which clean-up?");
    EXPECT_EQ(errorOf(call("POST", "/api/undo/purge", R"({"id":""})")), "which clean-up?");
    // "all" set to false selects nothing, just as if it were absent.
    EXPECT_EQ(errorOf(call("POST", "/api/undo/purge", R"({"all":false})")), "which clean-up?");
}

TEST_F(UndoRoutes, PurgeOneOrAll) {
    std::string a = hold("a.txt", "aaaa");
    hold("b.txt", "bb");
    hold("c.txt", "c");

    core::Json one = runJob("/api/undo/purge", {{"id", a}});
    EXPECT_EQ(one["job"]["state"], "done");
    EXPECT_EQ(one["job"]["kind"], "undo:purge");
    EXPECT_EQ(one["job"]["title"], "Freeing held space");
    // The four bytes of "aaaa".
    EXPECT_EQ(one["result"]["freed"], 4);
    EXPECT_EQ(heldIDs().size(), 2u);

    // A clean-up that is no longer held is passed over; it still counts.
    core::Json gone = runJob("/api/undo/purge", {{"id", a}});
    EXPECT_EQ(gone["job"]["state"], "done");
    EXPECT_EQ(gone["result"]["items"], 1);
    EXPECT_EQ(gone["result"]["freed"], 0);

    // "all" wins over an id sent with it; otherwise this id, which matches no batch, would free
    // nothing.
    core::Json all = runJob("/api/undo/purge", {{"all", true}, {"id", "ignored"}});
    EXPECT_EQ(all["job"]["state"], "done");
    EXPECT_EQ(all["result"]["action"], "purge");
    EXPECT_EQ(all["result"]["items"], 2);
    // Two bytes of "bb" and one of "c", the two batches left after the first purge.
    EXPECT_EQ(all["result"]["freed"], 3);
    EXPECT_EQ(all["result"]["messages"][0], "3 B freed.");
    EXPECT_TRUE(heldIDs().empty());
    EXPECT_EQ(get("/api/undo")["held"], 0);

    auto purges = entries("purge");
    // Three purges ran, and the one that freed nothing has its line too. The purge of everything
    // was the last, so it comes first.
    ASSERT_EQ(purges.size(), 3u);
    EXPECT_EQ(purges[0].Summary, "Undo \u2014 held files removed, 3 B freed");
    EXPECT_EQ(purges[0].Items, 2);
    EXPECT_EQ(purges[0].Freed, 3);
}

// The file keeps the number as the user gave it, while the number in force is held between 0 and
// 30. So 45 is stored as 45 and used as 30, and -3 is stored as -3 and used as 0.
TEST_F(UndoRoutes, HoldDaysAreStoredAsGivenAndUsedClamped) {
    struct Case {
        std::string body;
        std::optional<int> stored;
        int inForce;
    };
    // The rows build on each other: the empty body in the third expects the -3 that the second one
    // stored. "Days" in the second shows that the key's case does not matter.
    const Case cases[] = {
        {R"({"days":45})", 45, 30}, {R"({"Days":-3})", -3, 0},
        {R"({})", -3, 0},  // absent: left as it was, saved all the same
        {R"({"days":0})", 0, 0},    {R"({"days":12})", 12, 12},
    };
    for (const auto& c : cases) {
        Response w = call("POST", "/api/undo/settings", c.body);
        ASSERT_EQ(w.status, 200) << w.body;
        EXPECT_EQ(json(w), (core::Json{{"days", c.inForce}})) << c.body;
        EXPECT_EQ(settings::Load().UndoDays, c.stored) << c.body;
        // The new value is in force at once, for the code that holds files as well as in the
        // route's answer.
        EXPECT_EQ(fsx::UndoDays.load(), c.inForce) << c.body;
        EXPECT_EQ(get("/api/undo")["days"], c.inForce);
    }
    EXPECT_THAT(errorOf(call("POST", "/api/undo/settings", R"({"days":"x"})")),
                ::testing::HasSubstr("days"));
}

}  // namespace
}  // namespace server
