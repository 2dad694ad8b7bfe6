// The size tree of a folder built from a drive's parsed master file table
// instead of a walk: the same Tree that ScanTree makes, for any folder of the
// table's volume, in a few passes over the records.
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "fsx/tree.h"
#include "platform/mft.h"

namespace fsx {

// Maps root (any folder on the table's volume) from the table res. Sizes are
// the table's allocated sizes (with a plausibility rule); a hard-linked file
// counts once; reparse points and the volume's system records are left out
// with everything below them. Denied and Cloud stay 0.
core::Result<Tree> TreeFromMFT(const core::Context& ctx, std::string_view root,
                               const platform::MFTScanResult& res, TreeOptions opt);

}  // namespace fsx
