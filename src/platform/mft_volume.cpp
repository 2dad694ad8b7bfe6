// The Windows side of the master file table reader: the raw volume as a byte
// source and the test of whether the fast path may be tried on a drive.
#include "platform/win.h"

#include "core/text.h"
#include "platform/admin.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/handle.h"
#include "platform/mft.h"
#include "platform/seam.h"
#include "platform/text.h"

namespace platform {

namespace {

std::string trimSlashes(std::string_view s) {
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
    return std::string(s);
}

// A volume handle read at offsets. The handle is closed by the reader's
// closer, not here.
class volumeSource : public ByteSource {
  public:
    explicit volumeSource(HANDLE h) : h_(h) {}

    void Close() { h_.reset(); }

    core::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
        size_t done = 0;
        while (done < buf.size()) {
            OVERLAPPED ov = {};
            const uint64_t at = uint64_t(offset) + done;
            ov.Offset = DWORD(at);
            ov.OffsetHigh = DWORD(at >> 32);
            const DWORD want = DWORD(std::min<size_t>(buf.size() - done, 1u << 30));
            DWORD got = 0;
            if (!ReadFile(h_.get(), buf.data() + done, want, &got, &ov)) {
                DWORD code = GetLastError();
                if (code == ERROR_HANDLE_EOF) break;
                return core::Fail(WinError(code));
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }

  private:
    Handle h_;
};

std::string volumeFS(std::string_view root) {
    if (auto seam = ActiveSeam(); seam && seam->mft_volume_fs) {
        if (auto fs = seam->mft_volume_fs(root)) return *fs;
    }
    return volumeInfo(root).fs;
}

}  // namespace

core::Result<std::unique_ptr<mftReader>> openMFT(std::string_view root) {
    const std::string drive = trimSlashes(root);
    if (drive.size() != 2 || drive[1] != ':') {
        return core::Fail(core::Format("not a drive letter: %s", std::string(root).c_str()));
    }
    auto path = u16("\\\\.\\" + drive);
    if (!path) return core::Fail(core::Error::Wrap("open volume", ErrInvalidText()));
    HANDLE h = CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(core::Error::Wrap("open volume", LastError()));
    // The reader owns the source from here: a failing open closes it too.
    auto source = std::make_shared<volumeSource>(h);
    return openMFTFrom(source, [source] { source->Close(); });
}

core::Result<MFTScanResult> MFTEntries(const core::Context& ctx, std::string_view root,
                                       const MFTProgress& progress) {
    auto reader = openMFT(root);
    if (!reader) return core::Fail(reader.error());
    auto res = (*reader)->entries(ctx, trimSlashes(root) + "\\", progress);
    (*reader)->Close();
    return res;
}

bool MFTAvailable(std::string_view root) {
    if (!IsAdmin()) return false;
    const std::string bare = trimSlashes(root);
    if (!core::EqualFold(volumeFS(bare + "\\"), "NTFS")) return false;
    for (const auto& d : Drives()) {
        if (!core::EqualFold(trimSlashes(d.Root), bare)) continue;
        return d.Type == "fixed" || d.Type == "removable";
    }
    return false;
}

}  // namespace platform
