// The live index task is not part of this build: watching is never on.
#include "server/search.h"

namespace server {

core::Json liveView() {
    return core::Json{{"on", false}};
}

}  // namespace server
