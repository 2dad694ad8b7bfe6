// Whether this process runs with administrator rights.
#pragma once

namespace platform {

// The shell's administrator test (a test seam may answer instead).
bool IsAdmin();

}  // namespace platform
