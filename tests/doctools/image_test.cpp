// The image tools: EXIF orientation, the two layouts through decoding,
// scaling and cropping, JPEG density and padding, and the fitting of a photo
// to a form's limits.
#include <gtest/gtest.h>

#include <random>

#include "core/files.h"
#include "doctools/image.h"
#include "pdftest.h"
#include "pictures/image.h"
#include "pictures/jpeg.h"
#include "pictures/picture_files.h"
#include "testutil.h"

namespace doctools {
namespace {

// One byte a pixel, row by row, so pix must hold w * h values.
Raster grey(int w, int h, std::vector<uint8_t> pix) {
    return Raster{w, h, 1, std::move(pix)};
}

// A picture of smooth colour with noise of up to noise levels: JPEG sizes
// grow with the quality, as for a photo.
Raster photo(int w, int h, unsigned seed = 1, unsigned noise = 16) {
    std::mt19937 rng(seed);
    Raster r{w, h, 4, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &r.Pix[(static_cast<size_t>(y) * w + x) * 4];
            // The noise is a power of two, so the exclusive or touches only the low bits (four for
            // 16, six for 64) and the result stays within a byte.
            p[0] = static_cast<uint8_t>(x * 255 / w ^ (rng() % noise));
            p[1] = static_cast<uint8_t>(y * 255 / h ^ (rng() % noise));
            // Here the noise is added, with twice the range. The ramp reaches at most 126, so even
            // with noise at 64 the sum is no more than 126 + 127 = 253 and does not wrap.
            p[2] = static_cast<uint8_t>((x + y) * 127 / (w + h) + (rng() % (2 * noise)));
            p[3] = 255;
        }
    }
    return r;
}

std::string jpegOf(const Raster& r, int q = 90) {
    auto out = pictures::EncodeJpeg(r, q, true);
    EXPECT_TRUE(out.has_value());
    // An empty string stands in for a failed encoding, so the optional is not dereferenced; the
    // expectation above has already failed the test.
    return out ? *out : std::string();
}

// Writes the low byte first when little is set: 0x0112 becomes 12 01, otherwise 01 12.
void put16(std::string& s, uint32_t v, bool little) {
    s += static_cast<char>(little ? v & 0xFF : v >> 8 & 0xFF);
    s += static_cast<char>(little ? v >> 8 & 0xFF : v & 0xFF);
}

// The halves change places as well as the bytes within them: 8 is written 08 00 00 00 or 00 00 00
// 08.
void put32(std::string& s, uint32_t v, bool little) {
    put16(s, little ? v & 0xFFFF : v >> 16, little);
    put16(s, little ? v >> 16 : v & 0xFFFF, little);
}

// An APP1 segment of an EXIF block whose first directory holds the tags
// given (each a SHORT), in that byte order.
std::string exifSegment(const std::vector<std::pair<uint32_t, uint32_t>>& tags, bool little) {
    std::string tiff = little ? "II" : "MM";
    put16(tiff, 42, little);
    // The offset of the first directory, counted from the byte order mark. The header itself is 2
    // + 2 + 4 = 8 bytes, so the directory follows directly.
    put32(tiff, 8, little);
    put16(tiff, static_cast<uint32_t>(tags.size()), little);
    for (auto [tag, value] : tags) {
        // An entry is 12 bytes: tag, type 3 for SHORT, a count of 1, and a four-byte value field.
        put16(tiff, tag, little);
        put16(tiff, 3, little);
        put32(tiff, 1, little);
        // A SHORT sits in the first two bytes of the value field in both byte orders, so the zero
        // padding comes after it. Writing it with put32 would be wrong for big-endian files.
        put16(tiff, value, little);
        put16(tiff, 0, little);
    }
    // No further directory follows.
    put32(tiff, 0, little);
    // The explicit length keeps the two zero bytes, where a plain C string would end at the first.
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    std::string seg = "\xFF\xE1";
    // JPEG lengths are big-endian whatever order the TIFF block uses. They count their own two
    // bytes but not the marker: with one tag the body is 32 bytes and the field says 34.
    put16(seg, static_cast<uint32_t>(body.size() + 2), false);
    return seg + body;
}

std::string withSegments(const std::string& jpeg, const std::string& segments) {
    // The segments go right after the two-byte start marker, so jpeg must hold at least those two
    // bytes.
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

TEST(ImageTools, OrientTurnsEveryWayTheTableSays) {
    // 1 2 3
    // 4 5 6
    const Raster src = grey(3, 2, {1, 2, 3, 4, 5, 6});
    struct Case {
        int o, w, h;
        std::vector<uint8_t> pix;
    };
    // Six different values tell every turn and mirror apart. Orientation 6 makes the first column,
    // read upwards, the first row: 4 1. From 5 to 8 the width and height change places; 1 and the
    // unknown 9 leave the picture alone.
    for (const Case& c : std::vector<Case>{
             {2, 3, 2, {3, 2, 1, 6, 5, 4}},
             {3, 3, 2, {6, 5, 4, 3, 2, 1}},
             {4, 3, 2, {4, 5, 6, 1, 2, 3}},
             {5, 2, 3, {1, 4, 2, 5, 3, 6}},
             {6, 2, 3, {4, 1, 5, 2, 6, 3}},
             {7, 2, 3, {6, 3, 5, 2, 4, 1}},
             {8, 2, 3, {3, 6, 2, 5, 1, 4}},
             {1, 3, 2, {1, 2, 3, 4, 5, 6}},
             {9, 3, 2, {1, 2, 3, 4, 5, 6}},
         }) {
        const Raster out = orient(src, c.o);
        EXPECT_EQ(std::make_pair(out.W, out.H), std::make_pair(c.w, c.h)) << c.o;
        EXPECT_EQ(out.Pix, c.pix) << c.o;
    }
    // RGBA pixels move whole.
    const Raster rgba{2, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(orient(rgba, 2).Pix, (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST(ImageTools, ExifOrientationInBothByteOrders) {
    const std::string plain = jpegOf(photo(32, 16));
    for (bool little : {true, false}) {
        for (uint32_t o = 1; o <= 8; ++o) {
            EXPECT_EQ(exifOrientation(withSegments(plain, exifSegment({{0x0112, o}}, little))),
                      static_cast<int>(o))
                << o << (little ? " II" : " MM");
        }
    }
    // The length of 16 covers itself and the 14 characters of text, so a reader can step over this
    // segment to the next marker.
    const std::string notExif = std::string("\xFF\xE1\x00\x10", 4) + "XMPdata 123456";
    std::string pastSegment = exifSegment({{0x0100, 1}, {0x0112, 6}}, true);
    // The segment is 48 bytes long. Cutting 12 leaves 36, so the length field becomes 34 and its
    // high byte 0. The directory still announces two entries, but only the tag and type of the
    // orientation entry remain inside. Its value would have to be read from the bytes of whatever
    // follows.
    pastSegment[2] = 0;
    pastSegment[3] = static_cast<char>(pastSegment.size() - 2 - 12);  // the last entry cut off
    pastSegment.resize(pastSegment.size() - 12);
    struct Case {
        const char* name;
        std::string data;
        int want;
    };
    // A result of 0 means that no usable orientation was found, which differs from a stored 1. A
    // foreign APP1 segment is skipped, but the first EXIF block decides: when it lacks the tag, a
    // 6 in a later block is not used.
    for (const Case& c : std::vector<Case>{
             {"no EXIF", plain, 0},
             {"another APP1 first",
              withSegments(plain, notExif + exifSegment({{0x0112, 3}}, false)), 3},
             {"tag after others",
              withSegments(plain, exifSegment({{0x0100, 640}, {0x0112, 8}}, true)), 8},
             {"entries past the segment", withSegments(plain, pastSegment), 0},
             {"value out of range", withSegments(plain, exifSegment({{0x0112, 9}}, true)), 0},
             {"first block lacks the tag",
              withSegments(plain,
                           exifSegment({{0x0100, 1}}, true) + exifSegment({{0x0112, 6}}, true)),
              0},
             {"not a JPEG", "\x89PNG\r\n\x1A\n", 0},
             {"too short", "\xFF\xD8", 0},
         }) {
        EXPECT_EQ(exifOrientation(c.data), c.want) << c.name;
    }
}

TEST(ImageTools, DecodingTurnsAPhotoUpright) {
    // 4000 x 3000, dark above and bright below: turned by EXIF 6, the first
    // row is the first column read from the bottom (bright, then dark).
    Raster src = grey(4000, 3000, std::vector<uint8_t>(size_t{4000} * 3000, 20));
    // Rows from 1500 down turn bright; those above keep 20.
    std::fill(src.Pix.begin() + size_t{4000} * 1500, src.Pix.end(), uint8_t{230});
    const std::string turned = withSegments(jpegOf(src), exifSegment({{0x0112, 6}}, false));
    auto img = DecodeImage(turned);
    ASSERT_TRUE(img.has_value()) << img.error().Message();
    EXPECT_EQ(std::make_pair(img->W, img->H), std::make_pair(3000, 4000));
    ASSERT_EQ(img->Chan, 1);
    // Both positions lie in the first row, far from the change at x = 1500, and the limits leave
    // room for JPEG loss around 230 and 20.
    EXPECT_GT(img->Pix[100], 200);
    EXPECT_LT(img->Pix[2900], 50);

    // Every orientation in either order turns the decoded picture as orient does.
    const std::string small = jpegOf(photo(48, 24), 95);
    // The same compressed data without EXIF serves as the reference, so the turned pictures can be
    // compared exactly in spite of JPEG loss.
    auto upright = DecodeImage(small);
    ASSERT_TRUE(upright.has_value());
    for (bool little : {true, false}) {
        for (int o = 2; o <= 8; ++o) {
            auto got =
                DecodeImage(withSegments(small, exifSegment({{0x0112, uint32_t(o)}}, little)));
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->Pix, orient(*upright, o).Pix) << o;
        }
    }
}

TEST(ImageTools, LayoutsAndRefusals) {
    testutil::TempDir dir;
    // A grey JPEG stays grey; a PNG with transparency lies on white.
    auto g = LoadImage(
        dir.WriteFile("grey.jpg", jpegOf(grey(64, 48, std::vector<uint8_t>(64 * 48, 90)))));
    ASSERT_TRUE(g.has_value()) << g.error().Message();
    EXPECT_EQ(g->Chan, 1);
    Raster clear{4, 1, 4, {10, 20, 30, 255, 0, 0, 0, 0, 0, 0, 0, 128, 200, 0, 0, 255}};
    auto png = LoadImage(dir.WriteFile("alpha.png", *pictures::simEncodePng(clear)));
    ASSERT_TRUE(png.has_value()) << png.error().Message();
    ASSERT_EQ(png->Chan, 4);
    // The clear second pixel becomes white. The third, black at alpha 128, lets 255 - 128 = 127 of
    // the white through. Alpha ends at 255 everywhere, while the layout keeps four channels.
    EXPECT_EQ(png->Pix, (std::vector<uint8_t>{10, 20, 30, 255, 255, 255, 255, 255, 127, 127, 127,
                                              255, 200, 0, 0, 255}));
    // The first frame of a GIF; a CMYK JPEG as RGB, as PIL reads it.
    auto gif = LoadImage(pdftest::Fixture("two_frames.gif"));
    ASSERT_TRUE(gif.has_value()) << gif.error().Message();
    EXPECT_EQ(std::vector<uint8_t>(gif->Pix.begin(), gif->Pix.begin() + 4),
              (std::vector<uint8_t>{220, 30, 30, 255}));
    auto cmyk = LoadImage(pdftest::Fixture("photo_cmyk.jpg"));
    ASSERT_TRUE(cmyk.has_value()) << cmyk.error().Message();
    const std::string want = *core::ReadFile(pdftest::Fixture("photo_cmyk.rgb"));
    // The reference file has three bytes a pixel and the raster four.
    ASSERT_EQ(cmyk->Pix.size(), want.size() / 3 * 4);
    // The largest difference is kept, not an average, so one wrong pixel is enough to fail.
    int worst = 0;
    for (size_t i = 0; i < want.size() / 3; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The cast to uint8_t matters where char is signed: a reference byte of 200 would
            // otherwise read as -56.
            worst = std::max(worst,
                             std::abs(int(cmyk->Pix[i * 4 + c]) - int(uint8_t(want[i * 3 + c]))));
        }
    }
    EXPECT_LE(worst, 2);

    struct Case {
        const char* name;
        std::string path;
        std::string error;
    };
    // The text file carries a picture's extension, so the content decides and not the name. The
    // last case claims 11000 x 11000, which is 121 million pixels.
    for (const Case& c : std::vector<Case>{
             {"missing", dir.Join("missing.jpg"), "that picture was not found"},
             {"not a picture", dir.WriteFile("notes.jpg", "just some text, nothing to see"),
              "this picture could not be read. Use a JPG or PNG file"},
             {"past the pixel cap",
              dir.WriteFile("huge.png", picturefiles::craftedPngHeader(11000, 11000)),
              "this picture is too large for this tool"},
         }) {
        auto img = LoadImage(c.path);
        ASSERT_FALSE(img.has_value()) << c.name;
        EXPECT_EQ(img.error().Message(), c.error) << c.name;
    }
}

TEST(ImageTools, ScaleShrinksByBoxesAndGrowsBilinearly) {
    const Raster src = grey(4, 2, {10, 20, 30, 40, 50, 60, 70, 80});
    // Each output pixel averages a 2 x 2 box: (10 + 20 + 50 + 60) / 4 = 35 and (30 + 40 + 70 + 80)
    // / 4 = 55.
    EXPECT_EQ(Scale(src, 2, 1).Pix, (std::vector<uint8_t>{35, 55}));
    EXPECT_EQ(Scale(src, 4, 2).Pix, src.Pix);
    // A side of 0 is raised to 1, so the result is never an empty raster here.
    const Raster thin = Scale(src, 0, 2);
    EXPECT_EQ(std::make_pair(thin.W, thin.H), std::make_pair(1, 2));
    // Pixel centres are mapped back: the four outputs fall at -0.25, 0.25, 0.75 and 1.25 in the
    // source. Those outside are held at the edge, which gives 0, 25, 75 and 100.
    EXPECT_EQ(Scale(grey(2, 1, {0, 100}), 4, 1).Pix, (std::vector<uint8_t>{0, 25, 75, 100}));
    // Growing one side uses the bilinear rule for both.
    EXPECT_EQ(Scale(grey(2, 2, {0, 100, 0, 100}), 4, 1).Pix,
              (std::vector<uint8_t>{0, 25, 75, 100}));
    // A box of 20 million white samples: sums past 32 bits.
    const Raster strip = grey(20'000'000, 1, std::vector<uint8_t>(20'000'000, 255));
    // The sum is 5.1 billion. Wrapped at 32 bits it would average to 40 instead of 255.
    EXPECT_EQ(Scale(strip, 1, 1).Pix, std::vector<uint8_t>{255});
}

TEST(ImageTools, CropCentreKeepsTheMiddle) {
    // Each pixel holds its own column in one picture and its own row in the other, so the values
    // that survive show where the cut was made.
    std::vector<uint8_t> wide(8 * 6), tall(6 * 8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) wide[y * 8 + x] = static_cast<uint8_t>(x);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 6; ++x) tall[y * 6 + x] = static_cast<uint8_t>(y);
    // A 1:1 crop of 8 x 6 is 6 x 6, which drops (8 - 6) / 2 = 1 column from each side and leaves
    // columns 1 to 6.
    const Raster a = cropCentre(grey(8, 6, wide), 1, 1);
    EXPECT_EQ(std::make_pair(a.W, a.H), std::make_pair(6, 6));
    EXPECT_EQ(std::vector<uint8_t>(a.Pix.begin(), a.Pix.begin() + 6),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    const Raster b = cropCentre(grey(6, 8, tall), 1, 1);
    EXPECT_EQ(std::make_pair(b.W, b.H), std::make_pair(6, 6));
    // The same cut along the rows: the first row kept is 1 and the last is 6.
    EXPECT_EQ(b.Pix.front(), 1);
    EXPECT_EQ(b.Pix.back(), 6);
}

TEST(ImageTools, EncodeWritesTheDensityAndKeepsGrey) {
    const Raster pic = photo(40, 30);
    auto dense = encodeJPEG(pic, 80, 300);
    ASSERT_TRUE(dense.has_value());
    // After the start marker comes an APP0 segment of length 16: the name with its zero byte,
    // version 1.1, unit 1 for dots per inch, 300 as 01 2C for both directions, and no thumbnail.
    // The length of 20 is given because the literal contains zero bytes.
    EXPECT_EQ(dense->substr(0, 20),
              std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x01\x01\x2C"
                          "\x01\x2C\x00\x00",
                          20));
    // The density fields have 16 bits, so 70000 does not fit and would be cut to 4464. Like 0, it
    // leaves the segment out altogether.
    for (int dpi : {0, 70000}) {
        auto plain = encodeJPEG(pic, 80, dpi);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(plain->find("JFIF"), std::string::npos) << dpi;
        EXPECT_TRUE(plain->starts_with("\xFF\xD8")) << dpi;
    }
    auto g = encodeJPEG(grey(40, 30, std::vector<uint8_t>(1200, 77)), 80, 0);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(*pictures::jpegColour(*g), pictures::JpegColour::Grey);
    const size_t sof = g->find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // The component count follows the marker (2 bytes), length (2), precision (1), height (2) and
    // width (2), which puts it at offset 9.
    EXPECT_EQ((*g)[sof + 9], 1) << "one component";
}

TEST(ImageTools, PaddingAddsCommentsAndKeepsThePicture) {
    const Raster pic = photo(40, 30);
    const std::string plain = *encodeJPEG(pic, 80, 0);
    const std::string dense = *encodeJPEG(pic, 80, 300);
    const auto len = static_cast<int64_t>(plain.size());
    struct Case {
        const char* name;
        // A reference is enough, as plain and dense outlive the table.
        const std::string& jpeg;
        int64_t n, want;
    };
    // The smallest comment is a marker and a length, 4 bytes, so asking for 2 more yields 4 more.
    // A segment's 16-bit length allows at most 65537 bytes with its marker, so 200000 needs
    // several.
    for (const Case& c : std::vector<Case>{
             {"already long enough", plain, len, len},
             {"one segment", plain, len + 1000, len + 1000},
             {"an empty comment", plain, len + 4, len + 4},
             {"less than a segment", plain, len + 2, len + 4},
             {"more than one segment", plain, len + 65005, len + 65005},
             {"several segments", plain, len + 200000, len + 200000},
             {"after the density", dense, int64_t(dense.size()) + 500, int64_t(dense.size()) + 500},
         }) {
        const std::string out = padJPEG(c.jpeg, c.n);
        EXPECT_EQ(static_cast<int64_t>(out.size()), c.want) << c.name;
        auto a = pictures::DecodeKeepingGrey(out, kMaxImagePixels);
        ASSERT_TRUE(a.has_value()) << c.name;
        // Equal decoded pixels show that the comments were placed between segments and did not
        // disturb the coded data.
        EXPECT_EQ(a->Pix, pictures::DecodeKeepingGrey(c.jpeg, kMaxImagePixels)->Pix) << c.name;
    }
    // The comments follow the density segment.
    EXPECT_EQ(padJPEG(dense, int64_t(dense.size()) + 100).substr(20, 2), "\xFF\xFE");
    // Without a density segment the comments start right after the two-byte start marker.
    EXPECT_EQ(padJPEG(plain, len + 100).substr(2, 2), "\xFF\xFE");
}

TEST(ImageTools, FitPhotoSizesAndChecks) {
    const Raster camera = photo(4000, 3000);
    auto w600 = FitPhoto(camera, {.Width = 600});
    ASSERT_TRUE(w600.has_value()) << w600.error().Message();
    // Only the width is given, so the height follows from the proportions: 600 * 3000 / 4000 =
    // 450.
    EXPECT_EQ(std::make_pair(w600->Width, w600->Height), std::make_pair(600, 450));
    // With no limit in bytes the quality is 92; the search under a roomy limit, tested further
    // down, ends at 95.
    EXPECT_EQ(w600->Quality, 92);

    // A square crops the centre: the sides' colours are cut off.
    Raster bands = grey(400, 300, std::vector<uint8_t>(400 * 300, 128));
    // Blackens 50 columns on each side, exactly what a square crop of 400 x 300 removes. If the
    // picture were squeezed instead of cropped, the first pixel would be dark.
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 50; ++x) bands.Pix[y * 400 + x] = bands.Pix[y * 400 + 399 - x] = 0;
    }
    auto square = FitPhoto(bands, {.Width = 100, .Height = 100});
    ASSERT_TRUE(square.has_value());
    EXPECT_EQ(std::make_pair(square->Width, square->Height), std::make_pair(100, 100));
    auto decoded = pictures::DecodeKeepingGrey(square->Data, kMaxImagePixels);
    EXPECT_GT(decoded->Pix[0], 100);

    struct Case {
        const char* name;
        PhotoOptions o;
        std::string error;
    };
    // Each case breaks one rule. In the last, both sides are fixed, so the size in pixels can't be
    // reduced to reach 1000 bytes, and the message shows that limit as 1 KB.
    for (const Case& c : std::vector<Case>{
             {"smallest above largest",
              {.MaxBytes = 10240, .MinBytes = 20480},
              "the smallest size is larger than the largest size"},
             {"too wide",
              {.Width = 12001},
              "the width and height must be between 1 and 12000 pixels"},
             {"negative",
              {.Height = -1},
              "the width and height must be between 1 and 12000 pixels"},
             {"a height past the limit",
              {.Width = 12000},
              "the width and height must be between 1 and 12000 pixels"},
             {"cannot fit",
              {.Width = 1000, .Height = 1000, .MaxBytes = 1000},
              "this picture cannot be made smaller than 1 KB at this size. Allow more KB or fewer "
              "pixels"},
         }) {
        // The name is compared through std::string because two char pointers would compare
        // addresses. This case needs the tall 100 x 200 picture: a width of 12000 is allowed, but
        // the height then comes to 24000.
        auto r = FitPhoto(
            c.name == std::string("a height past the limit") ? photo(100, 200) : camera, c.o);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().Message(), c.error) << c.name;
    }
}

