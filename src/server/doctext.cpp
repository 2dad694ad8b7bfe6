// The readers of document bytes: XML parts of Office archives, stored
// thumbnails and PDF content streams. No Windows call is made here.
#include "server/doctext.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <pugixml.hpp>

#include "core/text.h"
#include "core/winpath.h"

namespace server {

namespace {

constexpr std::string_view kThumbnailNames[] = {
    "docprops/thumbnail.jpeg",
    "docprops/thumbnail.jpg",
    "docprops/thumbnail.png",
    "thumbnails/thumbnail.png",
};

// The first max bytes, trimmed at both ends.
std::string finish(std::string text, size_t max) {
    if (text.size() > max) text.resize(max);
    return core::TrimSpace(text);
}

// --- Office XML -------------------------------------------------------------

std::string_view localName(const pugi::xml_node& n) {
    std::string_view name = n.name();
    if (auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return name;
}

bool onlySpace(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Walks the parsed part in document order as a stream of start tags,
// character data and end tags. The walk keeps its place in the tree itself
// (each node knows its parent), so a part nested thousands deep needs no
// more stack than a flat one.
class XmlWalker {
  public:
    XmlWalker(std::string& out, size_t max) : out_(out), max_(max) {}

    void walk(const pugi::xml_node& top) {
        pugi::xml_node node = top.first_child();
        while (node && !full()) {
            if (node.type() == pugi::node_element) {
                start(localName(node));
                if (auto child = node.first_child()) {
                    node = child;
                    continue;
                }
                end(localName(node));
            } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
                text(node.value());
            }
            // Up to the nearest element with a sibling still to visit, ending
            // each element left on the way.
            while (!node.next_sibling()) {
                node = node.parent();
                if (!node || node == top || full()) return;
                end(localName(node));
            }
            node = node.next_sibling();
        }
    }

  private:
    bool full() const { return out_.size() >= max_; }

    void start(std::string_view name) {
        if (name == "br") out_ += '\n';
        if (name == "tab" || name == "s") out_ += ' ';
    }

    void text(std::string_view s) {
        if (onlySpace(s) && s.find_first_of("\r\n") != std::string_view::npos) return;
        for (char c : s) {
            if (c == '\r') continue;
            out_ += (c == '\n' || c == '\t') ? ' ' : c;
        }
        line_ = true;
    }

    void end(std::string_view name) {
        if (name == "p" || name == "h" || name == "si" || name == "tr" || name == "table-row") {
            if (line_) out_ += '\n';
            line_ = false;
        }
        if (name == "tc" || name == "table-cell") out_ += "  ";
    }

    std::string& out_;
    size_t max_;
    bool line_ = false;
};

// The part up to its kXmlMaxTags-th tag: the tree of a part is held whole,
// so what is parsed bounds the memory a crafted part of small elements can
// take. The cut falls on an even offset, keeping a UTF-16 part whole units.
std::string_view firstTags(std::string_view xml) {
    size_t tags = 0;
    for (size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] == '<' && ++tags > kXmlMaxTags) return xml.substr(0, i & ~size_t{1});
    }
    return xml;
}

// The parts officeText reads for an extension, in order.
std::vector<std::string> textParts(const std::map<std::string, size_t, std::less<>>& byName,
                                   std::string_view ext) {
    if (ext == ".docx") return {"word/document.xml"};
    if (ext == ".xlsx") return {"xl/sharedStrings.xml"};
    if (ext == ".odt" || ext == ".ods" || ext == ".odp") return {"content.xml"};
    if (ext != ".pptx") return {};
    std::vector<std::string> slides;
    for (const auto& [name, _] : byName) {
        if (name.starts_with("ppt/slides/slide") && name.ends_with(".xml")) slides.push_back(name);
    }
    // slide2 before slide10: by length, then by name.
    std::sort(slides.begin(), slides.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    if (slides.size() > 3) slides.resize(3);
    return slides;
}

// --- PDF --------------------------------------------------------------------

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

bool textByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == ' ' || c == ',' ||
           c == '-' || c == '.' || c == '/' || c == ':';
}

// Whether the bytes begin as a zlib stream: deflate, a valid check value
// and no preset dictionary.
bool zlibHeader(std::string_view d) {
    if (d.size() < 2) return false;
    const auto cmf = static_cast<unsigned char>(d[0]);
    const auto flg = static_cast<unsigned char>(d[1]);
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && !(flg & 0x20);
}

// At most limit bytes of a zlib stream; an error after a valid start keeps
// what was inflated so far.
std::optional<std::string> inflateSome(std::string_view data, size_t limit) {
    if (!zlibHeader(data)) return std::nullopt;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    std::string out(limit, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(limit);
    while (zs.avail_out > 0) {
        int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK) break;  // the end, an error, or no more input
    }
    out.resize(limit - zs.avail_out);
    inflateEnd(&zs);
    return out;
}

// The literal string whose "(" is at open: its bytes and the position right
// after its closing ")" (the end of the data when it is cut off).
std::pair<std::string, size_t> literal(std::string_view d, size_t open) {
    std::string s;
    int depth = 1;
    size_t j = open + 1;
    while (j < d.size()) {
        const char c = d[j];
        if (c == '\\') {
            if (j + 1 >= d.size()) return {s, d.size()};
            const char next = d[j + 1];
            if (next == 'n' || next == 'r' || next == 't') {
                s += ' ';
                j += 2;
            } else if (isOctal(next)) {
                j += 1;
                for (int k = 0; k < 3 && j < d.size() && isOctal(d[j]); ++k) ++j;
                s += ' ';
            } else {
                s += next;
                j += 2;
            }
            continue;
        }
        ++j;
        if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return {s, j};
        }
        s += c;
    }
    return {s, j};
}

