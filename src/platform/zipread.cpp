/*
 * Lets minizip read an archive that fills all or part of an open Windows file. Opening fixes a
 * window of the file, gives minizip callbacks that work relative to that window, and walks the
 * central directory once to fill the entry list and a matching list of directory positions.
 * OpenEntry, Read and CloseEntry then work on minizip's current entry, which the shared state
 * tracks with a flag. File position and current entry are both part of that state, so a reader has
 * at most one entry open at a time.
 */
#include "platform/zipread.h"

#include "platform/win.h"

#include <unzip.h>

#include <algorithm>

#include "platform/bigfile.h"
#include "platform/errors.h"
#include "platform/handle.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform {

// The open file and the window of it that minizip sees as the archive.
struct ZipReader::state {
    Handle file;
    // base counts from the start of the file, pos from base; seek and read keep pos between 0 and
    // length.
    int64_t base = 0;
    int64_t length = 0;
    int64_t pos = 0;
    unzFile uf = nullptr;
    bool entryOpen = false;
    std::vector<unz64_file_pos> where;  // each entry's place in the directory

    // The body runs before the members are destroyed, so minizip is closed while the file handle
    // is still open.
    ~state() {
        if (uf) {
            if (entryOpen) unzCloseCurrentFile(uf);
            unzClose(uf);
        }
    }
};

namespace {

// minizip's file calls over the window; the "file name" handed to open is
// the state itself, and closing leaves the handle to the state.
struct io {
    static voidpf open(voidpf, const void* name, int) { return const_cast<void*>(name); }

    // Clips the request to the window. With base 1000, length 500 and pos 480, a request for 100
    // bytes reads 20 from file offset 1480 and leaves pos at 500. A failed call gives 0 bytes and
    // leaves pos unmoved.
    static uLong read(voidpf, voidpf stream, void* buf, uLong size) {
        auto* s = static_cast<ZipReader::state*>(stream);
        int64_t left = s->length - s->pos;
        if (left <= 0) return 0;
        // uLong is 32 bits wide on Windows, so the smaller of the two values fits a DWORD.
        DWORD want = static_cast<DWORD>(std::min<int64_t>(left, size));
        LARGE_INTEGER at;
        at.QuadPart = s->base + s->pos;
        DWORD got = 0;
        if (!SetFilePointerEx(s->file.get(), at, nullptr, FILE_BEGIN) ||
            !ReadFile(s->file.get(), buf, want, &got, nullptr))
            return 0;
        s->pos += got;
        return got;
    }

    static uLong write(voidpf, voidpf, const void*, uLong) { return 0; }

    static ZPOS64_T tell(voidpf, voidpf stream) {
        return static_cast<ZPOS64_T>(static_cast<ZipReader::state*>(stream)->pos);
    }

    // Moves within the window only. The end itself is a valid place: with length 500, offset 0
    // from the end gives 500, which tell then reports as the size. A target outside the window
    // returns -1 and keeps the old pos.
    static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
        auto* s = static_cast<ZipReader::state*>(stream);
        int64_t from = origin == ZLIB_FILEFUNC_SEEK_CUR   ? s->pos
                       : origin == ZLIB_FILEFUNC_SEEK_END ? s->length
                                                          : 0;
        int64_t to = from + static_cast<int64_t>(offset);
        if (to < 0 || to > s->length) return -1;
        s->pos = to;
        return 0;
    }

    static int close(voidpf, voidpf) { return 0; }
    static int error(voidpf, voidpf) { return 0; }
};

core::Error zipError(std::string_view what, int code) {
    return core::Error::New(std::string(what) + " (zip error " + std::to_string(code) + ")");
}

}  // namespace

// A type given by the attributes wins over the spelling of the name. For madeBy 0x0314 the high
// byte is 3, and external 0x41ED0000 gives mode 040755, so the entry is a folder even without a
// final slash.
ZipKind zipKindOf(std::string_view name, uint16_t madeBy, uint32_t external) {
    constexpr uint16_t kUnix = 3;
    constexpr uint32_t kTypeMask = 0170000, kRegular = 0100000, kDirectory = 0040000;
    if (madeBy >> 8 == kUnix) {
        // The high half holds the file's Unix mode; 0 when the writer left it out.
        uint32_t type = (external >> 16) & kTypeMask;
        if (type == kDirectory) return ZipKind::Folder;
        // A missing type or a regular file goes on to the name check below.
        if (type != 0 && type != kRegular) return ZipKind::Other;
    } else {
        // Tested before the directory bit, because a junction carries both.
        if (external & FILE_ATTRIBUTE_REPARSE_POINT) return ZipKind::Other;
        if (external & FILE_ATTRIBUTE_DIRECTORY) return ZipKind::Folder;
    }
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return ZipKind::Folder;
    return ZipKind::File;
}

const core::Error& ErrNotZip() {
    static const core::Error e = core::Error::New("not a zip archive");
    return e;
}

ZipReader::ZipReader(std::unique_ptr<state> s) : s_(std::move(s)) {}
// Defaulted here, where state is a complete type, as unique_ptr needs to delete it. A move passes
// on the pointer and leaves the state at its address, which minizip holds as its stream.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

