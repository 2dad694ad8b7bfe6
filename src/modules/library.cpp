// The library of documents and media: not part of this build yet; only its
// module's title is known, which the history lines of its deletions name.
#include "modules/registry.h"

namespace modules {
namespace {

const bool registered = RegisterModule({.ID = "library", .Title = "Library"});

}  // namespace
}  // namespace modules
