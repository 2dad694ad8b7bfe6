// The one place the stb image reader and writer are compiled. Only JPEG, PNG
// and GIF are decoded (JPEGs through jpeg.cpp where it takes them, which also
// encodes every JPEG); files are read through the program's UTF-8 file layer.
#include "pictures/image.h"

#include <zlib.h>

#include <emmintrin.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>

#include "core/files.h"
#include "pictures/jpeg.h"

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

namespace pictures {

namespace {

// Enough of the file for any header stb reads to find the size: JPEG
// headers may follow large metadata blocks.
constexpr size_t kHeaderBytes = 1 << 20;

constexpr std::string_view kJpegStart = "\xFF\xD8\xFF";
constexpr std::string_view kPngStart = "\x89PNG\r\n\x1A\n";

bool knownFormat(std::string_view d) {
    return d.starts_with(kJpegStart) || d.starts_with(kPngStart) || d.starts_with("GIF87a") ||
           d.starts_with("GIF89a");
}

const stbi_uc* bytesOf(std::string_view d) {
    return reinterpret_cast<const stbi_uc*>(d.data());
}

uint8_t byteAt(std::string_view d, size_t i) {
    return static_cast<uint8_t>(d[i]);
}

uint32_t be16(std::string_view d, size_t i) {
    return uint32_t{byteAt(d, i)} << 8 | byteAt(d, i + 1);
}

uint32_t be32(std::string_view d, size_t i) {
    return be16(d, i) << 16 | be16(d, i + 2);
}

// ---- JPEG ----

// The tables and frame a JPEG has defined so far, as the reader keeps them.
struct JpegState {
    bool frame = false;
    bool progressive = false;
    int comps = 0;
    std::array<int, 4> id{}, quant{};
    std::array<bool, 4> dc{}, ac{}, dqt{};
};

core::Status badJpeg(const char* what) {
    return core::Fail(std::string("picture header: ") + what);
}

// Each table's 16 code counts may declare at most 256 codes: the reader
// builds the table before it checks, and writes past it otherwise.
core::Status jpegHuffman(std::string_view seg, JpegState& st) {
    size_t p = 0;
    while (p < seg.size()) {
        const int tc = byteAt(seg, p) >> 4, th = byteAt(seg, p) & 15;
        if (tc > 1 || th > 3) return badJpeg("bad Huffman table id");
        if (seg.size() - p < 17) return badJpeg("Huffman table cut short");
        size_t codes = 0;
        for (size_t i = 1; i <= 16; ++i) codes += byteAt(seg, p + i);
        if (codes > 256) return badJpeg("Huffman table with more than 256 codes");
        if (seg.size() - p - 17 < codes) return badJpeg("Huffman table cut short");
        (tc == 0 ? st.dc : st.ac)[static_cast<size_t>(th)] = true;
        p += 17 + codes;
    }
    return core::Ok();
}

core::Status jpegQuant(std::string_view seg, JpegState& st) {
    size_t p = 0;
    while (p < seg.size()) {
        const int pq = byteAt(seg, p) >> 4, tq = byteAt(seg, p) & 15;
        if (pq > 1 || tq > 3) return badJpeg("bad quantisation table id");
        const size_t len = pq ? 129 : 65;
        if (seg.size() - p < len) return badJpeg("quantisation table cut short");
        st.dqt[static_cast<size_t>(tq)] = true;
        p += len;
    }
    return core::Ok();
}

core::Status jpegFrame(std::string_view seg, bool progressive, JpegState& st) {
    if (st.frame) return badJpeg("more than one frame");
    if (seg.size() < 6 || byteAt(seg, 0) != 8) return badJpeg("unsupported frame");
    const int n = byteAt(seg, 5);
    if ((n != 1 && n != 3 && n != 4) || seg.size() != 6 + 3 * static_cast<size_t>(n)) {
        return badJpeg("bad frame component count");
    }
    for (int i = 0; i < n; ++i) {
        const size_t at = 6 + 3 * static_cast<size_t>(i);
        const int id = byteAt(seg, at), h = byteAt(seg, at + 1) >> 4, v = byteAt(seg, at + 1) & 15;
        const int tq = byteAt(seg, at + 2);
        if (h < 1 || h > 4 || v < 1 || v > 4) return badJpeg("bad sampling factor");
        if (tq > 3) return badJpeg("bad quantisation table id");
        for (int k = 0; k < i; ++k) {
            if (st.id[static_cast<size_t>(k)] == id) return badJpeg("repeated component id");
        }
        st.id[static_cast<size_t>(i)] = id;
        st.quant[static_cast<size_t>(i)] = tq;
    }
    st.frame = true;
    st.progressive = progressive;
    st.comps = n;
    return core::Ok();
}

// A scan may only use components of the frame, and Huffman and quantisation
// tables defined before it: the reader would decode with whatever memory an
// undefined table holds.
core::Status jpegScan(std::string_view seg, const JpegState& st) {
    if (!st.frame) return badJpeg("scan before the frame");
    const int n = seg.empty() ? 0 : byteAt(seg, 0);
    if (n < 1 || n > st.comps || seg.size() != 4 + 2 * static_cast<size_t>(n)) {
        return badJpeg("bad scan component count");
    }
    const size_t tail = 1 + 2 * static_cast<size_t>(n);
    const int ss = byteAt(seg, tail), se = byteAt(seg, tail + 1);
    const int ah = byteAt(seg, tail + 2) >> 4, al = byteAt(seg, tail + 2) & 15;
    if (st.progressive ? (ss > se || se > 63 || ah > 13 || al > 13)
                       : (ss != 0 || ah != 0 || al != 0)) {
        return badJpeg("bad scan parameters");
    }
    const bool needDC = !st.progressive || (ss == 0 && ah == 0);
    const bool needAC = !st.progressive || ss > 0;
    for (int i = 0; i < n; ++i) {
        const size_t at = 1 + 2 * static_cast<size_t>(i);
        const int id = byteAt(seg, at), td = byteAt(seg, at + 1) >> 4,
                  ta = byteAt(seg, at + 1) & 15;
        int comp = 0;
        while (comp < st.comps && st.id[static_cast<size_t>(comp)] != id) ++comp;
        if (comp == st.comps) return badJpeg("scan of a component the frame lacks");
        if (td > 3 || ta > 3) return badJpeg("bad Huffman table id");
        if ((needDC && !st.dc[static_cast<size_t>(td)]) ||
            (needAC && !st.ac[static_cast<size_t>(ta)])) {
            return badJpeg("scan uses an undefined Huffman table");
        }
        if (!st.dqt[static_cast<size_t>(st.quant[static_cast<size_t>(comp)])]) {
            return badJpeg("undefined quantisation table");
        }
    }
    return core::Ok();
}

// Walks every marker as the reader meets them: segments by their length, and
// entropy-coded data up to the next marker that is neither a stuffed byte
// nor a restart. Bytes past the end read as zeros, as the reader sees them.
core::Status checkJpeg(std::string_view d) {
    JpegState st;
    size_t i = 2;
    for (;;) {
        i = std::min(d.find('\xFF', i), d.size());
        while (i < d.size() && byteAt(d, i) == 0xFF) ++i;
        if (i >= d.size()) return core::Ok();
        const int m = byteAt(d, i++);
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // no segment
        if (m == 0xD9) return core::Ok();
        if (d.size() - i < 2) return core::Ok();
        const size_t len = be16(d, i);
        if (len < 2) return badJpeg("bad segment length");
        std::string seg(d.substr(i + 2, len - 2));
        seg.resize(len - 2, '\0');
        i += len;
        core::Status st2 = core::Ok();
        if (m == 0xC4) {
            st2 = jpegHuffman(seg, st);
        } else if (m == 0xDB) {
            st2 = jpegQuant(seg, st);
        } else if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            st2 = jpegFrame(seg, m == 0xC2, st);
        } else if ((m & 0xF0) == 0xC0 && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            st2 = badJpeg("unsupported JPEG coding");
        } else if (m == 0xDA) {
            st2 = jpegScan(seg, st);
        }
        if (!st2) return st2;
        if (i >= d.size()) return core::Ok();
    }
}

// ---- PNG ----

struct PngHeader {
    uint32_t w = 0, h = 0;
    int depth = 0, color = 0, interlace = 0;
};

// The bytes the image data inflates to for the declared size: each row of
// each interlace pass is a filter byte and its packed pixels.
uint64_t pngRawBytes(const PngHeader& hd) {
    static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t bits = static_cast<uint64_t>(kChannels[hd.color % 7]) * hd.depth;
    auto rows = [&](uint64_t w, uint64_t h) { return w && h ? h * ((w * bits + 7) / 8 + 1) : 0; };
    if (!hd.interlace) return rows(hd.w, hd.h);
    static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& p : kPass) {
        const uint64_t pw = hd.w > uint32_t(p[0]) ? (hd.w - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t ph = hd.h > uint32_t(p[1]) ? (hd.h - p[1] + p[3] - 1) / p[3] : 0;
        total += rows(pw, ph);
    }
    return total;
}

// Whether the image data inflates to more than limit bytes. The reader
// grows its buffer for whatever the data holds, so a few megabytes of
// crafted data could make it take gigabytes; counting here takes 64 KiB.
bool inflatesBeyond(const std::vector<std::string_view>& parts, bool raw, uint64_t limit) {
    z_stream z{};
    if (inflateInit2(&z, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) return false;
    std::string out(64 << 10, '\0');
    uint64_t total = 0;
    int rc = Z_OK;
    for (size_t k = 0; k < parts.size() && rc == Z_OK && total <= limit; ++k) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(parts[k].data()));
        z.avail_in = static_cast<uInt>(parts[k].size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            total += out.size() - z.avail_out;
            // Z_BUF_ERROR: this part is used up, the next one goes on.
            if (rc == Z_BUF_ERROR) rc = Z_OK;
        } while (rc == Z_OK && total <= limit && z.avail_out == 0);
    }
    inflateEnd(&z);
    return total > limit;
}

