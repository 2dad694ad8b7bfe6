// The module "devservers": option files, active data folders, stale copies
// of data folders and runaway logs.
#include "modules/devservers.h"

#include "modules/actions.h"

namespace modules {

core::Result<Report> ScanDevServers(const core::Context&, jobs::Job&, const Env&) {
    return std::unexpected(errNotAvailable());
}

std::vector<std::string> ProtectActiveDatadirs(const core::Context&, const Env&) {
    return {};
}

}  // namespace modules
