// The Microsoft Store package this process runs from. Not part of this
// build: the program is never packaged yet.
#pragma once

#include <string>

namespace platform {

// The package full name, or "" when the process is not packaged.
inline std::string PackageFullName() {
    return "";
}

}  // namespace platform
