// The HTTP front of the server and the client call. The front owns accept
// and reads every request head and body itself, so that a slow, oversized or
// malformed request never holds a worker and every request meets the Host
// test first; the HTTP library serves only the client call and a few text
// helpers. It brings the socket headers of Windows with it, so this is the
// only file that sees either; the rest of the package works on plain records.
#include "server/http.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/text.h"
#include "platform/errors.h"

namespace server {
namespace {

// Turns bytes from client connections into Request records, and Response records back into bytes.
// Bind prepares the sockets; Serve then starts the workers and runs the poll loop on the calling
// thread. A connection has one owner at a time: the loop hands it to a worker inside a Job, and
// the worker gives it back through a list and a datagram that wakes the loop. Parsing notes a
// fault in the Head instead of failing at once, which leaves the loop free to test the Host first.
// Close only signals; Serve does the winding down.
bool nameIs(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only ASCII letters are folded, so the result does not depend on the locale.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string Request::HeaderValue(std::string_view name) const {
    for (const auto& h : headers) {
        if (nameIs(h.name, name)) return h.value;
    }
    return {};
}

// Tells a header that is present but empty from one that is absent; HeaderValue gives "" for both.
bool Request::HasHeader(std::string_view name) const {
    for (const auto& h : headers) {
        if (nameIs(h.name, name)) return true;
    }
    return false;
}

std::string Request::Cookie(std::string_view name) const {
    for (const auto& h : headers) {
        if (!nameIs(h.name, "Cookie")) continue;
        for (const auto& part : core::Split(h.value, ";")) {
            std::string item = core::TrimSpace(part);
            // The split is at the first '=', so a value may contain more of them: "a=b=c" is the
            // cookie "a" with the value "b=c". An item without '=' is passed over.
            auto eq = item.find('=');
            if (eq == std::string::npos) continue;
            // Unlike the header's name, the cookie's name is compared with regard to case.
            if (std::string_view(item).substr(0, eq) != name) continue;
            std::string value = item.substr(eq + 1);
            // One pair of enclosing quotes is taken off. The size test keeps a value that is a
            // single quote from being treated as both ends of a pair.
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

void Response::Set(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const Header& h) { return nameIs(h.name, name); });
    headers.push_back({std::string(name), std::move(value)});
}

// Leaves earlier headers of the same name in place, which a reply with several Set-Cookie lines
// needs; Set would drop them.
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

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, isTokenChar);
}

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

// Accepts digits only: no sign, blank or empty text. The limit of 18 digits keeps the largest
// value, 10^18 - 1, well inside 64 bits, so the loop needs no overflow test.
std::optional<uint64_t> decimal(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// At most 15 digits keeps the value below 2^60, so ReadChunks can add a few bytes to a chunk size
// without wrapping around.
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

// The lines of a head without their line ends; a bare CR inside a line is
// kept, so the caller sees it.
std::vector<std::string_view> headLines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        size_t nl = head.find('\n');
        // When no line end is left, nl is npos and substr takes the whole rest as the last line.
        std::string_view line = head.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) break;
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        head.remove_prefix(nl + 1);
    }
    return lines;
}

// Expects exactly two blanks, as in "GET /a?b=1 HTTP/1.1". Only a line of another shape ends the
// parse early; with a bad method or version the fault is noted and the path and query are still
// filled in.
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
    h.request.method = std::string(method);
    if (!isToken(method) || target.empty()) h.fault = "malformed request line";
    if (version != "HTTP/1.1" && version != "HTTP/1.0") h.fault = "unsupported protocol version";
    http10 = version == "HTTP/1.0";
    size_t q = target.find('?');
    // The false argument keeps a '+' in the path as it is; only percent escapes are decoded. The
    // query is cut off before decoding, so an escaped "%3F" in the path cannot start one.
    h.request.path = httplib::detail::decode_url(std::string(target.substr(0, q)), false);
    if (q != std::string_view::npos) {
        httplib::Params params;
        httplib::detail::parse_query_text(std::string(target.substr(q + 1)), params);
        // Params is a multimap, so the pairs come out sorted by name rather than in the order
        // sent.
        for (auto& [name, value] : params) h.request.query.emplace_back(name, value);
    }
}

