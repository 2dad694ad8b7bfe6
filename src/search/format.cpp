#include "search/format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>

#include <zlib.h>

#include "core/text.h"

namespace search {

namespace {

constexpr size_t kBufSize = 256 * 1024;
// A text (a root, a chunk's path) longer than this is no path of ours.
constexpr uint64_t kMaxText = 1 << 20;
constexpr uint64_t kMaxEntries = std::numeric_limits<int32_t>::max();
constexpr uint64_t kMaxNameBytes = std::numeric_limits<uint32_t>::max();
// Lists of texts are read a piece at a time, so a count the data does not
// back costs no memory.
constexpr uint64_t kMaxList = kMaxEntries;

core::Error damaged(const char* what) {
    return core::Error::Wrap(what, ErrDamagedRecord());
}

// Buffers the many small writes of one record.
class encoder {
  public:
    explicit encoder(RecordSink& out) : out_(out) { buf_.reserve(kBufSize); }

    core::Status Finish() {
        flush();
        if (err_) return core::Fail(*err_);
        return core::Ok();
    }

    void Bytes(const void* p, size_t n) {
        if (err_) return;
        if (buf_.size() + n > kBufSize) flush();
        if (n >= kBufSize) {
            if (auto st = out_.Write(std::string_view(static_cast<const char*>(p), n)); !st) {
                err_ = st.error();
            }
            return;
        }
        buf_.append(static_cast<const char*>(p), n);
    }
    template <class T>
    void Int(T v) {
        unsigned char b[sizeof(T)];
        using U = std::make_unsigned_t<T>;
        U u = static_cast<U>(v);
        for (size_t k = 0; k < sizeof(T); ++k) b[k] = static_cast<unsigned char>(u >> (8 * k));
        Bytes(b, sizeof b);
    }
    void Count(uint64_t n) { Int<uint64_t>(n); }
    void Text(std::string_view s) {
        Count(s.size());
        Bytes(s.data(), s.size());
    }
    void Texts(const std::vector<std::string>& list) {
        Count(list.size());
        for (const auto& s : list) Text(s);
    }
    void Time(const Stamp& t) {
        const int64_t ns = core::UnixNanos(t.At);
        int64_t secs = ns / 1'000'000'000;
        int64_t frac = ns % 1'000'000'000;
        if (frac < 0) {
            frac += 1'000'000'000;
            --secs;
        }
        Int<int64_t>(secs);
        Int<uint32_t>(static_cast<uint32_t>(frac));
        Int<int16_t>(t.OffsetMinutes);
    }
    template <class T>
    void Column(std::span<const T> v) {
        Count(v.size());
        Values(v.data(), v.size());
    }
    template <class T>
    void Values(const T* p, size_t n) {
        if constexpr (std::endian::native == std::endian::little) {
            Bytes(p, n * sizeof(T));
        } else {
            for (size_t i = 0; i < n; ++i) Int<T>(p[i]);
        }
    }
    void Wide(const Int64Column& v) {
        Count(v.size());
        int64_t block[1024];
        size_t k = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            block[k++] = v[i];
            if (k == std::size(block)) {
                Values(block, k);
                k = 0;
            }
        }
        Values(block, k);
    }
    void Flags(const std::vector<bool>& v) {
        Count(v.size());
        char block[4096];
        size_t k = 0;
        for (bool b : v) {
            block[k++] = b ? 1 : 0;
            if (k == sizeof block) {
                Bytes(block, k);
                k = 0;
            }
        }
        Bytes(block, k);
    }

