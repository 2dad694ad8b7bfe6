// Base64 in the standard alphabet with the closing "=" characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace core {

std::string Base64(std::string_view data);
// The bytes of a standard base64 text with its padding; line breaks are
// passed over. Nothing when the text is not such a text.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace core
