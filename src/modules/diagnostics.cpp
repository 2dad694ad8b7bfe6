// Installer diagnostics: one pass over the PowerShell probe, the registry,
// the process list and the drives.
#include "modules/diagnostics.h"

#include <chrono>

#include "core/text.h"
#include "core/timeutil.h"
#include "jobs/jobs.h"
#include "platform/cpu.h"
#include "platform/drives.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace modules {
namespace {

using namespace std::chrono_literals;

// Gathers possible reasons why an app installation hangs into one flat list of rows, each with a
// status, an explanation and sometimes a suggested fix. A single PowerShell run supplies the
// hardware, service and version facts as JSON, which is decoded into a plain struct; registry,
// process and drive queries supply the rest. Small helpers turn each fact into a row, and
// RunDiagnostics calls them in the order in which the rows appear. If the PowerShell run fails,
// the struct keeps its defaults and the other sources still produce their rows.
constexpr auto kProbeTimeout = 60s;
// 5,368,709,120 bytes. The operand is widened before the shift because the result doesn't fit in
// 32 bits.
constexpr uint64_t kLowSpace = uint64_t{5} << 30;
constexpr std::string_view kAppModelUnlock =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModelUnlock";

// The short keys hv, vfe, build and svc, and n, s and t within a service, are the ones
// decodePsDiag looks up, so both must change together. The casts to string make status and start
// type arrive as words; as enum values they would be written to JSON as numbers and then be read
// as empty. Services that aren't installed are left out.
constexpr std::string_view kProbe = R"ps(
$ErrorActionPreference = 'SilentlyContinue'
$cs = Get-CimInstance -ClassName Win32_ComputerSystem
$cpu = Get-CimInstance -ClassName Win32_Processor | Select-Object -First 1
$svc = @(foreach ($n in 'AppXSvc','ClipSVC','InstallService','AppReadiness','StateRepository') {
  $s = Get-Service -Name $n -ErrorAction SilentlyContinue
  if ($s) { [pscustomobject]@{ n = $s.Name; s = [string]$s.Status; t = [string]$s.StartType } }
})
$build = [string](Get-CimInstance -ClassName Win32_OperatingSystem).Version
[pscustomobject]@{ hv = $cs.HypervisorPresent; vfe = $cpu.VirtualizationFirmwareEnabled; build = $build; svc = $svc } | ConvertTo-Json -Compress -Depth 4
)ps";

const std::vector<std::string>& installerProcesses() {
    static const std::vector<std::string> names = {"AppInstaller.exe",
                                                   "AppInstallerCLI.exe",
                                                   "WindowsPackageManagerServer.exe",
                                                   "winget.exe",
                                                   "MsixPackagingTool.exe",
                                                   "Microsoft.Msix.Tools.exe",
                                                   "AppInstallerElevatedAppServiceClient.exe"};
    return names;
}

// Fills only the four fields common to all rows. Callers add a fix or process details afterwards
// where there are any.
Check row(std::string id, std::string title, std::string status, std::string detail) {
    Check c;
    c.ID = std::move(id);
    c.Title = std::move(title);
    c.Status = std::move(status);
    c.Detail = std::move(detail);
    return c;
}

// A missing key, a null and a value of another type all read as false. PowerShell writes null for
// a property it couldn't obtain.
bool flag(const core::Json& j, const char* name) {
    return j.contains(name) && j[name].is_boolean() && j[name].get<bool>();
}

std::string text(const core::Json& j, const char* name) {
    return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : "";
}

