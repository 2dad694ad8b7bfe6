// The module "leftovers": folders in the user's application data that no
// installed app, Store app or running process accounts for and that have not
// changed for half a year.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/timeutil.h"
#include "fsx/progress.h"
#include "modules/modules.h"

namespace modules {

core::Result<Report> ScanLeftovers(const core::Context& ctx, jobs::Job& job, const Env& env);

// The normalised names of everything installed, each once.
std::vector<std::string> leftNames(const core::Context& ctx);

// Whether a folder of this name is accounted for by one of the names.
bool leftMatches(std::string_view folder, const std::vector<std::string>& names);

// The newest change inside a folder tree, with its file bytes and count; the
// walk stops entering anything once a change after cutoff is seen (fresh).
struct Newest {
    core::Time Newest{};
    int64_t Bytes = 0;
    int64_t Files = 0;
    bool Fresh = false;
};
Newest newestChange(const core::Context& ctx, std::string_view folder, core::Time cutoff,
                    fsx::Progress* progress);

// "March 2023", in local time.
std::string monthYear(core::Time t);

}  // namespace modules
