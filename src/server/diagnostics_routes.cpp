// Installer diagnostics as a job, and the fixes they offer: ending a process
// the last run listed, or opening a settings or help page.
#include "core/text.h"
#include "jobs/jobs.h"
#include "modules/diagnostics.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "server/server.h"

namespace server {
namespace {

// Serves two POST routes that share s.diag, the checks of the latest run, guarded by s.diagMu. The
// first starts a job that replaces this list and also hands it over as the job's result. The
// second looks the requested pid up in the list, or the fix name in a fixed table of pages, so a
// process can be ended only after a run has listed it. Routes and result writer are registered
// during static initialization.
const core::Error& errNotInDiagnostics() {
    static const core::Error e = core::Error::New("process is not in the latest diagnostics");
    return e;
}

// The shell's normal window.
constexpr int kShowNormal = 1;

// The fixes that open a page: a settings page or the help page on turning
// on virtualization in the computer's firmware.
const std::map<std::string, std::string, std::less<>>& fixPages() {
    static const std::map<std::string, std::string, std::less<>> pages = {
        {"open-apps", "ms-settings:appsfeatures"},
        {"open-devmode", "ms-settings:developers"},
        {"open-storage", "ms-settings:storagesense"},
        {"open-firmware-help",
         "https://support.microsoft.com/windows/"
         "enable-virtualization-on-windows-c5578302-6e43-4b4b-a449-8ced115f58e1"},
    };
    return pages;
}

struct FixBody {
    std::string Fix;
    // Page fixes never use it; kill matches no pid of 0 or below.
    int64_t PID = 0;
};
core::Status FromJson(const core::Json& j, FixBody& b) {
    if (auto st = core::ReadMember(j, "fix", b.Fix); !st) return st;
    return core::ReadMember(j, "pid", b.PID);
}

core::Result<core::Json> diagnostics(Server& s, const Request&) {
    // The job keeps a reference to s, so the server must outlive it.
    auto job = s.Jobs().Start("diagnostics", "Installer diagnostics",
                              [&s](const core::Context& ctx, jobs::Job& j) {
                                  auto out = modules::RunDiagnostics(ctx, j);
                                  {
                                      // Held for the copy only, not the run: a fix requested
                                      // meanwhile still sees the previous list.
                                      std::lock_guard lock(s.diagMu);
                                      // Must stay a copy made before the move below, which empties
                                      // out.Checks.
                                      s.diag = out.Checks;
                                  }
                                  return jobs::Outcome(std::any(std::move(out.Checks)), out.Err);
                              });
    return jobReply(job);
}

core::Status kill(Server& s, int64_t pid) {
    std::string image;
    int64_t started = 0;
    {
        std::lock_guard lock(s.diagMu);
        for (const auto& c : s.diag) {
            // There is no break, so if a pid is listed twice, the later entry's image and start
            // time win.
            if (c.Fix == "kill" && pid > 0 && c.PID == pid) {
                image = c.Image;
                started = c.Started;
            }
        }
    }
    // An empty image doubles as "not found".
    if (image.empty()) return core::Fail(errNotInDiagnostics());
    // Windows reuses pids, so the recorded image and start time go along; a start of 0 becomes the
    // zero time.
    core::Time when = started != 0 ? core::FromUnixNanos(started) : core::Time{};
    return platform::KillProcessChecked(static_cast<uint32_t>(pid), image, when);
}

core::Result<core::Json> fix(Server& s, const Request& r) {
    FixBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    core::Status st;
    if (b.Fix == "kill") {
        st = kill(s, b.PID);
    } else if (auto page = fixPages().find(b.Fix); page != fixPages().end()) {
        st = platform::ShellExecute("open", page->second, "", "", kShowNormal);
    } else {
        return core::Fail("unknown fix " + core::Quote(b.Fix));
    }
    if (!st) return core::Fail(st.error());
    return core::Json{{"ok", true}};
}

const bool registered =
    RegisterRoutes({
        {"/api/diagnostics", Methods::PostOnly, diagnostics},
        {"/api/fix", Methods::PostOnly, fix},
    }) &&
    RegisterResultWriter(typeid(std::vector<modules::Check>), [](const std::any& result) {
        core::Json out = core::Json::object();
        core::PutList(out, "list", *std::any_cast<std::vector<modules::Check>>(&result),
                      core::EmptyAs::Null);
        return out["list"];
    });

}  // namespace
}  // namespace server
