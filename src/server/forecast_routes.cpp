// "/api/forecast": when each fixed drive will be full at its present trend,
// and which folders grew this week; the growth recording run; the
// check-up's forecast finding.
#include <algorithm>

#include "core/text.h"
#include "forecast/forecast.h"
#include "forecast/growth.h"
#include "server/forecast.h"
#include "server/server.h"
#include "settings/settings.h"

namespace server {
namespace {

// Estimates when drives run full and turns the estimates into the forecast reply and a check-up
// finding. Both go through forecastFor, which joins the stored free-space points with the current
// reading, so they share one level for "full". Folder growth is looked up per drive only when the
// estimate says it is filling. Recording that growth is a separate run, recordGrowth, which no
// request here starts.
constexpr int64_t kFullMin = 2LL * 1024 * 1024 * 1024;
constexpr size_t kDriveGrowers = 4;
constexpr double kFindingDays = 60;
constexpr double kUrgentDays = 7;

core::Json growersJson(const std::vector<forecast::Grower>& list) {
    core::Json arr = core::Json::array();
    for (const auto& g : list) arr.push_back(forecast::ToJson(g));
    return arr;
}

core::Result<core::Json> hForecast(Server&, const Request&) {
    return forecastReply();
}

const bool registered = RegisterRoutes({
    {"/api/forecast", Methods::Any, hForecast},
});

}  // namespace

core::Json ToJson(const forecastDrive& d) {
    const auto& e = d.Estimate;
    core::Json j{{"root", d.Root}, {"label", d.Label}, {"system", d.System}, {"total", d.Total},
                 {"free", d.Free}, {"full", d.Full},   {"perDay", e.PerDay}};
    // A drive that isn't filling has daysLeft as null and no fullDate at all, so readers must test
    // for null before using either.
    j["daysLeft"] = e.Filling() ? core::Json(e.DaysLeft) : core::Json(nullptr);
    if (e.Filling()) j["fullDate"] = core::RFC3339(e.FullAt);
    j["confidence"] = e.Confidence;
    j["samples"] = e.Samples;
    j["spanDays"] = e.SpanDays;
    if (!d.Growers.empty()) j["growers"] = growersJson(d.Growers);
    return j;
}

int64_t forecastFull(uint64_t total) {
    // 3 % of 500 GiB is 15 GiB, while 3 % of 50 GiB would be 1.5 GiB and is raised to 2 GiB.
    // Multiplying before dividing keeps the whole-number division from losing more than a byte.
    return std::max(static_cast<int64_t>(total * 3 / 100), kFullMin);
}

forecastDrive forecastFor(const platform::Drive& d,
                          const std::map<std::string, std::vector<settings::FreePoint>>& history) {
    std::vector<forecast::Sample> samples;
    if (auto it = history.find(d.Root); it != history.end()) {
        for (const auto& p : it->second) {
            samples.push_back({core::FromUnixSeconds(p.T), static_cast<int64_t>(p.Free)});
        }
    }
    const auto free = static_cast<int64_t>(d.Free);
    // The present reading goes in last, after the stored points, so a drive without history still
    // has one sample to estimate from.
    samples.push_back({forecast::clock().Now(), free});

    forecastDrive out;
    out.Root = d.Root;
    out.Label = d.Label;
    out.System = d.System;
    out.Total = static_cast<int64_t>(d.Total);
    out.Free = free;
    out.Full = forecastFull(d.Total);
    out.Estimate = forecast::Estimate(samples, free, out.Full);
    if (out.Estimate.Filling()) {
        out.Growers = forecast::Growers(7, kGrowerMin, d.Root);
        // Only the first four are kept for a drive; the reply's own growers list, built in
        // forecastReply, isn't cut.
        if (out.Growers.size() > kDriveGrowers) out.Growers.resize(kDriveGrowers);
    }
    return out;
}

core::Json forecastReply() {
    auto history = settings::FreeHistory();
    std::vector<forecastDrive> list;
    for (const auto& d : platform::Drives()) {
        if (d.Type == "fixed") list.push_back(forecastFor(d, history));
    }
    std::stable_sort(list.begin(), list.end(), [](const forecastDrive& a, const forecastDrive& b) {
        // The system drive comes first, the others follow by root without regard to case.
        if (a.System != b.System) return a.System;
        return core::ToLower(a.Root) < core::ToLower(b.Root);
    });
    core::Json drives = core::Json::array();
    for (const auto& d : list) drives.push_back(ToJson(d));
    auto growers = forecast::Growers(7, kGrowerMin, "");
    // An empty list is sent as null, not as an empty array.
    return core::Json{{"drives", std::move(drives)},
                      {"growers", growers.empty() ? core::Json(nullptr) : growersJson(growers)}};
}

void recordGrowth(const core::Context& ctx) {
    settings::Settings s = settings::Load();
    // ProjectRoots may be unset, which counts as no folders here; DumpRoots is a plain list and
    // needs no such step.
    std::vector<std::string> extra = s.ProjectRoots.value_or(std::vector<std::string>{});
    extra.insert(extra.end(), s.DumpRoots.begin(), s.DumpRoots.end());
    (void)forecast::RecordGrowthEvery(ctx, extra, std::chrono::hours(20));
}

std::pair<std::optional<checkupItem>, double> checkupForecastFacts(
    const std::vector<platform::Drive>& drives) {
    auto sys = std::find_if(drives.begin(), drives.end(),
                            [](const platform::Drive& d) { return d.Type == "fixed" && d.System; });
    // -1 goes with every empty finding, so a caller can tell "no forecast" from a drive with 0
    // days left.
    if (sys == drives.end()) return {std::nullopt, -1};
    forecastDrive f = forecastFor(*sys, settings::FreeHistory());
    if (!f.Estimate.Filling() || f.Estimate.DaysLeft > kFindingDays) return {std::nullopt, -1};
    const double days = f.Estimate.DaysLeft;
    checkupItem item;
    item.ID = "forecast";
    // With 7 days or fewer left the finding is "clean"; above 7 and up to 60 it is "review".
    item.Kind = days <= kUrgentDays ? "clean" : "review";
    item.Title = "Your Windows drive will be full " + forecast::When(days);
    // The detail names the first grower when there is one; otherwise it falls back to the drive's
    // daily loss, which a filling drive has even without a folder to blame.
    if (!f.Growers.empty()) {
        item.Detail = f.Growers[0].Name + " grew " + core::Human(f.Growers[0].Grew) +
                      " this week. Freeing up space now gives you more time.";
    } else {
        item.Detail = "It loses about " + core::Human(f.Estimate.PerDay) +
                      " a day at the moment. Freeing up space now gives you more time.";
    }
    item.Action = checkupAction{"go", "goal", "Free up space", ""};
    return {std::move(item), days};
}

std::string forecastGrowersTop(std::string_view root) {
    auto list = forecast::Growers(7, kGrowerMin, root);
    return list.empty() ? "" : list.front().Name;
}

}  // namespace server
