// The table of graphics-driver and app caches that both the quick clean-up
// and the app cache module offer.
#pragma once

#include <string>
#include <vector>

namespace modules {

// One cache folder: category, title, folder, note (may be empty) and
// whether it is selected by default.
struct junkTarget {
    std::string cat;
    std::string title;
    std::string path;
    std::string note;
    bool sel = false;
};

// The table, built afresh from the user's folders at each call: the fixed
// rows, the Steam shader cache when ProgramFiles(x86) is set, and one row
// per new Microsoft Teams web-view cache folder.
std::vector<junkTarget> appCacheTargets();

}  // namespace modules
