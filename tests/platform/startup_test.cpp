/*
 * Checks how startup entries are collected from the Run key and the Startup folder, combined with
 * the on/off state Windows keeps in separate StartupApproved keys, and switched on or off. An id
 * such as "hkcu-run:Name" joins the source and the entry's name, and links what StartupItems lists
 * to what SetStartupEnabled changes. Tests that need entries create them in the current user's own
 * registry and folder through the StartupEntries fixture, which notes each one and removes it with
 * its state afterwards. The parsing tests work on plain strings.
 */
#include "platform/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/files.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "core/winpath.h"
#include "platform/crypto.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/seam.h"
#include "platform/shortcut.h"
#include "testutil.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The state of an entry lies apart from the entry itself: a value here has the same name as the
// Run value it describes, and one under kApprovedFolder has the file name of the Startup item.
constexpr std::string_view kApprovedRun =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr std::string_view kApprovedFolder =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";

// Appends the lowest byte first, whatever the byte order of the machine: 0x4C becomes 4C 00 00 00.
void put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A shortcut file as Windows writes one for a local program: the header,
// the link information with the target's local path, and the arguments.
std::string shortcutBytes(const std::string& target, const std::u16string& args) {
    std::string b;
    // The header states its own size: 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 12 = 76 bytes, which is
    // 0x4C. A field added or dropped below would shift everything after it.
    put32(b, 0x4C);
    b += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
    // These flags tell a reader which sections follow the header, so they must agree with what is
    // appended: link information first, then the arguments in two-byte characters.
    put32(b, 0x02 | 0x20 | 0x80);  // link info, arguments, Unicode strings
    put32(b, 0x20);                // archive
    b += std::string(24, '\0');    // times
    put32(b, 0);                   // size
    put32(b, 0);                   // icon
    put32(b, 1);                   // show normal
    b += std::string(12, '\0');    // hot key and reserved
    std::string volume;
    // The volume block is 17 bytes (0x11): four fields of 4 bytes, then an empty label that is
    // only its NUL, found at offset 0x10.
    put32(volume, 0x11);
    put32(volume, 3);  // fixed drive
    put32(volume, 0);
    put32(volume, 0x10);
    volume.push_back('\0');
    std::string info;
    // Offsets count from the start of the link information, whose own header is seven fields, 28
    // bytes (0x1C). With the 19 characters of "C:\nowhere\tool.exe", local is 28 + 17 = 45, suffix
    // is 45 + 19 + 1 = 65, and the whole block is 66 bytes.
    uint32_t local = 0x1C + static_cast<uint32_t>(volume.size());
    uint32_t suffix = local + static_cast<uint32_t>(target.size()) + 1;
    put32(info, suffix + 1);
    put32(info, 0x1C);
    put32(info, 1);
    put32(info, 0x1C);
    put32(info, local);
    put32(info, 0);
    put32(info, suffix);
    // The first NUL ends the target and the second is the empty path suffix.
    info += volume + target + std::string(2, '\0');
    b += info;
    // The length is a 16-bit count of characters, not bytes, and no NUL follows the text:
    // "--minimized" is written as 11 and then 22 bytes.
    b.push_back(static_cast<char>(args.size() & 0xFF));
    b.push_back(static_cast<char>(args.size() >> 8));
    for (char16_t c : args) {
        b.push_back(static_cast<char>(c & 0xFF));
        b.push_back(static_cast<char>(c >> 8));
    }
    // A zero size ends the list of extra data blocks.
    put32(b, 0);
    return b;
}

// The pointer leads into the caller's vector and is good only as long as that vector lives. It is
// null when no item has the id.
const StartupItem* findItem(const std::vector<StartupItem>& items, const std::string& id) {
    for (const auto& it : items) {
        if (it.ID == id) return &it;
    }
    return nullptr;
}

// Entries of this test's own, with names no other test uses, removed after.
class StartupEntries : public ::testing::Test {
  protected:
    // Runs even when a test stops at a failed ASSERT. Results are ignored because many entries
    // never had a state value, and a file may already be gone. Registry value names ignore case,
    // so the state written as "site ..." goes with the file "Site ...".
    void TearDown() override {
        for (const auto& name : runValues_) {
            (void)RegDeleteValue("HKCU", kRun, name);
            (void)RegDeleteValue("HKCU", kApprovedRun, name);
        }
        for (const auto& file : files_) {
            std::error_code ec;
            fs::remove(core::PathFromUtf8(file), ec);
            (void)RegDeleteValue("HKCU", kApprovedFolder, core::BaseName(file));
        }
    }
    // Returns the bare name; callers put "hkcu-run:" in front to form the id.
    std::string runValue(std::string_view command) {
        std::string name = "VQTest " + RandomHex(4).value();
        EXPECT_TRUE(RegSetString("HKCU", kRun, name, command));
        runValues_.push_back(name);
        return name;
    }
    std::string startupFile(const std::string& name, std::string_view data) {
        std::string dir =
            core::JoinPath(RoamingAppData(), "Microsoft\\Windows\\Start Menu\\Programs\\Startup");
        fs::create_directories(core::PathFromUtf8(dir));
        std::string path = core::JoinPath(dir, name);
        EXPECT_TRUE(core::WriteFile(path, data));
        // Noted even if the write failed, since EXPECT_TRUE does not leave the function, so a
        // partly written file is removed too.
        files_.push_back(path);
        return path;
    }
    std::vector<std::string> runValues_;
    std::vector<std::string> files_;
};

