/*
 * Builds the path of the Database_Dumps folder inside the user's Downloads folder.
 */
#include "core/winpath.h"
#include "modules/dumps.h"
#include "platform/paths.h"

namespace modules {

std::string DumpTarget() {
    return core::JoinPath(platform::KnownFolder("Downloads"), "Database_Dumps");
}

}  // namespace modules
