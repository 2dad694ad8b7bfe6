/*
 * Runs the installer diagnostics against a scripted machine and checks which rows come back, in
 * what order and with what wording. A fixture test first writes any registry values it needs, then
 * calls run, which builds the fake programs, installs a seam pointing at them and returns the
 * checks; ids shrinks those to one comparable list. Registry values and the seam outlive a single
 * call, so the fixture resets both at teardown. The last test needs none of this and feeds JSON
 * straight to the probe decoder.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "jobs/jobs.h"
#include "modules/diagnostics.h"
#include "platform/registry.h"
#include "platform/seam.h"
#include "testutil.h"

using namespace modules;

namespace {

constexpr const char* kUnlock = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModelUnlock";
constexpr uint64_t GiB = uint64_t{1} << 30;

// PowerShell and tasklist are fakes, the processor flag and the drives come
// from the seam, and the two AppModelUnlock values are written for the test.
class DiagnosticsTest : public ::testing::Test {
  protected:
    // Teardown sits in the destructor, so it also runs after a failed ASSERT. The delete results
    // are dropped because a test may have written one value, both or neither.
    ~DiagnosticsTest() override {
        platform::SetSeamForTests(nullptr);
        (void)platform::RegDeleteValue("HKLM", kUnlock, "AllowAllTrustedApps");
        (void)platform::RegDeleteValue("HKLM", kUnlock, "AllowDevelopmentWithoutDevLicense");
    }

    // An empty probe makes the fake PowerShell exit with 1 and print nothing; other text is
    // printed as its answer, valid JSON or not. freeC is in bytes and applies to C: alone.
    // Registry values must be set before the call, since the diagnostics run inside it.
    std::vector<Check> run(const std::string& probe, const std::string& tasks, uint64_t freeC,
                           bool firmware = false) {
        std::string ps =
            probe.empty()
                ? testutil::FakeProgram(dir_.Path(), "powershell.exe", "exit 1\n")
                : testutil::FakeProgram(dir_.Path(), "powershell.exe", "out " + probe + "\n");
        std::string tl = testutil::FakeProgram(dir_.Path(), "tasklist.exe", "out " + tasks + "\n");
        auto seam = std::make_shared<platform::Seam>();
        seam->powershell_exe = [ps] { return std::optional<std::string>(ps); };
        seam->system_program = [tl](std::string_view name) -> std::optional<std::string> {
            if (name == "tasklist.exe") return tl;
            return std::nullopt;
        };
        seam->processor_feature = [firmware](uint32_t) { return std::optional<bool>(firmware); };
        // Bits count up from A, so bits 2 and 3 report drives C and D.
        seam->logical_drives = [] { return std::optional<uint32_t>((1u << 2) | (1u << 3)); };
        seam->drive_type = [](std::string_view) { return std::optional<uint32_t>(3); };
        seam->disk_space = [freeC](std::string_view root) {
            // D gets 1 GiB, far below the 5 GiB at which C stops warning, yet no test expects a
            // row for it. Checking further drives would show up here as an extra space row.
            uint64_t free = core::HasPrefixFold(root, "C:") ? freeC : GiB;
            return std::optional<platform::Seam::DiskSpaceFact>({100 * GiB, free, true});
        };
        platform::SetSeamForTests(seam);
        auto out = RunDiagnostics(core::Context::Background(), job_);
        EXPECT_FALSE(out.Err);
        return out.Checks;
    }

    // Joining ID and status, as in "virt:fail", lets one comparison cover presence, order and
    // outcome together.
    static std::vector<std::string> ids(const std::vector<Check>& checks) {
        std::vector<std::string> out;
        for (const auto& c : checks) out.push_back(c.ID + ":" + c.Status);
        return out;
    }

    testutil::TempDir dir_;
    jobs::Job job_{"1", "diagnostics", "Installer diagnostics", core::SystemClock(), [] {}};
};

// The line ends in the typed characters \r\n, not real line breaks, so several tasks still fit on
// one line of the fake's script. The quoted "1,000 K" puts a comma inside a field, which a plain
// split on commas would cut in two.
std::string task(std::string_view name, int pid) {
    return core::Format("\"%s\",\"%d\",\"Console\",\"1\",\"1,000 K\"\\r\\n",
                        std::string(name).c_str(), pid);
}

TEST_F(DiagnosticsTest, EveryRowInOrder) {
    ASSERT_TRUE(platform::RegSetDWORD("HKLM", kUnlock, "AllowAllTrustedApps", 0));
    // AppXSvc fails although it is running, because its start type is Disabled; ClipSVC is stopped
    // but Manual, which only rates info.
    std::string probe = R"({"hv":false,"vfe":null,"build":"10.0.22631.0","svc":[)"
                        R"({"n":"AppXSvc","s":"Running","t":"Disabled"},)"
                        R"({"n":"ClipSVC","s":"Stopped","t":"Manual"},)"
                        R"({"n":"InstallService","s":"Running","t":"Automatic"}]})";
    std::string tasks = task("msiexec.exe", 11) + task("winget.exe", 12) + task("MSIEXEC.EXE", 13) +
                        task("Winget.exe", 14);
    // One byte under 5 GiB is enough for the space warning. The two msiexec spellings are counted
    // together in one row, while each winget process gets a row with its own PID.
    auto checks = run(probe, tasks, 5 * GiB - 1);
    EXPECT_EQ(ids(checks),
              (std::vector<std::string>{"virt:fail", "devmode:warn", "sideload:warn",
                                        "svc-AppXSvc:fail", "svc-ClipSVC:info",
                                        "svc-InstallService:ok", "reboot:ok", "msi-busy:info",
                                        "proc-12:warn", "proc-14:warn", "space:warn", "os:info"}));
    EXPECT_EQ(checks[0].Fix, "open-firmware-help");
    EXPECT_EQ(checks[1].FixLabel, "Open Developer settings");
    EXPECT_EQ(checks[2].Detail, "Sideloading policy is restricted (AllowAllTrustedApps = 0).");
    EXPECT_EQ(checks[3].Detail,
              "Running \u00b7 start: Disabled \u2014 package deployment cannot work while this "
              "service is disabled.");
    EXPECT_EQ(checks[4].Detail, "Stopped \u00b7 start: Manual (starts on demand)");
    EXPECT_EQ(checks[7].Detail,
              "2 msiexec processes are running, so another installation may be in progress. Wait "
              "for it to finish, or restart Windows if nothing is installing.");
    EXPECT_EQ(checks[8].Title, "Background installer: winget.exe");
    EXPECT_EQ(checks[8].Detail, "PID 12 is still running and may hold the deployment lock.");
    EXPECT_EQ((std::vector<std::string>{checks[8].Fix, checks[8].FixLabel, checks[8].Image}),
              (std::vector<std::string>{"kill", "End process", "winget.exe"}));
    EXPECT_EQ(checks[8].PID, 12);
    EXPECT_EQ(checks[10].Title, "Free space on C:\\");
    EXPECT_EQ(checks[11].Detail, "10.0.22631.0");
}

// Service and version rows come from the probe, so they vanish with it, while the registry,
// process and processor flag checks still answer.
TEST_F(DiagnosticsTest, WithoutPowerShell) {
    ASSERT_TRUE(platform::RegSetDWORD("HKLM", kUnlock, "AllowDevelopmentWithoutDevLicense", 1));
    ASSERT_TRUE(platform::RegSetDWORD("HKLM", kUnlock, "AllowAllTrustedApps", 1));
    // Both values sit on the quiet side of a limit: a single msiexec process is not reported as
    // busy, and exactly 5 GiB free gives no space row.
    auto checks = run("", task("msiexec.exe", 11), 5 * GiB);
    EXPECT_EQ(ids(checks), (std::vector<std::string>{"virt:fail", "devmode:ok", "sideload:info",
                                                     "reboot:ok", "zombies:ok"}));
    EXPECT_EQ(checks[1].Detail, "Enabled \u2014 unsigned/loose packages can be registered.");
    EXPECT_EQ(checks[4].Detail, "None found.");
}

TEST_F(DiagnosticsTest, VirtualisationSources) {
    struct Case {
        std::string probe;
        bool firmware;
        // An empty want means that no source confirms virtualization and the row must fail.
        std::string want;
    } cases[] = {
        {R"({"hv":true,"vfe":false})", false,
         "A hypervisor is running, so virtualization is enabled in firmware."},
        {R"({"hv":false,"vfe":true})", false, "Enabled in BIOS/UEFI."},
        {R"({"hv":null})", true, "Enabled in BIOS/UEFI."},
        {"not json", false, ""},
    };
    for (const auto& c : cases) {
        auto checks = run(c.probe, "", 50 * GiB, c.firmware);
        ASSERT_FALSE(checks.empty());
        EXPECT_EQ(checks[0].Status, c.want.empty() ? "fail" : "ok") << c.probe;
        if (!c.want.empty()) EXPECT_EQ(checks[0].Detail, c.want);
        // With ample space and no tasks, what remains is virt, devmode, reboot and zombies.
        EXPECT_EQ(ids(checks).size(), 4u) << c.probe;  // no sideloading, service or version row
    }
}

// A field of the wrong type is left unset without spoiling its neighbours: the text "yes" is no
// flag and the number 7 no build. A lone service object counts as a list of one, the shape
// PowerShell gives when it unwraps a single-element array.
TEST(DiagnosticsProbe, PartialAnswersKeepWhatDecoded) {
    auto d = decodePsDiag(
        R"({"hv":"yes","vfe":true,"build":7,"svc":{"n":"AppXSvc","s":"Running","t":"Manual"}})");
    EXPECT_FALSE(d.HV);
    EXPECT_TRUE(d.VFE);
    EXPECT_EQ(d.Build, "");
    ASSERT_EQ(d.Services.size(), 1u);
    EXPECT_EQ(d.Services[0].StartType, "Manual");
}

}  // namespace
