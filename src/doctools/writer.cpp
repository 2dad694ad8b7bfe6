/*
 * Lays out numbered objects as a complete PDF in memory. bytesWithin picks the value of each
 * object; layOut gives streams a piece of their own and has packObjects gather the rest into
 * compressed object streams, and both fill in the cross-reference rows. The exact file size
 * follows from the pieces, so the limit is checked before the output is joined. Pieces borrow
 * stream data by view, so the values must stay unchanged until then. writeValue, writeName and
 * deflate produce the bytes.
 */
#include "doctools/writer.h"

#include <gcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace doctools {

namespace {

// The second line is a comment with bytes above 127, the usual sign to other tools that the file
// is binary.
constexpr std::string_view kHeader = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
constexpr std::string_view kStreamStart = "\nstream\n";
constexpr std::string_view kStreamEnd = "\nendstream\nendobj\n";
// Has to agree with the widths in xrefRows and the W entry in xrefDict.
constexpr size_t kRowBytes = 7;  // W [1 4 2]

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the number text may be written as it is: a sign, then digits with
// an optional point and more digits, or a point and digits.
bool writableNumber(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    size_t i = 0;
    while (i < s.size() && isDigit(s[i])) ++i;
    const size_t whole = i;
    if (i < s.size() && s[i] == '.') ++i;
    const size_t point = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i != s.size()) return false;
    // Both 5. and .5 pass, while a lone sign or point has no digit and fails.
    return whole > 0 || i > point;
}

bool escapedInName(unsigned char c) {
    return c < 33 || c >= 127 ||
           std::string_view("#%()/<>[]{}").find(static_cast<char>(c)) != std::string_view::npos;
}

void appendHex(std::string& out, unsigned char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
}

std::string md5(std::string_view data) {
    static std::once_flag ready;
    // libgcrypt wants this call before other use, and call_once keeps threads from racing on it.
    std::call_once(ready, [] { gcry_check_version(nullptr); });
    std::string digest(16, '\0');
    gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), data.data(), data.size());
    return digest;
}

void putBigEndian(std::string& out, uint64_t v, int width) {
    // 300 in two bytes gives 01 2C. Bits beyond width are dropped, so the value has to fit.
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string objLine(int64_t n) {
    return std::to_string(n) + " 0 obj\n";
}

// One indirect stream object as it will be written: everything before its
// data, the data, and the fixed end.
struct StreamPiece {
    std::string head;
    // Borrowed: it points into the bytes of a stream's Holder or into keep.
    std::string_view data;
    std::shared_ptr<const std::string> keep;  // data of the writer's own making
    size_t size() const { return head.size() + data.size() + kStreamEnd.size(); }
};

StreamPiece streamPiece(int64_t n, Dict dict, std::string_view data) {
    // dict is a copy, so a Length that no longer fits the data is replaced without touching the
    // writer's object.
    dict.Set("Length", num(static_cast<int64_t>(data.size())));
    std::string head = objLine(n);
    writeValue(head, dict);
    head += kStreamStart;
    return {std::move(head), data, nullptr};
}

// A cross-reference row: type, then the offset or object stream number,
// then the position in the object stream.
struct Row {
    uint8_t typ = 0;
    uint64_t a = 0;
    uint64_t b = 0;
};

// The plain objects packed into Flate object streams of kObjectsPerStream
// each, numbered from first on, appended to pieces; rows gets each member's
// row.
void packObjects(const std::vector<int64_t>& plain, const std::vector<const Value*>& values,
                 int64_t first, std::vector<Row>& rows, std::vector<StreamPiece>& pieces) {
    for (size_t start = 0; start < plain.size(); start += kObjectsPerStream) {
        const size_t end = std::min(plain.size(), start + kObjectsPerStream);
        // With 320 plain objects and first 401, the streams are 401, 402 and 403, and the last
        // holds 20 objects.
        const int64_t self = first + static_cast<int64_t>(start / kObjectsPerStream);
        std::string header, body;
        for (size_t i = start; i < end; ++i) {
            // Offsets count from the start of body, so the pair is noted before the value is
            // added. If object 1 takes 5 bytes with its newline and object 3 follows, the header
            // reads 1 0 3 5.
            header += std::to_string(plain[i]) + " " + std::to_string(body.size()) + " ";
            writeValue(body, *values[plain[i]]);
            body += '\n';
            rows[plain[i]] = {2, static_cast<uint64_t>(self), i - start};
        }
        auto packed = std::make_shared<const std::string>(deflate(header + body));
        pieces.push_back(streamPiece(self,
                                     Dict{{"Type", Name{"ObjStm"}},
                                          {"N", num(static_cast<int64_t>(end - start))},
                                          {"First", num(static_cast<int64_t>(header.size()))},
                                          {"Filter", Name{"FlateDecode"}}},
                                     *packed));
        // Moving the pointer leaves the string where it is, so the view in data still holds.
        // Without keep the bytes would be freed at the end of this round.
        pieces.back().keep = std::move(packed);
    }
}

std::string xrefRows(const std::vector<Row>& rows) {
    std::string out;
    out.reserve(rows.size() * kRowBytes);
    for (const Row& r : rows) {
        out += static_cast<char>(r.typ);
        putBigEndian(out, r.a, 4);
        putBigEndian(out, r.b, 2);
    }
    return out;
}

Dict xrefDict(int64_t size, Ref root, const Value& info, const std::string& id) {
    // There is no Index entry, so the rows have to cover object 0 to size - 1 without gaps.
    Dict d{{"Type", Name{"XRef"}},
           {"Size", num(size)},
           {"W", Array{num(1), num(4), num(2)}},
           {"Root", root},
           {"Filter", Name{"FlateDecode"}},
           {"ID", Array{String{id}, String{id}}}};
    if (!info.IsNull()) d.Set("Info", info);
    return d;
}

}  // namespace

