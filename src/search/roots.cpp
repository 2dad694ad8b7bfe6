// What the index covers: the drives, the Windows folder it leaves out.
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

}  // namespace search
