// The one error of routines whose feature this build does not contain yet:
// each keeps the signature its callers use and answers "not available in
// this build" with no result.
#include "modules/actions.h"

namespace modules {

const core::Error& errNotAvailable() {
    static const core::Error e = core::Error::New("not available in this build");
    return e;
}

}  // namespace modules