const Dict& producer() {
    static const Dict d{{"Producer", String{"Velmarind"}}};
    return d;
}

Ref Writer::add(Value v) {
    objs.push_back(std::move(v));
    return Ref{static_cast<int64_t>(objs.size()), 0};
}

Ref Writer::alloc() {
    // Written as null if set never fills it.
    objs.emplace_back();
    return Ref{static_cast<int64_t>(objs.size()), 0};
}

void Writer::set(Ref r, Value v) {
    // A reference whose number is outside this writer's objects is ignored.
    if (r.Num >= 1 && static_cast<uint64_t>(r.Num) <= objs.size()) objs[r.Num - 1] = std::move(v);
}

core::Result<std::string> Writer::Bytes(
    Ref root, const Value& info, const std::unordered_map<int64_t, Value>& replacements) const {
    return bytesWithin(root, info, replacements, kMaxOutputBytes);
}

namespace {

// Every indirect object of the file but the cross-reference stream, in file
// order: the streams in number order, then the object streams.
struct Layout {
    std::vector<StreamPiece> pieces;
    std::vector<int64_t> nums;  // each piece's object number
    std::vector<Row> rows;      // the cross-reference, object 0 to xref
    int64_t xref = 0;           // the cross-reference stream's number
};

// values[k] is object k's value, for k from 1.
Layout layOut(const std::vector<const Value*>& values) {
    const auto n = static_cast<int64_t>(values.size()) - 1;
    Layout l;
    std::vector<int64_t> plain;
    for (int64_t k = 1; k <= n; ++k) {
        if (const Stream* s = values[k]->AsStream()) {
            // PDF does not allow a stream inside an object stream, so it gets its own place in the
            // file.
            l.pieces.push_back(streamPiece(k, s->Dict, s->Data));
            l.nums.push_back(k);
        } else {
            plain.push_back(k);
        }
    }
    // Rounds up: 320 plain objects give 469 / 150 = 3 streams, and no plain objects give 0.
    const auto packs =
        static_cast<int64_t>((plain.size() + kObjectsPerStream - 1) / kObjectsPerStream);
    l.xref = n + packs + 1;
    l.rows.resize(l.xref + 1);
    // Object 0 heads the list of free objects, by convention with generation 65535.
    l.rows[0] = {0, 0, 65535};
    packObjects(plain, values, n + 1, l.rows, l.pieces);
    // packObjects appended its pieces after the streams, so nums has to grow in the same order for
    // the offsets below to reach the right rows.
    for (int64_t p = 0; p < packs; ++p) l.nums.push_back(n + 1 + p);
    // Every offset is known before anything is written.
    uint64_t at = kHeader.size();
    for (size_t i = 0; i < l.pieces.size(); ++i) {
        // The header takes 15 bytes, so the first piece starts at 15; if that is 200 bytes long,
        // the next starts at 215.
        l.rows[l.nums[i]] = {1, at, 0};
        at += l.pieces[i].size();
    }
    l.rows[l.xref] = {1, at, 0};
    return l;
}

}  // namespace

