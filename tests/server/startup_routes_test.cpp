// The startup apps routes: the impact estimate, the lock rule and the switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api_fixture.h"
#include "core/files.h"
#include "platform/crypto.h"
#include "platform/registry.h"
#include "platform/seam.h"
#include "platform/startuplock.h"
#include "server/startup.h"

namespace server {
namespace {

using platform::StartupItem;

constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Explorer keeps the on/off state of a Run value here, under the same value name. Switching an
// entry off therefore leaves its command in the Run key.
constexpr std::string_view kApprovedRun =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Sets the three fields that the rules below are tested with; the rest of the item keeps its
// defaults.
StartupItem entry(std::string name, std::string publisher, std::string path) {
    StartupItem it;
    it.Name = std::move(name);
    it.Publisher = std::move(publisher);
    it.Path = std::move(path);
    return it;
}

// Each row gives one name, publisher and path with the lock reason expected for it; an empty
// reason means the user may switch the item off. The rows show that a match can come from the name
// alone, with the publisher left empty, and that a path under System32 is not enough for a lock:
// the second row has one and stays free.
TEST(StartupRules, LockReasons) {
    struct Case {
        StartupItem item;
        std::string_view reason;
    };
    const Case cases[] = {
        {entry("Realtek Audio Console", "", "C:\\Apps\\RtkUWP.exe"), "driver"},
        {entry("Microsoft Teams", "Microsoft", "C:\\Windows\\System32\\teams.exe"), ""},
        {entry("Helper", "", "C:\\Users\\u\\AppData\\Local\\Discord\\Update.exe"), ""},
        {entry("Windows Security notification icon", "Microsoft Corporation",
               "C:\\Windows\\System32\\SecurityHealthSystray.exe"),
         "windows"},
        {entry("Avast Antivirus", "Avast Software", "C:\\Program Files\\Avast\\AvastUI.exe"),
         "security"},
        {entry("Support Assistant", "HP Inc.", "C:\\Program Files\\HP\\sa.exe"), "oem"},
        {entry("PHP Tools", "", "C:\\tools\\php.exe"), "oem"},
        {entry("Dell Update", "", "C:\\x\\update.exe"), "oem"},
        {entry("NVIDIA Broadcast", "Dell", "C:\\x\\b.exe"), "driver"},  // driver before maker
        {entry("Notes", "", "C:\\Notes\\notes.exe"), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::StartupLockReason(c.item), c.reason) << c.item.Name;
    }
    EXPECT_EQ(platform::StartupLockText("driver"),
              "it belongs to a sound, graphics or touchpad driver");
    EXPECT_EQ(platform::StartupLockText("oem"), "it is your PC maker's hardware utility");
    // An unknown reason falls back to the Windows wording instead of an empty text.
    EXPECT_EQ(platform::StartupLockText("x"), "Windows needs it");
}

// The estimate uses the size of the program file and a list of known names. The two sized files
// place the limit between 40 and 60 MiB. A known name or folder gives High even when there is no
// file to measure. An empty path gives Unknown, while a path whose file is missing gives Low.
TEST(StartupRules, ImpactEstimate) {
    testutil::TempDir dir;
    auto sized = [&](const char* name, int64_t size) {
        std::string p = dir.Join(name);
        std::filesystem::path fp = core::PathFromUtf8(p);
        { std::ofstream(fp, std::ios::binary); }
        // The block above closes the stream before the file is resized. resize_file sets the
        // length without the test having to write 60 MiB of data.
        std::filesystem::resize_file(fp, static_cast<uintmax_t>(size));
        return p;
    };
    EXPECT_EQ(startupImpact(entry("Big", "", sized("big.exe", 60LL << 20))), "High");
    EXPECT_EQ(startupImpact(entry("Small", "", sized("small.exe", 40LL << 20))), "Low");
    EXPECT_EQ(startupImpact(entry("Web page", "", "")), "Unknown");
    EXPECT_EQ(startupImpact(entry("Microsoft Teams", "", "")), "High");
    EXPECT_EQ(startupImpact(entry("Launcher", "", "C:\\Games\\Epic Games\\launcher.exe")), "High");
    EXPECT_EQ(startupImpact(entry("Gone", "", "C:\\nowhere\\gone.exe")), "Low");
}

// Run values of this test's own under HKCU, removed afterwards.
class StartupRoutes : public APITest {
  protected:
    // Deletes from both keys, because switching an entry off can leave a value under
    // StartupApproved as well. The results are ignored: an entry that was never switched has
    // nothing to delete there.
    void TearDown() override {
        APITest::TearDown();
        for (const auto& name : names_) {
            (void)platform::RegDeleteValue("HKCU", kRun, name);
            (void)platform::RegDeleteValue("HKCU", kApprovedRun, name);
        }
    }
    // Writes a real value to the current user's Run key. The random suffix keeps it apart from
    // entries the machine already has, and the recorded name is what TearDown deletes. The route's
    // id for it is "hkcu-run:" followed by the returned name.
    std::string runValue(const std::string& label, const std::string& command) {
        std::string name = label + " " + platform::RandomHex(4).value();
        EXPECT_TRUE(platform::RegSetString("HKCU", kRun, name, command));
        names_.push_back(name);
        return name;
    }
    // Asks for the list again on each call, so the row shows the state after the latest switch.
    // Returns a JSON null when the id is not listed.
    core::Json row(const std::string& id) {
        // Kept in a variable for the loop: before C++23 a range-for does not extend the life of a
        // temporary that is reached through an index.
        core::Json list = get("/api/startup/list");
        for (const auto& r : list["items"]) {
            if (r["id"] == id) return r;
        }
        return nullptr;
    }
    std::vector<std::string> names_;
};

TEST_F(StartupRoutes, ListedSortedWithImpactAndLock) {
    std::string driver = runValue("realtek Audio", "C:\\Apps\\RtkAudUService64.exe");
    std::string notes = runValue("Notes", "\"C:\\Notes\\notes.exe\" /min");
    core::Json items = get("/api/startup/list")["items"];
    std::vector<std::string> names;
    // The list also holds the machine's own entries, so the order is checked over the whole list
    // and not by position. Names are lower-cased first because the route sorts without regard to
    // case.
    for (const auto& r : items) names.push_back(core::ToLower(r["name"].get<std::string>()));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    core::Json d = row("hkcu-run:" + driver);
    ASSERT_FALSE(d.is_null());
    EXPECT_EQ(d["locked"], "driver");
    // The test creates no file at this path, so the estimate is that of a missing program.
    EXPECT_EQ(d["impact"], "Low");
    std::vector<std::string> keys;
    // The keys are collected in the order they are sent, and ElementsAre makes that order part of
    // the test. "locked" comes last and is left out for an item without a lock, as the final check
    // shows.
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys,
                ::testing::ElementsAre("id", "name", "command", "location", "path", "publisher",
                                       "enabled", "machine", "impact", "locked"));
    EXPECT_FALSE(row("hkcu-run:" + notes).contains("locked"));
}

TEST_F(StartupRoutes, TheSwitch) {
    std::string driver = runValue("Realtek Audio Console", "C:\\Apps\\RtkUWP.exe");
    std::string notes = runValue("Notes", "C:\\Notes\\notes.exe");

    // A missing "enabled" is refused and not read as false; otherwise this request would switch
    // the entry off.
    EXPECT_EQ(errorOf(call("POST", "/api/startup/set", R"({"id":"hkcu-run:x"})")),
              "id and enabled are needed");
    EXPECT_EQ(errorOf(call("POST", "/api/startup/set", R"({"enabled":false})")),
              "id and enabled are needed");
    EXPECT_EQ(errorOf(call("POST", "/api/startup/set",
                           core::EncodeJson({{"id", "hkcu-run:" + driver}, {"enabled", false}}))),
              "Velmarind keeps this one on: it belongs to a sound, graphics or touchpad driver. It "
              "can be changed in Windows Settings \u203a Apps \u203a Startup");
    // The refused request must have changed nothing.
    EXPECT_TRUE(row("hkcu-run:" + driver)["enabled"].get<bool>());
    // Turning a locked entry on is allowed.
    EXPECT_EQ(post("/api/startup/set", {{"id", "hkcu-run:" + driver}, {"enabled", true}}),
              (core::Json{{"ok", true}}));

    EXPECT_EQ(post("/api/startup/set", {{"id", "hkcu-run:" + notes}, {"enabled", false}}),
              (core::Json{{"ok", true}}));
    // An entry that was switched off stays in the list with "enabled" false; it does not
    // disappear.
    EXPECT_FALSE(row("hkcu-run:" + notes)["enabled"].get<bool>());

    // Two different refusals: an id with a known prefix whose value does not exist is "gone",
    // while an id without a known prefix is "unknown".
    EXPECT_EQ(errorOf(call("POST", "/api/startup/set",
                           R"({"id":"hkcu-run:VQ gone entry 0","enabled":false})")),
              "that startup item is gone. Refresh the list and try again");
    EXPECT_EQ(errorOf(call("POST", "/api/startup/set", R"({"id":"what","enabled":true})")),
              "unknown startup item");
}

TEST_F(StartupRoutes, AllUsersEntriesGoThroughTheElevatedTask) {
    auto seam = std::make_shared<platform::Seam>();
    // Makes the process count as not elevated, whatever account runs the tests, so a change for
    // all users has to take the way through elevation.
    seam->is_admin = [] { return false; };
    platform::SetSeamForTests(seam);
    testutil::TempDir dir;
    std::string record = dir.Join("elevate.txt");
    {
        testutil::ScopedEnv fake("VELMARIND_FAKE_ELEVATE", record);
        EXPECT_EQ(post("/api/startup/set", {{"id", "hklm-run:Tool"}, {"enabled", false}}),
                  (core::Json{{"ok", true}}));
    }
    // The record holds the task's title as a heading, the title again and then the id. The test
    // creates no such value in the registry, so the "ok" above says that the task was handed over,
    // not that a value changed.
    EXPECT_EQ(testutil::ReadAll(record),
              "### Turn a startup app off (all users)\nTurn a startup app off (all users)\n"
              "hklm-run:Tool\n");
    // Without the test switch a test binary cannot elevate: the refusal is
    // what a declined prompt gives.
    EXPECT_THAT(
        errorOf(call("POST", "/api/startup/set", R"({"id":"hklm-run:Tool","enabled":true})")),
        ::testing::StartsWith("administrator permission was not granted: "));
    // A malformed all-users id never reaches an elevated copy.
    EXPECT_EQ(errorOf(call("POST", "/api/startup/set",
                           core::EncodeJson({{"id", "hklm-run:a\nb"}, {"enabled", false}}))),
              "this one starts for every user \u2014 administrator permission is needed to "
              "change it");
    // The seam is shared by the whole process. An ASSERT added above would return from the test
    // before this line and leave the seam set.
    platform::SetSeamForTests(nullptr);
}

}  // namespace
}  // namespace server
