// Starting the program with Windows. Not part of this build: the Run value
// cannot be written yet.
#pragma once

#include <string_view>

#include "core/error.h"

namespace platform {

// Writes (enable) or removes the Run value "Velmarind" = command for this
// user or all users.
inline core::Status SetRunAtStartup(bool /*allUsers*/, bool /*enable*/,
                                    std::string_view /*command*/) {
    static const core::Error notAvailable = core::Error::New("not available in this build");
    return core::Fail(notAvailable);
}

}  // namespace platform