core::Result<std::string> Writer::bytesWithin(
    Ref root, const Value& info, const std::unordered_map<int64_t, Value>& replacements,
    uint64_t limit) const {
    std::vector<const Value*> values(objs.size() + 1, nullptr);
    for (size_t k = 1; k < values.size(); ++k) {
        auto r = replacements.find(static_cast<int64_t>(k));
        // Pointers are taken, not copies. A replacement whose number the writer does not have is
        // not looked up.
        values[k] = r != replacements.end() ? &r->second : &objs[k - 1];
    }
    const Layout l = layOut(values);
    const uint64_t xrefAt = l.rows[l.xref].a;
    const std::string table = deflate(xrefRows(l.rows));
    const std::string tail = "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
    // The identifier is not known yet, but its size is.
    const StreamPiece sizing =
        streamPiece(l.xref, xrefDict(l.xref + 1, root, info, std::string(16, '\0')), table);
    // Strings are written in hexadecimal, so 16 bytes take 32 digits whatever their values, and
    // this total is exact. Under the 4 GiB limit the offsets fit the four bytes of a row.
    const uint64_t total = xrefAt + sizing.size() + tail.size();
    if (total >= limit) {
        return core::Fail("the new PDF would reach 4 GB, more than this tool can write");
    }

    std::string out;
    out.reserve(total);
    out += kHeader;
    for (const StreamPiece& p : l.pieces) {
        out += p.head;
        out += p.data;
        out += kStreamEnd;
    }
    // The hash covers what has been written so far, so the same bytes give the same identifier.
    const StreamPiece xref = streamPiece(l.xref, xrefDict(l.xref + 1, root, info, md5(out)), table);
    out += xref.head;
    out += xref.data;
    out += kStreamEnd;
    out += tail;
    return out;
}

void writeValue(std::string& out, const Value& v) {
    if (const Dict* d = v.As<Dict>()) {
        // Pairs need no space between them, as the slash of a name ends what comes before it.
        out += "<<";
        for (const auto& [key, value] : d->Entries()) {
            writeName(out, key);
            out += ' ';
            writeValue(out, value);
        }
        out += ">>";
    } else if (const String* s = v.As<String>()) {
        out += '<';
        for (unsigned char c : s->Bytes) appendHex(out, c);
        out += '>';
    } else if (const Ref* r = v.As<Ref>()) {
        out += std::to_string(r->Num);
        // Gen is left out, since the writer gives its objects generation 0.
        out += " 0 R";
    } else if (const Array* a = v.As<Array>()) {
        out += '[';
        for (size_t i = 0; i < a->size(); ++i) {
            if (i > 0) out += ' ';
            writeValue(out, (*a)[i]);
        }
        out += ']';
    } else if (const Name* nm = v.As<Name>()) {
        writeName(out, nm->Bytes);
    } else if (const Number* nb = v.As<Number>()) {
        out += writableNumber(nb->Text) ? std::string_view(nb->Text) : std::string_view("0");
    } else if (const bool* b = v.As<bool>()) {
        out += *b ? "true" : "false";
    } else {
        // Reached for null and for a stream placed directly inside another value; a stream that is
        // an object goes through streamPiece instead.
        out += "null";
    }
}

void writeName(std::string& out, std::string_view name) {
    out += '/';
    for (unsigned char c : name) {
        if (escapedInName(c)) {
            out += '#';
            appendHex(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string deflate(std::string_view data) {
    z_stream zs{};
    deflateInit(&zs, 9);
    std::string out;
    size_t got = 0;
    const auto* in = reinterpret_cast<const Bytef*>(data.data());
    size_t left = data.size();
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // zlib counts input in 32 bits on common platforms, so longer data is handed over in
        // parts, the next once the last is used up.
        if (zs.avail_in == 0) {
            zs.next_in = const_cast<Bytef*>(in);
            zs.avail_in = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
            in += zs.avail_in;
            left -= zs.avail_in;
        }
        // Doubles a full buffer, from 4096 bytes. That can move it, so next_out is set again in
        // each round.
        if (out.size() == got) out.resize(std::max<size_t>(4096, got * 2));
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + got);
        zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - got, UINT_MAX));
        const uInt room = zs.avail_out;
        // Z_FINISH is given once no input is left to hand over, which for empty data is the first
        // round. It returns Z_OK while it still needs room, and the loop goes on.
        rc = ::deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        got += room - zs.avail_out;
        // Z_STREAM_END would not follow this error, so the loop has to end here.
        if (rc == Z_STREAM_ERROR) break;
    }
    deflateEnd(&zs);
    out.resize(got);
    return out;
}

}  // namespace doctools
