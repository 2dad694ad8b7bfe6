// The shell's pictures of a file: the thumbnail Explorer would show, or the
// file's icon, asked through the shell item image factory and copied into
// an ordinary RGBA picture laid over white.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

// A picture of 8-bit red, green, blue and alpha bytes, row by row from the
// top; every pixel the shell gives is fully opaque.
struct Image {
    int W = 0;
    int H = 0;
    std::vector<uint8_t> Pix;  // W * H * 4 bytes
};

// "Windows has no thumbnail for this file": callers choose their fallback
// on it.
const core::Error& ErrNoThumbnail();
// "thumbnail too large": a bitmap wider or taller than kMaxShellImageSide.
const core::Error& ErrThumbnailTooLarge();
inline constexpr int kMaxShellImageSide = 4096;

// The flags of the image factory: a real thumbnail only (a bigger one is
// fine), or the icon only.
inline constexpr uint32_t kThumbnailFlags = 0x8 | 0x1;
inline constexpr uint32_t kIconFlags = 0x4;

// Only a real thumbnail, never an icon in its place; it may be larger than
// size. Each call runs its COM work on a thread of its own and blocks until
// that thread answers.
core::Result<Image> Thumbnail(std::string_view path, int size);
// The file's icon at size (the caller keeps it at 256 or less).
core::Result<Image> Icon(std::string_view path, int size);
core::Result<Image> shellImage(std::string_view path, int size, uint32_t flags);

// Copies a GDI bitmap (an HBITMAP) into an opaque picture: a bitmap whose
// alpha bytes are all 0 is opaque, otherwise each pixel is laid over white.
// The bitmap is not deleted.
core::Result<Image> hbitmapToImage(void* bitmap);

// The pixel conversion of hbitmapToImage on a buffer of blue, green, red
// and alpha bytes, rows from the top.
Image imageFromBGRA(const uint8_t* bgra, int w, int h);

}  // namespace platform
