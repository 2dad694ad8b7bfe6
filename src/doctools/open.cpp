// Opening a PDF: the header, the cross-reference chain (classic tables,
// cross-reference streams, hybrids, incremental updates) and the rebuild of
// a damaged file by scanning it for object headers.
#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "core/files.h"
#include "doctools/doc.h"
#include "doctools/lexer.h"
#include "doctools/scan.h"

namespace doctools {

namespace {

// "%PDF-" must lie within the first this many bytes.
constexpr size_t kHeaderWindow = 1024;
// "startxref" is looked for only in the last this many bytes.
constexpr size_t kTailWindow = 2048;
// Bounds the number of sections followed in one chain, hybrid streams included.
constexpr size_t kMaxSections = 1000;
constexpr int64_t kMaxSubsection = 10000000;

core::Status syntaxError() {
    return core::Fail(errSyntax());
}

// An unsigned big-endian field of width bytes.
uint64_t field(const unsigned char* p, int64_t width) {
    uint64_t v = 0;
    for (int64_t i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
}

int64_t intOrZero(const Value& v) {
    const Number* n = v.As<Number>();
    return n ? n->Int() : 0;
}

}  // namespace

core::Result<Doc> Open(std::string_view path) {
    std::error_code ec;
    // The size is asked for first, so that an oversized file is refused before it is read into
    // memory.
    const auto size = std::filesystem::file_size(core::PathFromUtf8(path), ec);
    if (ec) return core::Fail("that file was not found");
    if (size > static_cast<uintmax_t>(kMaxFileBytes)) {
        return core::Fail("this PDF is too large for this tool (over 700 MB)");
    }
    auto data = core::ReadFile(path);
    if (!data) return core::Fail(data.error());
    return Parse(std::move(*data));
}

core::Result<Doc> Parse(std::string data) {
    if (std::string_view(data).substr(0, kHeaderWindow).find("%PDF-") == std::string_view::npos) {
        return core::Fail(ErrNotPDF());
    }
    Doc d;
    d.data_ = std::make_shared<const std::string>(std::move(data));
    const auto chain = d.loadXref();
    // A chain that parses is still given up when its root does not resolve to a dictionary, as
    // happens when the offsets are wrong.
    if (!chain || !d.rootOK()) {
        // Nothing of the broken chain is mixed into the rebuilt one.
        d.forget();
        if (auto st = d.rebuild(); !st) return core::Fail(st.error());
    }
    // Tested last because either path may have filled the trailer: the chain, or rebuild with the
    // keys it collects.
    if (d.Trailer.Has("Encrypt")) return core::Fail(ErrEncrypted());
    return d;
}

// Follows the sections from the one startxref names through each Prev. The first trailer read
// stays the document's trailer; later ones only supply links to further sections.
core::Status Doc::loadXref() {
    const std::string_view b = bytes();
    const size_t tail = b.size() > kTailWindow ? b.size() - kTailWindow : 0;
    const size_t at = b.substr(tail).rfind("startxref");
    if (at == std::string_view::npos) return syntaxError();
    // The position found is relative to the tail, so tail is added back; 9 is the length of
    // "startxref". In a 5000-byte file tail is 2952, and a match at 2000 puts the lexer at 4961.
    lexer lx{b, tail + at + 9};
    lx.skip();
    const std::string_view first = lx.word();
    if (!isUint(first)) return syntaxError();

    std::unordered_set<int64_t> seen;
    bool haveTrailer = false;
    // An offset seen before ends the walk, so Prev links that form a loop cannot keep it running.
    // A Prev of 0 or less ends it too, without an error.
    for (int64_t off = uintOf(first);
         off > 0 && !seen.contains(off) && seen.size() < kMaxSections;) {
        seen.insert(off);
        auto trailer = xrefSection(off);
        if (!trailer) return core::Fail(trailer.error());
        if (!haveTrailer) {
            Trailer = *trailer;
            haveTrailer = true;
        }
        // A hybrid file: its cross-reference stream comes right after its
        // table, so the table's entries win over it.
        if (const Number* stm = trailer->Get("XRefStm").As<Number>()) {
            // The stream's offset goes into the same set, so it is read once even if a Prev leads
            // to it as well.
            if (seen.insert(stm->Int()).second) {
                if (auto extra = xrefSection(stm->Int()); !extra) return core::Fail(extra.error());
            }
        }
        const Number* prev = trailer->Get("Prev").As<Number>();
        if (!prev) break;
        off = prev->Int();
    }
    if (!haveTrailer) return syntaxError();
    return core::Ok();
}

core::Result<Dict> Doc::xrefSection(int64_t off) {
    const std::string_view b = bytes();
    // The sign is tested before the cast, since a negative offset would turn into a huge unsigned
    // one.
    if (off < 0 || static_cast<uint64_t>(off) >= b.size()) return core::Fail(errSyntax());
    lexer lx{b, static_cast<size_t>(off)};
    lx.skip();
    // The bytes at the offset decide the kind of section: without the word "xref" they are read as
    // an object that should hold a cross-reference stream.
    if (!lx.at("xref")) return xrefStream(lx.pos);
    Dict trailer;
    if (auto st = classicTable(lx.pos + 4, trailer); !st) return core::Fail(st.error());
    return trailer;
}

// The subsections of a classic table, from just after "xref" up to and
// including its trailer.
core::Status Doc::classicTable(size_t pos, Dict& trailer) {
    lexer lx{bytes(), pos};
    for (;;) {
        lx.skip();
        if (lx.at("trailer")) {
            lx.pos += 7;
            auto v = lx.object(0);
            if (!v || !v->As<Dict>()) return syntaxError();
            trailer = *v->As<Dict>();
            return core::Ok();
        }
        // Fields are read as words and not as rows of fixed width, so unusual spacing or line ends
        // do no harm. A subsection "5 2" describes objects 5 and 6.
        const std::string_view first = lx.word();
        lx.skip();
        const std::string_view count = lx.word();
        // uintOf may run only after isUint has accepted the word, so the order of these tests
        // matters.
        if (!isUint(first) || !isUint(count) || uintOf(count) > kMaxSubsection) {
            return syntaxError();
        }
        const int64_t start = uintOf(first);
        for (int64_t k = 0, n = uintOf(count); k < n; ++k) {
            lx.skip();
            const std::string_view off = lx.word();
            lx.skip();
            lx.word();  // the generation
            lx.skip();
            const std::string_view kind = lx.word();
            // Data that stops early gives an empty word here and fails, so a large count cannot
            // outrun the file.
            if (!isUint(off) || (kind != "n" && kind != "f")) return syntaxError();
            setXref(start + k, kind == "n" ? xrefEntry{1, uintOf(off), 0} : xrefEntry{});
        }
    }
}

core::Result<Dict> Doc::xrefStream(size_t pos) {
    auto at = objectAt(static_cast<int64_t>(pos));
    const Stream* s = at ? at->value.AsStream() : nullptr;
    if (!s) return core::Fail(errSyntax());
    auto data = Decode(*s);
    if (!data) return core::Fail(data.error());

    const Array* w = s->Dict.Get("W").As<Array>();
    if (!w || w->size() != 3) return core::Fail(errSyntax());
    int64_t width[3];
    for (int i = 0; i < 3; ++i) {
        width[i] = intOrZero((*w)[i]);
        // More than 8 bytes would not fit the 64-bit result of field.
        if (width[i] < 0 || width[i] > 8) return core::Fail(errSyntax());
    }
    const auto row = static_cast<size_t>(width[0] + width[1] + width[2]);
    // Rows of no bytes would never use up the data, leaving the count in the file as the sole
    // limit on the loop below.
    if (row == 0) return core::Fail(errSyntax());

    std::vector<std::pair<int64_t, int64_t>> ranges;
    const Array* index = s->Dict.Get("Index").As<Array>();
    // Index lists pairs of first number and count. When it is missing, empty or of odd length, a
    // single range from 0 up to Size is used.
    if (index && !index->empty() && index->size() % 2 == 0) {
        for (size_t i = 0; i < index->size(); i += 2) {
            ranges.emplace_back(intOrZero((*index)[i]), intOrZero((*index)[i + 1]));
        }
    } else {
        ranges.emplace_back(0, intOf(s->Dict.Get("Size"), 0));
    }

    const auto* p = reinterpret_cast<const unsigned char*>(data->data());
    size_t left = data->size();
    for (const auto& [first, count] : ranges) {
        for (int64_t k = 0; k < count; ++k, p += row, left -= row) {
            // Checked before the row is read and before left, which is unsigned, is reduced. Data
            // shorter than promised is no error: the rows read so far stay recorded.
            if (left < row) return s->Dict;
            // A type field of width 0 means type 1. With widths 1, 2, 1 the row 01 01 F4 00 is
            // type 1 at offset 0x01F4, which is 500.
            const uint64_t typ = width[0] == 0 ? 1 : field(p, width[0]);
            const auto f2 = static_cast<int64_t>(field(p + width[0], width[1]));
            const auto f3 = static_cast<int64_t>(field(p + width[0] + width[1], width[2]));
            if (typ == 1) {
                setXref(first + k, {1, f2, 0});
            } else if (typ == 2) {
                // For type 2 the fields are the number of the object stream and the index within
                // it, the same form indexObjectStreams records.
                setXref(first + k, {2, f2, f3});
            } else {
                setXref(first + k, {});
            }
        }
    }
    return s->Dict;
}

bool Doc::rootOK() {
    return Trailer.Has("Root") && Resolve(Trailer.Get("Root")).As<Dict>();
}

// Resets entries, trailer and what was gathered while resolving in one go, because rootOK may
// already have resolved objects through the chain being dropped.
void Doc::forget() {
    xref_.clear();
    Trailer = Dict();
    cache_.clear();
    objstm_.clear();
}

// The steps build on each other: headers give the offsets, these let object streams be read, and
// only then can a root be resolved or searched for.
core::Status Doc::rebuild() {
    scanHeaders();
    if (xref_.empty()) return core::Fail(ErrNotPDF());
    Trailer = Dict();
    indexObjectStreams();
    const std::string_view b = bytes();
    // The last "trailer" in the file is used, and it only fills keys that the cross-reference
    // streams did not set. If it does not parse, the rebuild goes on without it.
    if (const size_t at = b.rfind("trailer"); at != std::string_view::npos) {
        lexer lx{b, at + 7};
        if (auto v = lx.object(0); v && v->As<Dict>()) {
            for (const auto& [key, value] : v->As<Dict>()->Entries()) {
                if (!Trailer.Has(key)) Trailer.Set(key, value);
            }
        }
    }
    if (!rootOK()) findCatalog();
    if (!Trailer.Has("Root")) return core::Fail(ErrNotPDF());
    return core::Ok();
}

// Every object header in the file; of two with the same number the later
// one counts.
void Doc::scanHeaders() {
    for (const ObjHeader& h : objHeaders(bytes())) {
        xref_[h.num] = {1, static_cast<int64_t>(h.off), 0};
    }
}

// Adds the objects of every object stream found, and takes the links of
// cross-reference streams into the trailer. Streams are visited in file
// order, so the newest cross-reference stream's links win.
void Doc::indexObjectStreams() {
    // Copied out before the loop because setXref changes xref_ while the streams are visited. At
    // this point scanHeaders has made every entry, so e.off is a file offset throughout.
    std::vector<std::pair<int64_t, int64_t>> byOffset;  // offset, number
    byOffset.reserve(xref_.size());
    for (const auto& [num, e] : xref_) byOffset.emplace_back(e.off, num);
    std::sort(byOffset.begin(), byOffset.end());
    for (const auto& [off, num] : byOffset) {
        const Value v = Get(num);
        const Stream* s = v.AsStream();
        if (!s) continue;
        if (s->Dict.IsName("Type", "XRef")) {
            for (const char* key : {"Root", "Info", "Encrypt", "ID"}) {
                if (s->Dict.Has(key)) Trailer.Set(key, s->Dict.Get(key));
            }
            continue;
        }
        if (!s->Dict.IsName("Type", "ObjStm")) continue;
        auto data = Decode(*s);
        // An object stream that cannot be decoded is passed over, so the other streams still
        // contribute their objects.
        if (!data) continue;
        const int64_t n = intOf(s->Dict.Get("N"), 0);
        const int64_t first = intOf(s->Dict.Get("First"), 0);
        // The header is the part before First, so First must lie within the decoded data.
        if (first <= 0 || first > int64_t(data->size())) continue;
        const auto header = objectStreamHeader(std::string_view(*data).substr(0, first), n);
        for (size_t i = 0; i < header.size(); ++i) {
            // Only the index is kept, not the offset from the header. If object stream 7 begins
            // "12 0 15 40" with N 2, object 12 becomes {2, 7, 0} and object 15 becomes {2, 7, 1}.
            setXref(header[i].first, {2, num, static_cast<int64_t>(i)});
        }
    }
}

// Takes the first catalogue among all recorded objects as the root.
void Doc::findCatalog() {
    std::vector<int64_t> nums;
    nums.reserve(xref_.size());
    for (const auto& [num, e] : xref_) nums.push_back(num);
    // Sorting makes the choice independent of the order in which xref_ is iterated: among several
    // catalogues the lowest object number wins.
    std::sort(nums.begin(), nums.end());
    for (int64_t num : nums) {
        const Value v = Get(num);
        const Dict* d = v.As<Dict>();
        if (d && d->IsName("Type", "Catalog")) {
            // Generation 0 is used because the recorded entries do not keep the generation.
            Trailer.Set("Root", Ref{num, 0});
            return;
        }
    }
}

}  // namespace doctools
