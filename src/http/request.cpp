// Reading requests off a connection's bytes: heads, bodies and their limits.
#include "http/request.h"

#include <algorithm>
#include <optional>

#include "core/text.h"
#include "http/url.h"

namespace http {
namespace {

// Only ASCII letters are folded, whatever the locale. The length test comes first so that b[i]
// stays in range.
bool nameIs(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// The first header of that name wins. A missing header and one with an empty value both give an
// empty string; HasHeader tells them apart.
std::string Request::HeaderValue(std::string_view name) const {
    for (const auto& h : headers) {
        if (nameIs(h.name, name)) return h.value;
    }
    return {};
}

bool Request::HasHeader(std::string_view name) const {
    for (const auto& h : headers) {
        if (nameIs(h.name, name)) return true;
    }
    return false;
}

// Cookie names are compared with their case, unlike header names, and the search goes on through
// repeated Cookie headers. For b in `a=1; b="x=y"` the item splits at its first '=', leaving "x=y"
// in quotes, which gives x=y.
std::string Request::Cookie(std::string_view name) const {
    for (const auto& h : headers) {
        if (!nameIs(h.name, "Cookie")) continue;
        for (const auto& part : core::Split(h.value, ";")) {
            std::string item = core::TrimSpace(part);
            auto eq = item.find('=');
            if (eq == std::string::npos) continue;
            if (std::string_view(item).substr(0, eq) != name) continue;
            std::string value = item.substr(eq + 1);
            // The size test keeps a lone quote, which is both front and back, from being taken for
            // a pair; it is returned as it stands.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

std::string Request::QueryValue(std::string_view name) const {
    for (const auto& [k, v] : query) {
        if (k == name) return v;
    }
    return {};
}

// Replaces every header of that name, in any case, and puts the new one last.
void Response::Set(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const Header& h) { return nameIs(h.name, name); });
    headers.push_back({std::string(name), std::move(value)});
}

// Keeps earlier headers of the same name, so one can be sent several times; Get then still returns
// the first.
void Response::Add(std::string_view name, std::string value) {
    headers.push_back({std::string(name), std::move(value)});
}

std::string Response::Get(std::string_view name) const {
    for (const auto& h : headers) {
        if (nameIs(h.name, name)) return h.value;
    }
    return {};
}

// ---- Request heads and chunked bodies ----

namespace {

// The view over the literal ends before its terminating NUL, so a NUL byte is no token character.
bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Only spaces and tabs go: a stray CR must survive for the check in parseHeaderLine to find it.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether a comma-separated header value lists token (without regard to case).
bool listsToken(std::string_view list, std::string_view token) {
    for (const auto& part : core::Split(list, ",")) {
        if (nameIs(trimBlanks(part), token)) return true;
    }
    return false;
}

// Digits only: a sign, a blank or an empty string gives nullopt. Eighteen digits stay below 10^18,
// so the sum cannot overflow and needs no check.
std::optional<uint64_t> decimal(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// Fifteen digits stay below 2^60, so ReadChunks can add 2 to a chunk size without wrapping.
std::optional<uint64_t> hexadecimal(std::string_view s) {
    if (s.empty() || s.size() > 15) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return std::nullopt;
        n = n * 16 + static_cast<uint64_t>(d);
    }
    return n;
}

constexpr size_t kMaxChunkLine = 1024;

// The lines of a head without their line ends; a bare CR inside a line is
// kept, so the caller sees it.
std::vector<std::string_view> headLines(std::string_view head) {
    // The lines are views into head and last only as long as its buffer. A line may end in LF
    // alone as well as CRLF, and the blank line ends the list.
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        size_t nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) break;
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        head.remove_prefix(nl + 1);
    }
    return lines;
}

// Needs exactly two spaces. "GET /a?b=1 HTTP/1.1" has them at 3 and 10, so the target is "/a?b=1",
// split at '?' into the path "/a" and the query "b=1".
void parseRequestLine(std::string_view line, Head& h, bool& http10) {
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        h.fault = "malformed request line";
        return;
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    // Method, path and query are filled in even when a fault is set, because readHead hands a
    // request that fails the Host test to the handler before it looks at the fault.
    h.request.method = std::string(method);
    if (!IsToken(method) || target.empty()) h.fault = "malformed request line";
    if (version != "HTTP/1.1" && version != "HTTP/1.0") h.fault = "unsupported protocol version";
    http10 = version == "HTTP/1.0";
    size_t q = target.find('?');
    h.request.path = DecodeTargetPath(target.substr(0, q));
    if (q != std::string_view::npos) h.request.query = ParseTargetQuery(target.substr(q + 1));
}

// A bad line is left out and the first fault is kept, while ParseHead goes on with the lines after
// it, so Host is still found in a faulty head.
void parseHeaderLine(std::string_view line, Head& h) {
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || !IsToken(name)) {
        // A folded line (leading blank), a blank before the colon or no name.
        if (h.fault.empty()) h.fault = "malformed header line";
        return;
    }
    std::string_view value = trimBlanks(line.substr(colon + 1));
    // The explicit length 2 is needed: without it the view would stop at the NUL and only CR would
    // be looked for.
    if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
        if (h.fault.empty()) h.fault = "malformed header line";
        return;
    }
    h.request.headers.push_back({std::string(name), std::string(value)});
}

// How the body is delimited: Content-Length, chunked transfer coding or
// neither (no body at all).
void parseFraming(Head& h, bool http10) {
    std::optional<uint64_t> length;
    bool lengthBad = false, chunked = false, codingBad = false, coded = false;
    int hosts = 0;
    for (const auto& [name, value] : h.request.headers) {
        if (nameIs(name, "Host")) ++hosts;
        if (nameIs(name, "Content-Length")) {
            auto n = decimal(value);
            // Repeating the same length is accepted: 5 and 5 pass, 5 and 6 do not. lengthBad stays
            // set even if a later value is valid.
            if (!n || (length && *length != *n)) lengthBad = true;
            length = n;
        }
        if (nameIs(name, "Transfer-Encoding")) {
            coded = true;
            // Only "chunked" on its own is understood; any other coding
            // leaves the body's end unknown.
            for (const auto& part : core::Split(value, ",")) {
                std::string_view coding = trimBlanks(part);
                // Both "gzip, chunked" and "chunked, chunked" are refused: the first for its other
                // coding, the second for the repeat.
                if (!nameIs(coding, "chunked") || chunked) codingBad = true;
                chunked = true;
            }
        }
    }
    if (!h.fault.empty()) return;
    if (hosts > 1) h.fault = "more than one Host header";
    if (lengthBad) h.fault = "invalid Content-Length";
    if (coded && (codingBad || http10)) h.fault = "unsupported Transfer-Encoding";
    // With both headers the body would have two possible ends, and a wrong choice would make body
    // bytes read as the next request.
    if (coded && length) h.fault = "both Content-Length and Transfer-Encoding";
    if (!h.fault.empty()) return;
    if (chunked) {
        h.body = Head::Body::Chunked;
    } else if (length && *length > 0) {
        h.body = Head::Body::Length;
        h.length = *length;
    }
}

}  // namespace

