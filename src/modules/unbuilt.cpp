// Routines of features that this build does not contain yet. Each keeps the
// signature its callers use and answers "not available in this build" with
// no result; the features' records (relocate.cpp, the route files) register
// them.
#include "modules/actions.h"
#include "modules/features.h"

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

ActionOutcome RelocateFolder(const core::Context&, jobs::Job&, fsx::Guard&, const Item&,
                             std::string_view) {
    return notAvailable();
}

}  // namespace modules

// ---- scanners and feature routines ----

namespace modules {

#define VQ_UNBUILT_SCANNER(name)                                              \
    core::Result<Report> name(const core::Context&, jobs::Job&, const Env&) { \
        return core::Fail(errNotAvailable());                                 \
    }
VQ_UNBUILT_SCANNER(ScanRelocate)
#undef VQ_UNBUILT_SCANNER

}  // namespace modules
