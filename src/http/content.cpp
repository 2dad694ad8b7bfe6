#include "http/content.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "core/text.h"
#include "core/winpath.h"

namespace http {
namespace {

// One satisfiable range: its first byte and its length.
struct ByteRange {
    int64_t start = 0;
    int64_t length = 0;
};

// What a Range header asks of content of size bytes.
struct RangeAsk {
    enum class Kind { Whole, Part, Parts, Unsatisfiable } kind = Kind::Whole;
    ByteRange range;
    std::vector<ByteRange> parts;  // with Parts: each satisfiable range in order
};

// Several ranges are answered as one multipart reply only up to these
// bounds; beyond them the whole content is the answer, as a server may give
// to any range request.
constexpr size_t kMaxParts = 32;
constexpr int64_t kMaxPartBytes = 16 << 20;

// A run of decimal digits as a number; nothing for an empty run, anything
// else, or a number past 2^62.
std::optional<int64_t> Digits(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// One range-spec ("a-b", "a-" or "-n") against size bytes: the range, an
// empty optional when it cannot be read, and a length of 0 when it is
// readable but no byte of the content lies in it.
std::optional<ByteRange> ReadSpec(std::string_view spec, int64_t size) {
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view first = spec.substr(0, dash), last = spec.substr(dash + 1);
    if (first.empty()) {
        auto n = Digits(last);
        if (!n) return std::nullopt;
        const int64_t take = std::min(*n, size);
        return ByteRange{size - take, take};
    }
    auto a = Digits(first);
    if (!a) return std::nullopt;
    int64_t end = size - 1;
    if (!last.empty()) {
        auto b = Digits(last);
        if (!b || *b < *a) return std::nullopt;
        end = std::min(*b, size - 1);
    }
    if (*a >= size) return ByteRange{*a, 0};
    return ByteRange{*a, end - *a + 1};
}

RangeAsk ReadRange(std::string_view header, int64_t size) {
    const size_t eq = header.find('=');
    // Another unit than bytes is not understood, so it is passed over.
    if (eq == std::string_view::npos ||
        core::ToLower(core::TrimSpace(header.substr(0, eq))) != "bytes") {
        return {};
    }
    std::vector<ByteRange> satisfiable;
    bool any = false;
    for (const auto& part : core::Split(header.substr(eq + 1), ",")) {
        const std::string spec = core::TrimSpace(part);
        if (spec.empty()) continue;  // the list's empty elements are allowed
        auto r = ReadSpec(spec, size);
        if (!r) return {RangeAsk::Kind::Unsatisfiable, {}};
        any = true;
        if (r->length > 0) satisfiable.push_back(*r);
    }
    if (!any || satisfiable.empty()) return {RangeAsk::Kind::Unsatisfiable, {}};
    if (satisfiable.size() > 1) {
        int64_t total = 0;
        for (const auto& r : satisfiable) total += r.length;
        if (satisfiable.size() > kMaxParts || total > kMaxPartBytes) return {};
        return {RangeAsk::Kind::Parts, {}, std::move(satisfiable)};
    }
    return {RangeAsk::Kind::Part, satisfiable.front()};
}

bool Knows(core::Time modified) {
    return modified != core::Time{};
}

// The time as Last-Modified states it: whole seconds.
int64_t Stated(core::Time modified) {
    return core::UnixSeconds(modified);
}

// The date of a header, when it has one that can be read.
std::optional<int64_t> DateOf(const Request& r, std::string_view name) {
    const std::string v = r.HeaderValue(name);
    if (v.empty()) return std::nullopt;
    auto t = core::ParseHTTPDate(v);
    if (!t) return std::nullopt;
    return core::UnixSeconds(*t);
}

}  // namespace

std::string ContentTypeOf(std::string_view name, std::string_view head) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".webp", "image/webp"},
    };
    if (auto it = types.find(core::ToLower(core::ExtName(name))); it != types.end()) {
        return it->second;
    }
    if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (head.starts_with("\x89PNG")) return "image/png";
    if (head.starts_with("GIF8")) return "image/gif";
    return "application/octet-stream";
}

void SetBodyParts(Response& w, std::vector<std::shared_ptr<const std::string>> parts) {
    int64_t length = 0;
    for (const auto& p : parts) length += int64_t(p->size());
    if (length <= kInlineBody) {
        w.body.clear();
        w.body.reserve(size_t(length));
        for (const auto& p : parts) w.body += *p;
        return;
    }
    w.body.clear();
    w.bodyLength = length;
    w.bodyView = [parts = std::move(parts)](int64_t offset) -> std::string_view {
        for (const auto& p : parts) {
            const auto size = int64_t(p->size());
            if (offset < size) return std::string_view(*p).substr(size_t(offset));
            offset -= size;
        }
        return {};
    };
}

