#include "platform/thumbnail.h"

#include <future>
#include <memory>
#include <thread>

#include "platform/binding.h"
#include "platform/com.h"
#include "platform/errors.h"
#include "platform/seam.h"
#include "platform/text.h"
#include "platform/win.h"

#include <objbase.h>

namespace platform {
namespace {

// IID_IShellItemImageFactory.
constexpr GUID kImageFactory = {
    0xBCC18B79, 0xBA16, 0x442F, {0x80, 0xC4, 0x8A, 0x59, 0xC3, 0x0C, 0x46, 0x3B}};

using CreateItemFn = HRESULT(WINAPI*)(PCWSTR, void*, REFIID, void**);
using GetImageFn = HRESULT(STDMETHODCALLTYPE*)(void*, SIZE, int, HBITMAP*);

Proc& createItem() {
    static Proc p(Shell32(), "SHCreateItemFromParsingName");
    return p;
}

// The COM work of one call, on the worker's own thread. Everything it made
// is given back in reverse order after the answer is handed over.
void shellWork(std::wstring path, int size, uint32_t flags,
               std::promise<core::Result<Image>> answer) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    void* factory = nullptr;
    HBITMAP bitmap = nullptr;
    auto create = createItem().As<CreateItemFn>();
    if (FAILED(create(path.c_str(), nullptr, kImageFactory, &factory)) || !factory) {
        answer.set_value(core::Fail(ErrNoThumbnail()));
    } else {
        SIZE want{size, size};
        HRESULT hr =
            comMethod<GetImageFn>(factory, 3)(factory, want, static_cast<int>(flags), &bitmap);
        if (FAILED(hr) || !bitmap) {
            answer.set_value(core::Fail(ErrNoThumbnail()));
        } else {
            answer.set_value(hbitmapToImage(bitmap));
        }
    }
    if (bitmap) {
        static Proc deleteObject(Gdi32(), "DeleteObject");
        deleteObject.As<BOOL(WINAPI*)(HGDIOBJ)>()(bitmap);
    }
    comRelease(factory);
    if (SUCCEEDED(init)) CoUninitialize();
}

}  // namespace

const core::Error& ErrNoThumbnail() {
    static const core::Error e = core::Error::New("Windows has no thumbnail for this file");
    return e;
}

const core::Error& ErrThumbnailTooLarge() {
    static const core::Error e = core::Error::New("thumbnail too large");
    return e;
}

core::Result<Image> Thumbnail(std::string_view path, int size) {
    return shellImage(path, size, kThumbnailFlags);
}

core::Result<Image> Icon(std::string_view path, int size) {
    return shellImage(path, size, kIconFlags);
}

core::Result<Image> shellImage(std::string_view path, int size, uint32_t flags) {
    if (auto seam = ActiveSeam(); seam && seam->shell_image) {
        if (auto got = seam->shell_image(path, size, flags)) return std::move(*got);
    }
    if (!createItem().Find()) return core::Fail(ErrNoThumbnail());
    auto wide = u16(path);
    if (!wide) return core::Fail(ErrInvalidText());
    std::promise<core::Result<Image>> answer;
    auto result = answer.get_future();
    // The worker owns its thread: it cleans up after handing the answer over.
    std::thread(shellWork, std::move(*wide), size, flags, std::move(answer)).detach();
    return result.get();
}

Image imageFromBGRA(const uint8_t* bgra, int w, int h) {
    const size_t n = size_t(w) * size_t(h);
    bool anyAlpha = false;
    for (size_t i = 0; i < n && !anyAlpha; ++i) anyAlpha = bgra[i * 4 + 3] != 0;
    Image out{w, h, std::vector<uint8_t>(n * 4)};
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = bgra + i * 4;
        const unsigned a = anyAlpha ? p[3] : 255;
        uint8_t* q = out.Pix.data() + i * 4;
        for (int c = 0; c < 3; ++c) {
            q[c] = static_cast<uint8_t>((p[2 - c] * a + 255 * (255 - a)) / 255);
        }
        q[3] = 255;
    }
    return out;
}

core::Result<Image> hbitmapToImage(void* handle) {
    static Proc getObject(Gdi32(), "GetObjectW");
    static Proc createDC(Gdi32(), "CreateCompatibleDC");
    static Proc getBits(Gdi32(), "GetDIBits");
    static Proc deleteDC(Gdi32(), "DeleteDC");
    auto bitmap = static_cast<HBITMAP>(handle);
    BITMAP bm{};
    if (getObject.As<int(WINAPI*)(HANDLE, int, LPVOID)>()(bitmap, sizeof bm, &bm) == 0 ||
        bm.bmWidth <= 0 || bm.bmHeight <= 0) {
        return core::Fail(ErrNoThumbnail());
    }
    if (bm.bmWidth > kMaxShellImageSide || bm.bmHeight > kMaxShellImageSide) {
        return core::Fail(ErrThumbnailTooLarge());
    }
    HDC dc = createDC.As<HDC(WINAPI*)(HDC)>()(nullptr);
    if (!dc) return core::Fail(ErrNoThumbnail());
    struct dcOwner {
        HDC dc;
        ~dcOwner() { deleteDC.As<BOOL(WINAPI*)(HDC)>()(dc); }
    } own{dc};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bm.bmWidth;
    info.bmiHeader.biHeight = -bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> buf(size_t(bm.bmWidth) * size_t(bm.bmHeight) * 4);
    using GetBitsFn = int(WINAPI*)(HDC, HBITMAP, UINT, UINT, LPVOID, LPBITMAPINFO, UINT);
    if (getBits.As<GetBitsFn>()(dc, bitmap, 0, UINT(bm.bmHeight), buf.data(), &info,
                                DIB_RGB_COLORS) == 0) {
        return core::Fail(ErrNoThumbnail());
    }
    return imageFromBGRA(buf.data(), bm.bmWidth, bm.bmHeight);
}

}  // namespace platform