core::Status badPng(const char* what) {
    return core::Fail(std::string("picture header: ") + what);
}

// Chunk by chunk as the reader goes. A chunk may not claim more bytes than
// the file holds (the reader allocates what an image data chunk claims
// before reading it), and the image data may not inflate far beyond what
// the declared size needs.
core::Status checkPng(std::string_view d, bool whole) {
    PngHeader hd;
    bool raw = false;
    std::vector<std::string_view> idat;
    size_t i = kPngStart.size();
    while (d.size() - i >= 8) {
        const uint64_t len = be32(d, i);
        const std::string_view type = d.substr(i + 4, 4);
        const size_t body = i + 8;
        if (len > d.size() - body) {
            if (whole) return badPng("PNG chunk runs past the end of the file");
            return core::Ok();
        }
        if (type == "IHDR" && len == 13) {
            hd.w = be32(d, body);
            hd.h = be32(d, body + 4);
            hd.depth = byteAt(d, body + 8);
            hd.color = byteAt(d, body + 9);
            hd.interlace = byteAt(d, body + 12);
        } else if (type == "CgBI") {
            raw = true;
        } else if (type == "IDAT") {
            idat.push_back(d.substr(body, len));
        } else if (type == "IEND") {
            break;
        }
        if (d.size() - body - len < 4) break;  // no room for the checksum: the end
        i = body + len + 4;
    }
    if (!whole || idat.empty() || hd.depth == 0) return core::Ok();
    if (inflatesBeyond(idat, raw, pngRawBytes(hd) + (uint64_t{1} << 20))) {
        return badPng("PNG image data larger than its size needs");
    }
    return core::Ok();
}

