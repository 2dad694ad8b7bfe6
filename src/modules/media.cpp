// Compressing photos and videos: not part of this build yet; only its
// module's title is known.
#include "modules/registry.h"

namespace modules {
namespace {

const bool registered = RegisterModule({.ID = "media", .Title = "Compress media"});

}  // namespace
}  // namespace modules
