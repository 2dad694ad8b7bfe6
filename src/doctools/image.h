// The image tools: a picture file turned into an upright raster with no
// transparency, scaled, cropped to a shape, encoded as JPEG (optionally with
// a print density), and fitted to the byte and pixel limits that online
// forms ask for. Plain functions without state; only LoadImage reads a file.
// Pictures to PDF and the shrinking of PDFs build on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "pictures/image.h"

namespace doctools {

// A decoded picture, origin at (0, 0), rows of W * Chan bytes: grey (Chan
// 1) or red, green, blue and alpha (Chan 4). The decoder may give two or
// three channels too; flatten turns those into RGBA.
using Raster = pictures::SimPicture;

// The most pixels a picture may have for these tools: its header is read
// first, and a larger one is never decoded.
inline constexpr int64_t kMaxImagePixels = 120'000'000;
// Target sides are at most this many pixels.
inline constexpr int kMaxSide = 12000;

// "that picture was not found", or DecodeImage's errors. A file far larger
// than its pixels need is not read.
core::Result<Raster> LoadImage(std::string_view path);
// JPEG, PNG or GIF (its first frame) bytes: the header first ("this picture
// could not be read. Use a JPG or PNG file"), the pixel cap ("this picture
// is too large for this tool"), then the decode, flattened and turned
// upright by its EXIF orientation. Grey pictures stay grey.
core::Result<Raster> DecodeImage(std::string_view data);

// A grey raster as it is; any other on opaque white, as RGBA.
Raster flatten(Raster img);
// The EXIF orientation 1 to 8 of a JPEG file, or 0 when it has none (or the
// block is damaged, or the file is no JPEG).
int exifOrientation(std::string_view data);
// The raster turned upright from orientation o (2 to 8; others unchanged).
Raster orient(const Raster& img, int o);
// The raster scaled to exactly w x h (a side of 0 or less is 1): an integer
// box average when shrinking both sides, bilinear when either grows. The
// same size gives the raster itself.
Raster Scale(const Raster& src, int w, int h);
// The largest centred crop of the aspect ratio w:h.
Raster cropCentre(const Raster& src, int w, int h);
// A baseline JPEG at quality q without a JFIF segment; with dpi 1 to 65535
// a JFIF segment recording that density follows the start marker.
core::Result<std::string> encodeJPEG(const Raster& img, int q, int dpi);
// The JPEG lengthened with comment segments of spaces to n bytes; the
// picture is unchanged. Exactly n whenever n is at least 4 bytes more than
// its length (a comment segment takes 4 bytes at least), else up to 3 more.
std::string padJPEG(std::string b, int64_t n);

// The limits a form sets: 0 (or less for the sizes) means none.
struct PhotoOptions {
    int64_t Width = 0;
    int64_t Height = 0;
    int64_t MaxBytes = 0;
    int64_t MinBytes = 0;
    int64_t DPI = 0;
};

struct PhotoResult {
    std::string Data;
    int Width = 0;
    int Height = 0;
    int Quality = 0;
    bool Padded = false;
};

// The highest quality (then, with a free size, the largest picture) whose
// JPEG fits MaxBytes, padded up to MinBytes when it is smaller, never past
// MaxBytes.
core::Result<PhotoResult> FitPhoto(const Raster& img, const PhotoOptions& o);

}  // namespace doctools
