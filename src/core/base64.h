// Base64 in the standard alphabet with the closing "=" characters.
#pragma once

#include <string>
#include <string_view>

namespace core {

std::string Base64(std::string_view data);

}  // namespace core
