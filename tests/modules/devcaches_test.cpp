/*
 * Builds a fake user profile on disk, runs ScanDevCaches over it and compares the items, preserved
 * entries and warnings of the report. Tests write files, variables, project roots or processes
 * into p_ and env_ first, then call scan(). Items from that report can go on to remove(), which
 * hands them to the action executor to see whether a deletion is refused. Two tables call the name
 * check for emulator data and the project-file check directly.
 */
#include <gtest/gtest.h>

#include "core/winpath.h"
#include "fsx/guard.h"
#include "modules/actions.h"
#include "modules/devcaches.h"
#include "profile_fixture.h"

using namespace modules;
using junktest::FakeProfile;

namespace {

constexpr int64_t MiB = 1024 * 1024;

class DevCachesTest : public ::testing::Test {
  protected:
    DevCachesTest() {
        // Clears variables of the machine running the tests that could lead the scan away from the
        // fake profile. A test sets again the ones it needs.
        for (const char* v : {"ANDROID_USER_HOME", "ANDROID_AVD_HOME", "GRADLE_USER_HOME"}) {
            p_.setEnv(v, std::nullopt);
        }
        // No project folders unless a test adds them, so the cache tests are not mixed with build
        // artefacts.
        env_.Settings.ProjectRoots = std::vector<std::string>{};
    }
    Report scan() {
        auto r = ScanDevCaches(core::Context::Background(),
                               junktest::newJob(job_, "scan:devcaches"), env_);
        // EXPECT does not stop the test, so a failed scan is recorded here and an empty report
        // returned, which spares callers from reading a missing value.
        EXPECT_TRUE(r) << r.error().Message();
        return r ? *r : Report{};
    }
    static const Item* find(const std::vector<Item>& items, const std::string& path) {
        for (const auto& it : items) {
            if (it.Path == path) return &it;
        }
        return nullptr;
    }
    ActionOutcome remove(const std::vector<Item>& items, const std::string& id) {
        // A separate environment with a new guard to which the test adds no folder, so a refusal
        // seen here does not come from something registered in env_.
        Env env;
        env.Guard = fsx::NewGuard();
        ActionRequest req{"devcaches", "delete", {id}, "permanent", {}};
        return Execute(core::Context::Background(), junktest::newJob(action_, "action"), env, items,
                       req);
    }

