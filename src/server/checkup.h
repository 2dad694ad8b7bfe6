// The check-up: one run that looks at the PC (junk, AI models, startup
// apps, app updates, drives and device health, the system drive's
// forecast), scores it out of 100 and lists what it found. The last result
// is kept in "checkup.json".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/timeutil.h"

namespace server {

// The button of a finding.
struct checkupAction {
    std::string Type;  // "clean-junk" or "go"
    std::string Room;
    std::string Label;
    std::string Tab;  // left out when empty
};
core::Json ToJson(const checkupAction& a);
core::Status FromJson(const core::Json& j, checkupAction& a);

// One finding.
struct checkupItem {
    std::string ID;
    std::string Kind;  // "clean", "review" or "info"
    std::string Title;
    std::string Detail;
    int64_t Size = 0;  // left out when 0
    int Count = 0;     // left out when 0
    std::optional<checkupAction> Action;
};
core::Json ToJson(const checkupItem& i);
core::Status FromJson(const core::Json& j, checkupItem& i);

}  // namespace server