// ---- the large-decode slot ----

class LargeDecodeSlot {
  public:
    // False when ctx ended while waiting.
    bool Enter(const core::Context* ctx) {
        std::unique_lock lock(mu_);
        while (busy_) {
            if (ctx && ctx->Done()) return false;
            cv_.wait_for(lock, std::chrono::milliseconds(50));
        }
        busy_ = true;
        return true;
    }
    void Leave() {
        {
            std::lock_guard lock(mu_);
            busy_ = false;
        }
        cv_.notify_one();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool busy_ = false;
};

LargeDecodeSlot& largeSlot() {
    static LargeDecodeSlot slot;
    return slot;
}

SimDecodeWatch& watch() {
    static SimDecodeWatch w;
    return w;
}

// The file's size and the open stream; its start (at most kHeaderBytes) is
// read into the caller's buffer.
struct OpenedPicture {
    std::ifstream in;
    int64_t size = 0;
};

core::Error missing(std::string_view what, std::string_view path) {
    return core::Error::WithCause(std::string(what) + " " + std::string(path), ErrNoPictureFile());
}

core::Result<OpenedPicture> openPicture(std::string_view path, std::string& head) {
    OpenedPicture f;
    f.in.open(core::PathFromUtf8(path), std::ios::binary);
    if (!f.in) return core::Fail(missing("could not open", path));
    f.in.seekg(0, std::ios::end);
    const std::streamoff end = f.in.tellg();
    f.in.seekg(0, std::ios::beg);
    if (end < 0 || !f.in) return core::Fail(missing("could not read", path));
    f.size = static_cast<int64_t>(end);
    head.resize(static_cast<size_t>(std::min<int64_t>(f.size, kHeaderBytes)));
    f.in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (f.in.bad()) return core::Fail(missing("could not read", path));
    head.resize(static_cast<size_t>(f.in.gcount()));
    return f;
}

int64_t pixels(const std::pair<int, int>& dims) {
    return static_cast<int64_t>(dims.first) * dims.second;
}

core::Result<std::pair<int, int>> configOf(std::string_view data, bool whole) {
    if (!knownFormat(data)) return core::Fail("unsupported picture format");
    if (auto st = simCheckSegments(data, whole); !st) return core::Fail(st.error());
    int w = 0, h = 0, comp = 0;
    if (data.size() > static_cast<size_t>(INT32_MAX) ||
        !stbi_info_from_memory(bytesOf(data), static_cast<int>(data.size()), &w, &h, &comp)) {
        return core::Fail(std::string("picture header: ") + stbi_failure_reason());
    }
    // A GIF's header may declare a side of 0, which the header reader lets through.
    if (w <= 0 || h <= 0) return core::Fail("picture header: no width or height");
    return std::pair{w, h};
}

// The checks of a whole file before any reader decodes it.
core::Status checkWhole(std::string_view data, int64_t maxPixels) {
    auto dims = configOf(data, true);
    if (!dims) return core::Fail(dims.error());
    if (pixels(*dims) > maxPixels) return core::Fail(ErrTooManyPixels());
    return core::Ok();
}

// stb's decode with want channels (0: as the file has them).
core::Result<SimPicture> stbLoad(std::string_view data, int want) {
    int w = 0, h = 0, comp = 0;
    stbi_uc* px =
        stbi_load_from_memory(bytesOf(data), static_cast<int>(data.size()), &w, &h, &comp, want);
    if (!px) return core::Fail(std::string("picture: ") + stbi_failure_reason());
    SimPicture pic{w, h, want ? want : comp, {}};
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

core::Result<SimPicture> stbDecode(std::string_view data, bool rgba) {
    // A JPEG decoded to one channel gives its Y plane as is.
    const bool jpeg = data.starts_with(kJpegStart);
    return stbLoad(data, rgba ? 4 : (jpeg ? 1 : 0));
}

// The rows of a JPEG through libjpeg into one picture of chan channels;
// false when the decoder leaves this JPEG to the other reader.
core::Result<bool> jpegInto(std::string_view data, SimJpegOut out, int chan, SimPicture& pic) {
    size_t at = 0;
    return simJpegRows(data, out,
                       {[&](int w, int h) {
                            pic = {w, h, chan, {}};
                            try {
                                pic.Pix.resize(static_cast<size_t>(w) * static_cast<size_t>(h) *
                                               static_cast<size_t>(chan));
                            } catch (const std::bad_alloc&) {
                                return false;
                            }
                            return true;
                        },
                        [&](const uint8_t* row) {
                            const size_t n = static_cast<size_t>(pic.W) * chan;
                            std::memcpy(&pic.Pix[at], row, n);
                            at += n;
                        }});
}

// The file at path read whole into buf once its start passed: a header the
// reader understands, at most maxPixels, both sides at least minSide, and a
// file no larger than its pixels need. A large picture's file is read, and
// then held, in the large-decode turn.
struct WholeFile {
    std::pair<int, int> dims;
    LargeTurn turn;
};

core::Result<WholeFile> readWhole(std::string_view path, int64_t maxPixels, int minSide,
                                  const core::Context* ctx, std::string& buf) {
    auto f = openPicture(path, buf);
    if (!f) return core::Fail(f.error());
    auto dims = simDecodeConfigBytes(buf);
    if (!dims) return core::Fail(dims.error());
    if (dims->first < minSide || dims->second < minSide) {
        return core::Fail("picture too small to compare");
    }
    if (pixels(*dims) > maxPixels) return core::Fail(ErrTooManyPixels());
    if (f->size > simMaxFileBytes(dims->first, dims->second)) {
        return core::Fail("picture file larger than its pixels need");
    }
    WholeFile whole{*dims, LargeTurn(IsLarge(pixels(*dims), f->size), ctx)};
    if (!whole.turn.Held()) return core::Fail(*ctx->Err());
    if (watch().readWhole) watch().readWhole(path);
    if (static_cast<int64_t>(buf.size()) < f->size) {
        const size_t had = buf.size();
        try {
            buf.resize(static_cast<size_t>(f->size));
        } catch (const std::bad_alloc&) {
            return core::Fail("out of memory");
        }
        f->in.read(buf.data() + had, static_cast<std::streamsize>(buf.size() - had));
        if (f->in.bad()) return core::Fail(missing("could not read", path));
        buf.resize(had + static_cast<size_t>(f->in.gcount()));
    }
    return whole;
}

// Opens path and checks its start: only when its header passes, declares at
// most kSimMaxPixels (and, with minSide, both sides at least that) and the
// file is no larger than its pixels need is it read whole into buf, and
// decode(data, declared size) run, inside the large-decode slot when the
// picture is large.
template <class Decode>
auto withWholeFile(std::string_view path, const core::Context* ctx, int minSide, std::string& buf,
                   Decode decode) -> decltype(decode(std::string_view{}, std::pair<int, int>{})) {
    auto whole = readWhole(path, kSimMaxPixels, minSide, ctx, buf);
    if (!whole) return core::Fail(whole.error());
    if (watch().decoding) watch().decoding(path, whole->turn.Took());
    return decode(std::string_view(buf), whole->dims);
}

// Lends a buffer of the pool for one decode (a fresh one without a pool).
class BorrowedBuffer {
  public:
    explicit BorrowedBuffer(SimBuffers* pool) : pool_(pool) {
        if (pool_) buf_ = pool_->Take();
    }
    ~BorrowedBuffer() {
        if (pool_) pool_->Give(std::move(buf_));
    }
    BorrowedBuffer(const BorrowedBuffer&) = delete;
    BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;
    std::string& get() { return buf_; }

  private:
    SimBuffers* pool_;
    std::string buf_;
};

uint64_t rowSum(const uint8_t* p, int n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(v, zero));
    }
    uint64_t s = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    for (; i < n; ++i) s += p[i];
    return s;
}

}  // namespace

