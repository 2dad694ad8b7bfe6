// Lexical operations on Windows path texts (UTF-8): both separators are
// accepted, "\" is written. Nothing here touches the disk.
#pragma once

#include <string>
#include <string_view>

namespace core {

bool IsPathSeparator(char c);
// Length of the leading volume name: "C:" or "\\server\share".
size_t VolumeNameLen(std::string_view path);
std::string VolumeName(std::string_view path);
// "." and ".." resolved, separators single "\", no trailing separator except
// after a root; an empty path becomes ".".
std::string CleanPath(std::string_view path);
// Non-empty parts joined by "\" and cleaned; "C:" + "x" stays drive-relative.
std::string JoinPath(std::initializer_list<std::string_view> parts);
inline std::string JoinPath(std::string_view a, std::string_view b) {
    return JoinPath({a, b});
}
// Absolute: a volume name followed by a separator, or a UNC volume.
bool IsAbsPath(std::string_view path);
// All but the last element, cleaned.
std::string DirName(std::string_view path);
// The last element, trailing separators dropped; "." for empty, "\" for a root.
std::string BaseName(std::string_view path);
// The extension of the last element, with its dot; empty when there is none.
std::string ExtName(std::string_view path);
// A name Windows keeps for a device whatever folder it stands in ("con",
// "NUL", "com1", and with any extension, "aux.txt"), in any letter case:
// opening it reaches the device, never a file.
bool IsDeviceName(std::string_view name);

}  // namespace core