Check virtualisation(const psDiag& probe) {
    std::string id = "virt", title = "Hardware virtualization (VT-x / AMD-V)";
    // Asked first because Windows can report the firmware flag as false while a hypervisor is
    // running, which would otherwise end in a wrong failure.
    if (probe.HV)
        return row(id, title, "ok",
                   "A hypervisor is running, so virtualization is enabled in firmware.");
    // The processor query doesn't depend on PowerShell, so it can still give a positive answer
    // when the probe returned nothing.
    if (probe.VFE || platform::ProcessorFeaturePresent(platform::kFeatureVirtFirmware))
        return row(id, title, "ok", "Enabled in BIOS/UEFI.");
    Check c = row(id, title, "fail",
                  "Disabled in BIOS/UEFI. Installers for apps that bundle WSL/Hyper-V/containers "
                  "(and some MSIX packages) hang at 'Installing\u2026'. Reboot into BIOS/UEFI "
                  "setup and enable Intel Virtualization Technology (VT-x) or AMD SVM Mode.");
    c.Fix = "open-firmware-help";
    c.FixLabel = "How to enable";
    return c;
}

Check developerMode() {
    // The 64-bit view is named explicitly so that a 32-bit process isn't redirected to a different
    // part of the registry.
    auto v = platform::RegDWORDView("HKLM", kAppModelUnlock, "AllowDevelopmentWithoutDevLicense",
                                    platform::kView64);
    std::string id = "devmode", title = "Windows Developer Mode";
    // Only the value 1 counts as enabled. A missing value takes the same path as 0 and gives the
    // warning.
    if (v && *v == 1)
        return row(id, title, "ok", "Enabled \u2014 unsigned/loose packages can be registered.");
    Check c = row(id, title, "warn",
                  "Disabled. Unsigned or self-signed .msix/.appx packages fail or hang during "
                  "deployment.");
    c.Fix = "open-devmode";
    c.FixLabel = "Open Developer settings";
    return c;
}

std::optional<Check> sideloading() {
    auto v =
        platform::RegDWORDView("HKLM", kAppModelUnlock, "AllowAllTrustedApps", platform::kView64);
    // An absent value means no policy is set, so no row is shown, unlike developer mode, where
    // absence is reported as disabled.
    if (!v) return std::nullopt;
    if (*v != 0)
        return row("sideload", "App sideloading policy", "info",
                   "Sideloading of trusted apps is allowed.");
    return row("sideload", "App sideloading policy", "warn",
               "Sideloading policy is restricted (AllowAllTrustedApps = 0).");
}

Check service(const psDiag::service& s) {
    Check c =
        row("svc-" + s.Name, "Service " + s.Name, "ok", s.Status + " \u00b7 start: " + s.StartType);
    // The start type is tested before the status, so a disabled service fails even if it is still
    // running. One that is stopped with start type Manual gets "info", since Windows starts it
    // when needed.
    if (core::EqualFold(s.StartType, "Disabled")) {
        c.Status = "fail";
        c.Detail += " \u2014 package deployment cannot work while this service is disabled.";
    } else if (!core::EqualFold(s.Status, "Running")) {
        c.Status = "info";
        c.Detail += " (starts on demand)";
    }
    return c;
}

Check pendingRestart() {
    // The mere existence of either key is the signal; no value is read from them.
    bool pending =
        platform::RegKeyExists("HKLM",
                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based "
                               "Servicing\\RebootPending") ||
        platform::RegKeyExists("HKLM",
                               "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto "
                               "Update\\RebootRequired");
    if (pending)
        return row("reboot", "Pending restart", "warn",
                   "Windows Update / servicing is waiting for a restart. Deployments queue behind "
                   "it and appear to hang.");
    return row("reboot", "Pending restart", "ok", "No restart pending.");
}

void processRows(std::vector<Check>& out) {
    auto procs = platform::Processes();
    auto msi = platform::ProcessRunning(procs, {"msiexec.exe"});
    // A single msiexec process can be just the idle Windows Installer service, so only two or more
    // are reported.
    if (msi.size() > 1) {
        out.push_back(row("msi-busy", "Windows Installer is busy", "info",
                          core::Format("%d msiexec processes are running, so another installation "
                                       "may be in progress. Wait for it to finish, or restart "
                                       "Windows if nothing is installing.",
                                       static_cast<int>(msi.size()))));
    }
    auto stuck = platform::ProcessRunning(procs, installerProcesses());
    if (stuck.empty()) {
        // This row is added even if the busy row above was, because that one concerns a different
        // set of processes.
        out.push_back(row("zombies", "Stuck installer processes", "ok", "None found."));
        return;
    }
    for (const auto& p : stuck) {
        Check c =
            row("proc-" + std::to_string(p.PID), "Background installer: " + p.Name, "warn",
                core::Format("PID %u is still running and may hold the deployment lock.", p.PID));
        c.Fix = "kill";
        c.FixLabel = "End process";
        // Windows reuses process numbers, so the number alone could later point to another
        // program. The image name and the start time go along with it to tell this process apart.
        c.PID = p.PID;
        c.Image = p.Name;
        c.Started = startedAt(p.PID);
        out.push_back(std::move(c));
    }
}

}  // namespace

