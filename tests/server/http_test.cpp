// How the front reads request heads and chunked bodies off a connection.
#include <gtest/gtest.h>

#include "server/http.h"

namespace server {
namespace {

// HeadEnd takes lineStart by reference and keeps its place there between calls, so a growing
// buffer has to be passed with the same variable and a new buffer needs it set back to 0.
TEST(HeadEnd, FindsTheBlankLineAcrossReads) {
    std::string buf;
    size_t lineStart = 0;
    const std::string head = "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next";
    // Byte by byte, as a slow client sends it: the end is found exactly once
    // the blank line is complete, and the scan never starts over.
    size_t found = std::string::npos;
    for (char c : head) {
        buf += c;
        size_t end = HeadEnd(buf, lineStart);
        if (end != std::string::npos && found == std::string::npos) found = end;
        if (found != std::string::npos) break;
    }
    // The result is the offset just past the blank line: 16 bytes of request line, 9 of Host and 2
    // for the blank line give 27, where the next request begins.
    EXPECT_EQ(found, head.find("GET /next"));
    lineStart = 0;
    EXPECT_EQ(HeadEnd("GET / HTTP/1.1\nHost: a\n\nrest", lineStart), 24u);  // bare line feeds
    lineStart = 0;
    // A head whose last header line has ended but whose blank line has not arrived is still
    // unfinished, so the caller has to read on.
    EXPECT_EQ(HeadEnd("GET / HTTP/1.1\r\nHost: a\r\n", lineStart), std::string::npos);
}

TEST(ParseHead, RequestLineHeadersAndQuery) {
    Head h = ParseHead(
        "POST /api/a%20b?x=1&y=%C3%A9+z HTTP/1.1\r\nHost: 127.0.0.1:5\r\n"
        "X-Empty:\r\nContent-Length: 12\r\nX-Pad:  v  \r\n\r\n");
    EXPECT_EQ(h.fault, "");
    EXPECT_EQ(h.request.method, "POST");
    // The path is stored decoded, with %20 as a space, and without the query string.
    EXPECT_EQ(h.request.path, "/api/a b");
    EXPECT_EQ(h.request.QueryValue("x"), "1");
    // In the query a plus sign also becomes a space, and %C3%A9 becomes the two UTF-8 bytes of one
    // letter.
    EXPECT_EQ(h.request.QueryValue("y"), "\xC3\xA9 z");
    // Header names match in any case, and the blanks around a value are trimmed.
    EXPECT_EQ(h.request.HeaderValue("x-pad"), "v");
    // HasHeader tells a header that was sent empty from one that was not sent, which an empty
    // value alone could not.
    EXPECT_TRUE(h.request.HasHeader("X-Empty"));
    EXPECT_EQ(h.body, Head::Body::Length);
    EXPECT_EQ(h.length, 12u);
    EXPECT_TRUE(h.keepAlive);
}

TEST(ParseHead, FramingAndConnection) {
    struct Case {
        const char* head;  // between the request line and the blank line
        const char* version;
        Head::Body body;
        bool keepAlive;
        bool expectContinue;
    };
    using B = Head::Body;
    for (const Case& c : std::vector<Case>{
             {"", "HTTP/1.1", B::None, true, false},  // no length, no coding: no body
             {"Content-Length: 0\r\n", "HTTP/1.1", B::None, true, false},
             {"Content-Length: 5\r\nContent-Length: 5\r\n", "HTTP/1.1", B::Length, true, false},
             {"Transfer-Encoding: Chunked\r\n", "HTTP/1.1", B::Chunked, true, false},
             {"Connection: keep-alive, Close\r\n", "HTTP/1.1", B::None, false, false},
             {"", "HTTP/1.0", B::None, false, false},
             {"Connection: keep-alive\r\n", "HTTP/1.0", B::None, true, false},
             {"Expect: 100-Continue\r\nContent-Length: 1\r\n", "HTTP/1.1", B::Length, true, true},
             {"Expect: 100-continue\r\nContent-Length: 1\r\n", "HTTP/1.0", B::Length, false, false},
         }) {
        // The case's headers each end in their own line break, so the final one added here is the
        // blank line that ends the head.
        Head h = ParseHead(std::string("POST / ") + c.version + "\r\n" + c.head + "\r\n");
        EXPECT_EQ(h.fault, "") << c.head;
        EXPECT_EQ(h.body, c.body) << c.head << c.version;
        EXPECT_EQ(h.keepAlive, c.keepAlive) << c.head << c.version;
        EXPECT_EQ(h.expectContinue, c.expectContinue) << c.head << c.version;
    }
}

// Each head breaks one rule and must give its exact fault text. Anything that makes the body's
// extent doubtful is refused: signed, hex, overflowing or conflicting lengths, a coding other than
// a single chunked, or a length and a coding together.
TEST(ParseHead, FaultsKeepTheHostForTheHostTest) {
    struct Case {
        std::string head;
        std::string fault;
    };
    for (const Case& c : std::vector<Case>{
             {"GET  / HTTP/1.1\r\n", "malformed request line"},
             {"GET /\r\n", "malformed request line"},
             {"G(T / HTTP/1.1\r\n", "malformed request line"},
             {"GET / HTTP/2.0\r\n", "unsupported protocol version"},
             {"GET / HTTP/1.1\r\nBad Name: x\r\n", "malformed header line"},
             {"GET / HTTP/1.1\r\nNoColon\r\n", "malformed header line"},
             {"GET / HTTP/1.1\r\n folded: x\r\n", "malformed header line"},
             {"GET / HTTP/1.1\r\nX: a\rb\r\n", "malformed header line"},
             {"GET / HTTP/1.1\r\nHost: b\r\n", "more than one Host header"},
             {"POST / HTTP/1.1\r\nContent-Length: -1\r\n", "invalid Content-Length"},
             {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n", "invalid Content-Length"},
             {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n",
              "invalid Content-Length"},
             {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n",
              "invalid Content-Length"},
             {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n",
              "unsupported Transfer-Encoding"},
             {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
              "unsupported Transfer-Encoding"},
             {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", "unsupported Transfer-Encoding"},
             {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n",
              "both Content-Length and Transfer-Encoding"},
         }) {
        // Host is appended after the broken part, so the parser has to go on past the first bad
        // line to find it.
        Head h = ParseHead(c.head + "Host: a\r\n\r\n");
        EXPECT_EQ(h.fault, c.fault) << c.head;
        // After a fault the connection is not kept, since where the next request would start is no
        // longer certain.
        EXPECT_FALSE(h.keepAlive) << c.head;
        // The Host value is read whatever else is wrong, so the Host test
        // can refuse the request before the fault is answered.
        EXPECT_EQ(h.request.HeaderValue("Host"),
                  c.head.find("Host: b") == std::string::npos ? "a" : "b")
            << c.head;
    }
}

// ReadChunks moves pos on and appends to body as it goes, so both must survive from call to call.
// Fed one byte at a time, it has to resume at any point: inside a size line, the data or a
// trailer.
TEST(ReadChunks, DecodesAcrossReadsWithExtensionsAndTrailers) {
    const std::string wire = "4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\nX-Trailer: t\r\n\r\nNEXT";
    std::string buf, body;
    size_t pos = 0;
    Chunks state = Chunks::Incomplete;
    for (char c : wire) {
        buf += c;
        state = ReadChunks(buf, pos, body);
        // A chunk that is merely cut short must report Incomplete; Bad here would drop a slow
        // client.
        ASSERT_NE(state, Chunks::Bad) << buf;
        if (state == Chunks::Complete) break;
    }
    EXPECT_EQ(state, Chunks::Complete);
    EXPECT_EQ(body, "Wikipedia");
    EXPECT_EQ(buf.substr(pos), "");  // the loop stopped at the end: nothing of NEXT read
    // The end lies past the trailer and its blank line, at byte 44 of the wire, so a following
    // request could be read from pos.
    EXPECT_EQ(pos, wire.find("NEXT"));
}

// In order: a size that is not hex, data not followed by a line break, an empty size line, an
// enormous size, and a size line that runs on without an end. The last must be Bad and not
// Incomplete, or the buffer would grow for as long as the client keeps sending.
TEST(ReadChunks, RefusesBrokenFraming) {
    for (const std::string& wire :
         std::vector<std::string>{"z\r\n", "4\r\nWikiXX0\r\n\r\n", "\r\n", "1000000000000000\r\n",
                                  std::string(2000, '1')}) {
        std::string body;
        size_t pos = 0;
        EXPECT_EQ(ReadChunks(wire, pos, body), Chunks::Bad) << wire.substr(0, 20);
    }
}

// The comparison is by exact text: another case, a leading zero in the port, a trailing space or a
// missing port all fail, even where the address would mean the same machine.
TEST(HostNamesListener, OnlyTheExactLoopbackNamesWithThePort) {
    EXPECT_TRUE(HostNamesListener("127.0.0.1:4711", 4711));
    EXPECT_TRUE(HostNamesListener("localhost:4711", 4711));
    for (const char* host : {"127.0.0.1", "localhost", "LOCALHOST:4711", "[::1]:4711",
                             "127.0.0.1:04711", "127.0.0.1:4712", "", "127.0.0.1:4711 "}) {
        EXPECT_FALSE(HostNamesListener(host, 4711)) << host;
    }
}

}  // namespace
}  // namespace server