    FakeProfile p_;
    Env env_;
    std::unique_ptr<jobs::Job> job_, action_;
};

// Letter case is ignored. "userdata" has to start the name, so my-userdata.img is not covered, and
// the .ini names must end there, so config.ini.bak is not covered either.
TEST(IsAVDProtected, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"userdata-qemu.img", true},
        {"USERDATA.img.qcow2", true},
        {"sdcard.img", true},
        {"encryptionkey.img", true},
        {"config.ini", true},
        {"hardware-qemu.INI", true},
        {"cache.img", false},
        {"snapshots", false},
        {"my-userdata.img", false},
        {"config.ini.bak", false},
        {"", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(IsAVDProtected(name), want) << name;
}

TEST_F(DevCachesTest, SdkStyleProjectReadsOnlyTheHeadOfProjectFiles) {
    // The part searched for is "<Project Sdk=", 13 characters long and matched in exact case.
    // After 2035 spaces it ends at byte 2048 and is found; one space more pushes its last
    // character out of the part that is read.
    const std::string sdk = "<Project Sdk=\"Microsoft.NET.Sdk\">";
    struct row {
        const char* file;
        std::string text;
        bool want;
    };
    const row cases[] = {
        {"App.csproj", sdk, true},
        {"App.fsproj", "<?xml version=\"1.0\"?>\n" + sdk, true},
        {"App.vbproj", sdk, true},
        {"App.csproj", "<project sdk=\"Microsoft.NET.Sdk\">", false},
        {"App.csproj", "<Project ToolsVersion=\"15.0\">", false},
        {"App.vcxproj", sdk, false},
        {"App.csproj", std::string(2048 - 13, ' ') + sdk, true},  // ends at byte 2048
        {"App.csproj", std::string(2049 - 13, ' ') + sdk, false},
    };
    int n = 0;
    // Each case gets a folder of its own, since another project file in the same folder could
    // answer for it.
    for (const auto& c : cases) {
        std::string dir = p_.home + "\\p" + std::to_string(n++);
        p_.write(dir + "\\" + c.file, c.text);
        EXPECT_EQ(sdkStyleProject(dir), c.want) << c.file << " " << c.text.size();
    }
    // A second project file can answer for a first one that does not.
    std::string both = p_.home + "\\both";
    p_.write(both + "\\A.csproj", "<Project>");
    p_.write(both + "\\B.csproj", sdk);
    EXPECT_TRUE(sdkStyleProject(both));
    // A folder that can't be listed counts as not SDK-style, which is the careful answer: its
    // output folders are then left for review.
    EXPECT_FALSE(sdkStyleProject(p_.home + "\\missing"));
}

TEST_F(DevCachesTest, EmulatorTargetsAndPreservedUserData) {
    p_.setEnv("ANDROID_AVD_HOME", "");  // empty counts as not set
    const std::string avd = p_.home + "\\.android\\avd\\Pixel_7.avd";
    p_.write(avd + "\\snapshots\\default_boot\\ram.bin", "ram");
    p_.write(avd + "\\cache.img", "cache");
    p_.write(avd + "\\cache.img.qcow2", "qcow");
    // These 9 bytes are the size the preserved entry must report further down.
    p_.write(avd + "\\userdata-qemu.img", "user data");
    // Neither offered nor listed as preserved, although IsAVDProtected covers the name: the
    // preserved list shows only the user data image.
    p_.write(avd + "\\config.ini", "hw");
    p_.write(avd + "\\userdata\\inner", "folder, not listed");
    p_.write(p_.home + "\\.android\\cache\\sdk", "sdk");
    Report r = scan();

    // Compared index by index, so the order of the rows is checked too: the emulator's own files
    // first, then the shared cache.
    const std::pair<std::string, std::string> want[] = {
        {avd + "\\snapshots", "Pixel_7 \u00b7 quickboot snapshots"},
        {avd + "\\cache.img", "Pixel_7 \u00b7 cache.img"},
        {avd + "\\cache.img.qcow2", "Pixel_7 \u00b7 cache.img.qcow2"},
        {p_.home + "\\.android\\cache", "Android SDK cache"},
    };
    ASSERT_EQ(r.Items.size(), std::size(want));
    for (size_t i = 0; i < r.Items.size(); ++i) {
        EXPECT_EQ(r.Items[i].Path, want[i].first);
        EXPECT_EQ(r.Items[i].Title, want[i].second);
        EXPECT_EQ(r.Items[i].Category, "Android emulator (AVD)");
        EXPECT_TRUE(r.Items[i].Selected);
        EXPECT_FALSE(r.Items[i].Recycle);
    }
    EXPECT_EQ(r.Items[1].Note, "Volatile /cache partition, recreated on boot");

    ASSERT_EQ(r.Protected.size(), 1u);
    const Item& kept = r.Protected[0];
    EXPECT_EQ(kept.Title, "Pixel_7.avd \u00b7 userdata-qemu.img");
    EXPECT_EQ(kept.Category, "Preserved");
    EXPECT_EQ(kept.Risk, "protected");
    // With no action allowed, the executor turns the entry down by its action list alone, before
    // the path matters.
    EXPECT_TRUE(kept.Actions.empty());
    EXPECT_EQ(kept.ID, ItemID("devcaches", kept.Path, "protected"));
    EXPECT_EQ(kept.Size, 9);

    // The executor refuses the preserved item, and any emulator user data
    // that reaches it under another guise.
    auto out = remove(r.Protected, kept.ID);
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Failed,
              std::vector<std::string>{kept.Path +
                                       " \u2014 action \"delete\" not allowed for this item"});
    // Starts from cache.img, which may be deleted, and swaps in the path of the user data. The
    // item's own fields now permit the deletion, so only a check of the path itself can stop it.
    Item disguised = r.Items[1];
    disguised.Path = kept.Path;
    disguised.ID = ItemID("devcaches", kept.Path, "");
    out = remove({disguised}, disguised.ID);
    ASSERT_TRUE(out.Result);
    EXPECT_EQ(out.Result->Failed,
              std::vector<std::string>{kept.Path +
                                       " \u2014 refusing: emulator user data is always preserved"});
    // The content is read after both attempts, to show that a refusal left the file as it was and
    // was not merely reported.
    EXPECT_EQ(testutil::ReadAll(kept.Path), "user data");
}

