// The automatic clean-up: every few days, while the program runs in the
// notification area, the quick clean-up's safe, preselected items are
// removed for good without asking. It never waits for another destructive
// operation: a busy slot means the next call tries again.
#include <mutex>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/actions.h"
#include "modules/junk.h"
#include "platform/crypto.h"
#include "platform/paths.h"
#include "server/background.h"
#include "server/server.h"
#include "settings/settings.h"

namespace server {

namespace {

std::mutex& autoMu() {
    static std::mutex mu;
    return mu;
}

std::string autoPath() {
    return core::JoinPath(platform::AppDir(), "autoclean.json");
}

// The items the clean-up removes unasked: safe, preselected, removed in place
// rather than through the Recycle Bin, and offering deletion first.
std::vector<modules::Item> unaskedItems(const std::vector<modules::Item>& items) {
    std::vector<modules::Item> out;
    for (const auto& it : items) {
        if (it.Risk == "safe" && it.Selected && !it.Recycle && !it.Actions.empty() &&
            it.Actions.front() == "delete") {
            out.push_back(it);
        }
    }
    return out;
}

int64_t removeUnasked(const core::Context& ctx, jobs::Job& job, modules::Env& env,
                      const modules::Report& report) {
    auto chosen = unaskedItems(report.Items);
    if (chosen.empty()) return 0;
    env.ReportItems = report.Items;
    modules::ActionRequest req{"junk", "delete", {}, "permanent", {}};
    modules::ActionOutcome out = modules::Execute(ctx, job, env, chosen, req);
    if (!out.Result || out.Err) return 0;
    const modules::ActionResult& r = *out.Result;
    settings::Entry e;
    e.Time = core::SystemClock().Now();
    e.Module = "junk";
    e.Action = "auto-clean";
    e.Summary = core::Format("Automatic clean-up \u2014 %s, %s freed",
                             core::Plural(r.Items, "item").c_str(), core::Human(r.Freed).c_str());
    e.Items = r.Items;
    e.Freed = r.Freed;
    e.Skipped = r.Skipped;
    settings::AddHistory(std::move(e));
    return r.Freed;
}

}  // namespace

AutoCleanRecord AutoCleanState() {
    std::lock_guard lock(autoMu());
    AutoCleanRecord rec;
    auto text = core::ReadFile(autoPath());
    if (!text) return rec;
    auto j = core::ParseJson(*text);
    std::string last;
    int64_t freed = 0;
    if (!j || !j->is_object() || !core::ReadMember(*j, "last", last) ||
        !core::ReadMember(*j, "freed", freed)) {
        return rec;
    }
    auto t = core::ParseRFC3339(last);
    if (!t) return rec;
    rec.Last = *t;
    rec.Freed = freed;
    return rec;
}

std::pair<int64_t, bool> AutoCleanIfDue(Server& s, const core::Context& ctx) {
    settings::Settings st = settings::Load();
    if (!st.AutoClean) return {0, false};
    int days = st.AutoCleanDays > 0 ? st.AutoCleanDays : 7;
    core::Time now = core::SystemClock().Now();
    if (now - AutoCleanState().Last < std::chrono::hours(24) * days) return {0, false};
    auto release = s.tryExclusive();
    if (!release) return {0, false};
    // The slot goes back when the turn ends, whatever happens below.
    Turn turn(std::move(release), s.env());

    // A job of its own that the job table never shows.
    std::string id = platform::RandomHex(8).value_or("auto-clean");
    jobs::Job job(id, "auto-clean", "Automatic clean-up", core::SystemClock(), nullptr);
    s.protectDatadirs(ctx, turn.env);
    auto report = modules::ScanJunk(ctx, job, turn.env);
    if (!report) return {0, false};
    int64_t freed = removeUnasked(ctx, job, turn.env, *report);

    std::lock_guard lock(autoMu());
    core::Json rec = {{"last", core::RFC3339Nano(core::SystemClock().Now())}, {"freed", freed}};
    (void)core::WriteFile(autoPath(), core::EncodeJson(rec));
    return {freed, true};
}

}  // namespace server
