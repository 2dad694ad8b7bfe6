// Picture files made for the decoder's tests and the similar-photo finder's:
// JPEGs and PNGs with the faults the reader must never be given, and the
// watch that counts what the decoding of files does.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zlib.h>

#include <jpeglib.h>

#include "pictures/image.h"

#define STBI_WRITE_NO_STDIO
#include "stb/stb_image_write.h"

namespace picturefiles {

inline std::string jpegOf(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 ^ i >> 3);
    std::string out;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
        },
        &out, w, h, 3, px.data(), 90);
    return out;
}

// A Huffman table whose 16 code counts are 255 each: 4080 codes where the
// reader's table holds 256. 283 bytes in all.
inline std::string huffmanOf4080Codes() {
    std::string t = "\xFF\xC4";
    t += static_cast<char>(0x01);  // segment length 279
    t += static_cast<char>(0x17);
    t += static_cast<char>(0x13);  // AC table 3
    t += std::string(16, '\xFF');
    t += std::string(260, '\0');
    return t;
}

inline std::string pngChunk(std::string_view type, std::string_view body) {
    std::string s;
    for (int k = 3; k >= 0; --k) s += static_cast<char>((body.size() >> (8 * k)) & 0xff);
    std::string tb = std::string(type) + std::string(body);
    s += tb;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(tb.data()), static_cast<uInt>(tb.size()));
    for (int k = 3; k >= 0; --k) s += static_cast<char>((crc >> (8 * k)) & 0xff);
    return s;
}

// A greyscale PNG of w x h whose image data inflates to rawBytes zeros
// (exactly what the size needs when rawBytes is h * (w + 1)).
inline std::string greyPng(uint32_t w, uint32_t h, size_t rawBytes) {
    std::string raw(rawBytes, '\0');
    uLongf packed = compressBound(static_cast<uLong>(raw.size()));
    std::string z(packed, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &packed,
              reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 1);
    z.resize(packed);
    std::string ihdr;
    for (uint32_t v : {w, h}) {
        for (int k = 3; k >= 0; --k) ihdr += static_cast<char>((v >> (8 * k)) & 0xff);
    }
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    return "\x89PNG\r\n\x1A\n" + pngChunk("IHDR", ihdr) + pngChunk("IDAT", z) +
           pngChunk("IEND", "");
}

// Counts what the decoding of files does, through the watch for tests.
class DecodeWatch {
  public:
    explicit DecodeWatch(int smallTogether) : smallTogether_(smallTogether) {
        pictures::SimDecodeWatch w;
        w.readWhole = [this](std::string_view path) {
            std::lock_guard lock(mu_);
            readWhole_.emplace_back(path);
        };
        w.decoding = [this](std::string_view, bool large) { decoding(large); };
        pictures::SetSimDecodeWatchForTests(std::move(w));
    }
    ~DecodeWatch() { pictures::SetSimDecodeWatchForTests({}); }

    std::vector<std::string> readWhole() {
        std::lock_guard lock(mu_);
        return readWhole_;
    }
    int mostLargeAtOnce() const { return mostLarge_; }
    bool smallMet() const { return smallMet_; }

  private:
    // A large decode stays a while, so another would overlap it if it could;
    // small decodes wait until smallTogether of them are under way.
    void decoding(bool large) {
        std::unique_lock lock(mu_);
        if (large) {
            mostLarge_ = std::max(mostLarge_, ++large_);
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            lock.lock();
            --large_;
            return;
        }
        if (++small_ >= smallTogether_) smallMet_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return smallMet_; });
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> readWhole_;
    int smallTogether_;
    int large_ = 0, mostLarge_ = 0, small_ = 0;
    bool smallMet_ = false;
};

// A PNG whose header declares w x h, followed by a few bytes of nothing.
inline std::string craftedPngHeader(uint32_t w, uint32_t h) {
    auto be32 = [](std::string& s, uint32_t v) {
        for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xff);
    };
    std::string s = "\x89PNG\r\n\x1A\n";
    be32(s, 13);
    s += "IHDR";
    be32(s, w);
    be32(s, h);
    s += std::string("\x08\x02\x00\x00\x00", 5);
    be32(s, 0);  // CRC, not checked by the reader
    be32(s, 4);
    s += "IDAT";
    s += std::string("\x78\x9c\x00\x00", 4);
    be32(s, 0);
    return s;
}

// The JPEG of w x h pixels of 1 (grey), 3 (RGB) or 4 (CMYK) components,
// coded as coding.
inline std::string jpegOfPixels(std::vector<uint8_t>& px, int w, int h, J_COLOR_SPACE coding,
                                int quality, bool progressive = false, bool subsampled = true) {
    const int comps = coding == JCS_GRAYSCALE ? 1 : coding == JCS_CMYK ? 4 : 3;
    jpeg_compress_struct ci{};
    jpeg_error_mgr em{};
    ci.err = jpeg_std_error(&em);
    jpeg_create_compress(&ci);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&ci, &buf, &size);
    ci.image_width = static_cast<JDIMENSION>(w);
    ci.image_height = static_cast<JDIMENSION>(h);
    ci.input_components = comps;
    ci.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&ci);
    jpeg_set_colorspace(&ci, coding);
    jpeg_set_quality(&ci, quality, TRUE);
    if (!subsampled) ci.comp_info[0].h_samp_factor = ci.comp_info[0].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&ci);
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = &px[static_cast<size_t>(ci.next_scanline) * w * comps];
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    std::string out(reinterpret_cast<char*>(buf), size);
    free(buf);
    return out;
}

// A JPEG of a noisy scene through libjpeg: coded as YCbCr (the usual photo),
// grey, RGB or CMYK, baseline or progressive, with 2x2 chroma subsampling or
// none.
inline std::string sceneJpeg(int w, int h, J_COLOR_SPACE coding, bool progressive = false,
                             bool subsampled = true) {
    const int comps = coding == JCS_GRAYSCALE ? 1 : coding == JCS_CMYK ? 4 : 3;
    std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * comps);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double v = 128 + 100 * std::sin(x * 9.0 / w + y * 4.0 / h) * std::cos(y * 6.0 / h);
            for (int c = 0; c < comps; ++c) {
                int n = static_cast<int>(v) + c * 20 + static_cast<int>(rng() % 21) - 10;
                px[(static_cast<size_t>(y) * w + x) * comps + c] =
                    static_cast<uint8_t>(std::clamp(n, 0, 255));
            }
        }
    }
    return jpegOfPixels(px, w, h, coding, 85, progressive, subsampled);
}

}  // namespace picturefiles
