/*
 * Hands parts of a request target to the library's decoders and returns plain standard types.
 */
#include "http/url.h"

#include <httplib.h>

namespace http {

std::string DecodeTargetPath(std::string_view path) {
    return httplib::detail::decode_url(std::string(path), false);
}

std::vector<std::pair<std::string, std::string>> ParseTargetQuery(std::string_view query) {
    // A multimap, so a name repeated with different values keeps them all.
    httplib::Params params;
    httplib::detail::parse_query_text(std::string(query), params);
    return {params.begin(), params.end()};
}

}  // namespace http
