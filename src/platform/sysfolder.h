// The system folder as Windows itself reports it.
#pragma once

#include <string>

namespace platform {

// GetSystemDirectoryW ("C:\Windows\System32"); empty when Windows gives none.
// Unlike %SystemRoot%, no caller's environment can change it.
std::string SystemFolder();

}  // namespace platform
