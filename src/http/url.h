// Percent-decoding of request targets, through the HTTP library's own text
// helpers: the only use of the library on the request side.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// The path part of a request target, %XX (and %uXXXX) decoded; "+" stays.
std::string DecodeTargetPath(std::string_view path);
// The query part after "?": name and value pairs, decoded ("+" is a space),
// ordered by name.
std::vector<std::pair<std::string, std::string>> ParseTargetQuery(std::string_view query);

}  // namespace http