void parseHeaderLine(std::string_view line, Head& h) {
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || !isToken(name)) {
        // A folded line (leading blank), a blank before the colon or no name.
        if (h.fault.empty()) h.fault = "malformed header line";
        return;
    }
    std::string_view value = trimBlanks(line.substr(colon + 1));
    // The view is given its length of 2 because the set contains a NUL, at which a plain C string
    // would end.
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
            // Repeated lengths are accepted when they agree: "5" and "5" pass, "5" and "6" do not.
            // Two different lengths would leave it open where the next request starts.
            if (!n || (length && *length != *n)) lengthBad = true;
            length = n;
        }
        if (nameIs(name, "Transfer-Encoding")) {
            coded = true;
            // Only "chunked" on its own is understood; any other coding
            // leaves the body's end unknown.
            for (const auto& part : core::Split(value, ",")) {
                std::string_view coding = trimBlanks(part);
                // A second "chunked" is refused as well, whether in the same header or in another
                // one, since the flag is kept across the whole loop.
                if (!nameIs(coding, "chunked") || chunked) codingBad = true;
                chunked = true;
            }
        }
    }
    // A fault from the request line or a header line is kept; among the framing faults below, the
    // last one that applies wins.
    if (!h.fault.empty()) return;
    if (hosts > 1) h.fault = "more than one Host header";
    if (lengthBad) h.fault = "invalid Content-Length";
    if (coded && (codingBad || http10)) h.fault = "unsupported Transfer-Encoding";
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

