// The duplicate finder's scan: its own route, since it takes the folders and
// the smallest size from the request.
#include "core/winpath.h"
#include "fsx/walk.h"
#include "jobs/jobs.h"
#include "modules/duplicates.h"
#include "server/server.h"
#include "settings/settings.h"

namespace server {
namespace {

struct DupBody {
    std::vector<std::string> Roots;
    int64_t MinSizeKB = 0;
};
core::Status FromJson(const core::Json& j, DupBody& b) {
    if (auto st = core::ReadMember(j, "roots", b.Roots); !st) return st;
    return core::ReadMember(j, "minSizeKB", b.MinSizeKB);
}

core::Result<core::Json> dupScan(Server& s, const Request& r) {
    DupBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    if (auto st = settings::CheckRoots("roots", b.Roots); !st) return core::Fail(st.error());
    std::vector<std::string> roots;
    for (const auto& root : b.Roots) {
        if (core::IsAbsPath(root) && fsx::IsDir(root)) roots.push_back(root);
    }
    int64_t minKB = b.MinSizeKB;
    // As for every module: a second request while one runs gets its job.
    auto job = s.Jobs().StartOnce(
        "scan:duplicates", "Finding duplicates",
        [&s, roots, minKB](const core::Context& ctx, jobs::Job& j) {
            modules::Env e = s.env();
            s.protectDatadirs(ctx, e);
            int64_t minSize = (minKB > 0 ? minKB : e.Settings.DupMinSizeKB) * 1024;
            auto rep = modules::ScanDuplicates(ctx, j, e, roots, minSize);
            if (!rep) return jobs::Outcome(rep.error());
            core::Json summary = scanSummary(*rep);
            s.storeReport(std::string(modules::kDuplicatesModule), std::move(*rep));
            return jobs::Outcome(std::any(std::move(summary)));
        });
    return jobReply(job);
}

const bool registered = RegisterRoutes({
    {"/api/duplicates/scan", Methods::PostOnly, dupScan},
});

}  // namespace
}  // namespace server
