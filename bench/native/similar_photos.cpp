// Native helper of the similar-photo benchmark (built on the host with the
// system's libjpeg, not for Windows):
//   similar_photos make DIR FIRST COUNT COPIES_EVERY
//     writes camera-sized JPEGs photoNNNN.jpg (index FIRST..FIRST+COUNT-1);
//     every COPIES_EVERY-th photo gets an altered copy beside it (re-encoded,
//     resized to half, or lightly edited, in turn), named copyNNNN-KIND.jpg.
//   similar_photos hash full|reduced FILE...
//     prints "NAME HASH" per file: the 9x8 difference hash of the JPEG's
//     brightness plane, decoded whole ("full", the plain anchor) or asked
//     of the decoder at an eighth of its size ("reduced").
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Works in two separate modes that meet only in the JPEG files on disk. When making photos, an
// image is drawn in memory, encoded, and for some indexes altered and encoded again under a second
// name. When hashing, each file is decoded to one brightness byte a pixel, averaged into a coarse
// grid and reduced to 64 bits. Images in memory are row-major and tightly packed, so pixel (x, y)
// starts at byte (y * w + x) * 3, and each function that touches pixels relies on that layout.
struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // 3 bytes a pixel
};

// A photo-like scene: smooth colour fields drawn at a 32nd of the size and
// enlarged bilinearly, a few soft discs, and sensor noise.
Rgb scene(int w, int h, unsigned seed) {
    // Every random value below comes from this one generator, so adding, removing or reordering a
    // draw changes the whole picture that a seed gives.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    // The two extra nodes keep the x0 + 1 and y0 + 1 lookups inside the grid. For w = 4010, gw is
    // 127; the last pixel, 4009, has x0 = 125 and reads node 126.
    const int gw = w / 32 + 2, gh = h / 32 + 2;
    std::vector<double> grid(static_cast<size_t>(gw) * gh * 3);
    double fx[4], fy[4], ph[4], am[4][3];
    for (int i = 0; i < 4; ++i) {
        fx[i] = u(rng) * 4;
        fy[i] = u(rng) * 4;
        ph[i] = u(rng) * 6.283;
        for (int c = 0; c < 3; ++c) am[i][c] = u(rng) * 70 - 35;
    }
    struct Disc {
        double x, y, r, c[3];
    };
    std::vector<Disc> discs(6);
    for (auto& d : discs) {
        d = {u(rng) * gw, u(rng) * gh, (0.05 + u(rng) * 0.2) * gw, {}};
        for (double& c : d.c) c = u(rng) * 120 - 60;
    }
    for (int gy = 0; gy < gh; ++gy) {
        for (int gx = 0; gx < gw; ++gx) {
            for (int c = 0; c < 3; ++c) {
                double v = 120;
                for (int i = 0; i < 4; ++i) {
                    v += am[i][c] * std::sin(6.283 * (fx[i] * gx / gw + fy[i] * gy / gh) + ph[i]);
                }
                for (const auto& d : discs) {
                    double r = std::hypot(gx - d.x, gy - d.y) / d.r;
                    // The weight falls from 1 at the centre to 0 at the rim, so a disc fades out
                    // without a hard edge.
                    if (r < 1) v += d.c[c] * (1 - r * r);
                }
                grid[(static_cast<size_t>(gy) * gw + gx) * 3 + c] = v;
            }
        }
    }
    Rgb out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y) {
        const double sy = y / 32.0;
        const int y0 = static_cast<int>(sy);
        const double ty = sy - y0;
        for (int x = 0; x < w; ++x) {
            const double sx = x / 32.0;
            const int x0 = static_cast<int>(sx);
            const double tx = sx - x0;
            // One value from -4 to 4 is shared by the three channels, so the noise changes
            // brightness rather than colour. The cast comes before the subtraction to keep the
            // arithmetic signed.
            const int noise = static_cast<int>(rng() % 9) - 4;
            for (int c = 0; c < 3; ++c) {
                auto g = [&](int yy, int xx) {
                    return grid[(static_cast<size_t>(yy) * gw + xx) * 3 + c];
                };
                double v = (1 - ty) * ((1 - tx) * g(y0, x0) + tx * g(y0, x0 + 1)) +
                           ty * ((1 - tx) * g(y0 + 1, x0) + tx * g(y0 + 1, x0 + 1));
                // Waves and overlapping discs can push a value well outside a byte, hence the
                // clamp before narrowing.
                out.px[(static_cast<size_t>(y) * w + x) * 3 + c] =
                    static_cast<uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
            }
        }
    }
    return out;
}

