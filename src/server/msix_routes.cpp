// App packages ("Installer fallback"): inspecting a package and installing
// it by extraction as a job, and what an install writes to the history.
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/msix.h"
#include "modules/registry.h"
#include "server/server.h"

namespace server {
namespace {

struct InstallBody {
    std::string Path;
    bool Desktop = false;
    bool StartMenu = false;
};
// Stops at the first member that cannot be read, so the fields after it keep their defaults;
// decode then fails and no job is started.
core::Status FromJson(const core::Json& j, InstallBody& b) {
    if (auto st = core::ReadMember(j, "path", b.Path); !st) return st;
    if (auto st = core::ReadMember(j, "desktop", b.Desktop); !st) return st;
    return core::ReadMember(j, "startMenu", b.StartMenu);
}

core::Result<core::Json> inspect(Server&, const Request& r) {
    PathBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    auto info = modules::InspectPackage(b.Path);
    if (!info) return core::Fail(info.error());
    return modules::ToJson(*info);
}

core::Result<core::Json> install(Server& s, const Request& r) {
    InstallBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    // The body is copied into the job because the handler answers with the job's reply and b ends
    // with it, while the job may still be at work. The server is captured by reference and must
    // outlive the job.
    auto job = s.Jobs().Start("msix-install", "Direct install " + core::BaseName(b.Path),
                              [&s, b](const core::Context& ctx, jobs::Job& j) {
                                  // The turn stays a named local so that it lasts until the lambda
                                  // returns, which keeps the slot for the whole install.
                                  auto turn = s.takeTurn(ctx, j, TurnNeeds::Slot);
                                  if (!turn) return jobs::Outcome(turn.error());
                                  auto out = modules::DirectInstall(ctx, j, b.Path, b.Desktop,
                                                                    b.StartMenu);
                                  // The result is handed over together with the error, so what
                                  // DirectInstall reports is kept even when it ends with one.
                                  return jobs::Outcome(std::any(out.Result), out.Err);
                              });
    return jobReply(job);
}

void installed(const modules::InstallResult& r, settings::Entry& e) {
    e.Module = "msix";
    e.Action = "install";
    e.Items = r.Files;
    e.Paths = {r.Dir};
    e.Summary = "Installed " + r.Info.DisplayName + " to " + r.Dir;
}

// The chain runs during static initialisation and stops at the first registration that gives
// false. The name given to RecordInHistory must equal the one install passes to Start, since it
// ties the job's result to the installed function.
const bool registered =
    modules::RegisterModule({.ID = "msix", .Title = "Installer fallback"}) &&
    RegisterRoutes({
        {"/api/msix/inspect", Methods::PostOnly, inspect},
        {"/api/msix/install", Methods::PostOnly, install},
    }) &&
    RecordInHistory("msix-install", readOptional<modules::InstallResult>(installed)) &&
    RegisterOptionalResult<modules::InstallResult>();

}  // namespace
}  // namespace server