// Returns the offset just past the blank line, or npos. lineStart carries the scan from call to
// call, so it must be reset when bytes before it are erased. In "A: b\r\n\r\n" the lines start at
// 0 and 6, and the result is 8.
size_t HeadEnd(std::string_view buffer, size_t& lineStart) {
    for (;;) {
        size_t nl = buffer.find('\n', lineStart);
        if (nl == std::string_view::npos) {
            // A line of two bytes or more can no longer be the blank one, so
            // the next scan starts two bytes before the end: a long line sent
            // byte by byte is not searched from its start again each time.
            if (buffer.size() - lineStart > 2) lineStart = buffer.size() - 2;
            return std::string_view::npos;
        }
        std::string_view line = buffer.substr(lineStart, nl - lineStart);
        lineStart = nl + 1;
        if (line.empty() || line == "\r") return lineStart;
    }
}

Head ParseHead(std::string_view head) {
    Head h;
    auto lines = headLines(head);
    bool http10 = false;
    if (lines.empty()) {
        h.fault = "malformed request line";
    } else {
        parseRequestLine(lines[0], h, http10);
    }
    // All headers must be in place before parseFraming, which compares repeated ones with each
    // other.
    for (size_t i = 1; i < lines.size(); ++i) parseHeaderLine(lines[i], h);
    parseFraming(h, http10);
    std::string connection = h.request.HeaderValue("Connection");
    // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 ends it unless told
    // "keep-alive". A fault always ends it.
    h.keepAlive = h.fault.empty() && (http10 ? listsToken(connection, "keep-alive")
                                             : !listsToken(connection, "close"));
    h.expectContinue = !http10 && nameIs(h.request.HeaderValue("Expect"), "100-continue");
    return h;
}

