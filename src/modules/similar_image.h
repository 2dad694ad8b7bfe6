// Picture decoding and JPEG encoding for the similar-photo finder, through
// the stb image reader and writer. Before the reader sees any bytes, a walk
// over the picture's segments (JPEG markers, PNG chunks) refuses what the
// reader takes on trust, and the declared size is read before any decode, so
// an oversized or crafted header is refused without allocating.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace modules {

// The most pixels a header may declare for the picture to be decoded; larger
// ones are "not ok" so that a crafted header cannot exhaust the memory.
inline constexpr int64_t kSimMaxPixels = 100'000'000;
// Decodes above this many pixels, or of files above kSimLargeFileBytes, take
// the one large-decode slot: at most one of them runs at a time in the whole
// program, the others wait for it.
inline constexpr int64_t kSimLargePixels = 16'000'000;
inline constexpr int64_t kSimLargeFileBytes = int64_t{64} << 20;

// A decoded picture: Chan bytes per pixel, row by row. Chan 1 is a
// brightness plane (greyscale, or the Y plane of a JPEG), 2 grey and alpha,
// 3 RGB, 4 RGBA; colour is not premultiplied.
struct SimPicture {
    int W = 0;
    int H = 0;
    int Chan = 0;
    std::vector<uint8_t> Pix;
};

// Whether the reader may be given these bytes. With whole false they are the
// start of a file (a cut segment at their end is no fault); with whole true
// they are the entire file, and a PNG chunk running past the end, or image
// data that inflates beyond what the declared size needs, is refused too.
core::Status simCheckSegments(std::string_view data, bool whole);

// The largest file that a picture of w x h pixels is read for: 8 bytes a
// pixel (16-bit RGBA) and room for metadata and embedded previews.
int64_t simMaxFileBytes(int w, int h);

// Decoding a buffer already read; the same rules as simDecode.
core::Result<SimPicture> simDecodeBytes(std::string_view data, bool rgba);
core::Result<std::pair<int, int>> simDecodeConfigBytes(std::string_view data);
// JPEG bytes of an RGBA picture at the given quality (1 to 100).
core::Result<std::string> simEncodeJpeg(const SimPicture& pic, int quality);
// PNG bytes of a picture.
core::Result<std::string> simEncodePng(const SimPicture& pic);

// The width and height the header declares.
core::Result<std::pair<int, int>> simDecodeConfig(std::string_view path);
// The whole picture; for hashing a JPEG gives its Y plane, with rgba every
// picture comes as RGBA. The file's start is read first: only when its
// header passes, declares at most kSimMaxPixels and the file is no larger
// than simMaxFileBytes is it read whole and decoded. A large decode waits
// for the large-decode slot (and gives up when ctx ends while it waits).
core::Result<SimPicture> simDecode(std::string_view path, bool rgba = false,
                                   const core::Context* ctx = nullptr);

// What test binaries watch of decoding; the program never sets it.
struct SimDecodeWatch {
    std::function<void(std::string_view path)> readWhole;  // a file is about to be read whole
    std::function<void(std::string_view path, bool large)> decoding;  // a decode begins
};
void SetSimDecodeWatchForTests(SimDecodeWatch watch);

}  // namespace modules
