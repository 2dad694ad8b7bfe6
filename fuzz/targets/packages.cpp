// App packages: the package manifest, the bundle manifest and the names of
// a package's entries. The first byte chooses the reader (modulo 3: "0" to
// "2"), the rest is the file or the entry name.
#include <algorithm>
#include <string>
#include <string_view>

#include "modules/msix.h"
#include "targets/targets.h"

namespace {

// A text the parser refuses counts as a pass; only what it accepts is held to the properties
// below.
bool manifest(std::string_view text) {
    auto m = modules::parseAppxManifest(text);
    if (!m) return true;
    modules::PackageInfo info;
    modules::describePackage(*m, info);
    bool ok = fuzz::Check(!info.Warnings.empty() && info.Warnings.size() <= 2,
                          "a package has one or two warnings");
    for (const auto& e : info.Executables) {
        // Check stands before "&& ok" so that it runs, and reports, even after an earlier property
        // broke.
        ok = fuzz::Check(e.find('\\') == std::string::npos, "executables use \"/\"") && ok;
    }
    std::string folder = modules::installFolderName(info);
    ok = fuzz::Check(!folder.empty() && modules::SafeFolderName(folder) == folder,
                     "the install folder's name is safe and stable") &&
         ok;
    return ok;
}

bool bundle(std::string_view text) {
    auto packages = modules::parseBundleManifest(text);
    if (!packages) return true;
    auto choice = modules::chooseInner(*packages);
    if (choice.FileName.empty()) return true;
    // The space and parenthesis mark the end of the name: "a.msix" is found in "a.msix (x64)" but
    // not in "a.msix.old (x64)".
    bool listed =
        std::any_of(choice.Options.begin(), choice.Options.end(),
                    [&](const std::string& o) { return o.starts_with(choice.FileName + " ("); });
    return fuzz::Check(listed, "the chosen package is among the options");
}

bool entry(std::string_view raw) {
    auto rel = modules::entryRelPath(modules::percentDecodeEntry(raw));
    if (!rel) return true;
    bool ok = true;
    size_t from = 0;
    // Walks the parts between backslashes: "a\b" gives "a", then "b". At the last part cut is
    // npos, and substr limits the huge length to what is left. An empty path or a trailing
    // backslash yields an empty part, which fails the check.
    for (;;) {
        size_t cut = rel->find('\\', from);
        std::string_view part = std::string_view(*rel).substr(from, cut - from);
        ok = fuzz::Check(!part.empty() && part != "." && part != ".." &&
                             part.find_first_of(":/") == std::string_view::npos,
                         "an entry path stays inside its folder and names no stream") &&
             ok;
        if (cut == std::string::npos) break;
        from = cut + 1;
    }
    return ok;
}

}  // namespace

namespace fuzz {

bool Packages(Input in) {
    // Without a first byte there is no reader to choose, and in.size() - 1 below would wrap
    // around.
    if (in.empty()) return true;
    const std::string_view text(reinterpret_cast<const char*>(in.data()) + 1, in.size() - 1);
    switch (in[0] % 3) {
        case 0:
            return manifest(text);
        case 1:
            return bundle(text);
        default:
            return entry(text);
    }
}

}  // namespace fuzz
