// Installer diagnostics: the conditions of this PC that stop app-package
// deployment (virtualisation, Developer Mode, sideloading, the deployment
// services, a pending restart, a busy installer, stuck installer processes,
// a nearly full system drive), one row each, with the fix the interface may
// offer. Only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace jobs {
class Job;
}

namespace modules {

// One result of the installer diagnostics; Started is Unix nanoseconds.
struct Check {
    std::string ID;
    std::string Title;
    std::string Status;  // "ok", "info", "warn" or "fail"
    std::string Detail;
    std::string Fix;
    std::string FixLabel;
    int64_t PID = 0;
    std::string Image;
    int64_t Started = 0;
};
core::Json ToJson(const Check& c);

// Never fails: Err is always empty.
struct DiagnosticsOutcome {
    std::vector<Check> Checks;
    std::optional<core::Error> Err;
};
DiagnosticsOutcome RunDiagnostics(const core::Context& ctx, jobs::Job& job);

// The PowerShell probe's answer; a missing or null flag counts as false.
struct psDiag {
    bool HV = false;
    bool VFE = false;
    std::string Build;
    struct service {
        std::string Name, Status, StartType;
    };
    std::vector<service> Services;
};
// Decodes the probe's output; what cannot be decoded stays empty.
psDiag decodePsDiag(std::string_view out);

// Unix nanoseconds of the process's start, 0 when it cannot be told.
int64_t startedAt(uint32_t pid);

}  // namespace modules
