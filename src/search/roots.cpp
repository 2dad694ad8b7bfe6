// What the index covers: the drives, and the folders it leaves out.
#include <algorithm>

#include "core/text.h"
#include "fsx/paths.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "search/index.h"

namespace search {

std::vector<std::string> DefaultRoots() {
    std::vector<std::string> roots;
    // Cloud drives come with a kind of their own and so stay out.
    for (const auto& d : platform::Drives()) {
        if (d.Type == "fixed") roots.push_back(d.Root);
    }
    if (roots.empty()) roots.push_back(platform::Home());
    return roots;
}

std::string SysRootNorm() {
    std::string sys = platform::Getenv("SystemRoot").value_or("");
    return sys.empty() ? std::string() : fsx::Norm(sys);
}

namespace {

std::string_view trimSeps(std::string_view norm) {
    while (!norm.empty() && norm.back() == '\\') norm.remove_suffix(1);
    return norm;
}

}  // namespace

KeptOut::KeptOut() : KeptOut({SysRootNorm(), fsx::Norm(platform::AppDirPath())}) {}

KeptOut::KeptOut(std::vector<std::string> norms) {
    for (auto& norm : norms) {
        const std::string_view folder = trimSeps(norm);
        const size_t sep = folder.rfind('\\');
        // A drive root or an empty name keeps nothing out: roots are indexed.
        if (folder.empty() || sep == std::string_view::npos) continue;
        names_.emplace_back(ChildLookup::KeyOf(folder.substr(sep + 1)));
        folders_.emplace_back(folder);
    }
}

bool KeptOut::Holds(std::string_view norm) const {
    for (const auto& f : folders_) {
        if (norm.starts_with(f) && (norm.size() == f.size() || norm[f.size()] == '\\')) return true;
    }
    return false;
}

bool KeptOut::MayBe(std::string_view name) const {
    const std::string key(ChildLookup::KeyOf(core::ToLower(name)));
    return std::find(names_.begin(), names_.end(), key) != names_.end();
}

}  // namespace search
