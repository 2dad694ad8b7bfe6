// Moving big app-data folders and Steam games: not part of this build yet.
#include "modules/relocate.h"

namespace modules {

void scanRelocApps(const core::Context&, jobs::Job&, Report&, const std::vector<std::string>&) {}

ActionOutcome RelocateApp(const core::Context&, jobs::Job&, fsx::Guard&, const Item&,
                          std::string_view) {
    return ActionOutcome{std::nullopt, errNotAvailable()};
}

ActionOutcome RelocateSteamGame(const core::Context&, jobs::Job&, fsx::Guard&, const Item&,
                                std::string_view) {
    return ActionOutcome{std::nullopt, errNotAvailable()};
}

}  // namespace modules
