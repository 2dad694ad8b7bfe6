// Setting a file's or folder's modification time, as copying tools and
// tests that need dated files do.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/timeutil.h"

namespace platform {

// Sets the last-write time of the file or folder at path (a link at the
// path itself is followed).
core::Status SetModTime(std::string_view path, core::Time modified);

}  // namespace platform
