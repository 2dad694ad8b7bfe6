// Requests and replies as plain records, and the reading of requests off the
// bytes of one connection: request line, headers, bodies by length or in
// chunks, and the limits on each. Nothing here sees a socket, so the whole
// reading is tested and fuzzed on its own; the front (http.h) feeds it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// The largest request body a handler ever reads; longer ones are cut short.
constexpr size_t kMaxBody = 4 << 20;

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string path;  // decoded, without the query
    std::vector<Header> headers;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;  // at most kMaxBody bytes
    bool bodyTooLarge = false;
    // Whether the client has closed its connection, asked by long work
    // between its steps; unset for a request not read off a connection.
    std::function<bool()> clientGone;

    bool ClientGone() const { return clientGone && clientGone(); }

    // The first value of a header (names without regard to case); "" when absent.
    std::string HeaderValue(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // The value of the first cookie of that name; "" when absent.
    std::string Cookie(std::string_view name) const;
    // The first value of a query parameter; "" when absent.
    std::string QueryValue(std::string_view name) const;
};

// Reads length bytes of a streamed body at offset into out; false when the
// content can no longer be read (the connection then ends mid-body).
using BodyPiece = std::function<bool(int64_t offset, int64_t length, std::string& out)>;
// The bytes of a streamed body already in memory at offset, up to the end of
// the block that holds them; empty past the end. The front sends them from
// where they lie, with no copy.
using BodyView = std::function<std::string_view(int64_t offset)>;

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    // A body too large to hold at once: with bodyLength at 0 or more, the
    // front states that length and, unless the request was a HEAD, writes
    // the body in pieces read by bodyPiece, or sent from bodyView when that
    // is set; body is then not sent. The reader must own what it reads
    // from, as it runs after the handler.
    int64_t bodyLength = -1;
    BodyPiece bodyPiece;
    BodyView bodyView;

    // Replaces every header of that name with one value.
    void Set(std::string_view name, std::string value);
    void Add(std::string_view name, std::string value);
    std::string Get(std::string_view name) const;
};

// Whether two header names are the same, without regard to ASCII case.
bool HeaderNameIs(std::string_view a, std::string_view b);
// Whether s is a token of HTTP (a method or a header name).
bool IsToken(std::string_view s);

// Whether a Host value names this listener exactly: "127.0.0.1:<port>" or
// "localhost:<port>", byte for byte. Requests failing it are refused first.
bool HostNamesListener(std::string_view host, int port);

// The whole request line and header lines of one request must fit in this
// many bytes; a request beyond it is refused without reading further.
constexpr size_t kMaxHead = 64 << 10;

// One request head as read off a connection, before its body.
struct Head {
    Request request;  // method, path, query and headers; no body yet
    enum class Body { None, Length, Chunked } body = Body::None;
    uint64_t length = 0;          // the Content-Length when body is Length
    bool keepAlive = true;        // the connection may carry another request
    bool expectContinue = false;  // the client waits for "100 Continue"
    std::string fault;            // why the request cannot be served; "" when sound
};

// The end of the head that starts buffer (the offset just past its blank
// line), or npos while it is incomplete. lineStart is where the scan goes on
// after more bytes arrive; it starts at 0 for each request.
size_t HeadEnd(std::string_view buffer, size_t& lineStart);
// Parses a complete head (request line, header lines, blank line).
Head ParseHead(std::string_view head);

// Reads a chunked body incrementally: pos is where the next chunk begins in
// buffer, body collects the data and trailerScan is where the search for
// the trailer's end goes on, all kept between calls (the last two start
// empty and 0).
enum class Chunks { Incomplete, Complete, Bad };
Chunks ReadChunks(std::string_view buffer, size_t& pos, std::string& body, size_t& trailerScan);

// The requests of one connection, read from its bytes as they arrive. The
// front appends what it receives (never more than Want allows) and asks Next
// what to do; the reader decides everything about framing and limits:
// - a head over kMaxHead is refused with 431, a malformed head or chunked
//   body with 400, and the connection then ends;
// - a request whose Host fails HostNamesListener is handed on at once, its
//   body unread, to be refused by the handler, and the connection ends after;
// - a body over kMaxBody is cut to it and marked bodyTooLarge, and the
//   connection ends after the reply.
// After a request that keeps the connection, the front calls Next again
// once the reply is written: the next request may already be buffered.
class RequestReader {
  public:
    // A new connection starts in Head: its first head is awaited from the
    // start, and the head deadline of the front runs from its accept.
    enum class State {
        Idle,    // between requests: nothing of the next one read
        Head,    // reading a head
        Body,    // reading the body of a head that passed
        Closed,  // no more requests on this connection
    };
    struct Step {
        enum class Kind {
            None,      // nothing to do until more bytes arrive
            Continue,  // send "100 Continue", then call Next again
            Request,   // hand request to a handler
            Refuse,    // reply status with its reason and end the connection
        } kind = Kind::None;
        Request request;
        bool keepAlive = false;  // with Request: the connection carries another
        int status = 0;          // with Refuse
    };

    explicit RequestReader(int port) : port_(port) {}

    // At most how many bytes the next receive may add, given the front's
    // read size: never more than one byte past the largest head, nor past
    // the end of a body of known length.
    size_t Want(size_t readSize) const;
    void Append(std::string_view bytes) { in_.append(bytes); }
    Step Next();
    State state() const { return state_; }
    // Bytes received and not consumed yet.
    size_t Buffered() const { return in_.size(); }

  private:
    Step readHead();
    Step readBody();
    Step hand(bool keepAlive);
    Step refuse(int status);

    int port_;
    State state_ = State::Head;
    std::string in_;
    size_t lineStart_ = 0;  // where the search for the head's end goes on
    Head head_;
    size_t chunkPos_ = 0;
    size_t trailerScan_ = 0;
    std::string chunked_;  // the data of a chunked body read so far
};

}  // namespace http
