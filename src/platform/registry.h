// Thin registry operations. The hive is named: "HKCU" (any case) is the
// current user, every other text the local machine. Operations without a
// view argument work in the 64-bit view.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

constexpr uint32_t kViewDefault = 0;
constexpr uint32_t kView64 = 0x100;  // KEY_WOW64_64KEY
constexpr uint32_t kView32 = 0x200;  // KEY_WOW64_32KEY

// One value read from a key.
struct startupRegValue {
    std::string Name;
    uint32_t Type = 0;
    std::string Data;  // raw bytes
};

uintptr_t hive(std::string_view root);
uint32_t viewFlag(uint32_t view);

core::Result<std::vector<std::string>> RegSubKeys(std::string_view root, std::string_view path,
                                                  uint32_t view);
// One step of a subkey listing: the system's answer (a Windows error code, 0
// for success) for the subkey at index, whose name it sets on success.
using subKeyStep = std::function<long(uint32_t index, std::string& name)>;
// The names a listing gives, index after index, up to "no more items" or the
// first other failure.
std::vector<std::string> listSubKeys(const subKeyStep& step);
// (text, ok): nothing when the value is missing or not a string.
std::optional<std::string> RegString(std::string_view root, std::string_view path,
                                     std::string_view name, uint32_t view);
std::optional<uint32_t> RegDWORDView(std::string_view root, std::string_view path,
                                     std::string_view name, uint32_t view);
std::optional<uint32_t> RegDWORD(std::string_view root, std::string_view path,
                                 std::string_view name);
bool RegKeyExists(std::string_view root, std::string_view path);

core::Status RegSetString(std::string_view root, std::string_view path, std::string_view name,
                          std::string_view text);
core::Status RegSetDWORD(std::string_view root, std::string_view path, std::string_view name,
                         uint32_t value);
core::Status regSetBinary(std::string_view root, std::string_view path, std::string_view name,
                          std::string_view bytes);
core::Status RegDeleteTree(std::string_view root, std::string_view path);
core::Status RegDeleteValue(std::string_view root, std::string_view path, std::string_view name);
core::Result<std::vector<startupRegValue>> regEnumValues(std::string_view root,
                                                         std::string_view path);
// Little-endian UTF-16 bytes (a last odd byte ignored) up to the first NUL.
std::string regBytesString(std::string_view bytes);

}  // namespace platform