// The first four keys are present in each object. The others are left out when empty or zero, so a
// reader must treat a missing "pid" or "started" as not known.
core::Json ToJson(const Check& c) {
    core::Json j = core::Json::object();
    j["id"] = c.ID;
    j["title"] = c.Title;
    j["status"] = c.Status;
    j["detail"] = c.Detail;
    if (!c.Fix.empty()) j["fix"] = c.Fix;
    if (!c.FixLabel.empty()) j["fixLabel"] = c.FixLabel;
    if (c.PID != 0) j["pid"] = c.PID;
    if (!c.Image.empty()) j["image"] = c.Image;
    if (c.Started != 0) j["started"] = c.Started;
    return j;
}

psDiag decodePsDiag(std::string_view out) {
    psDiag d;
    auto parsed = core::ParseJson(out);
    // Empty or malformed output gives a struct with both flags false and no services, the same as
    // if the probe hadn't run.
    if (!parsed || !parsed->is_object()) return d;
    const core::Json& j = *parsed;
    d.HV = flag(j, "hv");
    d.VFE = flag(j, "vfe");
    d.Build = text(j, "build");
    if (!j.contains("svc")) return d;
    core::Json list = j["svc"];
    // A lone service may arrive as a bare object instead of a list. Wrapping it lets the loop
    // below handle both forms.
    if (list.is_object()) list = core::Json::array({list});
    if (!list.is_array()) return d;
    for (const auto& s : list) {
        // The name becomes part of the row's id, so an entry without one is of no use. A missing
        // status or start type is accepted as empty text.
        if (!s.is_object() || text(s, "n").empty()) continue;
        d.Services.push_back({text(s, "n"), text(s, "s"), text(s, "t")});
    }
    return d;
}

int64_t startedAt(uint32_t pid) {
    auto id = platform::ProcessIdentity(pid);
    // Zero stands for an unknown start time, for instance when the process has ended since it was
    // listed. ToJson then omits the field.
    if (!id.Ok || id.Started == core::Time{}) return 0;
    return core::UnixNanos(id.Started);
}

DiagnosticsOutcome RunDiagnostics(const core::Context& ctx, jobs::Job& job) {
    job.SetPhase("Querying hardware & services");
    psDiag probe;
    auto ps = platform::PowerShellCtx(ctx, kProbeTimeout, kProbe);
    // After an error or a timeout the output isn't decoded. The run goes on, without service rows
    // and without the Windows version row.
    if (!ps.Error) probe = decodePsDiag(ps.Out);

    std::vector<Check> out;
    out.push_back(virtualisation(probe));
    out.push_back(developerMode());
    if (auto s = sideloading()) out.push_back(std::move(*s));
    for (const auto& s : probe.Services) out.push_back(service(s));
    out.push_back(pendingRestart());

    job.SetPhase("Looking for stuck installer processes");
    processRows(out);
    for (const auto& d : platform::Drives()) {
        // Only the system drive matters here, since deployments stage their files on it. Exactly 5
        // GiB free gives no warning, and enough space adds no row at all.
        if (d.System && d.Free < kLowSpace)
            out.push_back(row("space", "Free space on " + d.Root, "warn",
                              "Less than 5 GB free \u2014 deployments stage files on the system "
                              "drive and can stall."));
    }
    if (!probe.Build.empty()) out.push_back(row("os", "Windows version", "info", probe.Build));
    return {std::move(out), std::nullopt};
}

}  // namespace modules