// Two rows can lead to one folder: with the Android home set to the pip folder, its "cache" is
// pip's own cache. It must appear once, under the Android category, or its size would be counted
// twice.
TEST_F(DevCachesTest, ToolTargetsSameFolderOnceEmptyFoldersNoneIdeCachesPerVersion) {
    // The Android home's "cache" is the pip cache: the earlier row wins.
    p_.setEnv("ANDROID_USER_HOME", p_.local + "\\pip");
    p_.write(p_.local + "\\pip\\cache\\wheel", "whl");
    p_.mkdir(p_.local + "\\npm-cache");  // empty
    p_.write(p_.local + "\\Google\\AndroidStudio2024.1\\caches\\i", "idx");
    // Only the caches folder below a version folder is offered; what lies beside it is not.
    p_.write(p_.local + "\\Google\\AndroidStudio2024.1\\other\\o", "no");
    p_.write(p_.local + "\\JetBrains\\Rider2024.2\\caches\\i", "idx");
    // A name that merely begins like a known cache folder gives no row.
    p_.write(p_.local + "\\Go-build-not\\x", "no");
    Report r = scan();

    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& it : r.Items) got.emplace_back(it.Category, it.Title);
    const std::vector<std::pair<std::string, std::string>> want{
        {"Android emulator (AVD)", "Android SDK cache"},
        {"IDE caches", "AndroidStudio2024.1 caches"},
        {"IDE caches", "Rider2024.2 caches"},
    };
    EXPECT_EQ(got, want);
    // IDE caches are offered for review and not preselected, unlike the Android SDK cache.
    EXPECT_FALSE(r.Items[1].Selected);
    EXPECT_EQ(r.Items[1].Risk, "review");
    EXPECT_TRUE(r.Protected.empty());
}