SimPremul simPremulAt(const SimPicture& pic, size_t i) {
    const uint8_t* p = &pic.Pix[i * static_cast<size_t>(pic.Chan)];
    uint32_t r, g, b, a = 0xffff;
    if (pic.Chan <= 2) {
        r = g = b = p[0] * 0x101u;
        if (pic.Chan == 2) a = p[1] * 0x101u;
    } else {
        r = p[0] * 0x101u;
        g = p[1] * 0x101u;
        b = p[2] * 0x101u;
        if (pic.Chan == 4) a = p[3] * 0x101u;
    }
    return {r * a / 0xffff, g * a / 0xffff, b * a / 0xffff, a};
}

void simLumaRow(const SimPicture& pic, int y, uint8_t* out) {
    const size_t w = static_cast<size_t>(pic.W), at = static_cast<size_t>(y) * w;
    if (pic.Chan == 1) {
        std::memcpy(out, &pic.Pix[at], w);
        return;
    }
    for (size_t x = 0; x < w; ++x) {
        SimPremul p = simPremulAt(pic, at + x);
        out[x] = static_cast<uint8_t>((299 * p.r + 587 * p.g + 114 * p.b) / 1000 >> 8);
    }
}

SimHashGrid::SimHashGrid(int w, int h) : w_(w), h_(h) {
    for (int k = 0; k <= 9; ++k) xs_[k] = static_cast<int>(int64_t{k} * w / 9);
    for (int k = 0; k <= 8; ++k) ys_[k] = static_cast<int>(int64_t{k} * h / 8);
}

