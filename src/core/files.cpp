#include "core/files.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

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
    if (err == ENOENT) return Error::WithCause(text + "the file does not exist", ErrNotExist());
    return Error::New(text + std::generic_category().message(err));
}

}  // namespace

Result<std::string> ReadFile(std::string_view path) {
    errno = 0;
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) return Fail(OpError("open", path, errno ? errno : EIO));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(OpError("read", path, EIO));
    return data;
}

namespace {

Status writeWith(std::string_view path, std::string_view data, std::ios::openmode mode) {
    errno = 0;
    std::ofstream out(PathFromUtf8(path), std::ios::binary | mode);
    if (!out) return Fail(OpError("open", path, errno ? errno : EIO));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) return Fail(OpError("write", path, errno ? errno : EIO));
    out.close();
    if (out.fail()) return Fail(OpError("close", path, errno ? errno : EIO));
    return Ok();
}

}  // namespace

Status WriteFile(std::string_view path, std::string_view data) {
    return writeWith(path, data, std::ios::trunc);
}

Status AppendFile(std::string_view path, std::string_view data) {
    return writeWith(path, data, std::ios::app);
}

Status WriteFileAtomic(std::string_view path, std::string_view data) {
    std::string tmp = std::string(path) + ".tmp";
    if (auto st = WriteFile(tmp, data); !st) {
        std::error_code ignore;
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
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return Fail("gzip: cannot start compression");
    }
    std::string out;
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
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return Fail(rc == Z_BUF_ERROR ? "gzip: unexpected end of data" : "gzip: invalid data");
        }
        size_t got = sizeof buf - zs.avail_out;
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
    if (!plain) return Fail(Error::Wrap(std::string(path), plain.error()));
    return plain;
}

Status WriteGzipFileAtomic(std::string_view path, std::string_view data) {
    auto packed = GzipCompress(data);
    if (!packed) return Fail(packed.error());
    return WriteFileAtomic(path, *packed);
}

}  // namespace core
