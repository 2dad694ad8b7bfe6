/*
 * Streams gzip data to and from files through a fixed buffer, so memory use does not grow with the
 * file. The writer is created, fed by Write and finished by Close, which alone emits the end of
 * the stream. The reader refills its buffer from the file whenever zlib has used it up, and keeps
 * unused input between Read calls. Both keep their zlib stream in a heap-allocated State, and
 * zsOpen records whether zlib still has memory to free.
 */
#include "core/gzstream.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "core/files.h"

namespace core {

namespace {

constexpr size_t kBuf = 256 * 1024;

Error fileError(std::string_view op, std::string_view path) {
    // errno is taken before anything else, since building the text below could change it.
    int err = errno ? errno : EIO;
    std::string text = std::string(op) + " " + std::string(path) + ": ";
    if (err == ENOENT) return Error::WithCause(text + "the file does not exist", ErrNotExist());
    return Error::New(text + std::generic_category().message(err));
}

}  // namespace

const Error& ErrDamagedGzip() {
    static const Error e = Error::New("the gzip data is damaged");
    return e;
}

// zlib keeps a pointer back to zs, so a State must stay at one address once the stream is started.
struct GzipFileWriter::State {
    std::string path;
    std::ofstream out;
    z_stream zs{};
    bool zsOpen = false;
    std::vector<char> buf = std::vector<char>(kBuf);
    std::optional<Error> err;  // the first failure; later writes do nothing
};

Result<std::unique_ptr<GzipFileWriter>> GzipFileWriter::Create(std::string_view path, int level) {
    std::unique_ptr<GzipFileWriter> w(new GzipFileWriter());
    w->st_ = std::make_unique<State>();
    State& s = *w->st_;
    s.path = path;
    errno = 0;
    s.out.open(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!s.out) return Fail(fileError("create", path));
    if (deflateInit2(&s.zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return Fail("gzip: cannot start compression");
    }
    // Set only after zlib has started, so the destructor never ends a stream that was not begun.
    s.zsOpen = true;
    return w;
}

// Only releases zlib's memory: a writer dropped without Close leaves a file with no gzip trailer.
GzipFileWriter::~GzipFileWriter() {
    if (st_ && st_->zsOpen) deflateEnd(&st_->zs);
}

Status GzipFileWriter::deflateSome(int flush) {
    State& s = *st_;
    int rc;
    // A full buffer means zlib may hold more output, so the loop goes on until some room is left
    // over; by then all input has been taken. With Z_FINISH it must also see Z_STREAM_END.
    do {
        s.zs.next_out = reinterpret_cast<Bytef*>(s.buf.data());
        s.zs.avail_out = static_cast<uInt>(s.buf.size());
        rc = deflate(&s.zs, flush);
        // Z_BUF_ERROR is not a failure here: it comes up when the previous call filled the buffer
        // exactly and nothing remained to be written.
        if (rc == Z_STREAM_ERROR) return Fail("gzip: compression failed");
        size_t got = s.buf.size() - s.zs.avail_out;
        if (got > 0) {
            errno = 0;
            s.out.write(s.buf.data(), static_cast<std::streamsize>(got));
            if (!s.out) return Fail(fileError("write", s.path));
        }
    } while (s.zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return Ok();
}

Status GzipFileWriter::Write(std::string_view data) {
    State& s = *st_;
    if (s.err) return Fail(*s.err);
    while (!data.empty()) {
        // zlib counts in 32 bits.
        size_t piece = std::min<size_t>(data.size(), size_t{1} << 30);
        s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        s.zs.avail_in = static_cast<uInt>(piece);
        if (auto st = deflateSome(Z_NO_FLUSH); !st) {
            // Part of the piece may already be in the file, so the stream cannot be resumed; the
            // stored error makes later calls fail the same way.
            s.err = st.error();
            return st;
        }
        data.remove_prefix(piece);
    }
    return Ok();
}

Status GzipFileWriter::Close() {
    State& s = *st_;
    Status result = s.err ? Status(Fail(*s.err)) : Ok();
    if (s.zsOpen) {
        // After an earlier failure the stream is not finished, but zlib and the file are still
        // closed below and the first error is the one returned.
        if (result) {
            s.zs.avail_in = 0;
            result = deflateSome(Z_FINISH);
        }
        deflateEnd(&s.zs);
        s.zsOpen = false;
    }
    if (s.out.is_open()) {
        errno = 0;
        s.out.flush();
        if (!s.out && result) result = Fail(fileError("write", s.path));
        s.out.close();
        if (s.out.fail() && result) result = Fail(fileError("close", s.path));
    }
    return result;
}

struct GzipFileReader::State {
    std::string path;
    std::ifstream in;
    z_stream zs{};
    bool zsOpen = false;
    bool end = false;
    std::vector<char> buf = std::vector<char>(kBuf);
};

Result<std::unique_ptr<GzipFileReader>> GzipFileReader::Open(std::string_view path) {
    std::unique_ptr<GzipFileReader> r(new GzipFileReader());
    r->st_ = std::make_unique<State>();
    State& s = *r->st_;
    s.path = path;
    errno = 0;
    s.in.open(PathFromUtf8(path), std::ios::binary);
    if (!s.in) return Fail(fileError("open", path));
    // Unlike GzipDecompress, this accepts only a gzip header, not a zlib one.
    if (inflateInit2(&s.zs, 15 + 16) != Z_OK) return Fail("gzip: cannot start decompression");
    s.zsOpen = true;
    return r;
}

GzipFileReader::~GzipFileReader() {
    if (st_ && st_->zsOpen) inflateEnd(&st_->zs);
}

bool GzipFileReader::AtEnd() const {
    return st_->end;
}

Result<size_t> GzipFileReader::Read(char* buf, size_t n) {
    State& s = *st_;
    if (s.end || n == 0) return size_t{0};
    s.zs.next_out = reinterpret_cast<Bytef*>(buf);
    // avail_out is 32 bits wide, so one call delivers at most 1 GiB, even when n is larger.
    s.zs.avail_out = static_cast<uInt>(std::min<size_t>(n, size_t{1} << 30));
    const uInt want = s.zs.avail_out;
    for (;;) {
        if (s.zs.avail_in == 0) {
            s.in.read(s.buf.data(), static_cast<std::streamsize>(s.buf.size()));
            std::streamsize got = s.in.gcount();
            // The file ran out before zlib reported the end of the stream, so the data was cut
            // short; a failed read of the file is told apart by bad().
            if (got <= 0) {
                if (s.in.bad()) return Fail(fileError("read", s.path));
                return Fail(
                    Error::WithCause(s.path + ": gzip: unexpected end of data", ErrDamagedGzip()));
            }
            s.zs.next_in = reinterpret_cast<Bytef*>(s.buf.data());
            s.zs.avail_in = static_cast<uInt>(got);
        }
        int rc = inflate(&s.zs, Z_NO_FLUSH);
        // zlib returns this only once the trailer's checksum and length have matched. The count
        // may be 0 when the data itself ended with the previous call.
        if (rc == Z_STREAM_END) {
            s.end = true;
            return size_t(want - s.zs.avail_out);
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return Fail(Error::WithCause(s.path + ": gzip: invalid data", ErrDamagedGzip()));
        }
        // A full buffer does not prove that the stream is complete: reading exactly the last 10
        // bytes may leave AtEnd() false. Callers must read on until 0 or AtEnd() to have the
        // trailer checked.
        if (s.zs.avail_out == 0) return size_t(want);
    }
}

}  // namespace core
