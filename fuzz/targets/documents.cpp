// Documents as the Library reads their text and thumbnails: an Office or
// OpenDocument archive (read from memory through the same minizip reader
// the program's archives use) or one of its XML parts, the first byte
// choosing (even: the rest is an archive, odd: a part), and the head of a
// PDF. The Office readers run natively on a small stack (see onSmallStack).
#include <unzip.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "server/doctext.h"
#include "targets/targets.h"

namespace {

constexpr size_t kMax = 4096;

// The bytes minizip sees as the archive file.
struct Memory {
    std::string_view data;
    size_t pos = 0;
};

struct memoryIO {
    static voidpf open(voidpf opaque, const void*, int) { return opaque; }
    static uLong read(voidpf, voidpf stream, void* buf, uLong size) {
        auto* m = static_cast<Memory*>(stream);
        const size_t n = std::min<size_t>(size, m->data.size() - m->pos);
        std::memcpy(buf, m->data.data() + m->pos, n);
        m->pos += n;
        return static_cast<uLong>(n);
    }
    static uLong write(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T tell(voidpf, voidpf stream) { return static_cast<Memory*>(stream)->pos; }
    static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
        auto* m = static_cast<Memory*>(stream);
        const uint64_t from = origin == ZLIB_FILEFUNC_SEEK_CUR   ? m->pos
                              : origin == ZLIB_FILEFUNC_SEEK_END ? m->data.size()
                                                                 : 0;
        if (offset > m->data.size() || from + offset > m->data.size()) return -1;
        m->pos = static_cast<size_t>(from + offset);
        return 0;
    }
    static int close(voidpf, voidpf) { return 0; }
    static int error(voidpf, voidpf) { return 0; }
};

class MemoryZip final : public server::ZipParts {
  public:
    static std::unique_ptr<MemoryZip> Open(std::string_view data) {
        auto z = std::unique_ptr<MemoryZip>(new MemoryZip(data));
        zlib_filefunc64_def f{};
        f.zopen64_file = memoryIO::open;
        f.zread_file = memoryIO::read;
        f.zwrite_file = memoryIO::write;
        f.ztell64_file = memoryIO::tell;
        f.zseek64_file = memoryIO::seek;
        f.zclose_file = memoryIO::close;
        f.zerror_file = memoryIO::error;
        f.opaque = &z->mem_;
        z->uf_ = unzOpen2_64("memory", &f);
        if (!z->uf_) return nullptr;
        for (int rc = unzGoToFirstFile(z->uf_); rc == UNZ_OK; rc = unzGoToNextFile(z->uf_)) {
            unz_file_info64 info{};
            char name[1024];
            if (unzGetCurrentFileInfo64(z->uf_, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
                UNZ_OK)
                return nullptr;
            unz64_file_pos at{};
            unzGetFilePos64(z->uf_, &at);
            z->where_.push_back(at);
            z->entries_.push_back(
                {std::string(name, std::min<size_t>(info.size_filename, sizeof name)),
                 info.uncompressed_size, info.compressed_size, info.compression_method == 0});
        }
        return z;
    }
    ~MemoryZip() override {
        if (!uf_) return;
        if (open_) unzCloseCurrentFile(uf_);
        unzClose(uf_);
    }
    const std::vector<platform::ZipEntry>& Entries() const override { return entries_; }
    core::Status OpenEntry(size_t i) override {
        if (open_) (void)CloseEntry();
        if (i >= entries_.size() || unzGoToFilePos64(uf_, &where_[i]) != UNZ_OK ||
            unzOpenCurrentFile(uf_) != UNZ_OK)
            return core::Fail("cannot open the entry");
        open_ = true;
        return core::Ok();
    }
    core::Result<size_t> Read(char* buf, size_t len) override {
        const int n =
            unzReadCurrentFile(uf_, buf, static_cast<unsigned>(std::min<size_t>(len, 1u << 30)));
        if (n < 0) return core::Fail("cannot read the entry");
        return static_cast<size_t>(n);
    }
    core::Status CloseEntry() override {
        open_ = false;
        if (unzCloseCurrentFile(uf_) != UNZ_OK) return core::Fail("bad entry");
        return core::Ok();
    }

  private:
    explicit MemoryZip(std::string_view data) : mem_{data} {}
    Memory mem_;
    unzFile uf_ = nullptr;
    bool open_ = false;
    std::vector<platform::ZipEntry> entries_;
    std::vector<unz64_file_pos> where_;
};

// Runs fn on a thread whose stack is far smaller than a server thread's,
// so that a reader whose stack grows with its input (a recursive walk of
// nested elements) fails on the short inputs a fuzzer makes. Under Wine the
// replay runs fn as it is: the inputs kept are deep enough for any stack.
template <class F>
bool onSmallStack(F fn) {
#ifdef _WIN32
    return fn();
#else
    constexpr size_t kStack = size_t{128} << 10;
    struct Call {
        F* fn;
        bool ok = false;
    } call{&fn};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    pthread_t thread;
    const auto run = [](void* p) -> void* {
        auto* c = static_cast<Call*>(p);
        c->ok = (*c->fn)();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, run, &call) != 0) {
        pthread_attr_destroy(&attr);
        return fn();
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return call.ok;
#endif
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool trimmedWithin(const std::string& text, size_t max) {
    bool ok = fuzz::Check(text.size() <= max, "the text holds at most max bytes");
    return fuzz::Check(text.empty() || (!isSpace(text.front()) && !isSpace(text.back())),
                       "the text is trimmed") &&
           ok;
}

// The archive readers, or the XML part reader when the first byte is odd.
bool officeZip(fuzz::Input in) {
    using fuzz::Check;
    if (in.empty()) return true;
    const std::string_view data(reinterpret_cast<const char*>(in.data()) + 1, in.size() - 1);
    if (in[0] % 2) {
        std::string text;
        server::xmlText(data, text, kMax);
        // Each token adds at most its own text or two bytes past max.
        return Check(text.size() <= kMax + data.size() + 2, "a part's text stops near max");
    }
    auto zip = MemoryZip::Open(data);
    if (!zip) return true;
    bool ok = true;
    for (std::string_view ext : {".docx", ".pptx", ".xlsx", ".odt"}) {
        ok = trimmedWithin(server::officeTextOf(*zip, ext, kMax), kMax) && ok;
    }
    if (auto pic = server::officeThumbnailOf(*zip)) {
        ok = Check(pic->W > 0 && pic->H > 0 && pic->W <= server::kOfficeThumbMaxSide &&
                       pic->H <= server::kOfficeThumbMaxSide,
                   "a thumbnail is within the size limit") &&
             ok;
        ok = Check(pic->Chan == 4 && pic->Pix.size() == size_t(pic->W) * size_t(pic->H) * 4,
                   "a thumbnail's pixels fill it as RGBA") &&
             ok;
    }
    return ok;
}

}  // namespace

namespace fuzz {

bool OfficeZip(Input in) {
    return onSmallStack([in] { return officeZip(in); });
}

bool PdfText(Input in) {
    const std::string_view data(reinterpret_cast<const char*>(in.data()), in.size());
    const std::string text = server::pdfTextOf(data, kMax);
    // The last string added may pass max, by at most the bytes read.
    bool ok = Check(text.size() <= kMax + server::kPdfHeadBytes, "the text stops near max");
    ok = Check(text.empty() || (!isSpace(text.front()) && !isSpace(text.back())),
               "the text is trimmed") &&
         ok;
    return Check(data.starts_with("%PDF") || text.empty(), "only a PDF gives text") && ok;
}

}  // namespace fuzz