// On is 02 followed by eleven zero bytes. Off is 03 00 00 00 followed by the time of switching off
// in 8 bytes.
TEST(StartupState, BytesWritten) {
    EXPECT_EQ(startupStateBytes(true), std::string("\x02", 1) + std::string(11, '\0'));
    std::string off = startupStateBytes(false);
    ASSERT_EQ(off.size(), 12u);
    EXPECT_EQ(off.substr(0, 4), std::string("\x03\0\0\0", 4));
    uint64_t ticks = 0;
    // Puts the time together from its highest byte, off[11], down to off[4], as it is stored
    // lowest byte first.
    for (int i = 7; i >= 0; --i) ticks = (ticks << 8) | static_cast<unsigned char>(off[4 + i]);
    // The time counts steps of 100 ns since 1601. Dividing by 10,000,000 gives seconds, and
    // 11,644,473,600 is the number of seconds from 1601 to 1970. The 5 seconds allowed below cover
    // the time between writing and comparing.
    int64_t unix = static_cast<int64_t>(ticks / 10'000'000ULL) - 11'644'473'600LL;
    int64_t now = core::UnixSeconds(core::SystemClock().Now());
    EXPECT_LE(std::llabs(unix - now), 5);
}

// The lowest bit of the first byte decides: 6 is even and means on, 7 is odd and means off. An
// empty value and one of text type say nothing and are left out of the map. Names come back in
// lower case so that a lookup can ignore case.
TEST(StartupState, ApprovedValuesAsWindowsReadsThem) {
    std::string key = "Software\\VelmarindTest\\" + RandomHex(4).value();
    ASSERT_TRUE(regSetBinary("HKCU", key, "Even", std::string("\x06\0\0\0", 4)));
    ASSERT_TRUE(regSetBinary("HKCU", key, "Odd", std::string("\x07\0\0\0", 4)));
    ASSERT_TRUE(regSetBinary("HKCU", key, "Empty", ""));
    ASSERT_TRUE(RegSetString("HKCU", key, "Text", "\x03"));
    auto m = startupApproved("HKCU", key);
    EXPECT_EQ(m, (std::map<std::string, bool>{{"even", true}, {"odd", false}}));
    EXPECT_TRUE(startupApproved("HKCU", key + "\\missing").empty());
    (void)RegDeleteTree("HKCU", "Software\\VelmarindTest");
}

