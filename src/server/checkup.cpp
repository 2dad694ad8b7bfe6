// The check-up's records, its score and its findings.
#include "server/checkup.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "server/server.h"

namespace server {
namespace {

// Turns the facts of a check-up into a score and a list of findings, and maps the records to and
// from JSON through field tables. checkupScore and checkupItems read the same checkupFacts
// independently, so a limit used by both must be changed in both. Reading is lenient for the
// nested parts, which may be no record at all, but strict for a whole result, which needs the time
// of its check.
constexpr int64_t kGiB = 1024LL * 1024 * 1024;
constexpr int64_t kJunkUnit = 200LL * 1024 * 1024;

// A kind that is neither "clean" nor "review" sorts with "info", at the end.
int kindOrder(const std::string& kind) {
    if (kind == "clean") return 0;
    if (kind == "review") return 1;
    return 2;
}

// The free share of the system drive in percent; nothing without a size.
std::optional<double> freeShare(const checkupFacts& f) {
    // Without this, a drive that was never measured would divide by zero; callers then skip the
    // drive in both score and findings.
    if (f.DriveTotal == 0) return std::nullopt;
    return static_cast<double>(f.DriveFree) * 100 / static_cast<double>(f.DriveTotal);
}

std::string human(uint64_t bytes) {
    return core::Human(static_cast<int64_t>(bytes));
}

}  // namespace

namespace {

using enum core::WhenEmpty;

// The time of a check, to the second; text that is no time is an error.
struct AsCheckTime {
    static core::Json Write(core::Time t) { return core::RFC3339(t); }
    static core::Status Read(const core::Json& j, core::Time& out) {
        std::string text;
        // The caller's time is assigned only after both the read and the parse succeed, so a
        // failure leaves it as it was.
        if (auto st = core::ReadValue(j, text); !st) return st;
        auto t = core::ParseRFC3339(text);
        if (!t) return core::Fail(t.error());
        out = *t;
        return core::Ok();
    }
};

constexpr core::FieldTable kActionFields(core::Field("type", &checkupAction::Type),
                                         core::Field("room", &checkupAction::Room),
                                         core::Field("label", &checkupAction::Label),
                                         core::Field("tab", &checkupAction::Tab, Omit));

constexpr core::FieldTable kItemFields(core::Field("id", &checkupItem::ID),
                                       core::Field("kind", &checkupItem::Kind),
                                       core::Field("title", &checkupItem::Title),
                                       core::Field("detail", &checkupItem::Detail),
                                       core::Field("size", &checkupItem::Size, Omit),
                                       core::Field("count", &checkupItem::Count, Omit),
                                       core::Field("action", &checkupItem::Action, Omit));

// No field here uses Omit. ForecastDays depends on that: 0 is a real forecast, while -1 is the
// default for none.
constexpr core::FieldTable kFactsFields(core::Field("junkSafe", &checkupFacts::JunkSafe),
                                        core::Field("junkCount", &checkupFacts::JunkCount),
                                        core::Field("aiModels", &checkupFacts::AIModels),
                                        core::Field("startupOn", &checkupFacts::StartupOn),
                                        core::Field("startupHigh", &checkupFacts::StartupHigh),
                                        core::Field("updates", &checkupFacts::Updates),
                                        core::Field("driveTotal", &checkupFacts::DriveTotal),
                                        core::Field("driveFree", &checkupFacts::DriveFree),
                                        core::Field("badDisks", &checkupFacts::BadDisks, Null),
                                        core::Field("batteryHealth", &checkupFacts::BatteryHealth),
                                        core::Field("forecastDays", &checkupFacts::ForecastDays),
                                        core::Field("forecastTop", &checkupFacts::ForecastTop),
                                        core::Field("forecastRoot", &checkupFacts::ForecastRoot));

constexpr core::FieldTable kResultFields(
    core::Field("score", &checkupResult::Score), core::Field("grade", &checkupResult::Grade),
    core::Field<AsCheckTime>("checked", &checkupResult::Checked),
    core::Field("items", &checkupResult::Items), core::Field("summary", &checkupResult::Summary),
    core::Field("skipped", &checkupResult::Skipped, Omit));

// The parts of a result read as empty when they are no record at all, as
// they always have.
template <class Table, class R>
core::Status readPart(const Table& table, const core::Json& j, R& r) {
    // Success with r untouched: the record keeps its defaults and the read of the result around it
    // goes on.
    if (!j.is_object()) return core::Ok();
    return table.Read(j, r);
}

}  // namespace

core::Json ToJson(const checkupAction& a) {
    return kActionFields.Write(a);
}

core::Status FromJson(const core::Json& j, checkupAction& a) {
    return readPart(kActionFields, j, a);
}

core::Json ToJson(const checkupItem& i) {
    return kItemFields.Write(i);
}

core::Status FromJson(const core::Json& j, checkupItem& i) {
    return readPart(kItemFields, j, i);
}

core::Json ToJson(const checkupFacts& f) {
    return kFactsFields.Write(f);
}

core::Status FromJson(const core::Json& j, checkupFacts& f) {
    return readPart(kFactsFields, j, f);
}

core::Json ToJson(const checkupResult& r) {
    return kResultFields.Write(r);
}

// A result without the time of its check is no result.
core::Status FromJson(const core::Json& j, checkupResult& r) {
    // Tested before the table reads anything, so a result refused here leaves r unchanged. A null
    // time counts as missing.
    const core::Json* checked = core::Member(j, "checked");
    if (!checked || checked->is_null())
        return core::Fail("checkup: the time of the check is missing");
    return kResultFields.Read(j, r);
}

// Starts from a base set by free drive space and subtracts a capped penalty for each problem. For
// example, 15% free gives 92; 1 GiB of junk takes 5, two high-impact startup apps 10 and three
// updates 3, which leaves 74, "Good".
std::pair<int, std::string> checkupScore(const checkupFacts& f) {
    int base = 100;
    if (auto share = freeShare(f)) {
        // Both limits are exclusive: exactly 10% free gives 92, and exactly 20% free costs
        // nothing.
        if (*share < 10) {
            base = 85;
        } else if (*share < 20) {
            base = 92;
        }
    }
    // One point for each full 200 MiB, by integer division: 199 MiB costs nothing, 1 GiB costs 5,
    // and the cap of 25 is reached at 5000 MiB.
    int64_t score = base - std::min<int64_t>(f.JunkSafe / kJunkUnit, 25);
    // A flat penalty, however many disks are listed.
    if (!f.BadDisks.empty()) score -= 15;
    // Negative counts are raised to 0 first, so they can't add points. Three high-impact apps
    // already reach the cap.
    score -= std::min(5 * std::max(f.StartupHigh, 0), 15);
    score -= std::min(std::max(f.Updates, 0), 10);
    // 0 means the health is not known, so it must not count as a worn battery. checkupItems uses
    // the same range.
    if (f.BatteryHealth >= 1 && f.BatteryHealth <= 69) score -= 5;
    // The larger limit is tested first and only one penalty applies: 60 GiB costs 10, not 15.
    // Exactly 20 GiB costs nothing.
    if (f.AIModels > 50 * kGiB) {
        score -= 10;
    } else if (f.AIModels > 20 * kGiB) {
        score -= 5;
    }
    // Needs both a root and a forecast that is not negative, so the defaults cost nothing. 14 days
    // costs 10, 14.5 days costs 5, and anything over 60 is free.
    if (!f.ForecastRoot.empty() && f.ForecastDays >= 0) {
        if (f.ForecastDays <= 14) {
            score -= 10;
        } else if (f.ForecastDays <= 60) {
            score -= 5;
        }
    }
    // The penalties can add up to more than 100: a nearly full drive with every other penalty at
    // its highest comes to -5, which becomes 0.
    int s = static_cast<int>(std::clamp<int64_t>(score, 0, 100));
    // A drive under 10% free with no other problem scores exactly 85 and is still "Great".
    return {s, s >= 85 ? "Great" : s >= 60 ? "Good" : "Needs attention"};
}

void checkupSortByKind(std::vector<checkupItem>& items) {
    // Stability matters: findings of one kind keep the order they were added in, and runCheckup
    // relies on it to put the forecast first in its kind.
    std::stable_sort(items.begin(), items.end(), [](const checkupItem& a, const checkupItem& b) {
        return kindOrder(a.Kind) < kindOrder(b.Kind);
    });
}

// Adds each finding in a fixed order when its facts call for it, then groups them by kind. A size
// or count of 0 marks a finding that has none, as the JSON leaves those out.
std::vector<checkupItem> checkupItems(const checkupFacts& f) {
    std::vector<checkupItem> items;
    auto go = [](std::string room, std::string label, std::string tab = "") {
        return checkupAction{"go", std::move(room), std::move(label), std::move(tab)};
    };
    if (f.JunkSafe > 0) {
        items.push_back({"junk", "clean", "Safe to clean: " + core::Human(f.JunkSafe),
                         "Caches and temporary files that apps rebuild. Nothing is removed until "
                         "you confirm.",
                         f.JunkSafe, f.JunkCount,
                         checkupAction{"clean-junk", "junk", "Clean now", ""}});
    }
    if (f.StartupOn >= 1) {
        std::string title = f.StartupOn == 1 ? "1 app starts with Windows"
                                             : plural(f.StartupOn, "app") + " start with Windows";
        // StartupHigh is a part of StartupOn, so the title extends the first count: with five apps
        // on and two of high impact it ends in ", 2 slow it down".
        if (f.StartupHigh == 1) {
            title += ", 1 slows it down";
        } else if (f.StartupHigh > 1) {
            title += ", " + std::to_string(f.StartupHigh) + " slow it down";
        }
        // One high-impact app is enough to raise the finding from "info" to "review" and to give
        // it a detail text.
        items.push_back({"startup", f.StartupHigh > 0 ? "review" : "info", title,
                         f.StartupHigh > 0
                             ? "Estimated from each app's name and size. Turn off the "
                               "ones you do not need."
                             : "",
                         0, f.StartupOn, go("startup", "Open Startup apps")});
    }
    if (f.Updates > 0) {
        items.push_back({"updates", "review", plural(f.Updates, "app update") + " available",
                         "Nothing is updated until you choose.", 0, f.Updates,
                         go("updates", "Open App updates")});
    }
    // The same 20% limit as in checkupScore, so this finding appears exactly when the drive costs
    // points. The share is rounded: 12.4% free reads as 88% full.
    if (auto share = freeShare(f); share && *share < 20) {
        items.push_back(
            {"drive", "review",
             "Your Windows drive is " + std::to_string(std::lround(100 - *share)) + "% full",
             human(f.DriveFree) + " free of " + human(f.DriveTotal) + ".", 0, 0,
             go("space", "Open Space map")});
    }
    // Listed from 1 GiB on, well before the score reacts at more than 20 GiB, so 5 GiB is shown
    // but costs nothing.
    if (f.AIModels >= kGiB) {
        items.push_back(
            {"aimodels", "info", "Local AI models use " + core::Human(f.AIModels),
             "Models you no longer use can be removed. Each one can be downloaded again.",
             f.AIModels, 0, go("aimodels", "Open AI models")});
    }
    // Added without a condition, so the list is never empty.
    items.push_back({"duplicates", "info", "Duplicate files and similar photos",
                     "Not checked here, because it is slow. Open Duplicates to scan for them.", 0,
                     0, go("duplicates", "Open Duplicates")});
    if (!f.BadDisks.empty()) {
        items.push_back({"disk-health", "review", "A drive reports a health warning",
                         "Drive: " + core::Join(f.BadDisks, ", ") + ". Back up anything important.",
                         0, static_cast<int>(f.BadDisks.size()),
                         go("monitor", "See drive health", "health")});
    }
    if (f.BatteryHealth >= 1 && f.BatteryHealth <= 69) {
        items.push_back(
            {"battery", "review",
             "Battery holds " + std::to_string(f.BatteryHealth) + "% of its original charge",
             "Batteries wear out over time. The details are in Monitor.", 0, 0,
             go("monitor", "See battery health", "health")});
    }
    // Needed because the findings above are added by topic: "disk-health" comes after "duplicates"
    // there but must be shown before it.
    checkupSortByKind(items);
    return items;
}

bool checkupDiskBad(std::string_view health) {
    // Trimmed and lowered first, so " Healthy " passes as good. Empty text means no report, not a
    // warning; any other word, such as "warning", counts as bad.
    std::string h = core::ToLower(core::TrimSpace(health));
    return !h.empty() && h != "healthy" && h != "unknown";
}

}  // namespace server
