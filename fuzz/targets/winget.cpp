// winget's console output, as the App updates listing reads it: every line
// in gives one cleaned line out, cleaned lines hold no carriage return,
// progress bar or trailing blank, and every package parsed has a name and a
// one-word id, all cells trimmed.
#include <algorithm>
#include <string_view>

#include "core/text.h"
#include "targets/targets.h"
#include "updates/updates.h"

namespace fuzz {

namespace {

bool trimmed(const std::string& s) {
    return core::TrimSpace(s) == s;
}

bool hasBlockElement(const std::string& s) {
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) == 0xE2 &&
            static_cast<unsigned char>(s[i + 1]) == 0x96 &&
            static_cast<unsigned char>(s[i + 2]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 2]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Winget(Input in) {
    std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
    auto lines = updates::cleanLines(text);
    bool ok =
        Check(lines.size() == static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
              "one cleaned line for every line");
    for (const auto& l : lines) {
        ok &= Check(l.find('\r') == std::string::npos, "no carriage return is left");
        ok &= Check(!hasBlockElement(l), "progress bars are emptied");
        ok &= Check(l.empty() || (l.back() != ' ' && l.back() != '\t'), "no trailing blank");
    }
    for (const auto& p : updates::ParseUpgradeTable(text)) {
        ok &= Check(!p.Name.empty() && !p.ID.empty(), "a package has a name and an id");
        ok &= Check(p.ID.find_first_of(" \t") == std::string::npos, "an id is one word");
        ok &= Check(trimmed(p.Name) && trimmed(p.ID) && trimmed(p.Version) &&
                        trimmed(p.Available) && trimmed(p.Source),
                    "cells are trimmed");
    }
    std::string last = updates::LastLine(text);
    ok &= Check(trimmed(last), "the last line is trimmed");
    return ok;
}

}  // namespace fuzz