TEST(StartupCommand, ProgramPathOfACommandLine) {
    testutil::ScopedEnv env("VQTEST_TOOLDIR", "D:\\Tools");
    struct Case {
        std::string_view command, path;
    };
    // A quoted path ends at its closing quote, or takes the whole rest if there is none. An
    // unquoted one may hold spaces and runs to a program extension followed by a blank or the end,
    // which is why ".exec" in the middle of "C:\a.exec\b.EXE" does not cut it short.
    const Case cases[] = {
        {"\"C:\\Program Files\\Tool\\tool.exe\" --min", "C:\\Program Files\\Tool\\tool.exe"},
        {"\"C:\\unclosed\\tool.exe --min", "C:\\unclosed\\tool.exe --min"},
        {"D:\\Program Files\\Tool\\tool.exe --min", "D:\\Program Files\\Tool\\tool.exe"},
        {"%VQTEST_TOOLDIR%\\tool.exe", "D:\\Tools\\tool.exe"},
        {"%vqtest_tooldir%\\tool.exe /x", "D:\\Tools\\tool.exe"},
        {"rundll32.exe shell32.dll,Control_RunDLL", "rundll32.exe"},
        {"C:\\a.exec\\b.EXE\t-q", "C:\\a.exec\\b.EXE"},
        {"C:\\app\\run.cmd --now", "C:\\app\\run.cmd"},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(startupCommandPath(c.command), c.path) << c.command;
}

TEST(StartupCommand, PercentVariables) {
    testutil::ScopedEnv env("VQTEST_X", "val");
    struct Case {
        std::string_view in, out;
    };
    // Only a known name between two percent signs is replaced. An unknown name, an empty pair, a
    // lone sign and an unclosed name stay exactly as they were, and two variables side by side are
    // both expanded.
    const Case cases[] = {
        {"%VQTEST_X%\\a", "val\\a"},        {"a%%b", "a%%b"},
        {"%VQTEST_NOPE%", "%VQTEST_NOPE%"}, {"100%", "100%"},
        {"%VQTEST_X%%VQTEST_X%", "valval"}, {"x%VQTEST_X", "x%VQTEST_X"},
    };
    for (const auto& c : cases) EXPECT_EQ(expandPercentVars(c.in), c.out) << c.in;
}

TEST(StartupIDs, OnlyWellFormedAllUsersIDsPass) {
    EXPECT_TRUE(MachineStartupID("hklm-run:Tool"));
    EXPECT_TRUE(MachineStartupID("hklm-run32:Tool"));
    EXPECT_TRUE(MachineStartupID("folder-machine:Tool.lnk"));
    // The prefix "hklm-run:" has 9 bytes, so 291 more reach the limit of 300 and 292 go one past
    // it.
    EXPECT_TRUE(MachineStartupID("hklm-run:" + std::string(291, 'x')));  // 300 bytes
    EXPECT_FALSE(MachineStartupID("hklm-run:" + std::string(292, 'x')));
    // Refused in turn: a per-user source, an empty name, no colon, a prefix in the wrong case, two
    // control characters, and the per-user folder.
    for (std::string_view id : {"hkcu-run:Tool", "hklm-run:", "hklm-run", "HKLM-run:Tool",
                                "hklm-run:a\nb", "hklm-run:a\x7F", "folder-user:x.lnk"}) {
        EXPECT_FALSE(MachineStartupID(id)) << id;
    }
}

TEST_F(StartupEntries, RunValuesAreListedAndTurnedOffInWindowsOwnPlace) {
    std::string name = runValue("\"C:\\nowhere\\tool.exe\" --tray");
    auto items = StartupItems();
    const StartupItem* it = findItem(items, "hkcu-run:" + name);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->Name, name);
    EXPECT_EQ(it->Command, "\"C:\\nowhere\\tool.exe\" --tray");
    EXPECT_EQ(it->Path, "C:\\nowhere\\tool.exe");
    EXPECT_EQ(it->Location, "Run key (your account)");
    // Nothing has been written under kApprovedRun for this name yet, so an entry without a state
    // counts as on.
    EXPECT_TRUE(it->Enabled);
    EXPECT_FALSE(it->Machine);

    // Switching off only adds a state value, of binary type 3 and 12 bytes long. The command is
    // left alone, which is what makes switching back on possible.
    ASSERT_TRUE(SetStartupEnabled("hkcu-run:" + name, false));
    auto values = regEnumValues("HKCU", kApprovedRun);
    ASSERT_TRUE(values);
    auto v = std::find_if(values->begin(), values->end(),
                          [&](const startupRegValue& r) { return r.Name == name; });
    ASSERT_NE(v, values->end());
    EXPECT_EQ(v->Type, 3u);
    EXPECT_EQ(v->Data.size(), 12u);
    EXPECT_EQ(v->Data[0], '\x03');
    // The list returned here lasts until the end of this statement, long enough to read Enabled;
    // the pointer must not be kept any longer.
    EXPECT_FALSE(findItem(StartupItems(), "hkcu-run:" + name)->Enabled);
    // The Run value itself stays.
    EXPECT_TRUE(RegString("HKCU", kRun, name, 0).has_value());

    ASSERT_TRUE(SetStartupEnabled("hkcu-run:" + name, true));
    EXPECT_TRUE(findItem(StartupItems(), "hkcu-run:" + name)->Enabled);
}

TEST_F(StartupEntries, RefusalsOfTheSwitch) {
    struct Case {
        std::string id;
        std::string_view error;
    };
    // The first three ids are malformed or name no known source. The last is well formed but has
    // no entry behind it, so it gets the message that asks for a refresh.
    const Case cases[] = {
        {"nocolon", "unknown startup item"},
        {"hkcu-run:", "unknown startup item"},
        {"elsewhere:Tool", "unknown startup item"},
        {"hkcu-run:VQTest gone " + RandomHex(4).value(),
         "that startup item is gone. Refresh the list and try again"},
    };
    for (const auto& c : cases) {
        auto st = SetStartupEnabled(c.id, false);
        ASSERT_FALSE(st) << c.id;
        EXPECT_EQ(st.error().Message(), c.error) << c.id;
    }
    // Without rights, an all-users entry is refused before anything is read.
    auto seam = std::make_shared<Seam>();
    seam->is_admin = [] { return false; };
    SetSeamForTests(seam);
    auto st = SetStartupEnabled("hklm-run:Anything", false);
    // Removed before the checks, because a failing ASSERT leaves the test at once and would keep
    // the seam in place for later ones.
    SetSeamForTests(nullptr);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrStartupNeedsAdmin()));
    EXPECT_EQ(st.error().Message(),
              "this one starts for every user \u2014 administrator permission is needed to change "
              "it");
}