core::Status ServeContent(Response& w, const Request& r, const Content& c) {
    const bool known = Knows(c.modified);
    // Set with the reply, so that a failed read leaves w as it was.
    auto stamp = [&] {
        if (known) w.Set("Last-Modified", core::HTTPDate(c.modified));
    };
    const bool getOrHead = r.method == "GET" || r.method == "HEAD";

    // Conditions, in the order HTTP evaluates them.
    if (auto since = DateOf(r, "If-Unmodified-Since");
        known && since && Stated(c.modified) > *since) {
        stamp();
        w.status = 412;
        w.body.clear();
        return core::Ok();
    }
    if (r.HasHeader("If-None-Match")) {
        // No entity tag is given out, so only "*" (the file exists) matches.
        if (core::TrimSpace(r.HeaderValue("If-None-Match")) == "*" && getOrHead) {
            stamp();
            w.status = 304;
            w.body.clear();
            return core::Ok();
        }
    } else if (auto since = DateOf(r, "If-Modified-Since");
               getOrHead && known && since && Stated(c.modified) <= *since) {
        stamp();
        w.status = 304;
        w.body.clear();
        return core::Ok();
    }

    RangeAsk ask;
    const std::string range = r.HeaderValue("Range");
    if (r.method == "GET" && !range.empty() && c.size > 0) {
        // A range holds only while the content is the one If-Range names.
        const bool current =
            !r.HasHeader("If-Range") ||
            (known && DateOf(r, "If-Range") == std::optional<int64_t>(Stated(c.modified)));
        if (current) ask = ReadRange(range, c.size);
    }
    if (ask.kind == RangeAsk::Kind::Unsatisfiable) {
        stamp();
        w.status = 416;
        w.Set("Content-Range", core::Format("bytes */%lld", static_cast<long long>(c.size)));
        w.Set("Content-Type", "text/plain; charset=utf-8");
        w.body = "invalid range\n";
        return core::Ok();
    }

    std::string type = c.type;
    if (type.empty() && ContentTypeOf(c.name, "") == "application/octet-stream" && c.size > 0) {
        auto head = c.read(0, std::min<int64_t>(c.size, 512));
        if (!head) return core::Fail(head.error());
        type = ContentTypeOf(c.name, *head);
    } else if (type.empty()) {
        type = ContentTypeOf(c.name, "");
    }
    if (ask.kind == RangeAsk::Kind::Parts) {
        // A boundary of its own for each reply, so no content can hold it.
        std::random_device rd;
        const std::string boundary = core::Format("vq-%08x%08x", rd(), rd());
        std::string body;
        for (const auto& p : ask.parts) {
            auto data = c.read(p.start, p.length);
            if (!data) return core::Fail(data.error());
            body += core::Format(
                "--%s\r\nContent-Type: %s\r\nContent-Range: bytes %lld-%lld/%lld\r\n\r\n",
                boundary.c_str(), type.c_str(), static_cast<long long>(p.start),
                static_cast<long long>(p.start + p.length - 1), static_cast<long long>(c.size));
            body += *data;
            body += "\r\n";
        }
        body += "--" + boundary + "--\r\n";
        stamp();
        w.Set("Accept-Ranges", "bytes");
        w.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
        w.status = 206;
        w.body = std::move(body);
        return core::Ok();
    }
    const ByteRange part = ask.kind == RangeAsk::Kind::Part ? ask.range : ByteRange{0, c.size};
    if (r.method == "HEAD") {
        w.body.clear();
        w.bodyLength = part.length;
    } else if (c.streamed && part.length > kInlineBody) {
        w.body.clear();
        w.bodyLength = part.length;
        w.bodyPiece = [read = c.read, start = part.start](int64_t offset, int64_t length,
                                                          std::string& out) {
            auto got = read(start + offset, length);
            if (!got) return false;
            out = std::move(*got);
            return true;
        };
    } else {
        auto body = c.read(part.start, part.length);
        if (!body) return core::Fail(body.error());
        w.body = std::move(*body);
    }
    stamp();
    w.Set("Accept-Ranges", "bytes");
    w.Set("Content-Type", std::move(type));
    if (ask.kind == RangeAsk::Kind::Part) {
        w.status = 206;
        w.Set("Content-Range",
              core::Format("bytes %lld-%lld/%lld", static_cast<long long>(part.start),
                           static_cast<long long>(part.start + part.length - 1),
                           static_cast<long long>(c.size)));
    } else {
        w.status = 200;
    }
    return core::Ok();
}

}  // namespace http
