// Folder compression ("LZX compressor"): the estimate and the run as jobs,
// and what a run writes to the action history.
#include "core/text.h"
#include "jobs/jobs.h"
#include "modules/compress.h"
#include "modules/registry.h"
#include "server/server.h"

namespace server {
namespace {

// Serves two routes that estimate and run folder compression, each by decoding the request,
// starting a job and answering with that job at once. The estimate works on the server's env,
// while a run first takes a turn and uses the env that comes with it. A run's result is later
// turned into a history entry by compressed().
struct CompressBody {
    std::string Path;
    std::string Algo;
    bool Decompress = false;
};
// Stops at the first member that fails to read, and decode then refuses the request before a job
// starts.
core::Status FromJson(const core::Json& j, CompressBody& b) {
    if (auto st = core::ReadMember(j, "path", b.Path); !st) return st;
    if (auto st = core::ReadMember(j, "algo", b.Algo); !st) return st;
    return core::ReadMember(j, "decompress", b.Decompress);
}

core::Result<core::Json> analyze(Server& s, const Request& r) {
    PathBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    auto job = s.Jobs().Start("compress-analyze", "Analysing " + b.Path,
                              [&s, path = b.Path](const core::Context& ctx, jobs::Job& j) {
                                  modules::Env e = s.env();
                                  // Done before the analysis, which works with this same env.
                                  s.protectDatadirs(ctx, e);
                                  auto a = modules::AnalyzeCompression(ctx, j, e, path);
                                  if (!a) return jobs::Outcome(a.error());
                                  return jobs::Outcome(std::any(std::move(*a)));
                              });
    return jobReply(job);
}

core::Result<core::Json> run(Server& s, const Request& r) {
    CompressBody b;
    if (auto st = decode(r, b); !st) return core::Fail(st.error());
    std::string title = (b.Decompress ? "Decompressing " : "Compressing ") + b.Path;
    auto job = s.Jobs().Start("compress", title, [&s, b](const core::Context& ctx, jobs::Job& j) {
        // Held until the job body ends, so it covers the whole run. Without a turn the job ends
        // with that error before RunCompression is called.
        auto turn = s.takeTurn(ctx, j);
        if (!turn) return jobs::Outcome(turn.error());
        auto out = modules::RunCompression(ctx, j, turn->env, b.Path, b.Algo, b.Decompress);
        // Result and error travel together, so a run that failed in part still reports what it did
        // compress.
        return jobs::Outcome(std::any(out.Result), out.Err);
    });
    return jobReply(job);
}

void compressed(const modules::CompressResult& r, settings::Entry& e) {
    e.Module = "compress";
    e.Action = "compress";
    e.Items = r.Compressed;
    e.Paths = {r.Folder};
    // Only a run with failures and no success ends here. A folder with nothing to compress and no
    // failures gets the normal summary with 0 files.
    if (r.Compressed == 0 && r.Failed > 0) {
        // Nothing done is no clean-up that saved space; the job's error
        // follows the summary.
        e.Summary = "LZX compressor \u2014 " + r.Folder + ": nothing done";
        return;
    }
    e.Freed = r.Saved;
    e.Summary =
        core::Format("LZX compressor \u2014 %s: %lld files, %s saved (%.1f to 1)", r.Folder.c_str(),
                     static_cast<long long>(r.Compressed), core::Human(r.Saved).c_str(), r.Ratio);
    // Added only when needed: 120 files at a ratio of 1.8 with three failures end in "(1.8 to 1),
    // 3 failed".
    if (r.Failed > 0) e.Summary += core::Format(", %lld failed", static_cast<long long>(r.Failed));
}

// The module is registered first, and each later registration runs only if the one before it
// returned true.
const bool registered =
    modules::RegisterModule({.ID = "compress", .Title = "LZX compressor"}) &&
    RegisterRoutes({
        {"/api/compress/analyze", Methods::PostOnly, analyze},
        {"/api/compress/run", Methods::PostOnly, run},
    }) &&
    RecordInHistory("compress", readOptional<modules::CompressResult>(compressed)) &&
    RegisterResultWriter(typeid(modules::CompressAnalysis),
                         [](const std::any& a) {
                             // The pointer form of any_cast gives null for another type; the
                             // writer is registered under exactly this type, so the value can be
                             // read directly.
                             return modules::ToJson(*std::any_cast<modules::CompressAnalysis>(&a));
                         }) &&
    RegisterOptionalResult<modules::CompressResult>();

}  // namespace
}  // namespace server