TEST_F(StartupEntries, StartupFolderFiles) {
    std::string tag = RandomHex(4).value();
    startupFile("Tool Starter " + tag + ".lnk",
                shortcutBytes("C:\\nowhere\\tool.exe", u"--minimized"));
    startupFile("Site " + tag + ".url", "[InternetShortcut]\r\nURL=https://example.com/x\r\n");
    startupFile("Plain " + tag + ".EXE", "MZ");
    startupFile("desktop.ini", "[.ShellClassInfo]\r\n");
    ASSERT_TRUE(
        regSetBinary("HKCU", kApprovedFolder, "site " + tag + ".url", startupStateBytes(false)));

    auto items = StartupItems();
    const StartupItem* lnk = findItem(items, "folder-user:Tool Starter " + tag + ".lnk");
    ASSERT_NE(lnk, nullptr);
    EXPECT_EQ(lnk->Name, "Tool Starter " + tag);
    // The command is put together from the target and the arguments stored in the shortcut, while
    // Path holds the target alone.
    EXPECT_EQ(lnk->Command, "C:\\nowhere\\tool.exe --minimized");
    EXPECT_EQ(lnk->Path, "C:\\nowhere\\tool.exe");
    EXPECT_EQ(lnk->Location, "Startup folder (your account)");

    const StartupItem* url = findItem(items, "folder-user:Site " + tag + ".url");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->Command, "https://example.com/x");
    // A web address is no program on disk, so there is no path to report.
    EXPECT_EQ(url->Path, "");
    EXPECT_FALSE(url->Enabled);  // matched without regard to case

    const StartupItem* exe = findItem(items, "folder-user:Plain " + tag + ".EXE");
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(exe->Name, "Plain " + tag);
    EXPECT_EQ(exe->Command, exe->Path);
    // Only the end is compared, since the folder in front of it differs from one account to
    // another.
    EXPECT_TRUE(core::HasSuffixFold(exe->Path, "\\Plain " + tag + ".EXE"));

    EXPECT_EQ(findItem(items, "folder-user:desktop.ini"), nullptr);
}

// A Startup folder that is there but cannot be listed (here a file stands
// where the folder should be) is a failure to read; one that is missing is
// only empty. The entries that could be read are still listed.
TEST_F(StartupEntries, ASourceThatCannotBeReadIsAnError) {
    std::string name = runValue("\"C:\\nowhere\\tool.exe\"");
    testutil::TempDir roaming;
    // With APPDATA set to an empty temporary folder, the Startup folder is missing while the Run
    // value in the registry can still be read.
    testutil::ScopedEnv appData("APPDATA", roaming.Path());
    auto missing = ReadStartupItems();
    ASSERT_TRUE(missing) << missing.error().Message();
    EXPECT_NE(findItem(*missing, "hkcu-run:" + name), nullptr);

    roaming.WriteFile("Microsoft\\Windows\\Start Menu\\Programs\\Startup", "not a folder");
    auto broken = ReadStartupItems();
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error().Message(), testing::StartsWith("reading "));
    // The two calls differ here: ReadStartupItems returns the error and no list, StartupItems
    // returns the entries it could read and no error.
    EXPECT_NE(findItem(StartupItems(), "hkcu-run:" + name), nullptr);
}

// The second argument chooses between writing and removing, and the command is empty when
// removing. Removing twice must succeed, so a caller need not look first whether the value exists.
TEST(RunValue, WrittenReadAndRemoved) {
    ASSERT_TRUE(SetRunAtStartup(false, true, "\"C:\\VQ\\Velmarind.exe\" --tray"));
    EXPECT_EQ(RunAtStartup(), "\"C:\\VQ\\Velmarind.exe\" --tray");
    ASSERT_TRUE(SetRunAtStartup(false, false, ""));
    EXPECT_FALSE(RegString("HKCU", kRun, "Velmarind", 0).has_value());
    EXPECT_TRUE(SetRunAtStartup(false, false, ""));  // already gone
}

}  // namespace
}  // namespace platform
