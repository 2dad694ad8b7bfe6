// Making a PDF smaller: the whole document rewritten through the writer
// (plain objects packed into compressed object streams), streams stored
// uncompressed deflated, and the large pictures re-encoded as JPEG at
// falling quality and size, level by level, until the file fits the size
// asked for. Text, vector drawing and fonts are never changed.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "doctools/doc.h"
#include "doctools/steps.h"

namespace doctools {

struct CompressResult {
    std::string Data;
    // The pictures replaced in Data.
    int64_t Images = 0;
    // Data is not larger than the size asked for, or none was asked for.
    bool Met = false;
};

// One step of quality and size: the JPEG quality and the factor (at most 1)
// applied to a picture's sides.
struct PdfLevel {
    int q;
    double scale;
};
inline constexpr PdfLevel kPdfLevels[] = {{82, 1.0}, {72, 0.85}, {62, 0.7},  {52, 0.6},
                                          {44, 0.5}, {36, 0.4},  {30, 0.33}, {24, 0.25}};
// The one level tried when no size is asked for.
inline constexpr int kDefaultLevel = 2;

// maxBytes 0 or less asks for no size: only the default level is tried. The
// pictures are re-encoded on workers (0: one per processor, at most four);
// a picture that is large takes the process's large-decode turn for all its
// work. steps is told before each level (its place among the levels tried).
// ErrNotPDF when the catalogue cannot be reached; the context's error when
// it ends between levels. A file that does not fit comes with Met false.
core::Result<CompressResult> CompressPDF(const core::Context& ctx, Doc& doc, int64_t maxBytes,
                                         const Steps& steps = {}, int workers = 0);

}  // namespace doctools