core::Result<ZipReader> ZipReader::Open(std::string_view path, int64_t offset, int64_t length) {
    auto wpath = u16(LongPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    auto s = std::make_unique<state>();
    // Sharing reads alone means nobody else can open the file for writing or deletion while the
    // reader holds it.
    HANDLE h = CreateFileW(wpath->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Fetched before the message is put together, since later calls may change the thread's
        // last error.
        core::Error cause = LastError();
        return core::Fail(
            core::Error::WithCause("open " + std::string(path) + ": " + cause.Message(), cause));
    }
    s->file.reset(h);
    return read(std::move(s), offset, length);
}

core::Result<ZipReader> ZipReader::Open(BigFile file) {
    auto s = std::make_unique<state>();
    s->file = std::move(file.handle_);
    return read(std::move(s), 0, -1);
}

core::Result<ZipReader> ZipReader::read(std::unique_ptr<state> s, int64_t offset, int64_t length) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(s->file.get(), &size)) return core::Fail(LastError());
    // Fits the window into the file: for a file of 1000 bytes, offset 300 and length 900 give base
    // 300 and length 700. A negative length means up to the end.
    s->base = std::clamp<int64_t>(offset, 0, size.QuadPart);
    s->length = size.QuadPart - s->base;
    if (length >= 0) s->length = std::min(s->length, length);

    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = io::open;
    funcs.zread_file = io::read;
    funcs.zwrite_file = io::write;
    funcs.ztell64_file = io::tell;
    funcs.zseek64_file = io::seek;
    funcs.zclose_file = io::close;
    funcs.zerror_file = io::error;
    s->uf = unzOpen2_64(s.get(), &funcs);
    if (!s->uf) return core::Fail(ErrNotZip());

    ZipReader r(std::move(s));
    for (int rc = unzGoToFirstFile(r.s_->uf); rc == UNZ_OK; rc = unzGoToNextFile(r.s_->uf)) {
        unz_file_info64 info{};
        char name[1024];
        if (unzGetCurrentFileInfo64(r.s_->uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return core::Fail(ErrNotZip());
        // size_filename is the full stored length and may exceed the buffer, which minizip then
        // fills without a terminator. A name of 1500 bytes keeps its first 1024.
        size_t len = std::min<size_t>(info.size_filename, sizeof name);
        unz64_file_pos at{};
        unzGetFilePos64(r.s_->uf, &at);
        // Pushed in step with entries_, so that where[i] belongs to entries_[i].
        r.s_->where.push_back(at);
        std::string entryName(name, len);
        ZipKind kind = zipKindOf(entryName, static_cast<uint16_t>(info.version),
                                 static_cast<uint32_t>(info.external_fa));
        r.entries_.push_back(ZipEntry{std::move(entryName), info.uncompressed_size,
                                      info.compressed_size, info.compression_method == 0, kind});
    }
    return r;
}

// The earlier entry is closed even when i turns out to be invalid, and the result of that close is
// dropped. A caller who wants the checksum verdict must call CloseEntry first.
core::Status ZipReader::OpenEntry(size_t i) {
    if (s_->entryOpen) (void)CloseEntry();
    if (i >= entries_.size()) return core::Fail(ErrInvalidArgument());
    int rc = unzGoToFilePos64(s_->uf, &s_->where[i]);
    if (rc == UNZ_OK) rc = unzOpenCurrentFile(s_->uf);
    if (rc != UNZ_OK) return core::Fail(zipError("open " + entries_[i].Name, rc));
    s_->entryOpen = true;
    return core::Ok();
}

core::Result<size_t> ZipReader::Read(char* buf, size_t len) {
    if (!s_->entryOpen) return core::Fail(ErrInvalidArgument());
    // minizip returns the count as an int, so the cap keeps it positive. Larger requests come back
    // short and the caller reads on.
    unsigned want = static_cast<unsigned>(std::min<size_t>(len, 1u << 30));
    int n = unzReadCurrentFile(s_->uf, buf, want);
    if (n < 0) return core::Fail(zipError("read", n));
    return static_cast<size_t>(n);
}

core::Status ZipReader::CloseEntry() {
    if (!s_->entryOpen) return core::Ok();
    // Cleared before the close, so a failing close is not repeated by a second call or by the
    // destructor.
    s_->entryOpen = false;
    int rc = unzCloseCurrentFile(s_->uf);
    if (rc == UNZ_CRCERROR) return core::Fail(core::Error::New("checksum mismatch"));
    if (rc != UNZ_OK) return core::Fail(zipError("close", rc));
    return core::Ok();
}

// The entry is opened because the data starts after a local header of varying length. minizip's
// position is relative to the window: with base 1000 and position 57 the result is 1057. An entry
// open before is closed.
core::Result<int64_t> ZipReader::DataOffset(size_t i) {
    if (auto st = OpenEntry(i); !st) return core::Fail(st.error());
    int64_t at = static_cast<int64_t>(unzGetCurrentFileZStreamPos64(s_->uf));
    (void)CloseEntry();
    if (at <= 0)
        return core::Fail(core::Error::New("cannot locate the data of " + entries_[i].Name));
    return s_->base + at;
}

}  // namespace platform
