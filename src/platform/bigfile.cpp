/*
 * Opens, creates and removes files through Win32 handles, and packs or checks ZIP archives through
 * minizip. The static openers differ in access, in sharing and in whether a link is followed; the
 * BigFile they return carries the handle together with the path that its error messages name.
 * Paths are turned into UTF-16 first, and text that cannot be converted ends the call before any
 * file is touched. A ZipWriter is opened, written and finished in that order, and closes what is
 * still open if it is dropped early. Sha256Rest relies on BigFile::Read answering 0 at the end of
 * the file.
 */
#include "platform/bigfile.h"

#include "platform/win.h"

#include <unzip.h>
#include <zip.h>
// After zip.h, which defines what it needs.
#include <iowin32.h>

#include <ctime>
#include <vector>

#include "core/error.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/filefacts.h"
#include "platform/paths.h"
#include "platform/remove.h"
#include "platform/samefile.h"
#include "platform/text.h"

namespace platform {

namespace {

// Puts the operation and path before the system's message, as in "open C:\a.txt: " and then the
// cause, and keeps the cause itself inside the new error.
core::Error opError(std::string_view op, std::string_view path, const core::Error& cause) {
    return core::Error::WithCause(
        std::string(op) + " " + std::string(path) + ": " + cause.Message(), cause);
}

}  // namespace

core::Result<BigFile> BigFile::OpenRead(std::string_view path) {
    auto wpath = u16(LongPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    // Sharing writes lets this succeed on a file another program still has open for writing, so
    // the contents may change between two reads.
    HANDLE h = CreateFileW(wpath->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(opError("open", path, LastError()));
    return BigFile(std::string(path), Handle(h));
}

core::Result<BigFile> BigFile::OpenHeld(std::string_view path) {
    auto wpath = u16(LongPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    // No FILE_SHARE_WRITE and no FILE_SHARE_DELETE: nobody writes, renames
    // or deletes the file while this handle is open.
    HANDLE h = CreateFileW(wpath->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(opError("open", path, LastError()));
    return BigFile(std::string(path), Handle(h));
}

core::Result<BigFile> BigFile::OpenReadWithKey(std::string_view path,
                                               std::optional<std::string>& key) {
    // Cleared before the first return, so a key left from an earlier call cannot outlive a failure
    // here.
    key.reset();
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    HANDLE h = CreateFileW(wpath->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(opError("open", path, LastError()));
    FILE_STANDARD_INFO standard;
    // A failed query counts as "may have more names": the key is then asked for, since leaving it
    // out is right only when the link count is known to be 1. A count of 2 asks for it too.
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
        standard.NumberOfLinks != 1) {
        key = HandleKey(h);
    }
    return BigFile(std::string(path), Handle(h));
}

core::Result<BigFile> BigFile::OpenRegular(std::string_view path) {
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    HANDLE h = CreateFileW(wpath->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(opError("open", path, LastError()));
    // The handle gets its owner before the check, so a refused file is closed on return. Checking
    // the handle and not the path means that what was checked is what will be read.
    BigFile file{std::string(path), Handle(h)};
    if (auto st = CheckRegularFile(h, path); !st) return core::Fail(st.error());
    return file;
}

core::Result<FileInfo> BigFile::Facts() const {
    return HandleFacts(handle_.get(), path_);
}

core::Result<BigFile> BigFile::CreateNew(std::string_view path, bool encrypted) {
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    // The creator may set the new file's access rules (a copy keeps its
    // original's), and take away through the handle an encrypted file the
    // drive left plain, or a file it could not write whole.
    const DWORD access = GENERIC_READ | GENERIC_WRITE | WRITE_DAC | DELETE;
    // CREATE_NEW tests for an existing file and creates the new one in a single step, leaving no
    // gap between the two. Others may read the file meanwhile but not write to it.
    HANDLE h = CreateFileW(wpath->c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           encrypted ? FILE_ATTRIBUTE_ENCRYPTED : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(opError("create", path, LastError()));
    BigFile file{std::string(path), Handle(h)};
    if (!encrypted) return file;
    // Windows can create the file without encryption and still report success, so the attribute is
    // read back from the file itself. Facts that cannot be read count as failure: the file is
    // marked for removal and goes when the local handle closes on return.
    auto facts = file.Facts();
    if (facts && (facts->Attributes & kAttrEncrypted)) return file;
    (void)file.DeleteOnClose();
    if (!facts) return core::Fail(facts.error());
    return core::Fail(core::Error::Wrap(std::string(path), ErrNotEncrypted()));
}

core::Result<BigFile> BigFile::OpenStream(std::string_view path, std::string_view stream) {
    // The plain form, such as "a.txt:notes" for path "a.txt" and stream "notes", is for messages;
    // the stream is opened by the verbatim form.
    const std::string named = std::string(path) + ":" + std::string(stream);
    auto wpath = u16(VerbatimPath(path) + ":" + std::string(stream));
    if (!wpath) return core::Fail(ErrInvalidText());
    HANDLE h = CreateFileW(wpath->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(opError("open", named, LastError()));
    return BigFile(named, Handle(h));
}

core::Result<BigFile> BigFile::CreateStream(std::string_view path, std::string_view stream) {
    const std::string named = std::string(path) + ":" + std::string(stream);
    auto wpath = u16(VerbatimPath(path) + ":" + std::string(stream));
    if (!wpath) return core::Fail(ErrInvalidText());
    // CREATE_NEW applies to the stream here, not to the file: a file that already exists is
    // expected, and just a stream of the same name makes the call fail.
    HANDLE h = CreateFileW(wpath->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(opError("create", named, LastError()));
    return BigFile(named, Handle(h));
}

core::Result<KeptFacts> BigFile::Kept() const {
    return KeptThrough(handle_.get(), path_);
}

core::Status BigFile::Keep(const KeptFacts& kept) {
    return KeepThrough(handle_.get(), path_, kept);
}

core::Result<BigFile> BigFile::CreateOrTruncate(std::string_view path) {
    auto wpath = u16(LongPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    // CREATE_ALWAYS empties an existing file at once, so its old contents are gone even if no
    // write follows.
    HANDLE h = CreateFileW(wpath->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(opError("create", path, LastError()));
    return BigFile(std::string(path), Handle(h));
}

// Keeps reading until len bytes are in buf or the file ends, so a count below len means the end
// was reached. After a failure the bytes already read are not reported, though the file position
// has moved past them.
core::Result<size_t> BigFile::Read(char* buf, size_t len) {
    size_t total = 0;
    while (total < len) {
        // ReadFile takes a 32-bit count, so large requests go in pieces of at most 1 GiB: 2.5 GiB
        // is read as 1, 1 and 0.5 GiB.
        DWORD want = static_cast<DWORD>(std::min<size_t>(len - total, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handle_.get(), buf + total, want, &got, nullptr))
            return core::Fail(opError("read", path_, LastError()));
        if (got == 0) break;
        total += got;
    }
    return total;
}

// Returns success once the system has accepted all the bytes; empty data succeeds without a call.
// A failure can leave the first part of data in the file.
core::Status BigFile::Write(std::string_view data) {
    while (!data.empty()) {
        DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        DWORD put = 0;
        if (!WriteFile(handle_.get(), data.data(), want, &put, nullptr))
            return core::Fail(opError("write", path_, LastError()));
        // Moves on by what was really written, so a short write is continued from the right byte.
        data.remove_prefix(put);
    }
    return core::Ok();
}

// The offset counts from the start of the file, and the next Read or Write begins there.
core::Status BigFile::Seek(int64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN))
        return core::Fail(opError("seek", path_, LastError()));
    return core::Ok();
}

core::Status BigFile::Flush() {
    if (!FlushFileBuffers(handle_.get())) return core::Fail(opError("flush", path_, LastError()));
    return core::Ok();
}

// Closing by hand lets the caller see an error from the close. No other method may be used on the
// file afterwards.
core::Status BigFile::Close() {
    if (!handle_.close()) return core::Fail(opError("close", path_, LastError()));
    return core::Ok();
}

// Needs the DELETE right on the handle, which among the openers here CreateNew alone asks for.
core::Status BigFile::DeleteOnClose() {
    FILE_DISPOSITION_INFO info{TRUE};
    if (!SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &info, sizeof info)) {
        return core::Fail(opError("remove", path_, LastError()));
    }
    return core::Ok();
}

core::Status RemoveFile(std::string_view path) {
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    if (!DeleteFileW(wpath->c_str())) return core::Fail(opError("remove", path, LastError()));
    return core::Ok();
}

core::Result<bool> MakeDir(std::string_view path) {
    auto wpath = u16(VerbatimPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    if (CreateDirectoryW(wpath->c_str(), nullptr)) return true;
    // A file at the path gives the same error code as a folder, so false does not mean that a
    // folder is there.
    if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
    return core::Fail(opError("create", path, LastError()));
}

core::Status FlushFile(std::string_view path) {
    auto wpath = u16(LongPath(path));
    if (!wpath) return core::Fail(ErrInvalidText());
    // FlushFileBuffers needs a handle with write access, though nothing is written here. Full
    // sharing keeps this open from clashing with handles that others hold for writing or deleting.
    HANDLE h = CreateFileW(wpath->c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return core::Fail(opError("open", path, LastError()));
    const Handle file(h);
    if (!FlushFileBuffers(file.get())) return core::Fail(opError("flush", path, LastError()));
    return core::Ok();
}

// ---- ZIP ----

namespace {

// The wide set of minizip's file functions takes the archive path as UTF-16, which is why both ZIP
// openers pass wpath and not the narrow text.
zlib_filefunc64_def wideIO() {
    zlib_filefunc64_def io;
    fill_win32_filefunc64W(&io);
    return io;
}

core::Error zipError(std::string_view what, int code) {
    return core::Error::New(std::string(what) + " (zip error " + std::to_string(code) + ")");
}

// Gives the local calendar time, as ZIP entries by custom hold local time without a zone.
tm_zip zipTime(core::Time t) {
    std::time_t secs = static_cast<std::time_t>(core::UnixSeconds(t));
    std::tm local{};
    localtime_s(&local, &secs);
    tm_zip z{};
    z.tm_sec = local.tm_sec;
    z.tm_min = local.tm_min;
    z.tm_hour = local.tm_hour;
    z.tm_mday = local.tm_mday;
    z.tm_mon = local.tm_mon;
    // struct tm counts years from 1900, so 124 becomes 2024. Months count from 0 in both
    // structures and are copied as they are.
    z.tm_year = local.tm_year + 1900;
    // ZIP dates cannot go below 1980, so anything earlier, such as a zero time in 1970, becomes
    // midnight on 1 January 1980.
    if (z.tm_year < 1980) z = tm_zip{0, 0, 0, 1, 0, 1980};
    return z;
}

}  // namespace

core::Result<ZipWriter> ZipWriter::Open(std::string_view archive, std::string_view entryName,
                                        core::Time modified, int level, bool zip64) {
    auto wpath = u16(LongPath(archive));
    if (!wpath) return core::Fail(ErrInvalidText());
    auto io = wideIO();
    zipFile zf = zipOpen2_64(wpath->c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (!zf)
        return core::Fail(core::Error::New("create " + std::string(archive) + ": cannot open"));
    zip_fileinfo info{};
    info.tmz_date = zipTime(modified);
    // minizip wants a null-terminated name, which a string_view does not promise.
    std::string name(entryName);
    // Bit 11 of an entry's flags tells readers that its name is UTF-8; without it many would take
    // the name for an old code page.
    constexpr unsigned long kUtf8Names = 1u << 11;
    // The negative window size asks for raw Deflate without a zlib header, the form ZIP entries
    // need.
    int rc = zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     Z_DEFLATED, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                     Z_DEFAULT_STRATEGY, nullptr, 0, 0, kUtf8Names, zip64 ? 1 : 0);
    if (rc != ZIP_OK) {
        // No ZipWriter owns zf yet, so it must be released here.
        zipClose(zf, nullptr);
        return core::Fail(zipError("zip entry", rc));
    }
    return ZipWriter(zf);
}

// Clearing the source's pointer keeps its destructor from closing the archive a second time.
ZipWriter::ZipWriter(ZipWriter&& other) noexcept : zf_(other.zf_), entryOpen_(other.entryOpen_) {
    other.zf_ = nullptr;
}

// Swapping hands this writer's former archive to other, whose destructor then closes it.
ZipWriter& ZipWriter::operator=(ZipWriter&& other) noexcept {
    std::swap(zf_, other.zf_);
    std::swap(entryOpen_, other.entryOpen_);
    return *this;
}

// Runs for a writer dropped without Finish, and leaves out any error; a caller who needs to know
// that the archive is whole must call Finish.
ZipWriter::~ZipWriter() {
    if (!zf_) return;
    if (entryOpen_) zipCloseFileInZip(zf_);
    zipClose(zf_, nullptr);
}

core::Status ZipWriter::Write(std::string_view data) {
    while (!data.empty()) {
        unsigned len = static_cast<unsigned>(std::min<size_t>(data.size(), 1u << 30));
        int rc = zipWriteInFileInZip(zf_, data.data(), len);
        if (rc != ZIP_OK) return core::Fail(zipError("zip write", rc));
        // minizip takes the whole piece or fails, so len is removed without asking for a written
        // count.
        data.remove_prefix(len);
    }
    return core::Ok();
}

core::Status ZipWriter::Finish() {
    entryOpen_ = false;
    int rc = zipCloseFileInZip(zf_);
    // Runs even when closing the entry failed, because it also frees the handle. The entry's
    // error, being the earlier one, is reported first.
    int rcClose = zipClose(zf_, nullptr);
    // Leaves the destructor nothing to close. Neither Write nor Finish may be called after this.
    zf_ = nullptr;
    if (rc != ZIP_OK) return core::Fail(zipError("zip entry", rc));
    if (rcClose != ZIP_OK) return core::Fail(zipError("zip finish", rcClose));
    return core::Ok();
}

core::Status VerifyZip(std::string_view archive) {
    auto wpath = u16(LongPath(archive));
    if (!wpath) return core::Fail(ErrInvalidText());
    auto io = wideIO();
    unzFile uf = unzOpen2_64(wpath->c_str(), &io);
    if (!uf)
        return core::Fail(core::Error::New("open " + std::string(archive) + ": not a zip archive"));
    std::vector<char> buf(1 << 20);
    core::Status st = core::Ok();
    // Stops at the first failing entry, since st is tested before each round.
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK && st; rc = unzGoToNextFile(uf)) {
        if (int o = unzOpenCurrentFile(uf); o != UNZ_OK) {
            st = core::Fail(zipError("open zip entry", o));
            break;
        }
        int n;
        // The bytes are thrown away; reading alone makes minizip compute the checksum. The loop
        // ends with 0 at the end of the entry or a negative code on failure.
        while ((n = unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
        }
        int closed = unzCloseCurrentFile(uf);
        // The read error goes first, because the checksum is compared at closing just when the
        // entry was read to its end.
        if (n < 0)
            st = core::Fail(zipError("zip verification failed: read", n));
        else if (closed == UNZ_CRCERROR)
            st = core::Fail(core::Error::New("zip verification failed: CRC-32 mismatch"));
        else if (closed != UNZ_OK)
            st = core::Fail(zipError("zip verification failed", closed));
    }
    unzClose(uf);
    return st;
}

// Leaves f at its end, so a caller who wants to read it again must Seek first. If f already stands
// there, the result is the hash of no bytes.
core::Result<std::string> Sha256Rest(BigFile& f) {
    auto h = Hasher::New(HashAlgo::Sha256);
    if (!h) return core::Fail(h.error());
    std::vector<char> buf(256 * 1024);
    while (true) {
        auto n = f.Read(buf.data(), buf.size());
        if (!n) return core::Fail(n.error());
        // A 600 KiB rest arrives as 256, 256 and 88 KiB, and the fourth read gives the 0 that ends
        // the loop.
        if (*n == 0) break;
        h->Write(std::string_view(buf.data(), *n));
    }
    return HexLower(h->Sum());
}

}  // namespace platform
