// The bitmap conversion of the shell's pictures, on real GDI bitmaps, and
// the seam that stands in for the shell.
#include "platform/thumbnail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/seam.h"
#include "platform/win.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

// A top-down 32-bit section bitmap holding the given BGRA bytes.
HBITMAP section(int w, int h, const std::vector<uint8_t>& bgra) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height puts the top row first in memory, so the bytes are given in reading order.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    // The pixel memory belongs to the bitmap: the caller frees both with DeleteObject, and bits
    // must not be used after that.
    HBITMAP bm = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // bgra may hold at most w * h * 4 bytes; rows of 32-bit pixels have no padding. Empty means
    // the test cares about the size alone.
    if (bm && !bgra.empty()) memcpy(bits, bgra.data(), bgra.size());
    return bm;
}

TEST(ShellPictures, PixelsAreLaidOverWhite) {
    // transparent, black at half alpha, opaque colour (blue, green, red, alpha)
    const std::vector<uint8_t> bgra = {9, 9, 9, 0, 0, 0, 0, 128, 30, 20, 10, 255};
    HBITMAP bm = section(3, 1, bgra);
    ASSERT_NE(bm, nullptr);
    auto img = hbitmapToImage(bm);
    DeleteObject(bm);
    ASSERT_TRUE(img) << img.error().Message();
    EXPECT_EQ(img->W, 3);
    EXPECT_EQ(img->H, 1);
    // Alpha 0 gives plain white; black at 128 lets 255 - 128 = 127 of the white through; the
    // opaque pixel only changes from blue-first to red-first. The result's alpha is 255
    // throughout.
    EXPECT_THAT(img->Pix, ElementsAre(255, 255, 255, 255, 127, 127, 127, 255, 10, 20, 30, 255));
}

TEST(ShellPictures, NoAlphaAtAllMeansOpaque) {
    // The temporary vector lives until the end of this statement, long enough for the call to read
    // its two rows of one pixel.
    Image img = imageFromBGRA(std::vector<uint8_t>{3, 2, 1, 0, 6, 5, 4, 0}.data(), 1, 2);
    EXPECT_THAT(img.Pix, ElementsAre(1, 2, 3, 255, 4, 5, 6, 255));
}

TEST(ShellPictures, SizeBounds) {
    // 4096 is the longest side accepted and 4097 the first refused. The bitmaps are deleted before
    // the results are checked, so a failed assertion leaks nothing.
    HBITMAP edge = section(4096, 1, {});
    auto ok = hbitmapToImage(edge);
    DeleteObject(edge);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->W, 4096);
    HBITMAP wide = section(4097, 1, {});
    auto big = hbitmapToImage(wide);
    DeleteObject(wide);
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().Is(ErrThumbnailTooLarge()));
    EXPECT_EQ(big.error().Message(), "thumbnail too large");
}

TEST(ShellPictures, TheSeamAnswersInsteadOfTheShell) {
    auto seam = std::make_shared<Seam>();
    seam->shell_image = [](std::string_view path, int size,
                           uint32_t flags) -> std::optional<core::Result<Image>> {
        if (path == "C:\\none.txt") return core::Fail(ErrNoThumbnail());
        // The flags travel back as the picture's height, which is how the checks below see that
        // Thumbnail asked with 9 and Icon with 4.
        return Image{size, int(flags), std::vector<uint8_t>(size_t(size) * flags * 4)};
    };
    SetSeamForTests(seam);
    auto thumb = Thumbnail("C:\\a.jpg", 7);
    auto icon = Icon("C:\\a.jpg", 5);
    auto none = Thumbnail("C:\\none.txt", 7);
    // Taken out before the first assertion, which could otherwise return and leave the seam to
    // later tests.
    SetSeamForTests(nullptr);
    ASSERT_TRUE(thumb && icon);
    EXPECT_EQ(thumb->H, 9);
    EXPECT_EQ(icon->H, 4);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "Windows has no thumbnail for this file");
}

}  // namespace
}  // namespace platform