bool readsAsText(std::string_view s) {
    if (s.empty()) return false;
    const size_t good = static_cast<size_t>(std::count_if(s.begin(), s.end(), textByte));
    return good * 10 >= s.size() * 8;
}

}  // namespace

bool officeExt(std::string_view ext) {
    static const std::map<std::string_view, bool> table = {
        {".docx", true}, {".xlsx", true},  {".pptx", true},  {".odt", true},   {".ods", true},
        {".odp", true},  {".docm", false}, {".xlsm", false}, {".pptm", false},
    };
    auto it = table.find(ext);
    return it != table.end() && it->second;
}

bool isOfficeZip(std::string_view path) {
    return officeExt(core::ToLower(core::ExtName(path)));
}

core::Result<std::string> readZipEntry(ZipParts& zip, size_t i) {
    if (auto st = zip.OpenEntry(i); !st) return core::Fail(st.error());
    std::string out;
    char buf[64 << 10];
    while (out.size() < kZipEntryMax) {
        auto n = zip.Read(buf, std::min(sizeof buf, kZipEntryMax - out.size()));
        if (!n) {
            (void)zip.CloseEntry();
            return core::Fail(n.error());
        }
        if (*n == 0) {
            // Read to the end: the checksum is checked as the entry closes.
            if (auto st = zip.CloseEntry(); !st) return core::Fail(st.error());
            return out;
        }
        out.append(buf, *n);
    }
    (void)zip.CloseEntry();
    return out;
}

void xmlText(std::string_view xml, std::string& out, size_t max) {
    if (out.size() >= max) return;
    // Parsed from a copy of its own: a UTF-16 part is read as 16-bit units,
    // which must be aligned.
    std::string copy(firstTags(xml));
    pugi::xml_document doc;
    // White space kept (a blank between words is text of its own); text
    // outside any element is text too; no document type is read, so no
    // declared entity is ever expanded. A part that breaks off (a mismatched
    // or missing end tag, or the cut after its first tags) gives what was
    // read before the fault.
    const unsigned options =
        (pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment) & ~pugi::parse_doctype;
    (void)doc.load_buffer(copy.data(), copy.size(), options, pugi::encoding_auto);
    XmlWalker(out, max).walk(doc);
}

