// Objects by offset and by number, references, and object streams.
#include "doctools/doc.h"

#include "doctools/lexer.h"

namespace doctools {

namespace {

// A reference chain longer than this reads as null.
constexpr int kMaxLookups = 20;
// Fetches nest (a stream's Length is another object, which may sit in an
// object stream whose own Length is another object, ...): past this depth a
// fetch reads as null for now, so no chain of objects exhausts the stack.
constexpr size_t kMaxFetchNesting = 64;
constexpr int64_t kMaxObjectsPerStream = 1000000;

// The number of bytes of the line end just before end, not reaching back
// past start: CR LF, CR or LF.
size_t lineEndBefore(std::string_view b, size_t start, size_t end) {
    if (end > start && b[end - 1] == '\n') {
        return (end - 1 > start && b[end - 2] == '\r') ? 2 : 1;
    }
    return (end > start && b[end - 1] == '\r') ? 1 : 0;
}

}  // namespace

core::Result<Doc::Located> Doc::objectAt(int64_t off) {
    const std::string_view b = bytes();
    if (off < 0 || static_cast<uint64_t>(off) >= b.size()) return core::Fail(errSyntax());
    lexer lx{b, static_cast<size_t>(off)};
    lx.skip();
    const std::string_view n = lx.word();
    lx.skip();
    const std::string_view g = lx.word();
    lx.skip();
    if (!isUint(n) || !isUint(g) || lx.word() != "obj") return core::Fail(errSyntax());
    const int64_t num = uintOf(n);
    auto v = lx.object(0);
    if (!v) return core::Fail(v.error());
    const Dict* d = v->As<Dict>();
    if (!d) return Located{num, std::move(*v)};
    lx.skip();
    if (!lx.at("stream")) return Located{num, std::move(*v)};
    lx.pos += 6;
    if (lx.pos < b.size() && b[lx.pos] == '\r') ++lx.pos;
    if (lx.pos < b.size() && b[lx.pos] == '\n') ++lx.pos;
    auto s = streamFrom(*d, num, lx.pos);
    if (!s) return core::Fail(s.error());
    return Located{num, std::move(*s)};
}

// The stream of object num whose data starts at start: its declared length
// when "endstream" follows it, else up to the first "endstream", less the
// line end before it.
core::Result<StreamPtr> Doc::streamFrom(const Dict& d, int64_t num, size_t start) {
    const std::string_view b = bytes();
    if (auto len = streamLength(d, num); len && *len >= 0 && *len <= int64_t(b.size() - start)) {
        lexer after{b, start + static_cast<size_t>(*len)};
        after.skip();
        if (after.at("endstream")) {
            return std::make_shared<Stream>(Stream{d, b.substr(start, *len), data_});
        }
    }
    const size_t end = b.find("endstream", start);
    if (end == b.npos) return core::Fail(errSyntax());
    const size_t len = end - start - lineEndBefore(b, start, end);
    return std::make_shared<Stream>(Stream{d, b.substr(start, len), data_});
}

// The declared Length of the stream object self: a direct number, or a
// reference to another object that resolves to one.
std::optional<int64_t> Doc::streamLength(const Dict& d, int64_t self) {
    const Value& len = d.Get("Length");
    if (const Number* n = len.As<Number>()) return n->Int();
    const Ref* r = len.As<Ref>();
    if (!r || r->Num == self) return std::nullopt;
    const Value v = Resolve(len);
    if (const Number* n = v.As<Number>()) return n->Int();
    return std::nullopt;
}

Value Doc::Get(int64_t num) {
    if (auto it = cache_.find(num); it != cache_.end()) return it->second;
    auto x = xref_.find(num);
    if (x == xref_.end() || busy_.contains(num) || busy_.size() >= kMaxFetchNesting) return {};
    const xrefEntry e = x->second;
    busy_.insert(num);
    Value v = fetch(e, num);
    busy_.erase(num);
    cache_.emplace(num, v);
    return v;
}

Value Doc::fetch(const xrefEntry& e, int64_t num) {
    if (e.typ == 1) {
        auto at = objectAt(e.off);
        if (!at || at->num != num) return {};
        return std::move(at->value);
    }
    if (e.typ == 2) {
        const std::vector<Value>& list = objectStream(e.off);
        if (e.idx >= 0 && static_cast<uint64_t>(e.idx) < list.size()) return list[e.idx];
    }
    return {};
}

Value Doc::Resolve(const Value& v) {
    Value cur = v;
    for (int looked = 0;; ++looked) {
        const Ref* r = cur.As<Ref>();
        if (!r) return cur;
        if (looked == kMaxLookups - 1) return {};
        cur = Get(r->Num);
    }
}

int64_t Doc::intOf(const Value& v, int64_t def) {
    const Value r = Resolve(v);
    const Number* n = r.As<Number>();
    return n ? n->Int() : def;
}

const std::vector<Value>& Doc::objectStream(int64_t num) {
    if (auto it = objstm_.find(num); it != objstm_.end()) return it->second;
    // Empty while it is read, so a stream that leads back to itself reads
    // as empty.
    std::vector<Value>& list = objstm_[num];
    const Value v = Get(num);
    const Stream* s = v.AsStream();
    if (!s) return list;
    auto data = Decode(*s);
    if (!data) return list;
    const int64_t n = intOf(s->Dict.Get("N"), 0);
    const int64_t first = intOf(s->Dict.Get("First"), 0);
    if (n < 1 || n > kMaxObjectsPerStream || first <= 0 || first > int64_t(data->size())) {
        return list;
    }
    // Only the offsets count: the cross-reference says which position an
    // object has.
    const auto header = objectStreamHeader(std::string_view(*data).substr(0, first), n);
    std::vector<Value> values(header.size());
    for (size_t k = 0; k < header.size(); ++k) {
        const int64_t off = header[k].second;
        if (off >= int64_t(data->size()) - first) continue;
        lexer lx{*data, static_cast<size_t>(first + off)};
        if (auto obj = lx.object(0)) values[k] = std::move(*obj);
    }
    // objstm_ is node-based: list is still where it was.
    list = std::move(values);
    return list;
}

const xrefEntry* Doc::xrefOf(int64_t num) const {
    auto it = xref_.find(num);
    return it == xref_.end() ? nullptr : &it->second;
}

void Doc::setXref(int64_t num, xrefEntry e) {
    xref_.try_emplace(num, e);
}

}  // namespace doctools
