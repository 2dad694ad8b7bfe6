/*
 * Reads and writes whole files and packs or unpacks gzip held in memory. The writing functions all
 * go through writeWith, which opens, writes, optionally flushes to disk and closes, checking each
 * step. WriteFileAtomic adds a temporary file and a rename on top of it, and the gzip file
 * functions combine the in-memory conversions with ReadFile and WriteFileAtomic. Failures come
 * back as values whose text names the operation.
 */
#include "core/files.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <io.h>  // _commit: FlushFileBuffers on the handle behind a descriptor
#else
#include <unistd.h>  // fsync, for the native fuzz build
#endif

namespace core {

namespace fs = std::filesystem;

const Error& ErrNotExist() {
    static const Error e = Error::New("file does not exist");
    return e;
}

fs::path PathFromUtf8(std::string_view utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const fs::path& p) {
    auto u8 = p.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

namespace {

Error OpError(std::string_view op, std::string_view path, int err) {
    std::string text = std::string(op) + " " + std::string(path) + ": ";
    // The text names the path, while the cause keeps the identity of ErrNotExist, so callers can
    // test with Is() instead of comparing messages.
    if (err == ENOENT) return Error::WithCause(text + "the file does not exist", ErrNotExist());
    return Error::New(text + std::generic_category().message(err));
}

}  // namespace

Result<std::string> ReadFile(std::string_view path) {
    // Opening a stream need not set errno, so it is cleared first and a value still at 0 is
    // reported as EIO rather than as some earlier failure.
    errno = 0;
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) return Fail(OpError("open", path, errno ? errno : EIO));
    // One buffer of the file's size, filled by one read and never zeroed
    // first: a document of hundreds of megabytes is held once and its
    // memory touched once.
    std::string data;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // A stream that cannot tell its position gives -1 here; the block is then skipped and the
    // append below does the reading.
    if (size > 0) {
        data.resize_and_overwrite(static_cast<size_t>(size), [&](char* p, size_t n) {
            in.read(p, static_cast<std::streamsize>(n));
            // The string is cut to what was really read, so a file that shrank in the meantime
            // leaves no uninitialised bytes at the end.
            return static_cast<size_t>(in.gcount());
        });
    }
    // Whatever the file grew by since its size was taken.
    data.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(OpError("read", path, EIO));
    return data;
}

namespace {

struct flushHook {
    std::mutex mu;
    std::function<Status(std::string_view)> fn;
};
flushHook& theFlushHook() {
    static flushHook h;
    return h;
}

Status afterFlush(std::string_view path) {
    std::function<Status(std::string_view)> fn;
    {
        std::lock_guard lock(theFlushHook().mu);
        // The hook is copied under the lock and called outside it, so a hook may itself call
        // SetFlushHookForTests without deadlock.
        fn = theFlushHook().fn;
    }
    return fn ? fn(path) : Ok();
}

std::FILE* openForWriting(std::string_view path, bool append) {
#ifdef _WIN32
    return _wfopen(PathFromUtf8(path).c_str(), append ? L"ab" : L"wb");
#else
    return std::fopen(PathFromUtf8(path).c_str(), append ? "ab" : "wb");
#endif
}

// Hands the written bytes from the system's cache to the disk.
int flushToDisk(std::FILE* f) {
#ifdef _WIN32
    return _commit(_fileno(f));
#else
    return fsync(fileno(f));
#endif
}

enum class writeMode { whole, append };

// Writes data as the whole file at path or after its end; with durable, the
// bytes reach the disk before the file is closed.
Status writeWith(std::string_view path, std::string_view data, writeMode mode, bool durable) {
    errno = 0;
    // The deleter closes the file on the early error returns below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
        openForWriting(path, mode == writeMode::append), &std::fclose);
    if (!f) return Fail(OpError("open", path, errno ? errno : EIO));
    // fflush moves the bytes from the C library's buffer to the system; without it flushToDisk
    // would miss whatever is still in that buffer.
    if (std::fwrite(data.data(), 1, data.size(), f.get()) != data.size() ||
        std::fflush(f.get()) != 0) {
        return Fail(OpError("write", path, errno ? errno : EIO));
    }
    if (durable) {
        if (flushToDisk(f.get()) != 0) return Fail(OpError("flush", path, errno ? errno : EIO));
        if (auto st = afterFlush(path); !st) return st;
    }
    // Closing can report a write error of its own, so its result is checked. release() gives up
    // ownership first, otherwise the deleter would close the file a second time.
    if (std::fclose(f.release()) != 0) return Fail(OpError("close", path, errno ? errno : EIO));
    return Ok();
}

}  // namespace

