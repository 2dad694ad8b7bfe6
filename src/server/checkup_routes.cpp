// The check-up job and its routes: "/api/checkup" starts it (or answers
// with the running one), "/api/checkup/last" serves the stored result.
#include <mutex>
#include <thread>

#include "activity/health.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/registry.h"
#include "platform/paths.h"
#include "server/checkup.h"
#include "server/forecast.h"
#include "server/server.h"
#include "server/startup.h"
#include "server/updates_cache.h"

namespace server {
namespace {

// Runs the check-up as a job and keeps its last result on disk. The job walks through five steps
// that fill one checkupFacts, has it scored and turned into findings, and then saves the result
// for the "last" route to read back. A source that fails is mostly noted as skipped and the run
// goes on, while a cancelled job stops early and stores nothing. The limits here bound the slow
// steps separately, so one of them can't use up the whole run.
constexpr auto kAIScanLimit = std::chrono::seconds(90);
constexpr auto kUpdatesLimit = std::chrono::seconds(60);
constexpr auto kHealthLimit = std::chrono::seconds(60);

// Indexed by step(), so the number of texts must match the "steps" count that runCheckup reports.
const char* const kSteps[] = {"Looking for junk", "Checking AI models", "Checking startup apps",
                              "Checking for app updates", "Checking drives and health"};

std::mutex checkupMu;  // serialises starting the job

std::mutex sourcesMu;
std::optional<checkupSources> testSources;

// A copy made under the lock: a run keeps one set of sources to its end even if a test changes
// them meanwhile.
checkupSources sources() {
    std::lock_guard lock(sourcesMu);
    return testSources ? *testSources : defaultCheckupSources();
}

// Device health from the monitor's shared probe; a result up to a minute
// old is reused. A failed probe has no disks and no battery, which the
// check-up reads as nothing to report.
std::optional<checkupHealth> probedHealth(const core::Context& ctx) {
    activity::Health h = activity::ReadHealth(ctx, false);
    checkupHealth out;
    for (const auto& d : h.Disks) out.Disks.emplace_back(d.Name, d.Health);
    out.BatteryHealth = static_cast<int>(h.BatteryHealth);
    return out;
}

void step(jobs::Job& job, int i) {
    job.Stat("step", kSteps[i]);
    job.SetPhase(kSteps[i]);
}

// The safe junk a quick clean-up would take: safe, selected, removed
// (never to the Recycle Bin) and deletable.
void sumSafeJunk(const modules::Report& r, checkupFacts& f) {
    for (const auto& it : r.Items) {
        bool deletes =
            std::find(it.Actions.begin(), it.Actions.end(), "delete") != it.Actions.end();
        if (it.Risk == "safe" && it.Selected && !it.Recycle && deletes) {
            f.JunkSafe += it.Size;
            ++f.JunkCount;
        }
    }
}

// The system drive: the first marked system with a size, else the first
// with a size that is not a network drive.
const platform::Drive* systemDrive(const std::vector<platform::Drive>& drives) {
    // A pass of its own, so a marked system drive wins even when another usable drive stands
    // before it in the list.
    for (const auto& d : drives) {
        if (d.System && d.Total != 0) return &d;
    }
    for (const auto& d : drives) {
        if (d.Type != "network" && d.Total != 0) return &d;
    }
    return nullptr;
}

core::Result<core::Json> hCheckup(Server& s, const Request& r) {
    // The body is decoded only to refuse a malformed one; nothing in it is used.
    core::Json ignored;
    if (auto st = decode(r, ignored); !st) return core::Fail(st.error());
    return jobReply(startCheckupJob(s, ""));
}

core::Result<core::Json> hCheckupLast(Server&, const Request&) {
    auto last = lastCheckup();
    // No stored result is a normal answer, not an error, so the page can tell a first visit from a
    // failure.
    if (!last) return core::Json{{"empty", true}};
    return ToJson(*last);
}

// Registration happens while this constant is initialised, and the && chain stops at the first
// part that returns false.
const bool registered = RegisterRoutes({
                            {"/api/checkup", Methods::PostOnly, hCheckup},
                            {"/api/checkup/last", Methods::Any, hCheckupLast},
                        }) &&
                        RegisterOptionalResult<checkupResult>();

}  // namespace

checkupSources defaultCheckupSources() {
    checkupSources s;
    // An unknown module gives an empty scanner, which runCheckup tests for and records as skipped.
    s.scanner = [](std::string_view module) -> modules::Scanner {
        const modules::ModuleRecord* m = modules::FindModule(module);
        return m ? m->Scan : modules::Scanner{};
    };
    s.startup = [] { return platform::ReadStartupItems(); };
    s.impact = [](const platform::StartupItem& item) { return startupImpact(item); };
    s.updates = checkupUpdates;
    s.health = probedHealth;
    s.drives = [] { return platform::Drives(); };
    return s;
}

void SetCheckupSourcesForTests(std::optional<checkupSources> s) {
    std::lock_guard lock(sourcesMu);
    testSources = std::move(s);
}

updates::Listing checkupUpdates(const core::Context& ctx) {
    auto [limited, cancel] = core::WithTimeout(ctx, kUpdatesLimit);
    updates::Listing l = updatesListingFor(limited);
    cancel();
    return l;
}

std::string checkupFile() {
    return core::JoinPath(platform::AppDir(), "checkup.json");
}

core::Status saveCheckup(const checkupResult& r) {
    // Through a temporary file and a rename: a torn write must never read
    // as "no check-up yet".
    if (auto st = core::WriteFileAtomic(checkupFile(), core::EncodeJsonIndent(ToJson(r))); !st) {
        return core::Fail(core::Error::Wrap("write " + checkupFile(), st.error()));
    }
    return core::Ok();
}

std::optional<checkupResult> lastCheckup() {
    auto text = core::ReadFile(checkupFile());
    if (!text) return std::nullopt;
    checkupResult r;
    // A time can be present and parse but still be the zero time, which FromJson lets through; it
    // is refused here.
    if (!core::DecodeJson(*text, r) || r.Checked == core::Time{}) return std::nullopt;
    return r;
}

// Fills r step by step through f, which is r.Summary itself. After a cancellation it returns what
// it has so far, unscored, so the caller must check the context before using the result.
checkupResult runCheckup(Server& s, const core::Context& ctx, jobs::Job& job) {
    const checkupSources src = sources();
    checkupResult r;
    r.Checked = core::SystemClock().Now();
    checkupFacts& f = r.Summary;
    job.Stat("steps", 5);
    modules::Env env = s.env();
    // Must come before the scans, as both are given this same env.
    s.protectDatadirs(ctx, env);

    step(job, 0);
    if (auto scan = src.scanner("junk")) {
        auto rep = scan(ctx, job, env);
        if (rep) {
            // Summed before the report is moved into the server's store; after the move it can't
            // be read.
            sumSafeJunk(*rep, f);
            s.storeReport("junk", std::move(*rep));
        } else if (!ctx.Done()) {
            // A scan that failed because the job was cancelled is not a skipped part; the check
            // after this step ends the run.
            r.Skipped.push_back("junk");
        }
    } else {
        r.Skipped.push_back("junk");
    }
    if (ctx.Done()) return r;

    step(job, 1);
    {
        auto [limited, cancel] = core::WithTimeout(ctx, kAIScanLimit);
        // Stands in when there is no scanner, so that case falls into the same skip as a failed
        // scan.
        core::Result<modules::Report> rep = core::Fail("no scanner");
        if (auto scan = src.scanner("aimodels")) rep = scan(limited, job, env);
        // Must be read before cancel(), which also ends the limited context and would make every
        // scan look timed out.
        bool timedOut = limited.Done();
        cancel();
        // Tells the two endings apart: a cancelled job ends the run, while the step's own limit
        // only skips this part.
        if (ctx.Done()) return r;
        // A report that arrives after the limit is dropped too, since a scan cut short could give
        // too small a total.
        if (!rep || timedOut) {
            r.Skipped.push_back("AI models");
        } else {
            // Counts every item, without the tests that sumSafeJunk applies, because this is the
            // space used and not what can be cleaned.
            for (const auto& it : rep->Items) f.AIModels += it.Size;
            s.storeReport("aimodels", std::move(*rep));
        }
    }

    step(job, 2);
    if (auto items = src.startup(); !items) {
        r.Skipped.push_back("startup apps");
    } else {
        for (const auto& item : *items) {
            // Entries that are turned off count in neither figure.
            if (!item.Enabled) continue;
            ++f.StartupOn;
            if (src.impact(item) == "High") ++f.StartupHigh;
        }
    }

    step(job, 3);
    updates::Listing listing = src.updates(ctx);
    if (ctx.Done()) return r;
    // A listing that is not available is passed over silently; only one that is available but
    // carries a message counts as skipped.
    if (listing.Available) {
        if (!listing.Message.empty()) {
            r.Skipped.push_back("app updates");
        } else {
            f.Updates = static_cast<int>(listing.Packages.size());
        }
    }

    step(job, 4);
    if (const platform::Drive* d = systemDrive(src.drives())) {
        f.DriveTotal = d->Total;
        f.DriveFree = d->Free;
    }
    {
        auto [limited, cancel] = core::WithTimeout(ctx, kHealthLimit);
        auto health = src.health(limited);
        cancel();
        if (ctx.Done()) return r;
        if (health) {
            for (const auto& [name, text] : health->Disks) {
                if (!checkupDiskBad(text)) continue;
                std::string n = core::TrimSpace(name);
                // Keeps a bad disk visible in the finding's text even when it reports no name.
                f.BadDisks.push_back(n.empty() ? "unnamed drive" : n);
            }
            f.BatteryHealth = health->BatteryHealth;
        }
    }

    // The forecast of the system drive, and that same drive's root.
    const auto drives = src.drives();
    // Without a finding ForecastDays stays at -1 and the score ignores it. With a finding but no
    // fixed system drive the root stays empty, so the finding is listed but costs no points.
    auto [finding, days] = checkupForecastFacts(drives);
    if (finding) {
        f.ForecastDays = days;
        for (const auto& d : drives) {
            if (d.Type == "fixed" && d.System) {
                f.ForecastRoot = d.Root;
                break;
            }
        }
        if (!f.ForecastRoot.empty()) f.ForecastTop = forecastGrowersTop(f.ForecastRoot);
    }

    // Comes after all the facts are in, as both calls read the forecast fields as well.
    std::tie(r.Score, r.Grade) = checkupScore(f);
    r.Items = checkupItems(f);
    if (finding) {
        // Put in front before the stable sort, so it ends up first among the findings of its own
        // kind.
        r.Items.insert(r.Items.begin(), std::move(*finding));
        checkupSortByKind(r.Items);
    }
    // Runs on its own thread with a background context, so the result does not wait for it and the
    // end of the job does not cancel it.
    std::thread([] { recordGrowth(core::Context::Background()); }).detach();
    return r;
}

std::shared_ptr<jobs::Job> startCheckupJob(Server& s, std::string_view prefix) {
    std::lock_guard lock(checkupMu);
    return s.Jobs().StartOnce(
        "checkup", std::string(prefix) + "Check-up",
        [&s](const core::Context& ctx, jobs::Job& job) {
            checkupResult r = runCheckup(s, ctx, job);
            // Returning before the save keeps the previous stored result intact. The outcome still
            // holds an optional of the same type, though an empty one, to match the registered
            // result type.
            if (ctx.Done()) return jobs::Outcome(std::any(std::optional<checkupResult>()));
            // A failed save is only logged: the job still delivers its result, but
            // "/api/checkup/last" will not show it.
            if (auto st = saveCheckup(r); !st) {
                core::Logf("check-up: could not save the result: %s", st.error().Message().c_str());
            }
            return jobs::Outcome(std::any(std::optional<checkupResult>(std::move(r))));
        });
}

}  // namespace server
