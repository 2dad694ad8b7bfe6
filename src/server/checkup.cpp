// The check-up's records, its score and its findings.
#include "server/checkup.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "server/server.h"

namespace server {
namespace {

constexpr int64_t kGiB = 1024LL * 1024 * 1024;
constexpr int64_t kJunkUnit = 200LL * 1024 * 1024;

int kindOrder(const std::string& kind) {
    if (kind == "clean") return 0;
    if (kind == "review") return 1;
    return 2;
}

// The free share of the system drive in percent; nothing without a size.
std::optional<double> freeShare(const checkupFacts& f) {
    if (f.DriveTotal == 0) return std::nullopt;
    return static_cast<double>(f.DriveFree) * 100 / static_cast<double>(f.DriveTotal);
}

template <class... Fields>
core::Status readAll(const core::Json& j, Fields&&... fields) {
    core::Status st = core::Ok();
    ((st ? (st = core::ReadMember(j, fields.first, *fields.second), 0) : 0), ...);
    return st;
}

std::string human(uint64_t bytes) {
    return core::Human(static_cast<int64_t>(bytes));
}

}  // namespace

core::Json ToJson(const checkupAction& a) {
    core::Json j{{"type", a.Type}, {"room", a.Room}, {"label", a.Label}};
    if (!a.Tab.empty()) j["tab"] = a.Tab;
    return j;
}

core::Status FromJson(const core::Json& j, checkupAction& a) {
    return readAll(j, std::pair{"type", &a.Type}, std::pair{"room", &a.Room},
                   std::pair{"label", &a.Label}, std::pair{"tab", &a.Tab});
}

core::Json ToJson(const checkupItem& i) {
    core::Json j{{"id", i.ID}, {"kind", i.Kind}, {"title", i.Title}, {"detail", i.Detail}};
    if (i.Size != 0) j["size"] = i.Size;
    if (i.Count != 0) j["count"] = i.Count;
    if (i.Action) j["action"] = ToJson(*i.Action);
    return j;
}

core::Status FromJson(const core::Json& j, checkupItem& i) {
    if (auto st = readAll(j, std::pair{"id", &i.ID}, std::pair{"kind", &i.Kind},
                          std::pair{"title", &i.Title}, std::pair{"detail", &i.Detail});
        !st) {
        return st;
    }
    if (auto st = readAll(j, std::pair{"size", &i.Size}); !st) return st;
    if (auto st = readAll(j, std::pair{"count", &i.Count}); !st) return st;
    return core::ReadMember(j, "action", i.Action);
}

core::Json ToJson(const checkupFacts& f) {
    core::Json j{{"junkSafe", f.JunkSafe},       {"junkCount", f.JunkCount},
                 {"aiModels", f.AIModels},       {"startupOn", f.StartupOn},
                 {"startupHigh", f.StartupHigh}, {"updates", f.Updates},
                 {"driveTotal", f.DriveTotal},   {"driveFree", f.DriveFree}};
    core::PutList(j, "badDisks", f.BadDisks, core::EmptyAs::Null);
    j["batteryHealth"] = f.BatteryHealth;
    j["forecastDays"] = f.ForecastDays;
    j["forecastTop"] = f.ForecastTop;
    j["forecastRoot"] = f.ForecastRoot;
    return j;
}

core::Status FromJson(const core::Json& j, checkupFacts& f) {
    if (auto st =
            readAll(j, std::pair{"junkSafe", &f.JunkSafe}, std::pair{"aiModels", &f.AIModels});
        !st) {
        return st;
    }
    if (auto st =
            readAll(j, std::pair{"junkCount", &f.JunkCount}, std::pair{"startupOn", &f.StartupOn},
                    std::pair{"startupHigh", &f.StartupHigh}, std::pair{"updates", &f.Updates},
                    std::pair{"batteryHealth", &f.BatteryHealth});
        !st) {
        return st;
    }
    if (auto st = readAll(j, std::pair{"driveTotal", &f.DriveTotal},
                          std::pair{"driveFree", &f.DriveFree});
        !st) {
        return st;
    }
    if (auto st = readAll(j, std::pair{"badDisks", &f.BadDisks}); !st) return st;
    if (auto st = readAll(j, std::pair{"forecastDays", &f.ForecastDays}); !st) return st;
    return readAll(j, std::pair{"forecastTop", &f.ForecastTop},
                   std::pair{"forecastRoot", &f.ForecastRoot});
}

core::Json ToJson(const checkupResult& r) {
    core::Json items = core::Json::array();
    for (const auto& i : r.Items) items.push_back(ToJson(i));
    core::Json j{{"score", r.Score},
                 {"grade", r.Grade},
                 {"checked", core::RFC3339(r.Checked)},
                 {"items", std::move(items)},
                 {"summary", ToJson(r.Summary)}};
    core::PutList(j, "skipped", r.Skipped, core::EmptyAs::Omit);
    return j;
}

core::Status FromJson(const core::Json& j, checkupResult& r) {
    std::string checked;
    if (auto st = readAll(j, std::pair{"grade", &r.Grade}, std::pair{"checked", &checked}); !st) {
        return st;
    }
    auto t = core::ParseRFC3339(checked);
    if (!t) return core::Fail(t.error());
    r.Checked = *t;
    if (auto st = readAll(j, std::pair{"score", &r.Score}); !st) return st;
    if (auto st = readAll(j, std::pair{"items", &r.Items}); !st) return st;
    if (auto st = readAll(j, std::pair{"summary", &r.Summary}); !st) return st;
    return readAll(j, std::pair{"skipped", &r.Skipped});
}

std::pair<int, std::string> checkupScore(const checkupFacts& f) {
    int base = 100;
    if (auto share = freeShare(f)) {
        if (*share < 10) {
            base = 85;
        } else if (*share < 20) {
            base = 92;
        }
    }
    int64_t score = base - std::min<int64_t>(f.JunkSafe / kJunkUnit, 25);
    if (!f.BadDisks.empty()) score -= 15;
    score -= std::min(5 * std::max(f.StartupHigh, 0), 15);
    score -= std::min(std::max(f.Updates, 0), 10);
    if (f.BatteryHealth >= 1 && f.BatteryHealth <= 69) score -= 5;
    if (f.AIModels > 50 * kGiB) {
        score -= 10;
    } else if (f.AIModels > 20 * kGiB) {
        score -= 5;
    }
    if (!f.ForecastRoot.empty() && f.ForecastDays >= 0) {
        if (f.ForecastDays <= 14) {
            score -= 10;
        } else if (f.ForecastDays <= 60) {
            score -= 5;
        }
    }
    int s = static_cast<int>(std::clamp<int64_t>(score, 0, 100));
    return {s, s >= 85 ? "Great" : s >= 60 ? "Good" : "Needs attention"};
}

void checkupSortByKind(std::vector<checkupItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const checkupItem& a, const checkupItem& b) {
        return kindOrder(a.Kind) < kindOrder(b.Kind);
    });
}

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
        if (f.StartupHigh == 1) {
            title += ", 1 slows it down";
        } else if (f.StartupHigh > 1) {
            title += ", " + std::to_string(f.StartupHigh) + " slow it down";
        }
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
    if (auto share = freeShare(f); share && *share < 20) {
        items.push_back(
            {"drive", "review",
             "Your Windows drive is " + std::to_string(std::lround(100 - *share)) + "% full",
             human(f.DriveFree) + " free of " + human(f.DriveTotal) + ".", 0, 0,
             go("space", "Open Space map")});
    }
    if (f.AIModels >= kGiB) {
        items.push_back(
            {"aimodels", "info", "Local AI models use " + core::Human(f.AIModels),
             "Models you no longer use can be removed. Each one can be downloaded again.",
             f.AIModels, 0, go("aimodels", "Open AI models")});
    }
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
    checkupSortByKind(items);
    return items;
}

bool checkupDiskBad(std::string_view health) {
    std::string h = core::ToLower(core::TrimSpace(health));
    return !h.empty() && h != "healthy" && h != "unknown";
}

}  // namespace server