// Each finished line moves lineStart on, so a head that arrives in pieces is not searched from the
// beginning again. For "GET / HTTP/1.1\r\n\r\n" the first line end is at 15, lineStart becomes 16,
// the line there is just "\r", and the result is 18.
size_t HeadEnd(std::string_view buffer, size_t& lineStart) {
    for (;;) {
        size_t nl = buffer.find('\n', lineStart);
        if (nl == std::string_view::npos) return std::string_view::npos;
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
    for (size_t i = 1; i < lines.size(); ++i) parseHeaderLine(lines[i], h);
    parseFraming(h, http10);
    std::string connection = h.request.HeaderValue("Connection");
    // The default depends on the version: HTTP/1.1 stays open unless "close" is listed, HTTP/1.0
    // ends unless "keep-alive" is listed. A faulty head never keeps the connection, because the
    // start of a next request could not be relied on.
    h.keepAlive = h.fault.empty() && (http10 ? listsToken(connection, "keep-alive")
                                             : !listsToken(connection, "close"));
    h.expectContinue = !http10 && nameIs(h.request.HeaderValue("Expect"), "100-continue");
    return h;
}

// Takes as many whole chunks as the buffer holds and moves pos past each one, so a later call does
// not append the same data twice. With "5\r\nhello\r\n0\r\n\r\n" the size line ends at 2, the data
// runs from 3 to 8 and pos becomes 10; the last chunk then ends at 15.
Chunks ReadChunks(std::string_view buffer, size_t& pos, std::string& body) {
    for (;;) {
        size_t nl = buffer.find('\n', pos);
        if (nl == std::string_view::npos) {
            // A size line without an end may be at most 1024 bytes so far; otherwise a client
            // could send one that never finishes.
            return buffer.size() - pos > 1024 ? Chunks::Bad : Chunks::Incomplete;
        }
        std::string_view line = buffer.substr(pos, nl - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Anything after ';' is a chunk extension and is ignored.
        auto size = hexadecimal(trimBlanks(line.substr(0, line.find(';'))));
        if (!size) return Chunks::Bad;
        size_t data = nl + 1;
        if (*size == 0) {
            // The last chunk, then trailer lines up to a blank line.
            size_t lineStart = data;
            size_t end = HeadEnd(buffer, lineStart);
            // pos still points at the "0" line here, so the next call reads that line and the
            // trailers afresh.
            if (end == std::string_view::npos) return Chunks::Incomplete;
            pos = end;
            return Chunks::Complete;
        }
        // The 2 is for the CR LF behind the data: a chunk counts as arrived only together with it.
        if (buffer.size() - data < *size + 2) return Chunks::Incomplete;
        if (buffer.substr(data + *size, 2) != "\r\n") return Chunks::Bad;
        body.append(buffer.substr(data, *size));
        pos = data + *size + 2;
    }
}

bool HostNamesListener(std::string_view host, int port) {
    std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

// ---- The front: one thread reads every connection, workers answer ----

namespace {

using Clock = std::chrono::steady_clock;

// How long a kept-alive connection may wait for the first byte of its next
// request, and a body for its next bytes.
constexpr auto kKeepAliveIdle = std::chrono::seconds(5);
constexpr auto kBodyIdle = std::chrono::seconds(10);
constexpr DWORD kSendTimeoutMs = 10000;
constexpr size_t kReadChunk = 64 << 10;
// After its last reply a connection is closed for sending and what the client
// still sends is read and dropped for a while: closing with unread bytes
// would reset the connection and could destroy the reply before the client
// reads it.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr size_t kDrainBytes = 256 << 10;
// Connections beyond this wait in the system's backlog until others end.
constexpr size_t kMaxConnections = 1024;

// One client connection and how far its current request has come. A new one starts in Head with
// its time already running, while a kept-alive one waits in Idle and moves to Head when its next
// request begins. The destructor closes the socket, so resetting the owning pointer is how a
// connection is ended.
struct Conn {
    enum class State { Idle, Head, Body, Drain };

    SOCKET sock = INVALID_SOCKET;
    std::string in;  // bytes read and not consumed yet
    State state = State::Head;
    Clock::time_point deadline;
    size_t lineStart = 0;  // where the search for the head's end goes on
    Head head;
    size_t chunkPos = 0;
    std::string chunked;  // the data of a chunked body read so far
    size_t drained = 0;

    // Ends the connection after its last reply (see kDrainTime).
    void drain() {
        shutdown(sock, SD_SEND);
        in.clear();
        state = State::Drain;
        deadline = Clock::now() + kDrainTime;
    }

    ~Conn() {
        if (sock != INVALID_SOCKET) closesocket(sock);
    }
};

// What a worker needs to answer one request. The connection travels with it, including bytes of a
// following request already in its buffer, and nothing else touches that connection until the
// worker hands it back.
struct Job {
    std::unique_ptr<Conn> conn;
    Request request;
    bool keepAlive = false;
};

bool sendAll(SOCKET sock, std::string_view data) {
    while (!data.empty()) {
        // send takes its length as an int and may accept fewer bytes than offered, so the size is
        // capped and the loop goes on with the rest.
        int n =
            send(sock, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)), 0);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A line break in a value would let it add header lines or end the head early. The three named
// headers are left out because serialize decides on framing and connection end itself; a handler's
// own values could contradict the bytes sent.
bool safeHeader(const Header& h) {
    return isToken(h.name) && h.value.find_first_of("\r\n") == std::string::npos &&
           !nameIs(h.name, "Content-Length") && !nameIs(h.name, "Connection") &&
           !nameIs(h.name, "Transfer-Encoding");
}

std::string serialize(const Response& res, bool headRequest, bool keepAlive) {
    std::string out =
        core::Format("HTTP/1.1 %d %s\r\n", res.status, httplib::detail::status_message(res.status));
    for (const auto& h : res.headers) {
        if (safeHeader(h)) out += h.name + ": " + h.value + "\r\n";
    }
    // Replies with these statuses have no body by the rules of HTTP; one sent anyway would be read
    // as the start of the next reply. A HEAD reply differs: it states the length but leaves out
    // the body.
    bool bodyless = res.status < 200 || res.status == 204 || res.status == 304;
    if (!bodyless) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    if (!keepAlive) out += "Connection: close\r\n";
    out += "\r\n";
    if (!bodyless && !headRequest) out += res.body;
    return out;
}

// A refusal the front writes itself, before any handler: the connection ends.
void refuse(std::unique_ptr<Conn>& c, int status) {
    Response res;
    res.status = status;
    res.Set("Content-Type", "text/plain; charset=utf-8");
    res.body = core::ToLower(httplib::detail::status_message(status)) + "\n";
    if (sendAll(c->sock, serialize(res, false, false))) {
        c->drain();
    } else {
        c.reset();
    }
}

}  // namespace

// State shared between the polling thread and the workers. returnMu guards returned, jobMu guards
// jobs and stopping, and closed is atomic; the list of polled connections is local to run and
// needs no lock. handler is set before the workers start and only called after that.
struct Listener::Impl {
    SOCKET listenSock = INVALID_SOCKET;
    SOCKET wakeSock = INVALID_SOCKET;  // a loopback datagram that ends the wait
    sockaddr_in wakeAddr{};
    int port = 0;
    std::atomic<bool> closed{false};
    RootHandler handler;

    std::mutex returnMu;
    std::vector<std::unique_ptr<Conn>> returned;  // kept-alive, back from workers

    std::mutex jobMu;
    std::condition_variable jobCv;
    std::deque<Job> jobs;
    bool stopping = false;

    ~Impl() {
        if (listenSock != INVALID_SOCKET) closesocket(listenSock);
        if (wakeSock != INVALID_SOCKET) closesocket(wakeSock);
    }

    // Can be called from any thread. The datagram stays queued in the socket, so a wake sent just
    // before the loop begins to poll is not lost: the poll then returns at once.
    void wake() {
        char b = 0;
        sendto(wakeSock, &b, 1, 0, reinterpret_cast<const sockaddr*>(&wakeAddr), sizeof wakeAddr);
    }

    core::Status run();
    void work();
    void accept(std::vector<std::unique_ptr<Conn>>& conns);
    void read(std::unique_ptr<Conn>& c);
    void advance(std::unique_ptr<Conn>& c);
    void readHead(std::unique_ptr<Conn>& c);
    void readBody(std::unique_ptr<Conn>& c);
    void dispatch(std::unique_ptr<Conn>& c, bool keepAlive);
};

// Leaves c null, which tells the loop to drop its slot. The request is moved out first, because
// the connection, and the head inside it, goes into the job afterwards.
void Listener::Impl::dispatch(std::unique_ptr<Conn>& c, bool keepAlive) {
    Job job;
    job.request = std::move(c->head.request);
    job.keepAlive = keepAlive;
    c->head = Head{};
    job.conn = std::move(c);
    {
        std::lock_guard lock(jobMu);
        jobs.push_back(std::move(job));
    }
    jobCv.notify_one();
}

void Listener::Impl::readHead(std::unique_ptr<Conn>& c) {
    // Blank lines before a request are skipped, such as a stray CR LF after the previous body.
    // Once a head has begun, its first byte is no line end, so nothing is removed and lineStart
    // still fits the buffer.
    size_t blank = c->in.find_first_not_of("\r\n");
    c->in.erase(0, blank == std::string::npos ? c->in.size() : blank);
    if (c->in.empty()) return;
    if (c->state == Conn::State::Idle) {
        c->state = Conn::State::Head;
        c->deadline = Clock::now() + kHeadDeadline;
        c->lineStart = 0;
    }
    size_t end = HeadEnd(c->in, c->lineStart);
    // Holds for both cases: a head still without its end after more than 65536 bytes, and a
    // complete one that is longer than that.
    if (end == std::string::npos ? c->in.size() > kMaxHead : end > kMaxHead) {
        return refuse(c, 431);
    }
    if (end == std::string::npos) return;
    c->head = ParseHead(std::string_view(c->in).substr(0, end));
    c->in.erase(0, end);
    c->lineStart = 0;
    // The Host test comes before anything else: a request that fails it goes
    // to the handler, which refuses it, and its body is never read.
    if (!HostNamesListener(c->head.request.HeaderValue("Host"), port)) return dispatch(c, false);
    if (!c->head.fault.empty()) return refuse(c, 400);
    if (c->head.body == Head::Body::None) return dispatch(c, c->head.keepAlive);
    c->state = Conn::State::Body;
    c->deadline = Clock::now() + kBodyIdle;
    c->chunkPos = 0;
    c->chunked.clear();
    // The interim reply is sent only while no body bytes are here; a client that has already begun
    // to send is not waiting for it.
    if (c->head.expectContinue && c->in.empty() &&
        !sendAll(c->sock, "HTTP/1.1 100 Continue\r\n\r\n")) {
        c.reset();
    }
}

void Listener::Impl::readBody(std::unique_ptr<Conn>& c) {
    Head& h = c->head;
    Request& r = h.request;
    if (h.body == Head::Body::Length) {
        // For a Content-Length of 5000000, want is 4194304: the handler gets that much once it has
        // arrived, with bodyTooLarge set.
        size_t want = static_cast<size_t>(std::min<uint64_t>(h.length, kMaxBody));
        if (c->in.size() < want) return;
        r.body = c->in.substr(0, want);
        c->in.erase(0, want);
        // The rest of an oversized body stays unread: the connection ends
        // after the reply.
        r.bodyTooLarge = h.length > kMaxBody;
        return dispatch(c, h.keepAlive && !r.bodyTooLarge);
    }
    Chunks state = ReadChunks(c->in, c->chunkPos, c->chunked);
    if (state == Chunks::Bad) return refuse(c, 400);
    // The first test counts data from finished chunks. The second catches one huge chunk that is
    // still arriving, whose bytes are not in chunked yet and would otherwise pile up in the
    // buffer.
    bool tooLarge =
        c->chunked.size() > kMaxBody || c->in.size() - c->chunkPos > kMaxBody + kMaxHead;
    if (state == Chunks::Incomplete && !tooLarge) return;
    if (tooLarge) c->chunked.resize(std::min(c->chunked.size(), kMaxBody));
    r.body = std::move(c->chunked);
    r.bodyTooLarge = tooLarge;
    // After a complete body only its own bytes are removed, and what follows belongs to the next
    // request. After an oversized one the whole buffer goes, because no next request can be found
    // in it.
    c->in.erase(0, tooLarge ? c->in.size() : c->chunkPos);
    dispatch(c, h.keepAlive && !tooLarge);
}

void Listener::Impl::advance(std::unique_ptr<Conn>& c) {
    if (c->state == Conn::State::Drain) return;
    if (c->state != Conn::State::Body) readHead(c);
    // readHead may have handed c to a worker or ended it, hence the null test. Body bytes that
    // came along with the head are used at once; waiting for the socket to become readable again
    // could wait for nothing.
    if (c && c->state == Conn::State::Body) readBody(c);
}

void Listener::Impl::read(std::unique_ptr<Conn>& c) {
    if (c->state == Conn::State::Drain) {
        char sink[4096];
        int n = recv(c->sock, sink, sizeof sink, 0);
        c->drained += n > 0 ? static_cast<size_t>(n) : 0;
        // A result of 0 means the client has closed its side, so the connection can be closed
        // without losing the reply.
        if (n <= 0 || c->drained > kDrainBytes) c.reset();
        return;
    }
    size_t want = kReadChunk;
    if (c->state != Conn::State::Body) {
        // Never more than one byte past the largest head: beyond it the
        // request is refused, whatever follows.
        want = std::min(want, kMaxHead + 1 - std::min(c->in.size(), kMaxHead));
    } else if (c->head.body == Head::Body::Length) {
        uint64_t body = std::min<uint64_t>(c->head.length, kMaxBody);
        // Asks for no more than the body still lacks: with a length of 100 and 30 bytes buffered,
        // 70.
        want = std::min<size_t>(want,
                                static_cast<size_t>(body) - std::min<size_t>(c->in.size(), body));
        // recv with a length of 0 would return 0, which below means that the client has closed.
        want = std::max<size_t>(want, 1);
    }
    size_t had = c->in.size();
    // The buffer is grown for the read and cut back afterwards to the bytes that really came.
    c->in.resize(had + want);
    int n = recv(c->sock, c->in.data() + had, static_cast<int>(want), 0);
    if (n <= 0) {
        c.reset();
        return;
    }
    c->in.resize(had + static_cast<size_t>(n));
    // Only a body gains time with new bytes. A head must be complete by the deadline set when it
    // began, or a client sending one byte at a time could hold the connection without end.
    if (c->state == Conn::State::Body) c->deadline = Clock::now() + kBodyIdle;
    advance(c);
}

void Listener::Impl::accept(std::vector<std::unique_ptr<Conn>>& conns) {
    while (conns.size() < kMaxConnections) {
        SOCKET s = ::accept(listenSock, nullptr, nullptr);
        // Also the normal way out: the listening socket does not block, so accept fails once no
        // connection is waiting.
        if (s == INVALID_SOCKET) return;
        // Accepted sockets take the listener's non-blocking mode: workers
        // write replies with a time-out instead.
        u_long blocking = 0;
        ioctlsocket(s, FIONBIO, &blocking);
        int yes = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&yes), sizeof yes);
        DWORD timeout = kSendTimeoutMs;
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&timeout), sizeof timeout);
        auto c = std::make_unique<Conn>();
        c->sock = s;
        c->deadline = Clock::now() + kHeadDeadline;
        conns.push_back(std::move(c));
    }
}

