// "/api/library/live": the live index's status for the Library's badge.
#include "server/live.h"
#include "server/server.h"

namespace server {
namespace {

const bool registered = RegisterRoutes({
    {"/api/library/live", Methods::Any,
     [](Server&, const Request&) -> core::Result<core::Json> { return liveView(); }},
});

}  // namespace
}  // namespace server