Status WriteFile(std::string_view path, std::string_view data) {
    return writeWith(path, data, writeMode::whole, false);
}

Status AppendFile(std::string_view path, std::string_view data) {
    return writeWith(path, data, writeMode::append, false);
}

void SetFlushHookForTests(std::function<Status(std::string_view tmp)> hook) {
    std::lock_guard lock(theFlushHook().mu);
    theFlushHook().fn = std::move(hook);
}

Status WriteFileAtomic(std::string_view path, std::string_view data) {
    // The temporary name differs only by its suffix, which puts the file in the same directory,
    // where a rename needs no copying between file systems.
    std::string tmp = std::string(path) + ".tmp";
    if (auto st = writeWith(tmp, data, writeMode::whole, true); !st) {
        std::error_code ignore;
        // The cleanup's own error is dropped so that the caller gets the one that made the write
        // fail.
        fs::remove(PathFromUtf8(tmp), ignore);
        return st;
    }
    std::error_code ec;
    fs::rename(PathFromUtf8(tmp), PathFromUtf8(path), ec);
    if (ec) {
        std::error_code ignore;
        fs::remove(PathFromUtf8(tmp), ignore);
        return Fail("rename " + tmp + " " + std::string(path) + ": " + ec.message());
    }
    return Ok();
}

Result<std::string> GzipCompress(std::string_view data) {
    z_stream zs{};
    // In zlib's window argument, 15 is the largest window and adding 16 asks for a gzip header and
    // trailer instead of zlib's own.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return Fail("gzip: cannot start compression");
    }
    std::string out;
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can end the
    // stream; any result but Z_STREAM_END is therefore a failure.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    size_t written = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return Fail("gzip: compression failed");
    out.resize(written);
    return out;
}

Result<std::string> GzipDecompress(std::string_view data, size_t max_out) {
    z_stream zs{};
    // Adding 32 makes zlib detect the header, so both gzip and zlib streams are accepted.
    if (inflateInit2(&zs, 15 + 32) != Z_OK) return Fail("gzip: cannot start decompression");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[64 * 1024];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Cut input first yields Z_OK with what could be inflated; the next call makes no progress
        // and returns Z_BUF_ERROR. Empty input gets there on the first call.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return Fail(rc == Z_BUF_ERROR ? "gzip: unexpected end of data" : "gzip: invalid data");
        }
        size_t got = sizeof buf - zs.avail_out;
        // Checked before appending, so out never exceeds max_out and the subtraction cannot wrap
        // below zero.
        if (got > max_out - out.size()) {
            inflateEnd(&zs);
            return Fail(Format("gzip: the data inflates to more than %lld MiB",
                               static_cast<long long>(max_out >> 20)));
        }
        out.append(buf, got);
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

Result<std::string> ReadGzipFile(std::string_view path) {
    auto raw = ReadFile(path);
    if (!raw) return Fail(raw.error());
    auto plain = GzipDecompress(*raw);
    // Messages from GzipDecompress carry no path, so it is added here; those from ReadFile already
    // have it.
    if (!plain) return Fail(Error::Wrap(std::string(path), plain.error()));
    return plain;
}

Status WriteGzipFileAtomic(std::string_view path, std::string_view data) {
    // Compression comes first, so when it fails the file at path has not been touched.
    auto packed = GzipCompress(data);
    if (!packed) return Fail(packed.error());
    return WriteFileAtomic(path, *packed);
}

}  // namespace core
