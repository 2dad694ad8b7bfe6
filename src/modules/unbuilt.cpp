// Routines of modules that this build does not contain yet. Each keeps the
// signature the executor dispatches to and answers with no result.
#include "modules/actions.h"

namespace modules {

const core::Error& errNotAvailable() {
    static const core::Error e = core::Error::New("not available in this build");
    return e;
}

namespace {
ActionOutcome notAvailable() {
    return ActionOutcome{std::nullopt, errNotAvailable()};
}
}  // namespace

ActionOutcome UninstallApp(const core::Context&, jobs::Job&, const Env&, const Item&) {
    return notAvailable();
}

ActionOutcome FreeCloudCopies(const core::Context&, jobs::Job&, fsx::Guard&,
                              const std::vector<Item>&) {
    return notAvailable();
}

ActionOutcome RelocateFolder(const core::Context&, jobs::Job&, fsx::Guard&, const Item&,
                             std::string_view) {
    return notAvailable();
}

ActionOutcome ConsolidateDumps(const core::Context&, jobs::Job&, fsx::Guard&,
                               const std::vector<Item>&, std::string_view) {
    return notAvailable();
}

ActionOutcome RemoveOllamaModels(const core::Context&, jobs::Job&, fsx::Guard&,
                                 const std::vector<Item>&) {
    return notAvailable();
}

}  // namespace modules