TEST(ImageTools, FitPhotoSearchesQualityThenSize) {
    // Noisy enough that quality 25 does not fit either limit at this size.
    const Raster pic = photo(400, 300, 7, 64);
    // A free size shrinks by 15 % a step until the file fits.
    auto shrunk = FitPhoto(pic, {.MaxBytes = 3000});
    ASSERT_TRUE(shrunk.has_value()) << shrunk.error().Message();
    EXPECT_LE(shrunk->Data.size(), 3000u);
    EXPECT_LT(shrunk->Width, 400);
    // The sides are whole numbers, so the 4:3 shape holds only to within a pixel or two after the
    // shrinking.
    EXPECT_NEAR(shrunk->Height, shrunk->Width * 3 / 4, 2);
    // A fixed size only lowers the quality, below 25 when it must.
    auto fixed = FitPhoto(pic, {.Width = 400, .Height = 300, .MaxBytes = 6000});
    ASSERT_TRUE(fixed.has_value()) << fixed.error().Message();
    EXPECT_EQ(std::make_pair(fixed->Width, fixed->Height), std::make_pair(400, 300));
    EXPECT_LE(fixed->Data.size(), 6000u);
    // With both sides given, quality is the only thing left to lower, so 25 is no floor here as it
    // is for a free size.
    EXPECT_LT(fixed->Quality, 25);
    // Room enough: the highest quality that fits.
    auto roomy = FitPhoto(pic, {.MaxBytes = 1 << 20});
    ASSERT_TRUE(roomy.has_value());
    // One megabyte would hold a still better file, but without a smallest size the search stops at
    // 95.
    EXPECT_EQ(roomy->Quality, 95);
}