std::string officeTextOf(ZipParts& zip, std::string_view ext, size_t max) {
    std::map<std::string, size_t, std::less<>> byName;
    const auto& entries = zip.Entries();
    for (size_t i = 0; i < entries.size(); ++i) byName[entries[i].Name] = i;
    std::string text;
    for (const auto& part : textParts(byName, ext)) {
        auto it = byName.find(part);
        if (it == byName.end()) continue;
        auto bytes = readZipEntry(zip, it->second);
        if (!bytes) continue;
        xmlText(*bytes, text, max);
        if (text.size() >= max) break;
    }
    return finish(std::move(text), max);
}

std::optional<pictures::SimPicture> decodeThumbnail(std::string_view data) {
    auto dims = pictures::simDecodeConfigBytes(data);
    if (!dims) return std::nullopt;
    const auto [w, h] = *dims;
    if (w <= 0 || h <= 0 || w > kOfficeThumbMaxSide || h > kOfficeThumbMaxSide) return std::nullopt;
    auto pic = pictures::simDecodeBytes(data, true);
    if (!pic) return std::nullopt;
    return std::move(*pic);
}

std::optional<pictures::SimPicture> officeThumbnailOf(ZipParts& zip) {
    const auto& entries = zip.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string name = core::ToLower(entries[i].Name);
        if (std::find(std::begin(kThumbnailNames), std::end(kThumbnailNames), name) ==
            std::end(kThumbnailNames)) {
            continue;
        }
        // Only the first stored thumbnail is tried.
        auto bytes = readZipEntry(zip, i);
        if (!bytes) return std::nullopt;
        return decodeThumbnail(*bytes);
    }
    return std::nullopt;
}

void pdfStrings(std::string_view d, std::string& out, size_t max) {
    size_t i = 0;
    while (i < d.size() && out.size() < max) {
        if (d[i] == '\\') {
            i += 2;
            continue;
        }
        if (d[i] != '(') {
            ++i;
            continue;
        }
        auto [s, after] = literal(d, i);
        i = after;
        if (!readsAsText(s)) continue;
        out += s;
        size_t k = after;
        while (k < d.size() && (d[k] == ' ' || d[k] == '\r' || d[k] == '\n')) ++k;
        // Another piece of the same line, or a spacing number between pieces.
        const bool piece =
            k < d.size() && (d[k] == '(' || d[k] == '-' || d[k] == '.' || isDigit(d[k]));
        if (!piece) out += ' ';
    }
}

std::string pdfTextOf(std::string_view d, size_t max) {
    if (d.size() > kPdfHeadBytes) d = d.substr(0, kPdfHeadBytes);
    if (!d.starts_with("%PDF")) return {};
    std::string text;
    size_t pos = 0;
    int streams = 0;
    while (pos < d.size() && text.size() < max && streams < kPdfMaxStreams) {
        const size_t kw = d.find("stream", pos);
        if (kw == std::string_view::npos) break;
        size_t at = kw + 6;
        if (at >= d.size()) break;
        if (kw >= 3 && d.substr(kw - 3, 3) == "end") {
            pos = at;
            continue;
        }
        if (d[at] == '\r') ++at;
        if (at < d.size() && d[at] == '\n') ++at;
        const size_t stop = d.find("endstream", at);
        if (stop == std::string_view::npos) break;
        std::string_view body = d.substr(at, stop - at);
        pos = stop + 9;

        const size_t from = kw > 400 ? kw - 400 : 0;
        std::string_view dict = d.substr(from, kw - from);
        if (auto open = dict.rfind("<<"); open != std::string_view::npos) dict.remove_prefix(open);
        ++streams;
        if (dict.find("/Image") != std::string_view::npos ||
            dict.find("/DCTDecode") != std::string_view::npos) {
            continue;  // a picture
        }
        std::optional<std::string> inflated;
        if (dict.find("/FlateDecode") != std::string_view::npos) {
            inflated = inflateSome(body, kPdfStreamMax);
            if (!inflated) continue;
            body = *inflated;
        }
        if (body.find("BT") != std::string_view::npos) pdfStrings(body, text, max);
    }
    return core::TrimSpace(text);
}

}  // namespace server
