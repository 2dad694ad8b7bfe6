// The Microsoft Store package this process runs from, asked of Windows
// through GetCurrentPackageFullName (looked up by name when first needed;
// where Windows has no such procedure, the process counts as unpackaged).
#pragma once

#include <string>

namespace platform {

// The package full name, or "" when the process is not packaged.
std::string PackageFullName();

}  // namespace platform
