// Windows transparent file compression (WOF) of single files, with the
// system's compact program as the fallback when no handle may set it.
#pragma once

#include <string_view>

#include "core/error.h"
#include "platform/recycle.h"

namespace platform {

// Algorithm numbers of the WOF file provider.
constexpr int kWofXpress4K = 0;
constexpr int kWofLZX = 1;
constexpr int kWofXpress8K = 2;
constexpr int kWofXpress16K = 3;

// Both act on the file at path only while it is the regular file there:
// never through a link at the path, and never on a handle that reached
// another place (ErrNotListedFile), so what was listed is what is changed.
// Compresses one file: none, ErrInUse, ErrNotBeneficial, another Windows
// error, or the error of the compact.exe fallback.
core::Status WofCompress(std::string_view path, int algorithm);
// Undoes the compression of one file; ErrNotCompressed when there is none.
core::Status WofDecompress(std::string_view path);

// The file opened for the compression controls (read, or read and write),
// checked as above. The handle is closed with closeWofHandle.
core::Result<void*> openForWof(std::string_view path, bool write);
void closeWofHandle(void* handle);
// The Windows errors these operations name turned into the fixed errors
// (5, 32, 33, 342, 344); anything else unchanged.
core::Error mapErr(const core::Error& err);
// Compression through "compact.exe /c /exe:<name> /i /q <path>".
core::Status compactExe(std::string_view path, int algorithm);
// The "/exe:" name of an algorithm number, empty outside 0 to 3.
std::string_view compactAlgorithmName(int algorithm);

}  // namespace platform
