// The program's own upkeep beside the interface: the self-update state and
// its routes, the daily usage count and the automatic clean-up. The entry and
// the state reply reach them through background.h; these are the pieces
// tests look at.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/timeutil.h"

namespace server {

// ---- self-update ----

// Forgets the last check: no manifest held, never checked.
void resetUpdateStateForTests();

// ---- usage count ----

// "usage.json": the local day, ISO week and month of the last accepted ping,
// and whether one was ever accepted.
struct UsageState {
    std::string Day;    // "2025-02-14"
    std::string Week;   // "2025-W07"
    std::string Month;  // "2025-02"
    bool First = false;
};
core::Json ToJson(const UsageState& s);
core::Status FromJson(const core::Json& j, UsageState& s);

// The usage endpoint: the build's own, else "/api/ping.php" beside an https
// manifest address ending in "/update/latest.json"; empty for none.
std::string usageURL();
// The query of the ping due at now (keys in alphabetical order), the state
// to keep once it is accepted, and whether anything is sent at all.
struct UsageQuery {
    std::string Query;
    UsageState Next;
    bool Send = false;
};
UsageQuery usageQuery(const UsageState& state, core::Time now);
// "%d-W%02d": the ISO year and week of a local date.
std::string isoWeek(int year, unsigned month, unsigned day);

}  // namespace server
