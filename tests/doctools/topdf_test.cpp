// Pictures to PDF: pages and placement in both modes, grey and transparent
// pictures, the level search and its limits.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "doctools/image.h"
#include "doctools/topdf.h"
#include "doctools/writer.h"
#include "pdftest.h"
#include "pictures/image.h"
#include "pictures/jpeg.h"
#include "testutil.h"

namespace doctools {
namespace {

// Red steps by 7 a pixel and wraps at 256, green counts the rows, and blue stays at 90. In a
// picture 300 wide, pixel 301 gets red 2107 mod 256 = 59 and green 1. The size is widened to
// size_t before it is multiplied, so the product is not worked out in int.
Raster colour(int w, int h, uint8_t alpha = 255) {
    Raster r{w, h, 4, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (size_t i = 0; i < r.Pix.size(); i += 4) {
        const size_t px = i / 4;
        r.Pix[i] = static_cast<uint8_t>(px * 7);
        r.Pix[i + 1] = static_cast<uint8_t>(px / static_cast<size_t>(w));
        r.Pix[i + 2] = 90;
        r.Pix[i + 3] = alpha;
    }
    return r;
}

// One picture's page of a made PDF: its page dictionary, its image stream
// and the drawing of its content.
struct MadePage {
    Dict page;
    Stream image;
    std::string content;
};

// Each page must name its picture Im0 in its XObject resources. Resources, XObject and the picture
// may each be a reference or a direct value, so each is resolved before it is read.
std::vector<MadePage> pagesOf(Doc& doc) {
    std::vector<MadePage> out;
    auto pages = doc.Pages();
    EXPECT_TRUE(pages.has_value());
    // EXPECT_TRUE does not end the function, so a failed page list becomes an empty vector here
    // and the caller's check of the page count fails next.
    for (const Page& p : pages ? *pages : std::vector<Page>{}) {
        const Value xo =
            doc.Resolve(doc.Resolve(p.Dict.Get("Resources")).As<Dict>()->Get("XObject"));
        const Value im = doc.Resolve(xo.As<Dict>()->Get("Im0"));
        out.push_back({p.Dict, *im.AsStream(), pdftest::ContentOf(doc, p.Dict)});
    }
    return out;
}

std::string mediaBox(const Dict& page) {
    std::string out;
    writeValue(out, page.Get("MediaBox"));
    return out;
}

class PicturesToPDF : public ::testing::Test {
  protected:
    // The ending of the name picks the encoder, and any name but .png gives a JPEG. A picture that
    // needs its alpha must be named .png, since JPEG has no alpha channel.
    std::string picture(const std::string& name, const Raster& r) {
        if (name.ends_with(".png")) return dir_.WriteFile(name, *pictures::simEncodePng(r));
        return dir_.WriteFile(name, *pictures::EncodeJpeg(r, 90, true));
    }
    // The paths are used in the order given, one page each. The default max of 0 is the case
    // without a size limit, which LimitsAndErrors uses to measure the unrestricted file.
    core::Result<MadePDF> make(const std::vector<std::string>& paths, bool a4, int64_t max = 0,
                               const Steps& steps = {}) {
        return ImagesToPDF(core::Context::Background(), paths, a4, max, steps);
    }
    testutil::TempDir dir_;
};

TEST_F(PicturesToPDF, A4PagesTurnAndCentreThePicture) {
    const std::string wide = picture("wide.jpg", colour(4000, 3000));
    const std::string square = picture("square.png", colour(300, 300));
    std::vector<std::pair<int, int>> steps;
    auto made = make({wide, square}, true, 0, [&](int i, int n) { steps.emplace_back(i, n); });
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    EXPECT_TRUE(made->Met);
    // Two pictures report a total of 3, one more than there are pictures, and the calls carry the
    // indexes 0 and 1 only.
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}}));
    auto doc = Parse(made->Data);
    ASSERT_TRUE(doc.has_value());
    auto pages = pagesOf(*doc);
    ASSERT_EQ(pages.size(), 2u);
    // The picture is wider than tall, so the A4 page lies on its side. The height fills the page:
    // 595.28 * 4000 / 3000 = 793.71 wide, which leaves (841.89 - 793.71) / 2 = 24.09 on the left
    // and nothing below.
    EXPECT_EQ(mediaBox(pages[0].page), "[0 0 841.89 595.28]");
    EXPECT_EQ(pages[0].content, "q 793.71 0 0 595.28 24.09 0.00 cm /Im0 Do Q");
    // The stored picture is scaled down as well as placed: 4000x3000 becomes 2000x1500, with the
    // ratio of the sides kept.
    EXPECT_EQ(doc->intOf(pages[0].image.Dict.Get("Width"), 0), 2000);
    EXPECT_EQ(doc->intOf(pages[0].image.Dict.Get("Height"), 0), 1500);
    // Equal sides do not turn the page: a square stays on upright A4.
    EXPECT_EQ(mediaBox(pages[1].page), "[0 0 595.28 841.89]");
    // Three objects a page, in the order image, content, page.
    EXPECT_EQ(pages[0].page.Get("Contents").As<Ref>()->Num, 3);
    // With the page as object 4 and its content as 3, the first picture is object 2, so number 1
    // is taken before any page is written.
    EXPECT_EQ(doc->Pages()->at(0).Ref.Num, 4);
    pdftest::KeepOutput("topdf_a4", made->Data, 2, {},
                        {"image 2000x1500 rgb jpeg", "image 300x300 rgb jpeg"});
}

