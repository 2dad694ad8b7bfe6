// Pictures to PDF: one picture per page, in the order given, on A4 pages
// (centred and fitted) or on pages of the pictures' own proportions, made
// again at smaller sizes and qualities until the file fits a size limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "doctools/steps.h"

namespace doctools {

struct MadePDF {
    std::string Data;
    // Within the limit, or no limit was asked for.
    bool Met = true;
};

// "choose at least one picture", LoadImage's error for the first picture
// that cannot be read, a JPEG error, or the context's error. maxBytes below
// 1 is no limit; when no level fits, the smallest file comes with Met false.
// steps is told of each picture before it is read (of pictures + 1 steps).
core::Result<MadePDF> ImagesToPDF(const core::Context& ctx, const std::vector<std::string>& paths,
                                  bool a4, int64_t maxBytes, const Steps& steps = {});

}  // namespace doctools
