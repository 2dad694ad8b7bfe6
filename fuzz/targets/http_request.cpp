// Requests off one connection, read as the front reads them: the reader gets
// the bytes in pieces never larger than it wants. The first input byte
// chooses the piece sizes of one reading; a second reading takes as much as
// the reader allows each time, and both must see the same requests.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "targets/targets.h"

namespace {

using http::RequestReader;
using Kind = RequestReader::Step::Kind;

constexpr int kPort = 4711;
constexpr size_t kReadSize = 64 << 10;  // as the front reads

struct Seen {
    Kind kind;
    int status;
    bool keepAlive;
    http::Request request;
};

bool sameRequest(const http::Request& a, const http::Request& b) {
    if (a.method != b.method || a.path != b.path || a.query != b.query ||
        a.bodyTooLarge != b.bodyTooLarge || a.headers.size() != b.headers.size()) {
        return false;
    }
    for (size_t i = 0; i < a.headers.size(); ++i) {
        if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value) {
            return false;
        }
    }
    // An oversized body is cut wherever the reading stood.
    return a.bodyTooLarge || a.body == b.body;
}

// Reads the whole input; piece(k) is the most the k-th receive takes.
template <class Piece>
bool readAll(std::string_view data, Piece piece, std::vector<Seen>& seen) {
    RequestReader r(kPort);
    bool ok = true;
    size_t pos = 0;
    for (size_t k = 0;; ++k) {
        for (;;) {
            RequestReader::Step s = r.Next();
            if (s.kind == Kind::None) break;
            if (s.kind == Kind::Continue) continue;  // depends on where the bytes were cut
            if (s.kind == Kind::Request) {
                ok = fuzz::Check(s.request.body.size() <= http::kMaxBody,
                                 "a body is at most kMaxBody") &&
                     ok;
                ok = fuzz::Check(!s.request.bodyTooLarge || !s.keepAlive,
                                 "a connection with an oversized body ends") &&
                     ok;
            }
            const bool last = s.kind == Kind::Refuse || !s.keepAlive;
            ok = fuzz::Check(!last || r.state() == RequestReader::State::Closed,
                             "nothing is read after the last request") &&
                 ok;
            seen.push_back({s.kind, s.status, s.keepAlive, std::move(s.request)});
        }
        const bool closed = r.state() == RequestReader::State::Closed;
        ok = fuzz::Check(closed == (r.Want(kReadSize) == 0), "an open reader wants bytes") && ok;
        if (r.state() != RequestReader::State::Body) {
            ok = fuzz::Check(r.Buffered() <= http::kMaxHead + 1,
                             "a head is held to its limit and one byte") &&
                 ok;
        }
        if (closed || pos == data.size()) break;
        const size_t n = std::min({r.Want(kReadSize), piece(k), data.size() - pos});
        r.Append(data.substr(pos, n));
        pos += n;
    }
    return ok;
}

}  // namespace

namespace fuzz {

bool HttpRequest(Input in) {
    if (in.empty()) return true;
    const unsigned seed = in[0];
    const std::string_view data(reinterpret_cast<const char*>(in.data()) + 1, in.size() - 1);
    (void)http::ParseHead(data);

    std::vector<Seen> cut, whole;
    bool ok = readAll(
        data, [&](size_t k) { return 1 + (seed * (k + 1)) % 23; }, cut);
    ok = readAll(
             data, [](size_t) { return kReadSize; }, whole) &&
         ok;
    bool same = cut.size() == whole.size();
    for (size_t i = 0; same && i < cut.size(); ++i) {
        same = cut[i].kind == whole[i].kind && cut[i].status == whole[i].status &&
               cut[i].keepAlive == whole[i].keepAlive &&
               sameRequest(cut[i].request, whole[i].request);
    }
    return Check(same, "the same requests however the bytes arrive") && ok;
}

}  // namespace fuzz