// Averages each 2x2 block per channel, adding 2 before the division to round to nearest: 10, 10,
// 11, 11 sum to 42 and give 11, not 10. An odd last row or column is dropped.
Rgb half(const Rgb& in) {
    Rgb out{in.w / 2, in.h / 2, {}};
    out.px.resize(static_cast<size_t>(out.w) * out.h * 3);
    for (int y = 0; y < out.h; ++y) {
        for (int x = 0; x < out.w; ++x) {
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int yy, int xx) {
                    return in.px[(static_cast<size_t>(yy) * in.w + xx) * 3 + c];
                };
                int s = at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x) +
                        at(2 * y + 1, 2 * x + 1);
                out.px[(static_cast<size_t>(y) * out.w + x) * 3 + c] =
                    static_cast<uint8_t>((s + 2) / 4);
            }
        }
    }
    return out;
}

// A light edit: a little brighter, and a small caption box in a corner.
Rgb edited(Rgb pic) {
    // Saturates instead of wrapping: 252 becomes 255, where a plain byte addition would give 2.
    for (auto& v : pic.px) v = static_cast<uint8_t>(std::min(255, v + 6));
    // On a 4000x3000 photo the box covers rows 2700 to 2879 and columns 160 to 799.
    for (int y = pic.h * 90 / 100; y < pic.h * 96 / 100; ++y) {
        for (int x = pic.w * 4 / 100; x < pic.w * 20 / 100; ++x) {
            std::memset(&pic.px[(static_cast<size_t>(y) * pic.w + x) * 3], 235, 3);
        }
    }
    return pic;
}

// Returns false if the file cannot be opened or closed. Errors inside libjpeg don't come back
// here, because the standard error manager prints a message and exits the process.
bool writeJpeg(const Rgb& pic, const std::string& path, int quality) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct ci;
    jpeg_error_mgr em;
    ci.err = jpeg_std_error(&em);
    jpeg_create_compress(&ci);
    jpeg_stdio_dest(&ci, f);
    ci.image_width = static_cast<JDIMENSION>(pic.w);
    ci.image_height = static_cast<JDIMENSION>(pic.h);
    ci.input_components = 3;
    ci.in_color_space = JCS_RGB;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, quality, TRUE);
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        // libjpeg takes a non-const row pointer although it only reads the row when compressing.
        // The write call advances next_scanline, which is what ends the loop.
        JSAMPROW row =
            const_cast<uint8_t*>(&pic.px[static_cast<size_t>(ci.next_scanline) * pic.w * 3]);
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    // Closing flushes the last buffered bytes, so a late write failure shows up here.
    return std::fclose(f) == 0;
}

// Size, seed, quality and kind of copy all depend on k alone, so a range split over several runs
// yields the same pictures as one run. k must not be negative, as it picks the size, and
// copiesEvery must not be 0, as it is a divisor.
int make(const std::string& dir, int first, int count, int copiesEvery) {
    static const int sizes[][2] = {
        {4000, 3000}, {4032, 3024}, {3264, 2448}, {4608, 3456}, {3000, 4000}};
    for (int k = first; k < first + count; ++k) {
        const auto& s = sizes[k % 5];
        Rgb pic = scene(s[0], s[1], 1000u + static_cast<unsigned>(k));
        char name[64];
        std::snprintf(name, sizeof name, "/photo%04d.jpg", k);
        if (!writeJpeg(pic, dir + name, 90 + k % 6)) return 1;
        if (k % copiesEvery != 0) continue;
        // With copiesEvery = 10, photo 0 is re-encoded, 10 halved, 20 edited, and 30 re-encoded
        // again.
        const int kind = (k / copiesEvery) % 3;
        static const char* kinds[] = {"reencoded", "half", "edited"};
        std::snprintf(name, sizeof name, "/copy%04d-%s.jpg", k, kinds[kind]);
        bool ok = kind == 0   ? writeJpeg(pic, dir + name, 72)
                  : kind == 1 ? writeJpeg(half(pic), dir + name, 85)
                              : writeJpeg(edited(pic), dir + name, 88);
        if (!ok) return 1;
    }
    return 0;
}

