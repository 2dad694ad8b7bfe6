// The one place where tests substitute facts that Wine cannot give (reparse
// points, cloud placeholders, administrator rights, ...). Only test binaries
// install a seam; the program never does, and no setting reaches it. Each
// member left empty means "ask Windows".
#pragma once

#include <functional>
#include <memory>

namespace platform {

struct Seam {
    // Whether the process runs with administrator rights.
    std::function<bool()> is_admin;
};

// Installs (or with nullptr removes) the test seam.
void SetSeamForTests(std::shared_ptr<const Seam> seam);
// The installed seam, or nullptr.
std::shared_ptr<const Seam> ActiveSeam();

}  // namespace platform
