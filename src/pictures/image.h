// The program's one picture decoder, used by the similar-photo finder, the
// Library's thumbnails and document text: JPEGs through libjpeg-turbo
// (jpeg.h), PNG and GIF, the JPEGs it leaves, and the encoding through the
// stb image reader and writer. The similar-photo finder's difference hash is
// built here row by row as the decoder gives the rows. Before a reader sees
// any bytes, a walk over the picture's segments (JPEG markers, PNG chunks)
// refuses what the reader takes on trust, and the declared size is read
// before any decode, so an oversized or crafted header is refused without
// allocating.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace pictures {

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

// 16-bit premultiplied red, green, blue and alpha of pixel i.
struct SimPremul {
    uint32_t r, g, b, a;
};
SimPremul simPremulAt(const SimPicture& pic, size_t i);
// Row y of the picture's brightness plane (see lumaPlane in similar.h) into
// out, W bytes.
void simLumaRow(const SimPicture& pic, int y, uint8_t* out);

// The difference hash of a brightness plane, fed row by row from the top:
// 8 rows of 9 cells, cell (gy, gx) covering rows gy*h/8 up to (gy+1)*h/8 and
// columns gx*w/9 up to (gx+1)*w/9; each bit is set when a cell's mean is
// above its left neighbour's, the first comparison in the highest bit.
class SimHashGrid {
  public:
    SimHashGrid(int w, int h);
    void AddRow(const uint8_t* luma);
    // 0 for pictures under 9 x 8.
    uint64_t Hash() const;

  private:
    int w_, h_, y_ = 0, gy_ = 0;
    int xs_[10], ys_[9];
    uint64_t sum_[8][9] = {};
};

// The difference hash of a decoded picture's brightness plane (dHash in
// similar.h), one row of it at a time.
uint64_t simPictureHash(const SimPicture& pic);

// Buffers for reading files whole that successive decodes reuse; at most one
// per decode running at once is kept, and none above kSimKeptBufferBytes.
inline constexpr size_t kSimKeptBufferBytes = size_t{24} << 20;
class SimBuffers {
  public:
    std::string Take();
    void Give(std::string buf);

  private:
    std::mutex mu_;
    std::vector<std::string> free_;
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
// JPEG bytes of a grey (Chan 1), RGB or RGBA picture through libjpeg-turbo:
// baseline at quality 1 to 100, a one-component file for grey, the JFIF
// segment only with jfif.
core::Result<std::string> EncodeJpeg(const SimPicture& pic, int quality, bool jfif);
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

// A picture's declared size and difference hash.
struct SimHashed {
    int W = 0;
    int H = 0;
    uint64_t Hash = 0;
};
// The declared size, then, when both sides are at least minSide, the hash of
// the whole decoded picture, as dHash of simDecode's picture gives it, with
// simDecode's checks and its large-decode slot; only the rows in hand are
// kept. A smaller picture fails with "picture too small to compare" without
// being read whole. buffers, when given, lend the buffer the file is read into.
core::Result<SimHashed> simHashPicture(std::string_view path, int minSide,
                                       const core::Context* ctx = nullptr,
                                       SimBuffers* buffers = nullptr);

// The picture with grey kept: a grey JPEG and a grey PNG of up to 8 bits
// come as one channel, every other picture as RGBA (CMYK JPEGs converted).
// simDecodeBytes's checks, with a cap of maxPixels.
core::Result<SimPicture> DecodeKeepingGrey(std::string_view data, int64_t maxPixels);

// A picture of more pixels, or a file of more bytes, is large: its work
// takes the large-decode turn.
bool IsLarge(int64_t pixels, int64_t fileBytes);

// The process's one large-decode turn, taken for the life of the object when
// take is true: the taker waits until no other large decode runs, and gives
// up when ctx ends meanwhile. Without take it holds nothing.
class LargeTurn {
  public:
    LargeTurn(bool take, const core::Context* ctx);
    LargeTurn(LargeTurn&& other) noexcept;
    LargeTurn& operator=(LargeTurn&& other) noexcept;
    LargeTurn(const LargeTurn&) = delete;
    LargeTurn& operator=(const LargeTurn&) = delete;
    ~LargeTurn();
    // The work may go on: the turn is the caller's, or none was needed.
    bool Held() const { return held_; }
    // The turn was taken (and is given back at the end).
    bool Took() const { return took_; }

  private:
    bool held_ = true;
    bool took_ = false;
};

// The cause of every failure to open or read a picture file.
const core::Error& ErrNoPictureFile();
// "picture too large to decode": more pixels than the decode allows.
const core::Error& ErrTooManyPixels();

// A picture file read whole for a decode, with the large-decode turn held
// when the picture is large.
struct PictureFile {
    std::string Data;
    LargeTurn Turn{false, nullptr};
};
// simDecode's checks before the file is read (a cap of maxPixels), then the
// whole file.
core::Result<PictureFile> ReadPicture(std::string_view path, int64_t maxPixels,
                                      const core::Context* ctx = nullptr);
// The start of a file as the size is read from it (at most 1 MiB).
core::Result<std::string> ReadHead(std::string_view path);

// What test binaries watch of decoding; the program never sets it.
struct SimDecodeWatch {
    std::function<void(std::string_view path)> readWhole;  // a file is about to be read whole
    std::function<void(std::string_view path, bool large)> decoding;  // a decode begins
};
void SetSimDecodeWatchForTests(SimDecodeWatch watch);

}  // namespace pictures
