// JPEG decoding row by row through libjpeg-turbo: the brightness plane for
// the similar-photo finder's hash, RGBA for thumbnails. Only the rows in hand
// are kept, never the whole picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/error.h"

namespace pictures {

enum class SimJpegOut {
    Luma,  // one byte a pixel: the Y plane of a YCbCr JPEG, or its grey values
    Rgba,  // four bytes a pixel, opaque
};

// Receives a decode: begin once with the output's size (false stops the
// decode with "out of memory"), then each row in order from the top.
struct SimRowSink {
    std::function<bool(int w, int h)> begin;
    std::function<void(const uint8_t* row)> row;
};

// Decodes JPEG bytes into sink. Answers false, having called nothing, when
// the picture's colour space is one this decoder leaves to the other reader
// (RGB- or CMYK-coded JPEGs for Luma; CMYK for Rgba). A corrupt file fails
// with "picture: " and the decoder's message.
core::Result<bool> simJpegRows(std::string_view data, SimJpegOut out, const SimRowSink& sink);

}  // namespace pictures
