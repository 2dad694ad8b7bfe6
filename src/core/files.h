// Whole-file reads and writes, gzip, and UTF-8 paths for std::filesystem.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// The error every "does not exist" failure wraps, so callers can test it.
const Error& ErrNotExist();

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& p);

Result<std::string> ReadFile(std::string_view path);
// Writes in place (truncating).
Status WriteFile(std::string_view path, std::string_view data);
// Appends data to the file at path, made when missing.
Status AppendFile(std::string_view path, std::string_view data);
// Writes "<path>.tmp", flushes it from the system's cache to the disk and
// renames it over path: readers see the old file or the new one, never a
// half-written one, and a power cut after the rename cannot leave the name
// on an empty or partly written file.
Status WriteFileAtomic(std::string_view path, std::string_view data);
// For tests: called with the temporary file's path once WriteFileAtomic has
// flushed it, before the rename; an error it returns fails the write as a
// failed flush does. Empty: nothing is called.
void SetFlushHookForTests(std::function<Status(std::string_view tmp)> hook);

// The most a gzip text may inflate to: far above any state file the program
// writes, so a crafted file cannot make it fill the memory.
inline constexpr size_t kMaxGunzipBytes = size_t{256} << 20;

Result<std::string> GzipCompress(std::string_view data);
// Fails once the output would pass max_out bytes.
Result<std::string> GzipDecompress(std::string_view data, size_t max_out = kMaxGunzipBytes);
Result<std::string> ReadGzipFile(std::string_view path);
Status WriteGzipFileAtomic(std::string_view path, std::string_view data);

}  // namespace core