TEST_F(PicturesToPDF, FittedPagesFollowThePicture) {
    auto made = make({picture("tall.jpg", colour(1000, 2000))}, false);
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    auto doc = Parse(made->Data);
    auto pages = pagesOf(*doc);
    ASSERT_EQ(pages.size(), 1u);
    // Without A4 the page is still 595.28 wide, and its height follows the picture: 595.28 * 2000
    // / 1000 = 1190.56. The picture then covers the page, so both offsets are zero.
    EXPECT_EQ(mediaBox(pages[0].page), "[0 0 595.28 1190.56]");
    EXPECT_EQ(pages[0].content, "q 595.28 0 0 1190.56 0.00 0.00 cm /Im0 Do Q");
    pdftest::KeepOutput("topdf_fitted", made->Data, 1, {}, {"image 1000x2000 rgb jpeg"});
}

TEST_F(PicturesToPDF, GreyStaysGreyAndTransparencyTurnsWhite) {
    const std::string scan =
        picture("scan.jpg", Raster{600, 800, 1, std::vector<uint8_t>(600 * 800, 200)});
    // With alpha 0 every pixel is fully transparent, yet it still carries colour: the first one is
    // red 0, green 0, blue 90.
    const std::string clear = picture("clear.png", colour(200, 100, 0));
    auto made = make({scan, clear}, true);
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    auto doc = Parse(made->Data);
    auto pages = pagesOf(*doc);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].image.Dict.IsName("ColorSpace", "DeviceGray"));
    // The colour space in the dictionary and the JPEG data itself must agree, so both are checked.
    // A reader would misread the samples if only one of them said grey.
    EXPECT_EQ(*pictures::jpegColour(pages[0].image.Data), pictures::JpegColour::Grey);
    EXPECT_TRUE(pages[1].image.Dict.IsName("ColorSpace", "DeviceRGB"));
    auto white = pictures::DecodeKeepingGrey(pages[1].image.Data, kMaxImagePixels);
    ASSERT_TRUE(white.has_value());
    // Dropping the alpha without blending would leave about 0 in red and 90 in blue here. The
    // bound is 250 and not exactly 255 because JPEG is lossy.
    EXPECT_GT(white->Pix[0], 250);
    EXPECT_GT(white->Pix[2], 250);
    pdftest::KeepOutput("topdf_grey", made->Data, 2, {},
                        {"image 600x800 gray jpeg", "image 200x100 rgb jpeg"});
}

TEST_F(PicturesToPDF, LimitsAndErrors) {
    const std::string photo = picture("photo.jpg", colour(2400, 1800));
    // The size of this file sets the next limit, so the test does not depend on the exact number
    // of bytes the encoder makes.
    auto free = make({photo}, true);
    ASSERT_TRUE(free.has_value());
    // A limit between two levels' files: met at a lower level, smaller.
    auto fits = make({photo}, true, static_cast<int64_t>(free->Data.size()) / 2);
    ASSERT_TRUE(fits.has_value()) << fits.error().Message();
    EXPECT_TRUE(fits->Met);
    EXPECT_LE(fits->Data.size(), free->Data.size() / 2);
    // A limit no level meets: the smallest file, not met.
    auto tiny = make({photo}, true, 1000);
    // Missing the limit is not an error: the call still returns a whole PDF, and only Met tells
    // the caller that it is too large.
    ASSERT_TRUE(tiny.has_value()) << tiny.error().Message();
    EXPECT_FALSE(tiny->Met);
    EXPECT_LT(tiny->Data.size(), fits->Data.size());
    auto doc = Parse(tiny->Data);
    // The last level shrinks the picture too: 2400x1800 becomes 560x420, still 4 to 3.
    EXPECT_EQ(doc->intOf(pagesOf(*doc)[0].image.Dict.Get("Width"), 0), 560);
    pdftest::KeepOutput("topdf_smallest", tiny->Data, 1, {}, {"image 560x420 rgb jpeg"});

    auto none = make({}, true);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().Message(), "choose at least one picture");
    // One missing picture fails the whole call, even though the first path is good.
    auto missing = make({photo, dir_.Join("gone.jpg")}, true);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Message(), "that picture was not found");
    // The context is cancelled before the call begins, so the result must be the cancel error and
    // not a finished PDF.
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel();
    auto stopped = ImagesToPDF(ctx, {photo}, true, 0);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().Is(core::ErrCanceled()));
}

// A locale that writes numbers with a decimal comma changes nothing.
TEST_F(PicturesToPDF, NumbersDoNotFollowTheLocale) {
    // A null locale only asks for the current one. The answer is copied because a later setlocale
    // call may overwrite the text it points to.
    const char* was = std::setlocale(LC_NUMERIC, nullptr);
    const std::string before = was ? was : "C";
    ASSERT_NE(std::setlocale(LC_NUMERIC, "German_Germany.1252"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 1.5);
    auto made = make({picture("wide.jpg", colour(400, 300))}, true);
    // The locale belongs to the whole process, so it is put back before the checks below. An
    // ASSERT that returns early would otherwise leave the comma in force for later tests.
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_STREQ(probe, "1,50") << "the locale took effect";
    ASSERT_TRUE(made.has_value());
    auto doc = Parse(made->Data);
    EXPECT_EQ(mediaBox(pagesOf(*doc)[0].page), "[0 0 841.89 595.28]");
}

}  // namespace
}  // namespace doctools
