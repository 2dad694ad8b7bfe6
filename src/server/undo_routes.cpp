// The undo centre's routes: the held clean-ups, putting one back, freeing the
// space of one or all of them now, and how many days removed items are held.
// Restoring and freeing change user files, so both run as jobs in the
// exclusive slot.
#include "core/text.h"
#include "fsx/undo.h"
#include "jobs/jobs.h"
#include "modules/modules.h"
#include "server/server.h"
#include "settings/settings.h"

namespace server {
namespace {

const core::Error& errWhichCleanup() {
    static const core::Error e = core::Error::New("which clean-up?");
    return e;
}

struct UndoBody {
    std::string ID;
    bool All = false;
};
core::Status FromJson(const core::Json& j, UndoBody& b) {
    if (auto st = core::ReadMember(j, "id", b.ID); !st) return st;
    return core::ReadMember(j, "all", b.All);
}

struct UndoDaysBody {
    std::optional<int> Days;
};
core::Status FromJson(const core::Json& j, UndoDaysBody& b) {
    return core::ReadMember(j, "days", b.Days);
}

// The id of the held clean-up the request names: only an exact match of a
// listed batch selects one; the text itself is never used further.
core::Result<std::string> heldBatch(std::string_view id) {
    for (auto& b : fsx::Batches()) {
        if (b.ID == id) return std::move(b.ID);
    }
    return core::Fail(fsx::ErrNotHeld());
}

core::Result<core::Json> undoList() {
    core::Json list = core::Json::array();
    int64_t held = 0;
    for (const auto& b : fsx::Batches()) {
        held += b.Size;
        list.push_back(b.ToJson());
    }
    return core::Json{{"batches", std::move(list)}, {"held", held}, {"days", fsx::UndoDays.load()}};
}

jobs::Outcome restoreBody(Server& s, const std::string& requested, const core::Context& ctx,
                          jobs::Job& job) {
    auto turn = s.takeTurn(ctx, job, TurnNeeds::Slot);
    if (!turn) return jobs::Outcome(turn.error());
    auto id = heldBatch(requested);
    if (!id) return jobs::Outcome(id.error());
    auto res = fsx::Restore(ctx, *id, s.Guard().get());
    if (!res) return jobs::Outcome(res.error());

    modules::ActionResult r;
    r.Action = "restore";
    r.Items = res->Restored;
    r.Failed = res->Failures;
    std::string size = core::Human(res->Bytes);
    r.Messages = {core::Format("%s %s back where %s (%s).",
                               core::Plural(res->Restored, "item").c_str(),
                               res->Restored == 1 ? "is" : "are",
                               res->Restored == 1 ? "it was" : "they were", size.c_str())};
    // The finish hook records only removals; a restore writes its own line.
    settings::Entry e;
    e.Time = core::SystemClock().Now();
    e.Module = "undo";
    e.Action = "restore";
    e.Summary = core::Format("Undo \u2014 %s restored (%s)",
                             core::Plural(res->Restored, "item").c_str(), size.c_str());
    e.Items = res->Restored;
    settings::AddHistory(std::move(e));
    return jobs::Outcome(std::any(std::optional<modules::ActionResult>(std::move(r))));
}

jobs::Outcome purgeBody(Server& s, const UndoBody& b, const core::Context& ctx, jobs::Job& job) {
    auto turn = s.takeTurn(ctx, job, TurnNeeds::Slot);
    if (!turn) return jobs::Outcome(turn.error());
    std::vector<std::string> ids;
    if (b.All) {
        for (auto& batch : fsx::Batches()) ids.push_back(std::move(batch.ID));
    } else {
        ids.push_back(b.ID);
    }
    modules::ActionResult r;
    r.Action = "purge";
    r.Items = static_cast<int64_t>(ids.size());
    std::optional<core::Error> err;
    for (const auto& id : ids) {
        auto [res, st] = fsx::Purge(ctx, id);
        r.Freed += res.Freed;
        for (auto& f : res.Failures) r.Failed.push_back(std::move(f));
        // A clean-up freed meanwhile (by the care loop) is passed over.
        if (!st && ctx.Done()) {
            err = st.error();
            break;
        }
    }
    r.Messages = {core::Human(r.Freed) + " freed."};
    return jobs::Outcome(std::any(std::optional<modules::ActionResult>(std::move(r))), err);
}

core::Result<core::Json> undoRestore(Server& s, const Request& req) {
    UndoBody b;
    if (auto st = decode(req, b); !st) return core::Fail(st.error());
    if (b.ID.empty()) return core::Fail(errWhichCleanup());
    auto job = s.Jobs().Start("undo:restore", "Undo: putting files back",
                              [&s, id = b.ID](const core::Context& ctx, jobs::Job& j) {
                                  return restoreBody(s, id, ctx, j);
                              });
    return jobReply(job);
}

core::Result<core::Json> undoPurge(Server& s, const Request& req) {
    UndoBody b;
    if (auto st = decode(req, b); !st) return core::Fail(st.error());
    if (b.ID.empty() && !b.All) return core::Fail(errWhichCleanup());
    auto job = s.Jobs().Start(
        "undo:purge", "Freeing held space",
        [&s, b](const core::Context& ctx, jobs::Job& j) { return purgeBody(s, b, ctx, j); });
    return jobReply(job);
}

core::Result<core::Json> undoSettings(const Request& req) {
    UndoDaysBody b;
    if (auto st = decode(req, b); !st) return core::Fail(st.error());
    // Stored as given; the hold itself keeps to 0..30 days.
    auto st = settings::Update([&](settings::Settings& s) -> core::Status {
        if (b.Days) s.UndoDays = b.Days;
        return core::Ok();
    });
    if (!st) return core::Fail(st.error());
    int days = settings::Load().UndoDaysEffective();
    fsx::UndoDays.store(days);
    return core::Json{{"days", days}};
}

// Freeing held space is a removal: its end is written to the action history.
HistoryRead purged(const std::any& result, settings::Entry& e) {
    HistoryRead read = readActionResult(result, e);
    if (read != HistoryRead::Filled) return read;
    e.Module = "undo";
    e.Action = "purge";
    e.Summary = "Undo \u2014 held files removed, " + core::Human(e.Freed) + " freed";
    return read;
}

const bool registered =
    RegisterRoutes({
        {"/api/undo", Methods::Any, [](Server&, const Request&) { return undoList(); }},
        {"/api/undo/restore", Methods::PostOnly, undoRestore},
        {"/api/undo/purge", Methods::PostOnly, undoPurge},
        {"/api/undo/settings", Methods::PostOnly,
         [](Server&, const Request& r) { return undoSettings(r); }},
    }) &&
    RecordInHistory("undo:purge", purged);

}  // namespace
}  // namespace server
