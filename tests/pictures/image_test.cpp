// The picture decoder: the colours of JPEGs in their order, what the
// reader is never given, and the turns of large decodes.
#include <gtest/gtest.h>

#include <thread>

#include <jpeglib.h>

#include "core/base64.h"
#include "pictures/image.h"
#include "pictures/picture_files.h"
#include "testutil.h"

using namespace pictures;
using namespace picturefiles;

namespace {

class SimilarFiles : public ::testing::Test {
  protected:
    testutil::TempDir dir_;
};

// A JPEG of one flat colour, coded as YCbCr or as RGB.
std::string flatJpeg(uint8_t r, uint8_t g, uint8_t b, J_COLOR_SPACE coding) {
    const int w = 64, h = 48;
    std::vector<uint8_t> px;
    for (int i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b});
    return jpegOfPixels(px, w, h, coding, 95);
}

// Thumbnails take JPEGs as red, green, blue and an opaque alpha in that
// order, whichever reader decodes them; the brightness plane of a YCbCr
// JPEG is its Y channel.
TEST(SimilarHash, JpegColoursComeInTheirOrder) {
    for (J_COLOR_SPACE coding : {JCS_YCbCr, JCS_RGB}) {
        auto rgba = simDecodeBytes(flatJpeg(220, 120, 20, coding), true);
        ASSERT_TRUE(rgba.has_value()) << rgba.error().Message();
        ASSERT_EQ(rgba->Chan, 4);
        const uint8_t* p = &rgba->Pix[(10 * 64 + 10) * 4];
        EXPECT_NEAR(p[0], 220, 3) << coding;
        EXPECT_NEAR(p[1], 120, 3) << coding;
        EXPECT_NEAR(p[2], 20, 3) << coding;
        EXPECT_EQ(p[3], 255) << coding;
    }
    auto luma = simDecodeBytes(flatJpeg(220, 120, 20, JCS_YCbCr), false);
    ASSERT_TRUE(luma.has_value()) << luma.error().Message();
    ASSERT_EQ(luma->Chan, 1);
    EXPECT_NEAR(luma->Pix[10 * 64 + 10], (299 * 220 + 587 * 120 + 114 * 20) / 1000, 2);
}

// ---- what the reader is never given ----

TEST(SimilarSegments, TheReaderIsNeverGivenWhatItTakesOnTrust) {
    const std::string good = jpegOf(64, 48);
    ASSERT_TRUE(simDecodeBytes(good, false).has_value());
    const size_t sos = good.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);

    std::string undefinedTable = good;
    undefinedTable[sos + 6] = '\x33';  // the first component's tables: DC 3 and AC 3

    std::string lateTable = good;  // a second table between the scan and the end
    lateTable.insert(lateTable.size() - 2, huffmanOf4080Codes());

    std::string repeatedFrame = good;
    const size_t sof = good.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    repeatedFrame.insert(sos, good.substr(sof, 2 + 17));

    const uint32_t side = 300;
    const std::string png = greyPng(side, side, size_t{side} * (side + 1));
    ASSERT_TRUE(simDecodeBytes(png, false).has_value());
    std::string chunkPastEnd = png;
    chunkPastEnd.resize(png.size() - 40);  // the last chunks cut off: IDAT claims more

    const std::string zeroWidthGif = *core::Base64Decode(
        "R0lGODlhAAAAp4AAAP9HR0dHR0dHR0dHR0dHR0dHR0dHR0dHR0dHR0fBuLi4R0dHR0dHR0dHR0dHR0dHR0dHR0dHRw"
        "AAAP8A"
        "LAAAAA==");

    struct Case {
        const char* name;
        std::string data;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"283-byte JPEG", "\xFF\xD8" + huffmanOf4080Codes(),
              "picture header: Huffman table with more than 256 codes"},
             {"table after the scan", lateTable,
              "picture header: Huffman table with more than 256 codes"},
             {"undefined table", undefinedTable,
              "picture header: scan uses an undefined Huffman table"},
             {"second frame", repeatedFrame, "picture header: more than one frame"},
             {"chunk past the end", chunkPastEnd,
              "picture header: PNG chunk runs past the end of the file"},
             {"inflates beyond its size", greyPng(side, side, size_t{48} << 20),
              "picture header: PNG image data larger than its size needs"},
             {"GIF of width 0", zeroWidthGif, "picture header: no width or height"},
         }) {
        auto pic = simDecodeBytes(c.data, false);
        ASSERT_FALSE(pic.has_value()) << c.name;
        EXPECT_EQ(pic.error().Message(), c.error) << c.name;
    }
    EXPECT_EQ(("\xFF\xD8" + huffmanOf4080Codes()).size(), 283u);
    // The start of a file may end inside a chunk: the size is still read.
    auto dims = simDecodeConfigBytes(chunkPastEnd);
    ASSERT_TRUE(dims.has_value()) << dims.error().Message();
    EXPECT_EQ(*dims, std::make_pair(300, 300));
}

void decodeAtOnce(const std::vector<std::string>& paths, std::vector<bool>& ok) {
    ok.assign(paths.size(), false);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i) {
        threads.emplace_back([&, i] { ok[i] = simDecode(paths[i]).has_value(); });
    }
    for (auto& t : threads) t.join();
}

TEST_F(SimilarFiles, LargeDecodesTakeTurnsAndSmallOnesDoNot) {
    // 4100 x 4000 pixels: above the large-decode mark, a few hundred KB.
    const std::string big = greyPng(4100, 4000, size_t{4000} * 4101);
    const std::string small = greyPng(300, 300, size_t{300} * 301);
    std::vector<std::string> bigs, smalls;
    for (int i = 0; i < 3; ++i) {
        bigs.push_back(dir_.WriteFile("big" + std::to_string(i) + ".png", big));
        smalls.push_back(dir_.WriteFile("small" + std::to_string(i) + ".png", small));
    }
    {
        DecodeWatch watch(3);
        std::vector<bool> ok;
        decodeAtOnce(bigs, ok);
        EXPECT_EQ(ok, std::vector<bool>(3, true));
        EXPECT_EQ(watch.mostLargeAtOnce(), 1);
    }
    {
        DecodeWatch watch(3);
        std::vector<bool> ok;
        decodeAtOnce(smalls, ok);
        EXPECT_EQ(ok, std::vector<bool>(3, true));
        EXPECT_TRUE(watch.smallMet()) << "small decodes waited for each other";
    }
}
}  // namespace
