// Picture decoding and JPEG encoding for the similar-photo finder, through
// the stb image reader and writer. The declared size is read before any
// decode, so an oversized header is refused without allocating.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "modules/similar.h"

namespace modules {

// Decoding a buffer already read; the same rules as simDecode.
core::Result<SimPicture> simDecodeBytes(std::string_view data, bool rgba);
core::Result<std::pair<int, int>> simDecodeConfigBytes(std::string_view data);
// JPEG bytes of an RGBA picture at the given quality (1 to 100).
core::Result<std::string> simEncodeJpeg(const SimPicture& pic, int quality);

}  // namespace modules