void SimHashGrid::AddRow(const uint8_t* luma) {
    if (y_ >= h_) return;
    while (gy_ < 7 && y_ >= ys_[gy_ + 1]) ++gy_;
    for (int gx = 0; gx < 9; ++gx) sum_[gy_][gx] += rowSum(luma + xs_[gx], xs_[gx + 1] - xs_[gx]);
    ++y_;
}

uint64_t SimHashGrid::Hash() const {
    if (w_ < 9 || h_ < 8) return 0;
    double cell[8][9];
    for (int gy = 0; gy < 8; ++gy) {
        for (int gx = 0; gx < 9; ++gx) {
            const int64_t n = int64_t{ys_[gy + 1] - ys_[gy]} * (xs_[gx + 1] - xs_[gx]);
            cell[gy][gx] = static_cast<double>(sum_[gy][gx]) / static_cast<double>(n);
        }
    }
    uint64_t hash = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            hash <<= 1;
            if (cell[y][x + 1] > cell[y][x]) hash |= 1;
        }
    }
    return hash;
}

uint64_t simPictureHash(const SimPicture& pic) {
    if (pic.W < 9 || pic.H < 8) return 0;
    SimHashGrid grid(pic.W, pic.H);
    const size_t w = static_cast<size_t>(pic.W);
    std::vector<uint8_t> row(pic.Chan == 1 ? 0 : w);
    for (int y = 0; y < pic.H; ++y) {
        if (pic.Chan == 1) {
            grid.AddRow(&pic.Pix[static_cast<size_t>(y) * w]);
        } else {
            simLumaRow(pic, y, row.data());
            grid.AddRow(row.data());
        }
    }
    return grid.Hash();
}