// Each round takes back connections from the workers, polls, accepts, reads and then ends those
// past their deadline. Slots whose connection was handed on or ended become null and are removed
// only at the end of the round, because the poll results are matched to connections by index.
core::Status Listener::Impl::run() {
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<WSAPOLLFD> fds;
    while (!closed.load()) {
        {
            std::vector<std::unique_ptr<Conn>> back;
            {
                std::lock_guard lock(returnMu);
                back.swap(returned);
            }
            for (auto& c : back) {
                // The socket may never become readable for such a request, since its bytes have
                // already been read.
                advance(c);  // a pipelined request may be waiting in its buffer
                if (c) conns.push_back(std::move(c));
            }
        }
        auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        fds.clear();
        fds.push_back({wakeSock, POLLRDNORM, 0});
        bool accepting = conns.size() < kMaxConnections;
        // With the list full, the listening socket is left out of the poll; a waiting connection
        // would otherwise make it return immediately, round after round.
        if (accepting) fds.push_back({listenSock, POLLRDNORM, 0});
        size_t first = fds.size();
        for (const auto& c : conns) {
            fds.push_back({c->sock, POLLRDNORM, 0});
            next = std::min(next, c->deadline);
        }
        // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and the loop would
        // spin until the deadline. A deadline already past gives a negative value, which the call
        // below turns into 0, since a negative time-out means waiting forever.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()),
                        static_cast<int>(std::max<int64_t>(wait, 0)));
        if (n == SOCKET_ERROR) {
            return core::Fail(core::Error::Wrap("the HTTP server stopped unexpectedly",
                                                platform::WinError(WSAGetLastError())));
        }
        constexpr SHORT ready = POLLRDNORM | POLLHUP | POLLERR | POLLNVAL;
        if (fds[0].revents & ready) {
            char drain[64];
            while (recv(wakeSock, drain, sizeof drain, 0) > 0) {
            }
        }
        // Taken before accept appends to the list: the new connections have no entry in fds, so
        // this round must not look for one.
        size_t polled = conns.size();
        if (accepting && (fds[1].revents & ready)) accept(conns);
        for (size_t i = 0; i < polled; ++i) {
            if (fds[first + i].revents & ready) read(conns[i]);
        }
        now = Clock::now();
        for (auto& c : conns) {
            if (c && now >= c->deadline) c.reset();  // too slow: ended without a reply
        }
        std::erase(conns, nullptr);
    }
    return core::Ok();
}

