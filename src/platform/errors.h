// Windows error codes as error values: the system's own message text, with
// the code kept for callers that test it (SysCode()).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace platform {

core::Error WinError(uint32_t code);
// The calling thread's last Windows error.
core::Error LastError();
// "what: <the code's text>", keeping the code; a call that failed without
// setting an error (code 0, whose text reads as a success) gives "what" alone.
core::Error FailedWith(std::string_view what, uint32_t code);
// A text that holds a NUL character has no Windows form.
core::Error ErrInvalidText();
// "invalid argument": a fixed error for a request the operation cannot take
// (a root that is not a folder, an id that could name another file).
const core::Error& ErrInvalidArgument();

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorNoMoreItems = 259;

}  // namespace platform
