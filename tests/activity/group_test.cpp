/*
 * Checks how a list of processes becomes a list of apps, and how command lines yield runtime
 * names, arguments and project folders. The grouping tests build processes by hand, pass them to
 * groupWith with a fake Windows folder and fake version records, and look the apps up by key. The
 * remaining tests run tables of inputs through the smaller functions. Neither the real process
 * list nor the real disk is needed, so results do not depend on the machine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "activity/group.h"
#include "core/timeutil.h"

using namespace activity;
using platform::ProcInfo;
using testing::ElementsAre;

namespace {

const std::string kWin = "C:\\Windows";

// A started of 0 leaves the start time at its default, which stands for an unknown start; other
// values are Unix seconds. An empty path likewise stands for a process whose file is not known.
ProcInfo proc(uint32_t pid, uint32_t ppid, std::string name, std::string path = "",
              int64_t started = 0, uint64_t mem = 0) {
    ProcInfo p;
    p.PID = pid;
    p.PPID = ppid;
    p.Name = std::move(name);
    p.Path = std::move(path);
    if (started) p.Started = core::FromUnixSeconds(started);
    p.Private = mem;
    return p;
}

// Version records by path; anything else has none.
GroupEnv env(std::map<std::string, platform::VersionInfo> versions = {}) {
    // The map is captured by value because the returned function outlives the argument. Lookup is
    // by exact spelling, so a path must be written the same way in the record and in the process.
    return {kWin, [versions](std::string_view path) {
                auto it = versions.find(std::string(path));
                return it == versions.end() ? platform::VersionInfo{} : it->second;
            }};
}

// Points into apps, so the vector must stay alive and unchanged while the result is used. Null
// means that no app has the key.
const App* find(const std::vector<App>& apps, std::string_view key) {
    for (const auto& a : apps) {
        if (a.Key == key) return &a;
    }
    return nullptr;
}

// Keeps the order of the members, which lets a test check their sorting with ElementsAre; the
// unordered matchers are for tests where just membership matters.
std::vector<uint32_t> pids(const App& a) {
    std::vector<uint32_t> out;
    for (const auto& m : a.Members) out.push_back(m.PID);
    return out;
}

}  // namespace

// Processes 4 and 120 have no path and still belong to Windows. Process 900 spells the folder in
// lower case, so the comparison of folders must ignore case. The last argument, 77, is this
// program's own process id and matches none of the processes here.
TEST(Group, WindowsProcessesAreOneProtectedApp) {
    auto apps =
        groupWith(env({{"C:\\Windows\\explorer.exe",
                        {"Microsoft\u00ae Windows\u00ae Operating System", "Windows Explorer"}}}),
                  {proc(0, 0, "[System Process]"), proc(4, 0, "System"), proc(120, 4, "Registry"),
                   proc(900, 600, "svchost.exe", "c:\\windows\\System32\\svchost.exe"),
                   proc(901, 600, "svchost.exe", "C:\\Windowsfoo\\svchost.exe"),
                   proc(2000, 1900, "explorer.exe", "C:\\Windows\\explorer.exe")},
                  {}, 77);
    const App* sys = find(apps, "system");
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->Name, "Windows (system)");
    EXPECT_EQ(sys->Kind, "system");
    EXPECT_TRUE(sys->Protected);
    // The matcher is exact, so it also shows that 0, 901 and 2000 stayed out.
    EXPECT_THAT(pids(*sys), testing::UnorderedElementsAre(4, 120, 900));
    // A folder that only begins like the Windows folder is not it; the name
    // alone still keeps it from being quit.
    const App* other = find(apps, "a:svchost");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->Kind, "app");
    EXPECT_TRUE(other->Protected);
    // The shell: named by its description, not Windows' product name, and
    // never quit.
    const App* shell = find(apps, "a:windows explorer");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->Kind, "app");
    EXPECT_TRUE(shell->Protected);
    // Process 0 belongs to no app.
    for (const auto& a : apps) EXPECT_THAT(pids(a), testing::Not(testing::Contains(0u)));
}

// The key is the lower-cased name, which is how processes 10 and 11 meet in one app although their
// products differ in case. An empty version record and a missing one both lead to the file name.
TEST(Group, NamesByProductThenDescriptionThenFileAndJoinsNamesByCase) {
    auto apps = groupWith(
        env({{"C:\\a\\one.exe", {"Contoso Notes", "", ""}},
             {"C:\\b\\two.exe", {"CONTOSO NOTES", "Helper", ""}},
             {"C:\\c\\tool.exe", {"", "Disk Tool", ""}},
             {"C:\\d\\bare.EXE", {}}}),
        {proc(10, 1, "one.exe", "C:\\a\\one.exe"), proc(11, 1, "two.exe", "C:\\b\\two.exe"),
         proc(12, 1, "tool.exe", "C:\\c\\tool.exe"), proc(13, 1, "bare.EXE", "C:\\d\\bare.EXE"),
         proc(14, 1, "python3.12.exe", "C:\\py\\python3.12.exe")},
        {}, 0);
    const App* notes = find(apps, "a:contoso notes");
    ASSERT_NE(notes, nullptr);
    // The name shown keeps the spelling of process 10's record, not the capitals of process 11's.
    EXPECT_EQ(notes->Name, "Contoso Notes");
    EXPECT_EQ(notes->Procs, 2);
    ASSERT_NE(find(apps, "a:disk tool"), nullptr);
    ASSERT_NE(find(apps, "a:bare"), nullptr);
    // The ".EXE" ending is dropped in any letter case.
    EXPECT_EQ(find(apps, "a:bare")->Name, "bare");
    // Only the final ".exe" goes; the ".12" before it is part of the name.
    ASSERT_NE(find(apps, "a:python3.12"), nullptr);
    EXPECT_EQ(find(apps, "a:python3.12")->Kind, "dev");
    EXPECT_EQ(find(apps, "a:disk tool")->Kind, "app");
}

// Covers where the climb from a helper to its parent ends: at an app, at the shell, at a Windows
// service, at a process that is its own parent, and at a parent that is not in the list.
TEST(Group, HelpersCountWithTheAppThatStartedThem) {
    auto apps =
        groupWith(env(),
                  {proc(2000, 1900, "explorer.exe", "C:\\Windows\\explorer.exe"),
                   // explorer -> cmd -> node -> conhost: the console host counts with node.
                   proc(3000, 2000, "cmd.exe", "C:\\Windows\\System32\\cmd.exe"),
                   proc(3001, 3000, "node.exe", "C:\\nodejs\\node.exe"),
                   proc(3002, 3001, "conhost.exe", "C:\\Windows\\System32\\conhost.exe"),
                   // A shell started by the shell stays in the Windows app.
                   proc(3100, 2000, "cmd.exe", "C:\\Windows\\System32\\cmd.exe"),
                   // A web view under a helper under a Windows service: no app above it.
                   proc(3200, 900, "svchost.exe", "C:\\Windows\\System32\\svchost.exe"),
                   proc(3201, 3200, "conhost.exe", "C:\\Windows\\System32\\conhost.exe"),
                   proc(3202, 3201, "msedgewebview2.exe", "C:\\EdgeWebView\\msedgewebview2.exe"),
                   // A crash handler whose parent is itself or gone.
                   proc(3300, 3300, "crashpad_handler.exe", "C:\\app\\crashpad_handler.exe"),
                   proc(3301, 999999, "werfault.exe", "C:\\tools\\werfault.exe")},
                  {}, 0);
    const App* node = find(apps, "a:node");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Kind, "dev");
    // Process 3002 runs from the Windows folder and yet belongs to node, so the app above a helper
    // outweighs the folder of its file.
    EXPECT_THAT(pids(*node), testing::UnorderedElementsAre(3001, 3002));
    // Process 3000 is node's parent, but membership follows parents upwards, never down to
    // children: above it is just the shell, so it stays with Windows.
    EXPECT_THAT(pids(*find(apps, "system")), testing::UnorderedElementsAre(3000, 3100, 3200, 3201));
    // With no app to join, each of these three becomes an app under its own file name. For process
    // 3300 this also shows that the climb ends when a process names itself as parent.
    ASSERT_NE(find(apps, "a:msedgewebview2"), nullptr);
    ASSERT_NE(find(apps, "a:crashpad_handler"), nullptr);
    ASSERT_NE(find(apps, "a:werfault"), nullptr);
}

TEST(Group, HelperChainsClimbAtMostSixSteps) {
    // app <- seven cmd.exe processes: the last one is seven steps away.
    std::vector<ProcInfo> procs = {proc(100, 1, "editor.exe", "C:\\ed\\editor.exe")};
    // Process 101 + i has 100 + i as its parent, giving one chain from 107 down to 100. The path
    // lies outside the Windows folder, so a helper that finds no app does not fall into the system
    // app.
    for (uint32_t i = 0; i < 7; ++i)
        procs.push_back(proc(101 + i, 100 + i, "cmd.exe", "C:\\x\\cmd.exe"));
    auto apps = groupWith(env(), procs, {}, 0);
    // Process 106 reaches 100 in exactly six steps and still counts with the editor.
    EXPECT_THAT(pids(*find(apps, "a:editor")),
                testing::UnorderedElementsAre(100, 101, 102, 103, 104, 105, 106));
    // Process 107 would need a seventh step, so it stands alone under its own name.
    EXPECT_THAT(pids(*find(apps, "a:cmd")), ElementsAre(107));
}

// Process 50 is passed as this program's own id, and it has no entry in cpu, so a missing share
// must be accepted.
TEST(Group, SumsStartsPathsProtectionAndOrder) {
    std::unordered_map<uint32_t, double> cpu = {
        {10, 0.4}, {11, 0.3}, {20, 0.9}, {30, 2.5}, {40, 2.5}};
    auto apps = groupWith(
        env({{"C:\\a\\app.exe", {"Alpha", "", ""}}, {"C:\\a\\conhost.exe", {"Alpha", "", ""}}}),
        {proc(10, 1, "app.exe", "C:\\a\\app.exe", 2000, 100),
         // The oldest process is a helper: it gives the start, not the path.
         proc(11, 10, "conhost.exe", "C:\\a\\conhost.exe", 1000, 300),
         proc(20, 1, "beta.exe", "C:\\b\\beta.exe", 0, 900),
         proc(30, 1, "gamma.exe", "C:\\g\\gamma.exe", 0, 10),
         proc(40, 1, "delta.exe", "C:\\d\\delta.exe", 0, 20),
         proc(50, 1, "self.exe", "C:\\s\\self.exe", 0, 5)},
        cpu, 50);
    const App* alpha = find(apps, "a:alpha");
    ASSERT_NE(alpha, nullptr);
    // 0.4 + 0.3, compared with a tolerance because the sum is not exact in binary floating point.
    EXPECT_NEAR(alpha->CPU, 0.7, 1e-9);
    EXPECT_EQ(alpha->Mem, 400u);
    // The earlier of 2000 and 1000, taken from the helper.
    EXPECT_EQ(alpha->Started, 1000);
    EXPECT_EQ(alpha->Path, "C:\\a\\app.exe");
    EXPECT_THAT(pids(*alpha), ElementsAre(11, 10));  // largest memory first
    // Beta's process has no start time, so the app's is 0 and not some very early date.
    EXPECT_EQ(find(apps, "a:beta")->Started, 0);
    EXPECT_TRUE(find(apps, "a:self")->Protected);
    EXPECT_FALSE(alpha->Protected);
    // A percent or more orders by processor (equal shares by memory); below
    // that memory decides, so 0.9 % of beta does not outrank alpha's memory.
    std::vector<std::string> order;
    for (const auto& a : apps) order.push_back(a.Key);
    // Delta and gamma share 2.5 %, so their memory of 20 and 10 decides. The others are below one
    // percent and follow by memory: 900, 400 and 5.
    EXPECT_THAT(order, ElementsAre("a:delta", "a:gamma", "a:beta", "a:alpha", "a:self"));
    auto j = ToJson(*alpha);
    // Member 0 is process 11, the one with the most memory, hence the start of 1000.
    EXPECT_EQ(j["members"][0]["started"], core::RFC3339(core::FromUnixSeconds(1000)));
    // An unknown start is written as the zero time, so the field is present either way.
    EXPECT_EQ(ToJson(*find(apps, "a:beta"))["members"][0]["started"], "0001-01-01T00:00:00Z");
    // These flags are left out when they are not set, so a reader of the JSON must take a missing
    // one as false.
    EXPECT_FALSE(j.contains("protected"));
    EXPECT_FALSE(j.contains("self"));
    EXPECT_FALSE(j.contains("alert"));
    // This program's own app is protected as itself, not as a part of Windows.
    auto self = ToJson(*find(apps, "a:self"));
    EXPECT_EQ(self["protected"], true);
    EXPECT_EQ(self["self"], true);
}

// Up to four characters may stand between the words: "(R) " fits, " (R) " is one too many. The
// pattern covers the whole text, so a word in front or a trailing space fails, and a line break
// does not count as a character between.
TEST(GenericProduct, MatchesWindowsOwnProductName) {
    struct Case {
        const char* text;
        bool want;
    } cases[] = {
        {"Microsoft\u00ae Windows\u00ae Operating System", true},
        {"Microsoft Windows Operating System", true},
        {"MICROSOFTWINDOWSOPERATING SYSTEM", true},
        {"microsoft(R) windows(R) operating system", true},
        {"Microsoft (R) Windows Operating System", false},  // five characters between
        {"Microsoft Windows Operating System ", false},
        {"Microsoft\nWindows Operating System", false},
        {"Microsoft Office", false},
        {"The Microsoft Windows Operating System", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isGenericProduct(c.text), c.want) << c.text;
}

// Letter case, a final ".exe" and a trailing version do not matter: "PYTHON3.12.EXE" comes down to
// "python". The rest must match a whole name, so "nodejs" is not node, and "12.exe" has no name
// left once its digits are gone.
TEST(IsDevName, RuntimesWithVersionsAndCase) {
    for (const char* yes : {"node", "node.exe", "PYTHON3.12.EXE", "Python3.12.exe", "php8.2",
                            "php-cgi.exe", "redis-server", "java11", "pythonw.exe", "vite.exe"}) {
        EXPECT_TRUE(IsDevName(yes)) << yes;
    }
    for (const char* no :
         {"notepad.exe", "nodejs.exe", "", "golang", "12.exe", "gunicorn.exe.bak"}) {
        EXPECT_FALSE(IsDevName(no)) << no;
    }
}

// Empty and all-space input yields one empty argument, so the result has a first element in these
// cases too. Double quotes vanish and join what touches them, while an empty pair at the start
// gives no argument. Single quotes and tabs are ordinary characters.
TEST(SplitArgs, QuotesGroupSpacesSeparate) {
    struct Case {
        const char* cmd;
        std::vector<std::string> want;
    } cases[] = {
        {R"(node "C:\My Projects\site\server.js" --port 3000)",
         {"node", R"(C:\My Projects\site\server.js)", "--port", "3000"}},
        {"", {""}},
        {"   ", {""}},
        {R"("" a  "b c"d)", {"a", "b cd"}},
        {"python 'a b'", {"python", "'a", "b'"}},
        {"x\t y", {"x\t", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitArgs(c.cmd), c.want) << c.cmd;
}

TEST(ProjectOf, FindsTheProjectWithoutReachingOtherMachines) {
    std::vector<std::string> asked;
    // The three answers are true for a folder, false for a file and nullopt for a path that is not
    // there. The network folder is answered with true on purpose: if it were ever accepted, its
    // case would return a project instead of "". Each path is copied, since the view need not
    // outlast the call.
    dirTest disk = [&](std::string_view p) -> std::optional<bool> {
        asked.emplace_back(p);
        if (p == R"(D:\work\api)" || p == "\\\\server\\share\\app") return true;
        if (p == R"(D:\work\api\main.py)") return false;
        return std::nullopt;
    };
    struct Case {
        const char* cmd;
        const char* want;
    } cases[] = {
        {R"(node D:\work\site\node_modules\vite\bin\vite.js)", R"(D:\work\site)"},
        {R"(php "C:/www/shop/Vendor/bin/serve" )", R"(C:\www\shop)"},
        {"node -r ./server.js", ""},
        {R"(python D:\work\api\main.py)", R"(D:\work\api)"},
        {R"(python 'D:\work\api')", R"(D:\work\api)"},
        {R"(node D:\gone\x.js D:\work\api)", R"(D:\work\api)"},
        {R"(node \\server\share\app)", ""},
        {R"(node //server/share/app/node_modules/x)", ""},
        {R"(node \\?\D:\work\api)", ""},
        {R"(D:\work\api\main.py)", ""},  // the program itself is not looked at
        {R"(node /node_modules/x.js)", ""},
        {R"(node C:\)", ""},
    };
    // The node_modules and Vendor cases expect folders this disk does not know, so those projects
    // come from the path's text alone. For main.py the file's folder is the project, and after the
    // missing x.js the next argument is tried.
    for (const auto& c : cases) EXPECT_EQ(projectOfWith(c.cmd, disk), c.want) << c.cmd;
    // asked has gathered the paths of all the cases above. Merely asking about a network path
    // could contact another machine, so an empty result alone would not be enough.
    for (const auto& p : asked) {
        EXPECT_FALSE(p.starts_with("\\\\") || p.starts_with("//")) << p;
    }
    // Shows that questions really were recorded; with an empty list the loop above would pass
    // without testing anything.
    EXPECT_THAT(asked, testing::Contains(R"(D:\gone\x.js)"));
}