void Listener::Impl::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(jobMu);
            jobCv.wait(lock, [this] { return stopping || !jobs.empty(); });
            // Tested on the queue, not on stopping, so jobs already queued are still answered
            // before a worker ends.
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        Response res;
        try {
            handler(res, job.request);
        } catch (...) {
            // A handler that throws gets a plain 500; the worker lives on.
            res = Response{};
            res.status = 500;
            res.Set("Content-Type", "text/plain; charset=utf-8");
            res.body = "internal server error\n";
        }
        // Once the listener is closed, replies announce the end of the connection even if the
        // client asked to keep it.
        bool keep = job.keepAlive && !closed.load();
        bool sent = sendAll(job.conn->sock, serialize(res, job.request.method == "HEAD", keep));
        // The job goes out of scope here and closes the socket with it.
        if (!sent) continue;
        if (keep) {
            job.conn->state = Conn::State::Idle;
            job.conn->deadline = Clock::now() + kKeepAliveIdle;
        } else {
            job.conn->drain();
        }
        {
            // The state and deadline must be set before this point: after the push the polling
            // thread may use the connection at any moment.
            std::lock_guard lock(returnMu);
            returned.push_back(std::move(job.conn));
        }
        wake();
    }
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Serve works on this object's Impl until it returns, so a thread still inside Serve must have
// left it before the Listener is destroyed.
Listener::~Listener() {
    Close();
}