TEST(ImageTools, FitPhotoPadsASimplePictureUpToTheSmallestSize) {
    // A single flat colour codes to far less than 20 KB even at full quality, so the smallest size
    // can only be reached with filler.
    const Raster flat = grey(300, 200, std::vector<uint8_t>(300 * 200, 140));
    auto padded = FitPhoto(flat, {.MaxBytes = 50 * 1024, .MinBytes = 20 * 1024});
    ASSERT_TRUE(padded.has_value()) << padded.error().Message();
    EXPECT_TRUE(padded->Padded);
    EXPECT_EQ(padded->Quality, 100);
    // The filler aims 16 bytes past the smallest size when the largest size leaves room for it.
    EXPECT_EQ(padded->Data.size(), 20480u + 16);
    // Compared with an unpadded encoding at quality 100, since the filler may change the length
    // but not a pixel.
    EXPECT_EQ(pictures::DecodeKeepingGrey(padded->Data, kMaxImagePixels)->Pix,
              pictures::DecodeKeepingGrey(*encodeJPEG(flat, 100, 0), kMaxImagePixels)->Pix);
    // The same smallest and largest size: padded to it, never past it.
    auto exact = FitPhoto(flat, {.MaxBytes = 50 * 1024, .MinBytes = 50 * 1024});
    ASSERT_TRUE(exact.has_value());
    // Here the extra 16 bytes would break the upper limit, so the file ends at exactly 50 * 1024 =
    // 51200.
    EXPECT_EQ(exact->Data.size(), 51200u);
    // With a density the filler follows the density segment.
    auto dense = FitPhoto(flat, {.MaxBytes = 50 * 1024, .MinBytes = 20 * 1024, .DPI = 200});
    ASSERT_TRUE(dense.has_value());
    // The name starts at byte 6, after the start marker, the APP0 marker and the length, each two
    // bytes long.
    EXPECT_EQ(dense->Data.substr(6, 5), std::string("JFIF\0", 5));
    // The density segment ends at byte 20, where the first comment marker has to stand.
    EXPECT_EQ(dense->Data.substr(20, 2), "\xFF\xFE");
}

}  // namespace
}  // namespace doctools