// The difference hash of a brightness plane: 8 rows of 9 cells, each bit
// set when a cell is brighter than its left neighbour.
uint64_t dHash(const uint8_t* luma, int w, int h) {
    double cell[8][9];
    for (int gy = 0; gy < 8; ++gy) {
        // Proportional bounds make the cells tile the plane with no gap when the size does not
        // divide evenly: at w = 500 the first two columns span 0 to 54 and 55 to 110.
        const int y0 = gy * h / 8, y1 = (gy + 1) * h / 8;
        for (int gx = 0; gx < 9; ++gx) {
            const int x0 = gx * w / 9, x1 = (gx + 1) * w / 9;
            uint64_t sum = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) sum += luma[static_cast<size_t>(y) * w + x];
            }
            // Dividing by the cell's own area makes cells of unequal size comparable. It needs w
            // >= 9 and h >= 8, or a cell would be empty.
            cell[gy][gx] = static_cast<double>(sum) / ((y1 - y0) * (x1 - x0));
        }
    }
    uint64_t hash = 0;
    for (int y = 0; y < 8; ++y) {
        // The top-left comparison ends up in the highest bit. Equal neighbours give 0, so a
        // uniform image hashes to 0.
        for (int x = 0; x < 8; ++x) hash = hash << 1 | (cell[y][x + 1] > cell[y][x] ? 1 : 0);
    }
    return hash;
}

bool hashFile(const char* path, bool reduced, uint64_t& hash) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    jpeg_decompress_struct ci;
    jpeg_error_mgr em;
    ci.err = jpeg_std_error(&em);
    jpeg_create_decompress(&ci);
    jpeg_stdio_src(&ci, f);
    jpeg_read_header(&ci, TRUE);
    // Decoding options go between reading the header, which resets them to defaults, and starting
    // decompression, which fixes the output size read below.
    ci.out_color_space = JCS_GRAYSCALE;
    ci.dct_method = JDCT_ISLOW;
    if (reduced) ci.scale_denom = 8;
    jpeg_start_decompress(&ci);
    const int w = static_cast<int>(ci.output_width), h = static_cast<int>(ci.output_height);
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
    while (ci.output_scanline < ci.output_height) {
        JSAMPROW row = &luma[static_cast<size_t>(ci.output_scanline) * w];
        jpeg_read_scanlines(&ci, &row, 1);
    }
    jpeg_finish_decompress(&ci);
    jpeg_destroy_decompress(&ci);
    std::fclose(f);
    // An image too small for the grid gets hash 0 and still counts as a success.
    hash = w >= 9 && h >= 8 ? dHash(luma.data(), w, h) : 0;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && !std::strcmp(argv[1], "make")) {
        return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    if (argc >= 3 && !std::strcmp(argv[1], "hash")) {
        // Any word other than "reduced" selects the full decode.
        const bool reduced = !std::strcmp(argv[2], "reduced");
        for (int i = 3; i < argc; ++i) {
            uint64_t h = 0;
            // The first file that cannot be opened ends the run; lines already printed for earlier
            // files stay.
            if (!hashFile(argv[i], reduced, h)) return 1;
            const char* slash = std::strrchr(argv[i], '/');
            std::printf("%s %llx\n", slash ? slash + 1 : argv[i],
                        static_cast<unsigned long long>(h));
        }
        return 0;
    }
    std::fprintf(
        stderr,
        "usage: similar_photos make DIR FIRST COUNT COPIES_EVERY | hash full|reduced FILE...\n");
    return 2;
}