TEST_F(DevCachesTest, ProjectArtifactsFollowTheRulesAndTheSizeFloor) {
    const std::string root = p_.home + "\\dev";
    // One byte above the floor of 1 MiB. The "exact" project holds just 1 MiB and gets no row, so
    // the size has to exceed the floor.
    const std::string big(MiB + 1, 'b');
    // Makes a project from a marker file and an artefact folder holding one blob. The marker
    // decides which folder names count beside it.
    auto project = [&](const std::string& rel, const char* marker, const char* artifact,
                       std::string_view bytes, const char* markerText = "") {
        p_.write(root + "\\" + rel + "\\" + marker, markerText);
        p_.write(root + "\\" + rel + "\\" + artifact + "\\blob", bytes);
    };
    // The same kind of output folder is rated by the project format: the SDK-style one is
    // preselected, the older one is left for review.
    project("sdk", "App.csproj", "bin", big, "<Project Sdk=\"Microsoft.NET.Sdk\">");
    project("legacy", "Legacy.vcxproj", "obj", big);
    project("exact", "Cargo.toml", "target", std::string(MiB, 'e'));
    project("mvn", "pom.xml", "target", big);
    // "build" counts beside a Gradle file but not beside package.json, so this folder gets no row.
    project("js", "package.json", "build", big);
    project("gradle", "build.gradle.kts", "build", big);
    project("sln", "All.sln", ".vs", big);
    // bin beside no project file: walked into, so the app inside is found.
    project("plain\\bin\\web", "package.json", "node_modules", big);
    // An artefact inside an artefact is not reported.
    project("site", "package.json", ".next", big);
    project("site\\.next", "package.json", "node_modules", big);
    // The folder holding a protected folder is not entered.
    p_.write(root + "\\dbhost\\mysql\\data\\ibdata1", "db");
    project("dbhost\\app", "package.json", "node_modules", big);
    auto guard = fsx::NewGuard();
    guard->Protect(root + "\\dbhost\\mysql\\data", "active database");
    env_.Guard = guard;
    // A root inside another root is walked once.
    env_.Settings.ProjectRoots = std::vector<std::string>{root, root + "\\sdk"};

    Report r = scan();
    struct row {
        std::string path, cat, title;
        bool selected;
    };
    // Rows come in path order, not in the order the projects were made. A title is made of the
    // last two parts of the path, as in web\node_modules.
    const row want[] = {
        {root + "\\gradle\\build", "Gradle / Android build", "gradle\\build", true},
        {root + "\\legacy\\obj", ".NET bin / obj", "legacy\\obj", false},
        {root + "\\mvn\\target", "Rust / Maven target", "mvn\\target", false},
        {root + "\\plain\\bin\\web\\node_modules", "node_modules (dependency trees)",
         "web\\node_modules", false},
        {root + "\\sdk\\bin", ".NET bin / obj", "sdk\\bin", true},
        {root + "\\site\\.next", "Next.js build cache", "site\\.next", true},
        {root + "\\sln\\.vs", "Visual Studio .vs", "sln\\.vs", true},
    };
    ASSERT_EQ(r.Items.size(), std::size(want));
    for (size_t i = 0; i < r.Items.size(); ++i) {
        const Item& it = r.Items[i];
        EXPECT_EQ(it.Path, want[i].path);
        EXPECT_EQ(it.Category, want[i].cat);
        EXPECT_EQ(it.Title, want[i].title);
        EXPECT_EQ(it.Selected, want[i].selected) << it.Path;
        // Selection and risk go together for artefacts: what is preselected is "safe", the rest is
        // "review".
        EXPECT_EQ(it.Risk, want[i].selected ? "safe" : "review");
        EXPECT_EQ(it.ID, ItemID("devcaches", it.Path, "artifact"));
    }
    EXPECT_EQ(r.Items[1].Note,
              "Older project format \u2014 this folder may hold files that aren't build output. "
              "Check before removing.");
    EXPECT_EQ(r.Items[4].Note, "Build output; rebuilt on next build");
}

TEST_F(DevCachesTest, ProcessWarnings) {
    const std::string emulator =
        "Android Studio or an emulator is running \u2014 close it first for a complete cleanup "
        "(locked files are skipped).";
    const std::string ide =
        "Visual Studio / Rider is running \u2014 .vs and bin/obj of open solutions may be "
        "locked.";
    const std::string java =
        "Java processes are running (possibly Gradle daemons). Their files are skipped; run "
        "`gradlew --stop` for a full cleanup.";
    struct row {
        std::vector<std::string> procs;
        std::vector<std::string> want;
    };
    // The second case lists Java first, yet its warning comes last: the order of the warnings is
    // fixed and does not follow the process list. JAVAW.EXE shows that letter case is ignored.
    const row cases[] = {
        {{"java.exe"}, {java}},
        {{"JAVAW.EXE", "Rider64.exe", "qemu-system-aarch64.exe"}, {emulator, ide, java}},
        {{"explorer.exe"}, {}},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, since env_ is shared by the whole loop.
        env_.Procs.clear();
        for (const auto& name : c.procs) env_.Procs.push_back({1, name, 0});
        EXPECT_EQ(scan().Warnings, c.want);
    }
}

}  // namespace