  private:
    void flush() {
        if (err_ || buf_.empty()) return;
        if (auto st = out_.Write(buf_); !st) err_ = st.error();
        buf_.clear();
    }
    RecordSink& out_;
    std::string buf_;
    std::optional<core::Error> err_;
};

// A 64-bit column as a draft or a record holds it.
struct wide {
    const std::vector<int64_t>* plain = nullptr;
    const Int64Column* packed = nullptr;
};

// The columns of a record in the order the layout gives them.
struct columns {
    std::string_view names, lower;
    std::span<const uint32_t> off;
    std::span<const int32_t> parent;
    wide size, mod;
    const std::vector<bool>& dir;
    const std::vector<bool>& gone;
};

void writeWide(encoder& e, const wide& w) {
    if (w.plain) {
        e.Column(std::span<const int64_t>(*w.plain));
    } else {
        e.Wide(*w.packed);
    }
}

void writeRecord(encoder& e, const std::vector<std::string>& roots, const Stamp& built,
                 int64_t took, const columns& c, const std::vector<std::string>& skipped) {
    e.Texts(roots);
    e.Time(built);
    e.Int<int64_t>(took);
    e.Text(c.names);
    e.Text(c.lower);
    e.Column(c.off);
    e.Column(c.parent);
    writeWide(e, c.size);
    writeWide(e, c.mod);
    e.Flags(c.dir);
    e.Flags(c.gone);
    e.Texts(skipped);
}

// Reads a record a piece at a time; every failure is "damaged".
class decoder {
  public:
    explicit decoder(RecordSource& in) : in_(in) {}

