// The one place the stb image reader and writer are compiled. Only JPEG, PNG
// and GIF are decoded; files are read through the program's UTF-8 file layer.
#include "modules/similar_image.h"

#include <cstring>
#include <fstream>
#include <new>

#include "core/files.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STBI_NO_STDIO
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STB_IMAGE_IMPLEMENTATION
#include "stb/stb_image.h"
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb/stb_image_write.h"
#pragma GCC diagnostic pop

namespace modules {

namespace {

// Enough of the file for any header stb reads to find the size: JPEG
// headers may follow large metadata blocks.
constexpr size_t kHeaderBytes = 1 << 20;

// Goes by the leading bytes, not the file name, so a PNG named .jpg is still recognised. Data
// shorter than a signature simply does not match.
bool knownFormat(std::string_view d) {
    return d.starts_with("\xFF\xD8\xFF") || d.starts_with("\x89PNG\r\n\x1A\n") ||
           d.starts_with("GIF87a") || d.starts_with("GIF89a");
}

const stbi_uc* bytesOf(std::string_view d) {
    return reinterpret_cast<const stbi_uc*>(d.data());
}

core::Result<std::string> readHead(std::string_view path, size_t n) {
    std::ifstream in(core::PathFromUtf8(path), std::ios::binary);
    if (!in) return core::Fail("could not open " + std::string(path));
    std::string buf(n, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(n));
    // A file shorter than n sets the end and fail flags but not bad, so only bad counts as an
    // error. The buffer is then cut to what was read: a 300 KB file gives 300 KB.
    if (in.bad()) return core::Fail("could not read " + std::string(path));
    buf.resize(static_cast<size_t>(in.gcount()));
    return buf;
}

}  // namespace

core::Result<std::pair<int, int>> simDecodeConfigBytes(std::string_view data) {
    if (!knownFormat(data)) return core::Fail("unsupported picture format");
    int w = 0, h = 0, comp = 0;
    // stb takes the length as an int, so the size is tested before the cast.
    if (data.size() > static_cast<size_t>(INT32_MAX) ||
        !stbi_info_from_memory(bytesOf(data), static_cast<int>(data.size()), &w, &h, &comp)) {
        return core::Fail(std::string("picture header: ") + stbi_failure_reason());
    }
    return std::pair{w, h};
}

core::Result<SimPicture> simDecodeBytes(std::string_view data, bool rgba) {
    auto dims = simDecodeConfigBytes(data);
    if (!dims) return core::Fail(dims.error());
    // The product is taken in 64 bits and tested before stb allocates any pixels: 20000 x 6000 is
    // 120,000,000 and is refused.
    if (static_cast<int64_t>(dims->first) * dims->second > kSimMaxPixels) {
        return core::Fail("picture too large to decode");
    }
    // A JPEG decoded to one channel gives its Y plane as is.
    const bool jpeg = data.starts_with("\xFF\xD8\xFF");
    // Zero asks stb to keep the picture's own channel count, which it reports in comp. When a
    // count is asked for, comp still tells the file's own, so Chan takes want instead: a colour
    // JPEG for hashing has comp 3 but Chan 1.
    const int want = rgba ? 4 : (jpeg ? 1 : 0);
    int w = 0, h = 0, comp = 0;
    stbi_uc* px =
        stbi_load_from_memory(bytesOf(data), static_cast<int>(data.size()), &w, &h, &comp, want);
    if (!px) return core::Fail(std::string("picture: ") + stbi_failure_reason());
    SimPicture pic{w, h, want ? want : comp, {}};
    // The copy into the vector can throw while stb still owns px, so px is freed on this path as
    // well as on the normal one.
    try {
        size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(pic.Chan);
        pic.Pix.assign(px, px + n);
    } catch (const std::bad_alloc&) {
        stbi_image_free(px);
        return core::Fail("out of memory");
    }
    stbi_image_free(px);
    return pic;
}

// Reads at most the first kHeaderBytes of the file, so asking for the size of a big picture stays
// cheap.
core::Result<std::pair<int, int>> simDecodeConfig(std::string_view path) {
    auto head = readHead(path, kHeaderBytes);
    if (!head) return core::Fail(head.error());
    return simDecodeConfigBytes(*head);
}

core::Result<SimPicture> simDecode(std::string_view path, bool rgba) {
    // The header is checked before the whole file is read.
    auto head = readHead(path, kHeaderBytes);
    if (!head) return core::Fail(head.error());
    auto dims = simDecodeConfigBytes(*head);
    if (!dims) return core::Fail(dims.error());
    if (static_cast<int64_t>(dims->first) * dims->second > kSimMaxPixels) {
        return core::Fail("picture too large to decode");
    }
    auto data = core::ReadFile(path);
    if (!data) return core::Fail(data.error());
    // The header is tested again on the bytes actually read, so a file replaced since the first
    // look still has to keep to the pixel limit.
    return simDecodeBytes(*data, rgba);
}

core::Result<std::string> simEncodeJpeg(const SimPicture& pic, int quality) {
    std::string out;
    // stb hands over the JPEG in many pieces, so each one is appended. The lambda captures nothing
    // because stb needs a plain function pointer; the string travels through the ctx argument.
    auto sink = [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
    };
    if (!stbi_write_jpg_to_func(sink, &out, pic.W, pic.H, pic.Chan, pic.Pix.data(), quality)) {
        return core::Fail("could not encode the picture");
    }
    return out;
}

}  // namespace modules
