// The HTTP front of the server: it owns accept and reads every connection on
// one thread, handing the bytes to the connection's RequestReader, so that a
// slow, oversized or malformed request never holds a worker and every
// request meets the Host test first. The socket headers of Windows come
// with the HTTP library's header; this file and the client call are the only
// ones that see sockets.
#include "http/http.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/text.h"
#include "platform/errors.h"

namespace http {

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

struct Conn {
    explicit Conn(int port) : reader(port) {}

    SOCKET sock = INVALID_SOCKET;
    RequestReader reader;
    bool draining = false;
    Clock::time_point deadline;
    size_t drained = 0;

    // Ends the connection after its last reply (see kDrainTime).
    void drain() {
        shutdown(sock, SD_SEND);
        reader = RequestReader(0);  // what it held is dropped
        draining = true;
        deadline = Clock::now() + kDrainTime;
    }

    ~Conn() {
        if (sock != INVALID_SOCKET) closesocket(sock);
    }
};

struct Job {
    std::unique_ptr<Conn> conn;
    Request request;
    bool keepAlive = false;
};

bool sendAll(SOCKET sock, std::string_view data) {
    while (!data.empty()) {
        int n =
            send(sock, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)), 0);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Whether the client has closed its side or the connection is broken. A
// client that sent more (a pipelined request) is still there.
bool peerGone(SOCKET sock) {
    WSAPOLLFD fd{sock, POLLRDNORM, 0};
    const int n = WSAPoll(&fd, 1, 0);
    if (n == SOCKET_ERROR) return true;
    if (n == 0) return false;
    if (fd.revents & (POLLERR | POLLNVAL)) return true;
    char b = 0;
    const int got = recv(sock, &b, 1, MSG_PEEK);
    return got == 0 || (got == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

bool safeHeader(const Header& h) {
    return IsToken(h.name) && h.value.find_first_of("\r\n") == std::string::npos &&
           !HeaderNameIs(h.name, "Content-Length") && !HeaderNameIs(h.name, "Connection") &&
           !HeaderNameIs(h.name, "Transfer-Encoding");
}

std::string serialize(const Response& res, bool headRequest, bool keepAlive) {
    std::string out =
        core::Format("HTTP/1.1 %d %s\r\n", res.status, httplib::detail::status_message(res.status));
    for (const auto& h : res.headers) {
        if (safeHeader(h)) out += h.name + ": " + h.value + "\r\n";
    }
    bool bodyless = res.status < 200 || res.status == 204 || res.status == 304;
    const bool streamed = res.bodyLength >= 0;
    if (!bodyless) {
        out += "Content-Length: " +
               std::to_string(streamed ? uint64_t(res.bodyLength) : res.body.size()) + "\r\n";
    }
    if (!keepAlive) out += "Connection: close\r\n";
    out += "\r\n";
    if (!bodyless && !headRequest && !streamed) out += res.body;
    return out;
}

// Pieces of a streamed body written after its head. Each piece is a send,
// and under Wine each send is a round trip to the wineserver. A body read
// into a buffer (a file) goes in pieces of kReadPiece: a 20 MB body under
// Wine, medians of 7 rounds, took 27 ms for one client and 60 ms for four at
// once in 256 KiB pieces; 18 and 44 ms in 1 MiB; 23 and 45 ms in 2 MiB; 36
// and 54 ms in 4 MiB (the client waits while a larger piece is read). A body
// already in memory is sent from where it lies, in pieces of kViewPiece:
// 10 and 24 ms in 1 MiB pieces; 8 to 11 and 16 to 18 ms in 4, 8 or 16 MiB.
constexpr int64_t kReadPiece = 1 << 20;
constexpr int64_t kViewPiece = 8 << 20;
// Whether the client is still there is asked every this many bytes, not at
// every piece: the question is a poll, which under Wine costs as much as a
// send (20 MB in 1 MiB pieces read into a buffer, one check a piece: 21.5 ms
// for one client, 43 ms for four; no check: 19 and 36 ms). A client that has
// closed its socket makes the next send fail anyway; the check ends the
// reply to one that has only shut down its sending side.
constexpr int64_t kPeerCheckEvery = 8 << 20;

// The next at most n bytes of a streamed body from at: where they lie when
// the body is in memory, else read into piece. Empty when they cannot be had.
std::string_view nextPiece(const Response& res, int64_t at, int64_t n, std::string& piece) {
    if (res.bodyView) return res.bodyView(at).substr(0, size_t(n));
    piece.clear();
    if (!res.bodyPiece || !res.bodyPiece(at, n, piece) || int64_t(piece.size()) != n) return {};
    return piece;
}

// Writes a streamed body piece by piece; false when a piece cannot be read
// or sent, or the client has gone, so the connection must end.
bool sendStream(SOCKET sock, const Response& res) {
    std::string piece;
    int64_t checked = 0;
    for (int64_t at = 0; at < res.bodyLength;) {
        if (at - checked >= kPeerCheckEvery) {
            if (peerGone(sock)) return false;
            checked = at;
        }
        const int64_t most = res.bodyView ? kViewPiece : kReadPiece;
        const auto view = nextPiece(res, at, std::min(most, res.bodyLength - at), piece);
        if (view.empty() || !sendAll(sock, view)) return false;
        at += int64_t(view.size());
    }
    return true;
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

    void wake() {
        char b = 0;
        sendto(wakeSock, &b, 1, 0, reinterpret_cast<const sockaddr*>(&wakeAddr), sizeof wakeAddr);
    }

    core::Status run();
    void work();
    void accept(std::vector<std::unique_ptr<Conn>>& conns);
    void read(std::unique_ptr<Conn>& c);
    void advance(std::unique_ptr<Conn>& c);
    void dispatch(std::unique_ptr<Conn>& c, Request request, bool keepAlive);

    std::string scratch = std::string(kReadChunk, '\0');  // for the reading thread
};

void Listener::Impl::dispatch(std::unique_ptr<Conn>& c, Request request, bool keepAlive) {
    Job job;
    job.request = std::move(request);
    job.keepAlive = keepAlive;
    job.conn = std::move(c);
    {
        std::lock_guard lock(jobMu);
        jobs.push_back(std::move(job));
    }
    jobCv.notify_one();
}

// Does what the reader asks of the bytes buffered so far. A head's deadline
// starts with its first byte after a kept-alive reply (a new connection's
// with its accept); a body's with each read.
void Listener::Impl::advance(std::unique_ptr<Conn>& c) {
    using State = RequestReader::State;
    using Kind = RequestReader::Step::Kind;
    if (c->draining) return;
    for (;;) {
        const State before = c->reader.state();
        RequestReader::Step step = c->reader.Next();
        const State now = c->reader.state();
        if (now == State::Body && before != State::Body) {
            c->deadline = Clock::now() + kBodyIdle;
        } else if (now == State::Head && before == State::Idle) {
            c->deadline = Clock::now() + kHeadDeadline;
        }
        switch (step.kind) {
            case Kind::None:
                return;
            case Kind::Continue:
                if (!sendAll(c->sock, "HTTP/1.1 100 Continue\r\n\r\n")) {
                    c.reset();
                    return;
                }
                continue;
            case Kind::Request:
                return dispatch(c, std::move(step.request), step.keepAlive);
            case Kind::Refuse:
                return refuse(c, step.status);
        }
    }
}

void Listener::Impl::read(std::unique_ptr<Conn>& c) {
    if (c->draining) {
        char sink[4096];
        int n = recv(c->sock, sink, sizeof sink, 0);
        c->drained += n > 0 ? static_cast<size_t>(n) : 0;
        if (n <= 0 || c->drained > kDrainBytes) c.reset();
        return;
    }
    const size_t want = std::max<size_t>(c->reader.Want(kReadChunk), 1);
    int n = recv(c->sock, scratch.data(), static_cast<int>(want), 0);
    if (n <= 0) {
        c.reset();
        return;
    }
    c->reader.Append(std::string_view(scratch.data(), static_cast<size_t>(n)));
    if (c->reader.state() == RequestReader::State::Body) c->deadline = Clock::now() + kBodyIdle;
    advance(c);
}

void Listener::Impl::accept(std::vector<std::unique_ptr<Conn>>& conns) {
    while (conns.size() < kMaxConnections) {
        SOCKET s = ::accept(listenSock, nullptr, nullptr);
        if (s == INVALID_SOCKET) return;
        // Accepted sockets take the listener's non-blocking mode: workers
        // write replies with a time-out instead.
        u_long blocking = 0;
        ioctlsocket(s, FIONBIO, &blocking);
        int yes = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&yes), sizeof yes);
        DWORD timeout = kSendTimeoutMs;
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&timeout), sizeof timeout);
        auto c = std::make_unique<Conn>(port);
        c->sock = s;
        c->deadline = Clock::now() + kHeadDeadline;
        conns.push_back(std::move(c));
    }
}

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
                advance(c);  // a pipelined request may be waiting in its buffer
                if (c) conns.push_back(std::move(c));
            }
        }
        auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        fds.clear();
        fds.push_back({wakeSock, POLLRDNORM, 0});
        bool accepting = conns.size() < kMaxConnections;
        if (accepting) fds.push_back({listenSock, POLLRDNORM, 0});
        size_t first = fds.size();
        for (const auto& c : conns) {
            fds.push_back({c->sock, POLLRDNORM, 0});
            next = std::min(next, c->deadline);
        }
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
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        Response res;
        job.request.clientGone = [sock = job.conn->sock] { return peerGone(sock); };
        try {
            handler(res, job.request);
        } catch (...) {
            // A handler that throws gets a plain 500; the worker lives on.
            res = Response{};
            res.status = 500;
            res.Set("Content-Type", "text/plain; charset=utf-8");
            res.body = "internal server error\n";
        }
        bool keep = job.keepAlive && !closed.load();
        const bool head = job.request.method == "HEAD";
        bool sent = sendAll(job.conn->sock, serialize(res, head, keep));
        const bool bodyless = res.status < 200 || res.status == 204 || res.status == 304;
        if (sent && res.bodyLength >= 0 && !head && !bodyless)
            sent = sendStream(job.conn->sock, res);
        if (!sent) continue;
        if (keep) {
            job.conn->deadline = Clock::now() + kKeepAliveIdle;
        } else {
            job.conn->drain();
        }
        {
            std::lock_guard lock(returnMu);
            returned.push_back(std::move(job.conn));
        }
        wake();
    }
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() {
    Close();
}

namespace {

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
    if (port < 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        return core::Fail(what + ": the address cannot be used");
    }
    impl->listenSock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (impl->listenSock == INVALID_SOCKET) return core::Fail(socketError(what));
    // The port is this program's alone: no other program (or second copy)
    // may bind it too and take over requests that carry the token.
    int yes = 1;
    setsockopt(impl->listenSock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&yes),
               sizeof yes);
    int len = sizeof addr;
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
    m.returned.clear();
    closesocket(m.listenSock);
    m.listenSock = INVALID_SOCKET;
    return st;
}

void Listener::Close() {
    if (!impl_ || impl_->closed.exchange(true)) return;
    impl_->wake();
}

}  // namespace http
