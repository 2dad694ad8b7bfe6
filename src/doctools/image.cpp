/*
 * Decodes a picture into an upright grey or RGBA raster, and turns such a raster into a JPEG that
 * meets pixel and byte limits. Loading goes through DecodeImage, which checks the size in the
 * header, decodes, flattens onto white and only then turns the picture by its EXIF tag. FitPhoto
 * first settles the pixel size, then searches for a quality, and lengthens the file last, since
 * padding depends on the final byte count. The raster being encoded is passed along by pointer: it
 * is the caller's until a crop or scaling step produces an owned one. No state is kept between
 * calls.
 */
#include "doctools/image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "core/text.h"

namespace doctools {

namespace {

constexpr const char* kNotFound = "that picture was not found";
constexpr const char* kUnreadable = "this picture could not be read. Use a JPG or PNG file";
constexpr const char* kTooLarge = "this picture is too large for this tool";
constexpr const char* kBadSide = "the width and height must be between 1 and 12000 pixels";

// The cast to unsigned keeps bytes above 127 from becoming negative when widened. There is no
// bounds check here: callers compare the index with the size first.
uint8_t byteAt(std::string_view d, size_t i) {
    return static_cast<uint8_t>(d[i]);
}

uint32_t be16(std::string_view d, size_t i) {
    return uint32_t{byteAt(d, i)} << 8 | byteAt(d, i + 1);
}

int64_t pixels(int w, int h) {
    return static_cast<int64_t>(w) * h;
}

size_t bufferSize(int w, int h, int chan) {
    return static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(chan);
}

// ---- EXIF ----

// 16- and 32-bit values of a TIFF block in its own byte order.
struct Tiff {
    std::string_view d;
    bool little;
    uint32_t u16(size_t i) const {
        const uint32_t a = byteAt(d, i), b = byteAt(d, i + 1);
        return little ? (b << 8 | a) : (a << 8 | b);
    }
    uint64_t u32(size_t i) const {
        // hi and lo are the first and second half in file order, so a little-endian block swaps
        // them: bytes 08 00 00 00 give hi = 8, lo = 0 and the result 8.
        const uint64_t hi = u16(i), lo = u16(i + 2);
        return little ? (lo << 16 | hi) : (hi << 16 | lo);
    }
};

// The orientation tag of the first directory of a TIFF block.
int tiffOrientation(std::string_view tiff) {
    if (tiff.size() < 8) return 0;
    const std::string_view order = tiff.substr(0, 2);
    if (order != "II" && order != "MM") return 0;
    const Tiff t{tiff, order == "II"};
    const uint64_t off = t.u32(4);
    // The directory cannot start inside the 8-byte header. off is 64 bits wide, so off + 2 cannot
    // wrap even for the largest 32-bit offset.
    if (off < 8 || off + 2 > tiff.size()) return 0;
    const uint32_t count = t.u16(off);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the 2-byte count: the tag is at e and the value at
        // e + 8. A count larger than the block holds ends at the bounds check below.
        const uint64_t e = off + 2 + 12 * uint64_t{i};
        if (e + 12 > tiff.size()) return 0;
        if (t.u16(e) != 0x0112) continue;
        const uint32_t v = t.u16(e + 8);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : 0;
    }
    return 0;
}

// ---- scaling ----

// Box average over source rows [ya, yb) and the columns of each result
// pixel. Acc holds the sums: 32 bits whenever a box cannot overflow them.
template <class Acc>
void shrinkRows(const Raster& s, Raster& out, const std::vector<int64_t>& xs) {
    const int ch = s.Chan, sw = s.W, sh = s.H, w = out.W, h = out.H;
    std::vector<Acc> col(static_cast<size_t>(sw) * ch);
    for (int y = 0; y < h; ++y) {
        // Neighbouring cells share an edge, so no source row is skipped or counted twice: 10 rows
        // into 4 give [0,2), [2,5), [5,7) and [7,10).
        int64_t ya = int64_t{y} * sh / h, yb = int64_t{y + 1} * sh / h;
        // A box covers at least one row, and likewise one column below, so the divisor n is not
        // zero.
        if (yb <= ya) yb = ya + 1;
        // col holds, for one result row, the sum of each source column and channel over the box's
        // rows. All boxes of that row draw on it, so they need not go back to the source.
        std::fill(col.begin(), col.end(), Acc{0});
        for (int64_t r = ya; r < yb; ++r) {
            const uint8_t* row = &s.Pix[static_cast<size_t>(r) * sw * ch];
            for (size_t i = 0; i < col.size(); ++i) col[i] += row[i];
        }
        uint8_t* dst = &out.Pix[static_cast<size_t>(y) * w * ch];
        for (int x = 0; x < w; ++x) {
            int64_t xa = xs[x], xb = xs[x + 1];
            if (xb <= xa) xb = xa + 1;
            const uint64_t n = static_cast<uint64_t>((yb - ya) * (xb - xa));
            for (int c = 0; c < ch; ++c) {
                uint64_t sum = 0;
                for (int64_t k = xa; k < xb; ++k) sum += col[static_cast<size_t>(k) * ch + c];
                // Adding n / 2 rounds to nearest: a sum of 511 over 4 pixels gives 513 / 4 = 128,
                // not 127.
                dst[x * ch + c] = static_cast<uint8_t>((sum + n / 2) / n);
            }
        }
    }
}

Raster shrink(const Raster& s, int w, int h) {
    Raster out{w, h, s.Chan, std::vector<uint8_t>(bufferSize(w, h, s.Chan))};
    std::vector<int64_t> xs(static_cast<size_t>(w) + 1);
    // One more edge than there are result pixels: pixel x covers columns xs[x] up to xs[x + 1],
    // and the last edge is s.W.
    for (int x = 0; x <= w; ++x) xs[x] = int64_t{x} * s.W / w;
    // The largest box: rows and columns of the widest and tallest cell.
    const int64_t rows = (s.H + h - 1) / h + 1, cols = (s.W + w - 1) / w + 1;
    // Worked out in double so that the test itself cannot overflow. Shrinking 4000 rows to 1000
    // gives rows = 4 + 1 = 5, a deliberate overestimate because cells can differ by one row.
    if (255 * static_cast<double>(rows) * static_cast<double>(cols) <
        static_cast<double>(std::numeric_limits<uint32_t>::max())) {
        shrinkRows<uint32_t>(s, out, xs);
    } else {
        shrinkRows<uint64_t>(s, out, xs);
    }
    return out;
}

// Where a result pixel samples the source along one axis.
struct Tap {
    // a and b are neighbouring source positions and w is the share of b; a gets 1 - w.
    int a = 0, b = 0;
    double w = 0;
};

std::vector<Tap> taps(int src, int dst) {
    std::vector<Tap> t(static_cast<size_t>(dst));
    for (int i = 0; i < dst; ++i) {
        // Maps pixel centres, not corners, so the result is not shifted. From 2 to 4 pixels, f is
        // -0.25 (raised to 0), 0.25, 0.75 and 1.25; for the last, b is held at 1, so both taps
        // read the edge pixel.
        double f = static_cast<double>(src) * (i + 0.5) / dst - 0.5;
        if (f < 0) f = 0;
        const int a = static_cast<int>(f);
        t[i] = {a, a + 1 >= src ? src - 1 : a + 1, f - a};
    }
    return t;
}

Raster enlarge(const Raster& s, int w, int h) {
    const int ch = s.Chan;
    Raster out{w, h, ch, std::vector<uint8_t>(bufferSize(w, h, ch))};
    const std::vector<Tap> tx = taps(s.W, w), ty = taps(s.H, h);
    auto at = [&](int x, int y, int c) {
        return static_cast<double>(s.Pix[(static_cast<size_t>(y) * s.W + x) * ch + c]);
    };
    for (int y = 0; y < h; ++y) {
        const Tap& v = ty[y];
        for (int x = 0; x < w; ++x) {
            const Tap& u = tx[x];
            for (int c = 0; c < ch; ++c) {
                const double top = at(u.a, v.a, c) * (1 - u.w) + at(u.b, v.a, c) * u.w;
                const double bottom = at(u.a, v.b, c) * (1 - u.w) + at(u.b, v.b, c) * u.w;
                // The weights add up to 1, so the value stays within 0 to 255; the 0.5 makes the
                // truncating cast round.
                out.Pix[(static_cast<size_t>(y) * w + x) * ch + c] =
                    static_cast<uint8_t>(top * (1 - v.w) + bottom * v.w + 0.5);
            }
        }
    }
    return out;
}

// A raster of one of the two layouts: grey or RGBA.
const Raster& layoutOf(const Raster& img, std::optional<Raster>& flat) {
    // The result refers either to img or to the raster stored in flat, so both must outlive it.
    // That is why callers declare flat beside the reference.
    if (img.Chan == 1 || img.Chan == 4) return img;
    flat = flatten(img);
    return *flat;
}

// ---- JPEG ----

// The 18-byte JFIF segment recording dpi in both directions.
std::string jfifSegment(int dpi) {
    std::string s = "\xFF\xE0";
    // The zero byte is added as a char, because a plain literal would end at it. With the next
    // byte it forms the length 16: the whole segment except its 2-byte marker.
    s += '\0';
    s += '\x10';
    s += std::string("JFIF\0", 5);
    s += "\x01\x01\x01";
    for (int k = 0; k < 2; ++k) {
        // High byte first: 300 dpi is written as 01 2C, once for each direction.
        s += static_cast<char>(dpi >> 8);
        s += static_cast<char>(dpi & 0xFF);
    }
    s += std::string(2, '\0');
    return s;
}

// The sizes of the comment segments that add need bytes: each takes 4 bytes
// and at most 65000 spaces; none is left shorter than 4 bytes when the rest
// can be split otherwise.
std::vector<int64_t> commentSizes(int64_t need) {
    std::vector<int64_t> sizes;
    while (need > 0) {
        int64_t c = std::clamp<int64_t>(need - 4, 0, 65000);
        const int64_t rest = need - (c + 4);
        // Shortens this segment so that the last one has its 4 bytes. For need = 65006, c = 65000
        // would leave 2; c becomes 64998 and leaves 4, which is a segment with no spaces.
        if (rest > 0 && rest < 4) c -= 4 - rest;
        sizes.push_back(c);
        need -= c + 4;
    }
    return sizes;
}

// ---- fitting a photo ----

struct Encoded {
    std::string data;
    int q = 0;
};

// The highest quality in [lo, hi] whose file is at most maxBytes, by halving
// the range; nothing when none is.
core::Result<std::optional<Encoded>> bestQuality(const Raster& pic, int lo, int hi,
                                                 int64_t maxBytes, int dpi) {
    std::optional<Encoded> best;
    // Relies on files growing with quality. A fit moves lo up, so a later fit has a higher quality
    // and may replace best. The range 25 to 95 starts at 60 and takes at most 7 encodes.
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        auto jpeg = encodeJPEG(pic, mid, dpi);
        if (!jpeg) return core::Fail(jpeg.error());
        if (static_cast<int64_t>(jpeg->size()) <= maxBytes) {
            best = Encoded{std::move(*jpeg), mid};
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return best;
}

// The picture at the form's pixel size; nothing when the size is free.
core::Result<std::optional<Raster>> sizedFor(const Raster& img, const PhotoOptions& o) {
    if (o.Width > 0 && o.Height > 0) {
        const int w = static_cast<int>(o.Width), h = static_cast<int>(o.Height);
        // Cropping to the target shape first lets Scale reach exactly w x h without distorting the
        // picture.
        return Scale(cropCentre(img, w, h), w, h);
    }
    if (o.Width > 0) {
        // Keeps the aspect ratio: 4000 x 3000 at width 600 gives height 450. A very flat picture
        // still gets one row, and a very tall one can exceed kMaxSide and is refused.
        const int64_t h = std::max<int64_t>(1, int64_t{img.H} * o.Width / img.W);
        if (h > kMaxSide) return core::Fail(kBadSide);
        return Scale(img, static_cast<int>(o.Width), static_cast<int>(h));
    }
    if (o.Height > 0) {
        const int64_t w = std::max<int64_t>(1, int64_t{img.W} * o.Height / img.H);
        if (w > kMaxSide) return core::Fail(kBadSide);
        return Scale(img, static_cast<int>(w), static_cast<int>(o.Height));
    }
    // An empty optional tells FitPhoto that the size is free, which allows fitWithin to shrink the
    // picture.
    return std::optional<Raster>();
}

int densityOf(int64_t dpi) {
    // The JFIF density field has 16 bits. A value outside it becomes 0, for which encodeJPEG
    // writes no density.
    return dpi > 0 && dpi <= 65535 ? static_cast<int>(dpi) : 0;
}

// The quality search with a largest size: at the fixed size, or shrinking a
// free size by 15 % a step until it fits, then the lowest qualities.
core::Result<Encoded> fitWithin(const Raster*& cur, std::optional<Raster>& owned, bool fixed,
                                const PhotoOptions& o) {
    const int dpi = densityOf(o.DPI);
    auto found = bestQuality(*cur, 25, 95, o.MaxBytes, dpi);
    if (!found) return core::Fail(found.error());
    // A step from 60 pixels gives 51, so shrinking leaves no side below 51. Each step repeats the
    // whole quality search on the smaller picture.
    while (!*found && !fixed && cur->W >= 60 && cur->H >= 60) {
        Raster smaller = Scale(*cur, cur->W * 85 / 100, cur->H * 85 / 100);
        // *cur may already live in owned, so the new raster is finished before the old one is
        // replaced. cur is then pointed at it, which also tells the caller which raster was
        // encoded.
        owned = std::move(smaller);
        cur = &*owned;
        found = bestQuality(*cur, 25, 95, o.MaxBytes, dpi);
        if (!found) return core::Fail(found.error());
    }
    if (!*found) {
        // Qualities below 25 are a last resort, tried only once the size is fixed or can shrink no
        // further.
        found = bestQuality(*cur, 3, 24, o.MaxBytes, dpi);
        if (!found) return core::Fail(found.error());
    }
    if (!*found) {
        // Rounds up to whole KB: 50000 bytes are reported as 49 KB.
        return core::Fail(core::Format(
            "this picture cannot be made smaller than %lld KB at this size. Allow more KB or "
            "fewer pixels",
            static_cast<long long>((o.MaxBytes + 1023) / 1024)));
    }
    return std::move(**found);
}

// Lengthens a file smaller than MinBytes: quality 100 when that still fits,
// then filler up to MinBytes + 16 bytes, but never past MaxBytes. A file
// within 3 bytes of MaxBytes cannot take a comment segment: a quality below
// leaves room for one.
core::Status reachMinimum(const Raster& pic, const PhotoOptions& o, PhotoResult& r) {
    const int dpi = densityOf(o.DPI);
    // A failed or too large encode at quality 100 is not an error here: r keeps the file it came
    // with.
    if (auto best = encodeJPEG(pic, 100, dpi);
        best && (o.MaxBytes <= 0 || static_cast<int64_t>(best->size()) <= o.MaxBytes)) {
        r.Data = std::move(*best);
        r.Quality = 100;
    }
    if (static_cast<int64_t>(r.Data.size()) >= o.MinBytes) return core::Ok();
    // The file is shorter than MinBytes at this point, so the gap is at least 17 bytes, enough for
    // padJPEG to hit the target exactly.
    int64_t target = o.MinBytes + 16;
    if (o.MaxBytes > 0) {
        // With MaxBytes 50000 and a file of 49998 bytes, only 2 bytes are free, so the quality
        // drops until at least 4 are, or until quality 1 has been tried.
        for (int q = r.Quality - 1; q >= 1 && o.MaxBytes - int64_t(r.Data.size()) < 4; --q) {
            auto lower = encodeJPEG(pic, q, dpi);
            if (!lower) return core::Fail(lower.error());
            r.Data = std::move(*lower);
            r.Quality = q;
        }
        target = std::min(target, o.MaxBytes);
        // Asks for at least one whole comment segment, since padJPEG cannot add fewer than 4
        // bytes.
        target = std::max<int64_t>(target, static_cast<int64_t>(r.Data.size()) + 4);
    }
    r.Data = padJPEG(std::move(r.Data), target);
    r.Padded = true;
    return core::Ok();
}

}  // namespace

core::Result<Raster> LoadImage(std::string_view path) {
    // A large picture is decoded in the process's large-decode turn.
    auto file = pictures::ReadPicture(path, kMaxImagePixels);
    // Two of the reader's errors keep a message of their own; every other one is reported as an
    // unreadable picture.
    if (!file) {
        if (file.error().Is(pictures::ErrNoPictureFile())) return core::Fail(kNotFound);
        if (file.error().Is(pictures::ErrTooManyPixels())) return core::Fail(kTooLarge);
        return core::Fail(kUnreadable);
    }
    return DecodeImage(file->Data);
}

core::Result<Raster> DecodeImage(std::string_view data) {
    auto dims = pictures::simDecodeConfigBytes(data);
    if (!dims) return core::Fail(kUnreadable);
    if (pixels(dims->first, dims->second) > kMaxImagePixels) return core::Fail(kTooLarge);
    auto pic = pictures::DecodeKeepingGrey(data, kMaxImagePixels);
    if (!pic) return core::Fail(kUnreadable);
    // Flattening comes before turning because orient handles only 1 or 4 channels and returns
    // others unchanged.
    Raster img = flatten(std::move(*pic));
    if (const int o = exifOrientation(data); o > 1) return orient(img, o);
    return img;
}

Raster flatten(Raster img) {
    if (img.Chan == 1) return img;
    const size_t n = static_cast<size_t>(img.W) * static_cast<size_t>(img.H);
    // Blends with white by alpha; the 127 rounds to nearest. Black at alpha 128 gives (0 + 32385 +
    // 127) / 255 = 127.
    auto onWhite = [](uint32_t c, uint32_t a) {
        return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
    };
    if (img.Chan == 4) {
        for (size_t i = 0; i < n; ++i) {
            uint8_t* p = &img.Pix[i * 4];
            if (p[3] == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = onWhite(p[c], p[3]);
            p[3] = 255;
        }
        return img;
    }
    Raster out{img.W, img.H, 4, std::vector<uint8_t>(n * 4)};
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* s = &img.Pix[i * static_cast<size_t>(img.Chan)];
        uint8_t* d = &out.Pix[i * 4];
        // Two channels are grey and alpha, and they become RGBA, not grey. Otherwise the first
        // three bytes are copied as the colour.
        if (img.Chan == 2) {
            d[0] = d[1] = d[2] = onWhite(s[0], s[1]);
        } else {
            std::memcpy(d, s, 3);
        }
        d[3] = 255;
    }
    return out;
}

int exifOrientation(std::string_view d) {
    if (d.size() < 4 || byteAt(d, 0) != 0xFF || byteAt(d, 1) != 0xD8) return 0;
    size_t p = 2;
    while (p + 4 <= d.size()) {
        if (byteAt(d, p) != 0xFF) return 0;
        const uint8_t m = byteAt(d, p + 1);
        // Image data or the end of the file follows, so no more header segments are looked at.
        if (m == 0xDA || m == 0xD9) return 0;
        const size_t len = be16(d, p + 2);
        if (len < 2 || p + 2 + len > d.size()) return 0;
        const std::string_view body = d.substr(p + 4, len - 2);
        // The explicit length 6 keeps the two zero bytes in the comparison. Other data under the
        // same marker is passed over.
        if (m == 0xE1 && len - 2 > 14 && body.starts_with(std::string_view("Exif\0\0", 6))) {
            // Offsets in the TIFF block count from its own start, so the 6 signature bytes are cut
            // off. The first Exif segment decides, even when it yields 0.
            return tiffOrientation(body.substr(6, len - 8));
        }
        // The length counts its own two bytes but not the marker's two.
        p += 2 + len;
    }
    return 0;
}

Raster orient(const Raster& img, int o) {
    if ((img.Chan != 1 && img.Chan != 4) || o < 2 || o > 8) return img;
    const int w = img.W, h = img.H, ch = img.Chan;
    const bool turned = o >= 5;
    Raster out{turned ? h : w, turned ? w : h, ch, std::vector<uint8_t>(img.Pix.size())};
    // From 5 on the sides swap; then the source is read mirrored across
    // its width, its height, or both.
    const bool mirrorX = o == 2 || o == 3 || o == 7 || o == 8;
    const bool mirrorY = o == 3 || o == 4 || o == 6 || o == 7;
    for (int y = 0; y < out.H; ++y) {
        for (int x = 0; x < out.W; ++x) {
            // u and v are the position before mirroring. For orientation 6 and a 3 x 2 source, the
            // result is 2 x 3 and its pixel (0, 0) reads source (0, 1): the bottom left corner
            // moves to the top left, a clockwise quarter turn.
            const int u = turned ? y : x, v = turned ? x : y;
            const int sx = mirrorX ? w - 1 - u : u, sy = mirrorY ? h - 1 - v : v;
            std::memcpy(&out.Pix[(static_cast<size_t>(y) * out.W + x) * ch],
                        &img.Pix[(static_cast<size_t>(sy) * w + sx) * ch], static_cast<size_t>(ch));
        }
    }
    return out;
}

Raster Scale(const Raster& src, int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    // Comes before layoutOf, so a raster of the right size keeps its channel count, even 2 or 3.
    if (w == src.W && h == src.H) return src;
    std::optional<Raster> flat;
    const Raster& s = layoutOf(src, flat);
    // One growing side sends both through enlarge, so shrink can count on w <= s.W and h <= s.H.
    if (w > s.W || h > s.H) return enlarge(s, w, h);
    return shrink(s, w, h);
}

Raster cropCentre(const Raster& src, int w, int h) {
    std::optional<Raster> flat;
    const Raster& s = layoutOf(src, flat);
    w = std::max(w, 1);
    h = std::max(h, 1);
    // Tries the full width first and falls back to the full height if that is too tall. For 4000 x
    // 3000 cropped to 600:800, the height would be 5333, so the crop is 2250 x 3000 starting at x0
    // = 875.
    int64_t cw = s.W, chh = int64_t{s.W} * h / w;
    if (s.H < chh) {
        cw = int64_t{w} * s.H / h;
        chh = s.H;
    }
    // An extreme ratio can round a side down to 0; the crop keeps at least one pixel.
    cw = std::max<int64_t>(cw, 1);
    chh = std::max<int64_t>(chh, 1);
    const int64_t x0 = (s.W - cw) / 2, y0 = (s.H - chh) / 2;
    const size_t ch = static_cast<size_t>(s.Chan), rowBytes = static_cast<size_t>(cw) * ch;
    Raster out{static_cast<int>(cw), static_cast<int>(chh), s.Chan,
               std::vector<uint8_t>(rowBytes * static_cast<size_t>(chh))};
    for (int64_t y = 0; y < chh; ++y) {
        std::memcpy(&out.Pix[static_cast<size_t>(y) * rowBytes],
                    &s.Pix[(static_cast<size_t>(y0 + y) * s.W + static_cast<size_t>(x0)) * ch],
                    rowBytes);
    }
    return out;
}

core::Result<std::string> encodeJPEG(const Raster& img, int q, int dpi) {
    std::optional<Raster> flat;
    auto out = pictures::EncodeJpeg(layoutOf(img, flat), q, false);
    if (!out) return out;
    if (dpi <= 0 || dpi > 65535 || out->size() < 2) return out;
    out->insert(2, jfifSegment(dpi));
    return out;
}

std::string padJPEG(std::string b, int64_t n) {
    const auto len = static_cast<int64_t>(b.size());
    if (len >= n || len < 2) return b;
    size_t at = 2;
    // Steps over a leading JFIF segment so that it stays directly behind the start marker: 4 + 16
    // = 20 for the one jfifSegment writes.
    if (len > 6 && byteAt(b, 2) == 0xFF && byteAt(b, 3) == 0xE0) at = 4 + be16(b, 4);
    if (at > b.size()) at = 2;
    std::string out;
    out.reserve(static_cast<size_t>(n) + 4);
    out.append(b, 0, at);
    for (int64_t c : commentSizes(n - len)) {
        out += "\xFF\xFE";
        // The length field includes its own 2 bytes; commentSizes keeps c at 65000 or less, so c +
        // 2 fits in 16 bits.
        out += static_cast<char>((c + 2) >> 8);
        out += static_cast<char>((c + 2) & 0xFF);
        out.append(static_cast<size_t>(c), ' ');
    }
    out.append(b, at, std::string::npos);
    return out;
}

core::Result<PhotoResult> FitPhoto(const Raster& img, const PhotoOptions& o) {
    if (o.MinBytes > 0 && o.MaxBytes > 0 && o.MinBytes > o.MaxBytes) {
        return core::Fail("the smallest size is larger than the largest size");
    }
    if (o.Width < 0 || o.Height < 0 || o.Width > kMaxSide || o.Height > kMaxSide) {
        return core::Fail(kBadSide);
    }
    auto sized = sizedFor(img, o);
    if (!sized) return core::Fail(sized.error());
    std::optional<Raster> owned = std::move(*sized);
    const bool fixed = owned.has_value();
    // With a free size the caller's raster is used without a copy, and owned stays empty until
    // fitWithin shrinks the picture.
    const Raster* cur = fixed ? &*owned : &img;

    PhotoResult r;
    if (o.MaxBytes <= 0) {
        auto jpeg = encodeJPEG(*cur, 92, densityOf(o.DPI));
        if (!jpeg) return core::Fail(jpeg.error());
        r.Data = std::move(*jpeg);
        r.Quality = 92;
    } else {
        auto fit = fitWithin(cur, owned, fixed, o);
        if (!fit) return core::Fail(fit.error());
        r.Data = std::move(fit->data);
        r.Quality = fit->q;
    }
    // Read only after fitWithin, which may have moved cur to a smaller raster. reachMinimum then
    // encodes that same raster, so these sides stay right.
    r.Width = cur->W;
    r.Height = cur->H;
    if (o.MinBytes > 0 && static_cast<int64_t>(r.Data.size()) < o.MinBytes) {
        if (auto st = reachMinimum(*cur, o, r); !st) return core::Fail(st.error());
    }
    return r;
}

}  // namespace doctools