std::string SimBuffers::Take() {
    std::lock_guard lock(mu_);
    if (free_.empty()) return {};
    std::string buf = std::move(free_.back());
    free_.pop_back();
    return buf;
}

void SimBuffers::Give(std::string buf) {
    // A rare large file's buffer is not kept for the photos after it.
    if (buf.capacity() > kSimKeptBufferBytes) return;
    std::lock_guard lock(mu_);
    free_.push_back(std::move(buf));
}

core::Status simCheckSegments(std::string_view data, bool whole) {
    if (data.starts_with(kJpegStart)) return checkJpeg(data);
    if (data.starts_with(kPngStart)) return checkPng(data, whole);
    return core::Ok();
}

int64_t simMaxFileBytes(int w, int h) {
    return static_cast<int64_t>(w) * h * 8 + (int64_t{32} << 20);
}

core::Result<std::pair<int, int>> simDecodeConfigBytes(std::string_view data) {
    return configOf(data, false);
}

core::Result<SimPicture> simDecodeBytes(std::string_view data, bool rgba) {
    if (auto st = checkWhole(data, kSimMaxPixels); !st) return core::Fail(st.error());
    if (data.starts_with(kJpegStart)) {
        SimPicture pic;
        auto taken = jpegInto(data, rgba ? SimJpegOut::Rgba : SimJpegOut::Luma, rgba ? 4 : 1, pic);
        if (!taken) return core::Fail(taken.error());
        if (*taken) return pic;
    }
    return stbDecode(data, rgba);
}

core::Result<SimPicture> DecodeKeepingGrey(std::string_view data, int64_t maxPixels) {
    if (auto st = checkWhole(data, maxPixels); !st) return core::Fail(st.error());
    if (data.starts_with(kJpegStart)) {
        auto colour = jpegColour(data);
        if (!colour) return core::Fail(colour.error());
        SimPicture pic;
        auto taken = jpegInto(data, SimJpegOut::Keep, *colour == JpegColour::Grey ? 1 : 4, pic);
        if (!taken) return core::Fail(taken.error());
        if (*taken) return pic;
    }
    // Grey stays grey only at 8 bits or fewer: a 16-bit grey becomes RGBA.
    int w = 0, h = 0, comp = 0;
    stbi_info_from_memory(bytesOf(data), static_cast<int>(data.size()), &w, &h, &comp);
    const bool grey =
        comp == 1 && !stbi_is_16_bit_from_memory(bytesOf(data), static_cast<int>(data.size()));
    return stbLoad(data, grey ? 1 : 4);
}

