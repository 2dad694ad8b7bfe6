// JPEG through libjpeg-turbo: decoding row by row (the brightness plane for
// the similar-photo finder's hash, RGBA for thumbnails, grey kept for the
// image tools), with only the rows in hand kept, never the whole picture;
// and the encoding of every JPEG the program writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pictures {

enum class SimJpegOut {
    Luma,  // one byte a pixel: the Y plane of a YCbCr JPEG, or its grey values
    Rgba,  // four bytes a pixel, opaque
    Keep,  // grey as one byte a pixel, every other colour (CMYK too) as Rgba
};

// How a JPEG codes its colour, as its header says.
enum class JpegColour { Grey, YCbCr, Other };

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

// The colour coding from the header alone; a header the decoder refuses
// fails as a decode would.
core::Result<JpegColour> jpegColour(std::string_view data);

// A baseline JPEG of w x h pixels of chan bytes each (1 grey, which makes a
// one-component file, 3 RGB, 4 RGBA with the alpha left out) at quality 1
// to 100, with optimised Huffman tables; the JFIF segment only with jfif.
core::Result<std::string> jpegEncode(const uint8_t* pix, int w, int h, int chan, int quality,
                                     bool jfif);

}  // namespace pictures
