/*
 * Reduces paths to text keys and answers containment by comparing those keys alone. Norm runs
 * winFixups, then the platform's absolute-path call, then cleaning and lower-casing. Within
 * normalises both arguments and leaves the decision to keyWithin, which normalises nothing itself.
 */
#include "fsx/paths.h"

#include "core/text.h"
#include "core/winpath.h"
#include "platform/filefacts.h"
#include "platform/fileinfo.h"

namespace fsx {

std::string winFixups(std::string_view path) {
    std::string s;
    // Tested before the shorter prefix, which matches too and would leave UNC\srv\share instead of
    // \\srv\share.
    if (path.starts_with("\\\\?\\UNC\\")) {
        s = "\\\\" + std::string(path.substr(8));
    } else if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\") ||
               path.starts_with("\\??\\")) {
        s = path.substr(4);
    } else {
        s = path;
    }
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    std::string out;
    out.reserve(s.size());
    size_t start = 0;
    for (;;) {
        size_t end = s.find('\\', start);
        std::string_view elem =
            std::string_view(s).substr(start, end == std::string::npos ? end : end - start);
        // Dot elements stay whole: trimming would empty them, and CleanPath could no longer
        // resolve them.
        if (elem != "." && elem != "..") {
            while (!elem.empty() && (elem.back() == '.' || elem.back() == ' '))
                elem.remove_suffix(1);
        }
        out += elem;
        if (end == std::string::npos) break;
        out += '\\';
        start = end + 1;
    }
    return out;
}

std::string Norm(std::string_view path) {
    std::string fixed = winFixups(path);
    auto full = platform::FullPath(fixed);
    // Without an absolute form the key is built from the fixed-up text, so it may stay relative.
    return core::ToLower(core::CleanPath(full ? *full : fixed));
}

bool keyWithin(std::string_view child_key, std::string_view parent_key) {
    if (child_key == parent_key) return true;
    if (parent_key.empty() || parent_key.back() != '\\') {
        return child_key.size() > parent_key.size() && child_key.starts_with(parent_key) &&
               child_key[parent_key.size()] == '\\';
    }
    return child_key.starts_with(parent_key);
}

bool Within(std::string_view child, std::string_view parent) {
    return keyWithin(Norm(child), Norm(parent));
}

bool Exists(std::string_view path) {
    return platform::Lstat(path).has_value();
}

int64_t abs(int64_t v) {
    return v < 0 ? -v : v;
}

}  // namespace fsx