core::Result<PictureFile> ReadPicture(std::string_view path, int64_t maxPixels,
                                      const core::Context* ctx) {
    PictureFile out;
    auto whole = readWhole(path, maxPixels, 0, ctx, out.Data);
    if (!whole) return core::Fail(whole.error());
    out.Turn = std::move(whole->turn);
    return out;
}

core::Result<std::string> ReadHead(std::string_view path) {
    std::string head;
    auto f = openPicture(path, head);
    if (!f) return core::Fail(f.error());
    return head;
}

bool IsLarge(int64_t pixels, int64_t fileBytes) {
    return pixels > kSimLargePixels || fileBytes > kSimLargeFileBytes;
}

LargeTurn::LargeTurn(bool take, const core::Context* ctx) {
    if (!take) return;
    held_ = largeSlot().Enter(ctx);
    took_ = held_;
}

LargeTurn::LargeTurn(LargeTurn&& other) noexcept : held_(other.held_), took_(other.took_) {
    other.took_ = false;
}

LargeTurn& LargeTurn::operator=(LargeTurn&& other) noexcept {
    if (this != &other) {
        if (took_) largeSlot().Leave();
        held_ = other.held_;
        took_ = other.took_;
        other.took_ = false;
    }
    return *this;
}

LargeTurn::~LargeTurn() {
    if (took_) largeSlot().Leave();
}

const core::Error& ErrNoPictureFile() {
    static const core::Error err = core::Error::New("the picture file could not be read");
    return err;
}

const core::Error& ErrTooManyPixels() {
    static const core::Error err = core::Error::New("picture too large to decode");
    return err;
}

core::Result<std::pair<int, int>> simDecodeConfig(std::string_view path) {
    std::string head;
    auto f = openPicture(path, head);
    if (!f) return core::Fail(f.error());
    return simDecodeConfigBytes(head);
}

core::Result<SimPicture> simDecode(std::string_view path, bool rgba, const core::Context* ctx) {
    std::string buf;
    return withWholeFile(
        path, ctx, 0, buf,
        [&](std::string_view data, std::pair<int, int>) -> core::Result<SimPicture> {
            return simDecodeBytes(data, rgba);
        });
}

core::Result<SimHashed> simHashPicture(std::string_view path, int minSide, const core::Context* ctx,
                                       SimBuffers* buffers) {
    BorrowedBuffer buf(buffers);
    return withWholeFile(
        path, ctx, minSide, buf.get(),
        [&](std::string_view data, std::pair<int, int> dims) -> core::Result<SimHashed> {
            if (auto st = checkWhole(data, kSimMaxPixels); !st) return core::Fail(st.error());
            SimHashed out{dims.first, dims.second, 0};
            if (data.starts_with(kJpegStart)) {
                std::optional<SimHashGrid> grid;
                auto taken = simJpegRows(data, SimJpegOut::Luma,
                                         {[&](int w, int h) {
                                              grid.emplace(w, h);
                                              return true;
                                          },
                                          [&](const uint8_t* row) { grid->AddRow(row); }});
                if (!taken) return core::Fail(taken.error());
                if (*taken) {
                    out.Hash = grid->Hash();
                    return out;
                }
            }
            auto pic = stbDecode(data, false);
            if (!pic) return core::Fail(pic.error());
            out.Hash = simPictureHash(*pic);
            return out;
        });
}

core::Result<std::string> simEncodeJpeg(const SimPicture& pic, int quality) {
    return EncodeJpeg(pic, quality, true);
}

core::Result<std::string> EncodeJpeg(const SimPicture& pic, int quality, bool jfif) {
    return jpegEncode(pic.Pix.data(), pic.W, pic.H, pic.Chan, quality, jfif);
}

core::Result<std::string> simEncodePng(const SimPicture& pic) {
    std::string out;
    auto sink = [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
    };
    if (!stbi_write_png_to_func(sink, &out, pic.W, pic.H, pic.Chan, pic.Pix.data(),
                                pic.W * pic.Chan)) {
        return core::Fail("could not encode the picture");
    }
    return out;
}

void SetSimDecodeWatchForTests(SimDecodeWatch w) {
    watch() = std::move(w);
}

}  // namespace pictures