// pos moves only past whole chunks, so a later call with more bytes resumes there and appends
// nothing twice; the buffer's front must stay put meanwhile. For "5;x=1\r\nhello\r\n0\r\n\r\n" the
// data starts at 7, pos goes to 14, and the end is 19.
Chunks ReadChunks(std::string_view buffer, size_t& pos, std::string& body, size_t& trailerScan) {
    for (;;) {
        // A chunk's size line (with its extensions) is at most kMaxChunkLine
        // bytes, whether its end has arrived or not.
        size_t nl = buffer.find('\n', pos);
        if (nl == std::string_view::npos) {
            return buffer.size() - pos > kMaxChunkLine ? Chunks::Bad : Chunks::Incomplete;
        }
        if (nl - pos > kMaxChunkLine) return Chunks::Bad;
        std::string_view line = buffer.substr(pos, nl - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto size = hexadecimal(trimBlanks(line.substr(0, line.find(';'))));
        if (!size) return Chunks::Bad;
        size_t data = nl + 1;
        if (*size == 0) {
            // The last chunk, then trailer lines up to a blank line; their
            // scan goes on where the last call left it.
            trailerScan = std::max(trailerScan, data);
            size_t end = HeadEnd(buffer, trailerScan);
            // pos still points at the zero-size line, which the next call parses again. Trailer
            // lines are skipped and never join the headers.
            if (end == std::string_view::npos) return Chunks::Incomplete;
            pos = end;
            return Chunks::Complete;
        }
        if (buffer.size() - data < *size + 2) return Chunks::Incomplete;
        if (buffer.substr(data + *size, 2) != "\r\n") return Chunks::Bad;
        body.append(buffer.substr(data, *size));
        pos = data + *size + 2;
    }
}

// An exact comparison: a missing Host, one without the port, or "LOCALHOST" in capitals fails.
bool HostNamesListener(std::string_view host, int port) {
    std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool HeaderNameIs(std::string_view a, std::string_view b) {
    return nameIs(a, b);
}

bool IsToken(std::string_view s) {
    // all_of holds for an empty range, so emptiness is tested apart.
    return !s.empty() && std::ranges::all_of(s, isTokenChar);
}

// ---- the requests of one connection ----

size_t RequestReader::Want(size_t readSize) const {
    if (state_ == State::Closed) return 0;
    size_t want = readSize;
    if (state_ != State::Body) {
        // Allows one byte beyond kMaxHead, enough for readHead to see that the limit is passed.
        // The inner min keeps the subtraction from wrapping when more is already buffered.
        want = std::min(want, kMaxHead + 1 - std::min(in_.size(), kMaxHead));
    } else if (head_.body == Head::Body::Length) {
        const uint64_t body = std::min<uint64_t>(head_.length, kMaxBody);
        want =
            std::min<size_t>(want, static_cast<size_t>(body) - std::min<size_t>(in_.size(), body));
        // Never 0 here: recv with a zero length returns 0, which the caller would take for a
        // closed connection.
        want = std::max<size_t>(want, 1);
    }
    return want;
}

RequestReader::Step RequestReader::Next() {
    if (state_ == State::Closed) return {};
    if (state_ != State::Body) {
        Step s = readHead();
        // Goes on to the body only when the head is complete and has nothing to report, so a body
        // that came with its head is handled in the same call. After a Continue step the next call
        // starts at readBody.
        if (s.kind != Step::Kind::None || state_ != State::Body) return s;
    }
    return readBody();
}

RequestReader::Step RequestReader::hand(bool keepAlive) {
    Step s;
    s.kind = Step::Kind::Request;
    // The request is moved out before head_ is reset. in_ is left alone, since it may already hold
    // the next request.
    s.request = std::move(head_.request);
    s.keepAlive = keepAlive;
    head_ = Head{};
    state_ = keepAlive ? State::Idle : State::Closed;
    return s;
}

RequestReader::Step RequestReader::refuse(int status) {
    Step s;
    s.kind = Step::Kind::Refuse;
    s.status = status;
    // Closed is final: from here Next returns an empty step and Want returns 0.
    state_ = State::Closed;
    return s;
}

RequestReader::Step RequestReader::readHead() {
    // Drops blank lines before a request. Once in State::Head the buffer starts with another byte,
    // so nothing is erased and lineStart_ stays valid.
    const size_t blank = in_.find_first_not_of("\r\n");
    in_.erase(0, blank == std::string::npos ? in_.size() : blank);
    if (in_.empty()) return {};
    if (state_ == State::Idle) {
        state_ = State::Head;
        lineStart_ = 0;
    }
    const size_t end = HeadEnd(in_, lineStart_);
    // A finished head is measured by its own end, so pipelined bytes behind it do not count
    // against the limit.
    if (end == std::string::npos ? in_.size() > kMaxHead : end > kMaxHead) return refuse(431);
    if (end == std::string::npos) return {};
    head_ = ParseHead(std::string_view(in_).substr(0, end));
    in_.erase(0, end);
    lineStart_ = 0;
    // The Host test comes before anything else: a request that fails it goes
    // to the handler, which refuses it, and its body is never read.
    if (!HostNamesListener(head_.request.HeaderValue("Host"), port_)) return hand(false);
    if (!head_.fault.empty()) return refuse(400);
    if (head_.body == Head::Body::None) return hand(head_.keepAlive);
    state_ = State::Body;
    chunkPos_ = 0;
    trailerScan_ = 0;
    chunked_.clear();
    // Body bytes already here mean the client did not wait, so no interim reply is sent.
    if (head_.expectContinue && in_.empty()) return Step{Step::Kind::Continue, {}, false, 0};
    return {};
}

RequestReader::Step RequestReader::readBody() {
    Request& r = head_.request;
    if (head_.body == Head::Body::Length) {
        // The minimum is taken in 64 bits before the cast. A body one byte over kMaxBody is handed
        // over once kMaxBody bytes are in, marked bodyTooLarge.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(head_.length, kMaxBody));
        if (in_.size() < want) return {};
        r.body = in_.substr(0, want);
        in_.erase(0, want);
        // The rest of an oversized body stays unread: the connection ends
        // after the reply.
        r.bodyTooLarge = head_.length > kMaxBody;
        return hand(head_.keepAlive && !r.bodyTooLarge);
    }
    const Chunks state = ReadChunks(in_, chunkPos_, chunked_, trailerScan_);
    if (state == Chunks::Bad) return refuse(400);
    // The first test bounds the decoded body, the second the raw bytes still waiting, such as one
    // huge unfinished chunk or endless trailers.
    const bool tooLarge =
        chunked_.size() > kMaxBody || in_.size() - chunkPos_ > kMaxBody + kMaxHead;
    if (state == Chunks::Incomplete && !tooLarge) return {};
    if (tooLarge) chunked_.resize(std::min(chunked_.size(), kMaxBody));
    r.body = std::move(chunked_);
    chunked_.clear();
    r.bodyTooLarge = tooLarge;
    // Normally only this body's bytes go and a pipelined request stays. A body over the limit has
    // no known end, so everything is dropped and the connection is not kept.
    in_.erase(0, tooLarge ? in_.size() : chunkPos_);
    return hand(head_.keepAlive && !tooLarge);
}

}  // namespace http
