// The live monitor reply. The process sampler and the system sample are not
// part of this build, so the route answers that.
#include "server/server.h"

namespace server {
namespace {

const core::Error& errMonitorNotAvailable() {
    static const core::Error e = core::Error::New("not available in this build");
    return e;
}

const bool registered = RegisterRoutes({
    {"/api/monitor", Methods::Any,
     [](Server&, const Request&) -> core::Result<core::Json> {
         return core::Fail(errMonitorNotAvailable());
     }},
});

}  // namespace
}  // namespace server