    core::Status Exact(void* p, size_t n) {
        char* out = static_cast<char*>(p);
        while (n > 0) {
            if (at_ == buf_.size()) {
                if (auto st = fill(); !st) return st;
                if (buf_.empty()) return core::Fail(damaged("the record ends early"));
            }
            size_t take = std::min(n, buf_.size() - at_);
            std::memcpy(out, buf_.data() + at_, take);
            at_ += take;
            out += take;
            n -= take;
        }
        return core::Ok();
    }
    // Nothing follows the record.
    core::Status End() {
        if (at_ < buf_.size()) return core::Fail(damaged("bytes follow the record"));
        if (auto st = fill(); !st) return st;
        if (!buf_.empty()) return core::Fail(damaged("bytes follow the record"));
        return core::Ok();
    }
    template <class T>
    core::Result<T> Int() {
        unsigned char b[sizeof(T)];
        if (auto st = Exact(b, sizeof b); !st) return core::Fail(st.error());
        std::make_unsigned_t<T> u = 0;
        for (size_t k = 0; k < sizeof(T); ++k) u |= std::make_unsigned_t<T>(b[k]) << (8 * k);
        return static_cast<T>(u);
    }
    core::Result<uint64_t> Count(uint64_t max, const char* what) {
        auto n = Int<uint64_t>();
        if (!n) return n;
        if (*n > max) return core::Fail(damaged(what));
        return n;
    }
    core::Status Text(std::string& s, uint64_t max, const char* what) {
        auto n = Count(max, what);
        if (!n) return core::Fail(n.error());
        return Bytes(s, *n);
    }
    // n bytes appended a piece at a time: the data has to be there before
    // memory is taken for it.
    core::Status Bytes(std::string& s, uint64_t n) {
        s.clear();
        while (n > 0) {
            size_t piece = size_t(std::min<uint64_t>(n, 1 << 16));
            size_t old = s.size();
            s.resize(old + piece);
            if (auto st = Exact(s.data() + old, piece); !st) return st;
            n -= piece;
        }
        return core::Ok();
    }
    core::Status Texts(std::vector<std::string>& list, const char* what) {
        auto n = Count(kMaxList, what);
        if (!n) return core::Fail(n.error());
        list.clear();
        for (uint64_t k = 0; k < *n; ++k) {
            std::string s;
            if (auto st = Text(s, kMaxText, what); !st) return st;
            list.push_back(std::move(s));
        }
        return core::Ok();
    }
    core::Status Time(Stamp& t) {
        auto secs = Int<int64_t>();
        auto frac = secs ? Int<uint32_t>() : core::Result<uint32_t>(0);
        auto off = frac ? Int<int16_t>() : core::Result<int16_t>(0);
        if (!secs || !frac || !off) return core::Fail(damaged("the record ends early"));
        // Times kept in 64-bit nanoseconds: the seconds must fit them.
        constexpr int64_t kMaxSecs = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
        if (*frac >= 1'000'000'000 || *secs > kMaxSecs || *secs < -kMaxSecs) {
            return core::Fail(damaged("a time is out of range"));
        }
        t.At = core::FromUnixNanos(*secs * 1'000'000'000 + int64_t(*frac));
        t.OffsetMinutes = *off;
        return core::Ok();
    }
    template <class T>
    core::Status Column(std::vector<T>& v, const char* what) {
        auto n = Count(kMaxEntries + 1, what);
        if (!n) return core::Fail(n.error());
        v.clear();
        uint64_t left = *n;
        while (left > 0) {
            size_t piece = size_t(std::min<uint64_t>(left, 1 << 16));
            size_t old = v.size();
            v.resize(old + piece);
            if (auto st = Exact(v.data() + old, piece * sizeof(T)); !st) return st;
            if constexpr (std::endian::native != std::endian::little) {
                for (size_t k = old; k < v.size(); ++k) v[k] = std::byteswap(v[k]);
            }
            left -= piece;
        }
        return core::Ok();
    }
    core::Status Flags(std::vector<bool>& v, const char* what) {
        auto n = Count(kMaxEntries, what);
        if (!n) return core::Fail(n.error());
        v.clear();
        char block[4096];
        uint64_t left = *n;
        while (left > 0) {
            size_t piece = size_t(std::min<uint64_t>(left, sizeof block));
            if (auto st = Exact(block, piece); !st) return st;
            for (size_t k = 0; k < piece; ++k) {
                if (static_cast<unsigned char>(block[k]) > 1) {
                    return core::Fail(damaged("a flag is neither 0 nor 1"));
                }
                v.push_back(block[k] == 1);
            }
            left -= piece;
        }
        return core::Ok();
    }

  private:
    core::Status fill() {
        buf_.resize(kBufSize);
        at_ = 0;
        auto got = in_.Read(buf_.data(), buf_.size());
        if (!got) {
            buf_.clear();
            return core::Fail(got.error());
        }
        buf_.resize(*got);
        return core::Ok();
    }
    RecordSource& in_;
    std::string buf_;
    size_t at_ = 0;
};

core::Status readRecord(decoder& d, Draft& x) {
    if (auto st = d.Texts(x.Roots, "too many roots"); !st) return st;
    if (auto st = d.Time(x.Built); !st) return st;
    auto took = d.Int<int64_t>();
    if (!took) return core::Fail(took.error());
    x.Took = *took;
    if (auto st = d.Text(x.Names, kMaxNameBytes, "the names are too long"); !st) return st;
    if (auto st = d.Text(x.Lower, kMaxNameBytes, "the names are too long"); !st) return st;
    if (auto st = d.Column(x.Off, "too many offsets"); !st) return st;
    if (auto st = d.Column(x.Parent, "too many entries"); !st) return st;
    if (auto st = d.Column(x.Size, "too many sizes"); !st) return st;
    if (auto st = d.Column(x.Mod, "too many times"); !st) return st;
    if (auto st = d.Flags(x.Dir, "too many folder flags"); !st) return st;
    if (auto st = d.Flags(x.Gone, "too many tombstones"); !st) return st;
    return d.Texts(x.SkippedPaths, "too many skipped paths");
}

// The columns fit each other: offsets run forward inside the names, every
// parent is an earlier folder (so every chain of parents ends at a root),
// and each column has one element per entry. finished: Off ends with the
// end offset.
core::Status checkColumns(const Draft& x, bool finished) {
    const size_t n = x.Parent.size();
    if (x.Names.size() != x.Lower.size())
        return core::Fail(damaged("names and lower-case names differ in length"));
    if (x.Off.size() != n + (finished ? 1 : 0))
        return core::Fail(damaged("the offsets do not match the entries"));
    if (x.Size.size() != n || x.Mod.size() != n || x.Dir.size() != n) {
        return core::Fail(damaged("a column does not match the entries"));
    }
    if (!x.Gone.empty() && x.Gone.size() != n)
        return core::Fail(damaged("the tombstones do not match the entries"));
    uint32_t prev = 0;
    for (uint32_t o : x.Off) {
        if (o < prev || o > x.Names.size()) return core::Fail(damaged("an offset is out of order"));
        prev = o;
    }
    if (finished && x.Off.back() != x.Names.size())
        return core::Fail(damaged("the last offset is not the end"));
    for (size_t i = 0; i < n; ++i) {
        const int32_t p = x.Parent[i];
        if (p == -1) continue;
        if (p < 0 || size_t(p) >= i || !x.Dir[size_t(p)]) {
            return core::Fail(damaged("an entry's folder does not come before it"));
        }
    }
    return core::Ok();
}

}  // namespace

const core::Error& ErrDamagedRecord() {
    static const core::Error e = core::Error::New("the index record is damaged");
    return e;
}

const core::Error& ErrIndexFull() {
    static const core::Error e = core::Error::New(
        "the file index is full (at most 2,147,483,647 entries and 4 GiB of names)");
    return e;
}

core::Status Draft::Add(std::string_view name, int32_t parent, int64_t size, int64_t mod,
                        bool dir) {
    if (Parent.size() >= kMaxEntries || Names.size() + name.size() > kMaxNameBytes) {
        return core::Fail(ErrIndexFull());
    }
    Off.push_back(static_cast<uint32_t>(Names.size()));
    Names.append(name);
    core::AppendLower(Lower, name);
    Lower.resize(Names.size(), '\0');
    Parent.push_back(parent);
    Size.push_back(size);
    Mod.push_back(mod);
    Dir.push_back(dir);
    return core::Ok();
}

void Draft::Truncate(int n) {
    if (n >= Len()) return;
    const size_t bytes = Off[size_t(n)];
    Names.resize(bytes);
    Lower.resize(bytes);
    Off.resize(size_t(n));
    Parent.resize(size_t(n));
    Size.resize(size_t(n));
    Mod.resize(size_t(n));
    Dir.resize(size_t(n));
    if (Gone.size() > size_t(n)) Gone.resize(size_t(n));
}

Index Freeze(Draft&& d) {
    Index x;
    x.Roots = std::move(d.Roots);
    x.Built = d.Built;
    x.Took = d.Took;
    // One column at a time, so the slack of only one is copied at once.
    d.Names.shrink_to_fit();
    x.Names = Grown<char>(std::move(d.Names));
    d.Lower.shrink_to_fit();
    x.Lower = Grown<char>(std::move(d.Lower));
    d.Off.shrink_to_fit();
    x.Off = Grown<uint32_t>(std::move(d.Off));
    d.Parent.shrink_to_fit();
    x.Parent = Grown<int32_t>(std::move(d.Parent));
    x.Size = Shared<Int64Column>(Int64Column(d.Size));
    std::vector<int64_t>().swap(d.Size);
    x.Mod = Shared<Int64Column>(Int64Column(d.Mod));
    std::vector<int64_t>().swap(d.Mod);
    d.Dir.shrink_to_fit();
    x.Dir = Shared<std::vector<bool>>(std::move(d.Dir));
    d.Gone.shrink_to_fit();
    x.Gone = Shared<std::vector<bool>>(std::move(d.Gone));
    x.SkippedPaths = std::move(d.SkippedPaths);
    return x;
}

core::Status WriteIndex(RecordSink& out, const Index& x) {
    encoder e(out);
    columns c{*x.Names,           *x.Lower, *x.Off, *x.Parent, {nullptr, &*x.Size},
              {nullptr, &*x.Mod}, *x.Dir,   *x.Gone};
    writeRecord(e, x.Roots, x.Built, x.Took, c, x.SkippedPaths);
    return e.Finish();
}

core::Status WritePartial(RecordSink& out, const Partial& p) {
    encoder e(out);
    e.Texts(p.Roots);
    e.Count(p.Chunks.size());
    for (const auto& c : p.Chunks) {
        e.Text(c.Path);
        e.Text(c.Root);
    }
    e.Texts(p.Done);
    e.Count(p.IDs.size());
    for (const auto& [path, id] : p.IDs) {
        e.Text(path);
        e.Int<int32_t>(id);
    }
    const Draft& x = p.Index;
    static const std::vector<bool> none;
    columns c{x.Names,           x.Lower, x.Off, x.Parent, {&x.Size, nullptr},
              {&x.Mod, nullptr}, x.Dir,   none};
    writeRecord(e, x.Roots, Stamp{}, 0, c, {});
    e.Time(p.Started);
    e.Texts(p.Skipped);
    return e.Finish();
}

core::Result<Index> ReadIndex(RecordSource& in) {
    decoder d(in);
    Draft x;
    if (auto st = readRecord(d, x); !st) return core::Fail(st.error());
    if (auto st = d.End(); !st) return core::Fail(st.error());
    if (auto st = checkColumns(x, true); !st) return core::Fail(st.error());
    return Freeze(std::move(x));
}

core::Result<Partial> ReadPartial(RecordSource& in) {
    decoder d(in);
    Partial p;
    if (auto st = d.Texts(p.Roots, "too many roots"); !st) return core::Fail(st.error());
    auto chunks = d.Count(kMaxList, "too many chunks");
    if (!chunks) return core::Fail(chunks.error());
    for (uint64_t k = 0; k < *chunks; ++k) {
        Chunk c;
        if (auto st = d.Text(c.Path, kMaxText, "a chunk is too long"); !st)
            return core::Fail(st.error());
        if (auto st = d.Text(c.Root, kMaxText, "a chunk is too long"); !st)
            return core::Fail(st.error());
        p.Chunks.push_back(std::move(c));
    }
    if (auto st = d.Texts(p.Done, "too many finished chunks"); !st) return core::Fail(st.error());
    auto ids = d.Count(kMaxList, "too many folder ids");
    if (!ids) return core::Fail(ids.error());
    for (uint64_t k = 0; k < *ids; ++k) {
        std::string path;
        if (auto st = d.Text(path, kMaxText, "a folder path is too long"); !st)
            return core::Fail(st.error());
        auto id = d.Int<int32_t>();
        if (!id) return core::Fail(id.error());
        p.IDs[std::move(path)] = *id;
    }
    if (auto st = readRecord(d, p.Index); !st) return core::Fail(st.error());
    if (auto st = d.Time(p.Started); !st) return core::Fail(st.error());
    if (auto st = d.Texts(p.Skipped, "too many skipped chunks"); !st) return core::Fail(st.error());
    if (auto st = d.End(); !st) return core::Fail(st.error());
    if (auto st = checkColumns(p.Index, false); !st) return core::Fail(st.error());
    if (!p.Index.Gone.empty()) return core::Fail(damaged("a checkpoint holds tombstones"));
    for (const auto& [path, id] : p.IDs) {
        if (id < 0 || id >= p.Index.Len() || !p.Index.Dir[size_t(id)]) {
            return core::Fail(damaged("a folder id is not a folder"));
        }
    }
    return p;
}

namespace {

void putLE(std::string& out, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(v >> (8 * k));
}

uint64_t getLE(std::string_view in, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k)
        v |= uint64_t(static_cast<unsigned char>(in[size_t(k)])) << (8 * k);
    return v;
}

uint32_t crcOf(std::string_view bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::string_view ChangeLogHeader() {
    return "VMCHLOG1";
}

void EncodeChange(std::string& out, const Change& c) {
    const size_t start = out.size();
    out += c.Remove ? '\1' : '\0';
    putLE(out, c.Path.size(), 8);
    out += c.Path;
    putLE(out, crcOf(std::string_view(out).substr(start)), 4);
}

ChangeLog DecodeChangeLog(std::string_view bytes) {
    ChangeLog log;
    if (!bytes.starts_with(ChangeLogHeader())) return log;
    size_t at = ChangeLogHeader().size();
    log.Good = at;
    constexpr size_t kFixed = 1 + 8 + 4;  // flag, length, CRC
    while (bytes.size() - at >= kFixed) {
        const std::string_view rest = bytes.substr(at);
        const unsigned char flag = static_cast<unsigned char>(rest[0]);
        const uint64_t len = getLE(rest.substr(1), 8);
        if (flag > 1 || len > kMaxText || len > rest.size() - kFixed) break;
        const std::string_view body = rest.substr(0, 1 + 8 + size_t(len));
        if (getLE(rest.substr(body.size()), 4) != crcOf(body)) break;
        log.Changes.push_back({std::string(body.substr(9)), flag == 1});
        at += body.size() + 4;
        log.Good = at;
    }
    return log;
}

core::Status StringSink::Write(std::string_view bytes) {
    Bytes.append(bytes);
    return core::Ok();
}

core::Result<size_t> StringSource::Read(char* buf, size_t n) {
    size_t take = std::min(n, rest_.size());
    std::memcpy(buf, rest_.data(), take);
    rest_.remove_prefix(take);
    return take;
}

}  // namespace search
