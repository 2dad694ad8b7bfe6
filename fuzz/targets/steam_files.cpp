// Steam's library list and game manifests as the game mover reads them. The
// first byte chooses the reader (even: libraryfolders.vdf, odd: a manifest),
// the rest is the file.
#include <string_view>

#include "modules/steamfiles.h"
#include "targets/targets.h"

namespace fuzz {

bool SteamFiles(Input in) {
    if (in.empty()) return true;
    const std::string_view text(reinterpret_cast<const char*>(in.data()) + 1, in.size() - 1);
    if (in[0] % 2 == 0) {
        bool ok = true;
        for (const auto& p : modules::steamLibraryPaths(text)) {
            ok = Check(!p.empty() && p.find('"') == std::string::npos,
                       "a library path is a non-empty text without quotes") &&
                 ok;
        }
        return ok;
    }
    auto m = modules::steamReadManifest(text);
    bool ok = Check(m.Size >= 0, "a manifest size is never negative");
    if (modules::steamInstallDirOK(m.InstallDir)) {
        ok = Check(m.InstallDir.find_first_of("\\/:") == std::string::npos,
                   "an accepted install folder is one name") &&
             ok;
    }
    return ok;
}

}  // namespace fuzz