namespace {

// Must be called right after the failing call and before any socket is closed, as another socket
// call can replace the stored error code.
core::Error socketError(const std::string& what) {
    int code = WSAGetLastError();
    if (code != 0) return core::Error::Wrap(what, platform::WinError(code));
    return core::Error::New(what + ": the address cannot be used");
}

bool nonBlocking(SOCKET s) {
    u_long yes = 1;
    return ioctlsocket(s, FIONBIO, &yes) == 0;
}

}  // namespace

core::Result<std::unique_ptr<Listener>> Listener::Bind(const std::string& host, int port) {
    auto impl = std::make_unique<Impl>();
    std::string what = core::Format("listen tcp %s:%d", host.c_str(), port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    // inet_pton takes numeric IPv4 addresses only, so a name such as "localhost" ends here too.
    // The port is checked as well, because the cast above would have cut 65537 down to 1.
    if (port < 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        return core::Fail(what + ": the address cannot be used");
    }
    impl->listenSock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (impl->listenSock == INVALID_SOCKET) return core::Fail(socketError(what));
    // The port is this program's alone: no other program (or second copy)
    // may bind it too and take over requests that carry the token.
    int yes = 1;
    // The option has to be set before bind to take effect.
    setsockopt(impl->listenSock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&yes),
               sizeof yes);
    int len = sizeof addr;
    // getsockname writes the real address back into addr, which is how a request for port 0 learns
    // the port the system chose. The socket is made non-blocking so that a client that leaves
    // between poll and accept cannot stall the polling thread.
    if (::bind(impl->listenSock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(impl->listenSock, SOMAXCONN) != 0 ||
        getsockname(impl->listenSock, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        !nonBlocking(impl->listenSock)) {
        return core::Fail(socketError(what));
    }
    impl->port = ntohs(addr.sin_port);

    sockaddr_in wake{};
    wake.sin_family = AF_INET;
    wake.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // len is both input and output of getsockname, so it is set again before the second use. The
    // port in wake is still 0 here, and the call fills in the one that wakeAddr needs.
    len = sizeof wake;
    impl->wakeSock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (impl->wakeSock == INVALID_SOCKET ||
        ::bind(impl->wakeSock, reinterpret_cast<sockaddr*>(&wake), sizeof wake) != 0 ||
        getsockname(impl->wakeSock, reinterpret_cast<sockaddr*>(&wake), &len) != 0 ||
        !nonBlocking(impl->wakeSock)) {
        return core::Fail(socketError(what));
    }
    impl->wakeAddr = wake;
    return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

int Listener::Port() const {
    return impl_->port;
}

core::Status Listener::Serve(RootHandler handler) {
    Impl& m = *impl_;
    m.handler = std::move(handler);
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkerThreads; ++i) workers.emplace_back([&m] { m.work(); });
    core::Status st = m.run();
    {
        std::lock_guard lock(m.jobMu);
        m.stopping = true;
    }
    m.jobCv.notify_all();
    for (auto& w : workers) w.join();
    // Only after the join can no worker add to this list, so it is emptied without its lock; this
    // closes the connections still in it.
    m.returned.clear();
    closesocket(m.listenSock);
    // Marks the socket as closed, so that the destructor of Impl does not close the handle a
    // second time.
    m.listenSock = INVALID_SOCKET;
    return st;
}

void Listener::Close() {
    // The exchange makes a second call return at once, as happens when the destructor follows an
    // explicit Close.
    if (!impl_ || impl_->closed.exchange(true)) return;
    impl_->wake();
}

core::Result<ClientReply> HttpCall(std::string_view method, std::string_view addr,
                                   std::string_view path, const std::vector<Header>& headers,
                                   std::string_view body, std::chrono::milliseconds timeout) {
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return core::Fail("bad address " + core::Quote(addr));
    std::string host(addr.substr(0, colon));
    int port = std::atoi(std::string(addr.substr(colon + 1)).c_str());
    // atoi gives 0 for text that does not begin with a number, so this test refuses an empty or
    // non-numeric port as well.
    if (port <= 0 || port > 65535) return core::Fail("bad address " + core::Quote(addr));

    httplib::Client cli(host, port);
    auto secs = timeout.count() / 1000;
    // The remainder is turned into microseconds: 2500 ms becomes 2 s and 500000 µs.
    auto usecs = (timeout.count() % 1000) * 1000;
    cli.set_connection_timeout(secs, usecs);
    cli.set_read_timeout(secs, usecs);
    cli.set_write_timeout(secs, usecs);
    cli.set_keep_alive(false);

    httplib::Headers hs;
    std::string type = "text/plain";
    for (const auto& h : headers) {
        // The content type is handed to Post as an argument of its own; left among the headers, it
        // could be sent twice. For a GET it is dropped.
        if (nameIs(h.name, "Content-Type")) {
            type = h.value;
            continue;
        }
        hs.emplace(h.name, h.value);
    }
    std::string p(path);
    httplib::Result res =
        method == "POST" ? cli.Post(p, hs, std::string(body), type) : cli.Get(p, hs);
    if (!res) {
        return core::Fail(core::Format("%s %s: %s", std::string(method).c_str(), p.c_str(),
                                       httplib::to_string(res.error()).c_str()));
    }
    return ClientReply{res->status, res->body};
}

}  // namespace server
