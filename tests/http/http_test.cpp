// How requests are read off a connection's bytes: heads, chunked bodies, and
// the reader that the front feeds.
#include <gtest/gtest.h>

#include "http/request.h"

namespace http {
namespace {

// The tests move from single functions to whole connections: finding where a head ends, parsing
// it, decoding chunks, testing the Host value, then RequestReader over a stream of requests.
// HeadEnd and ReadChunks resume from offsets the caller holds, so those must be passed back with
// the same growing buffer. RequestReader runs in a cycle: Next until it gives None, Want to learn
// how much to take, Append, and again until it is Closed. The helper readAll runs that cycle, and
// the last test walks it by hand.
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
    EXPECT_EQ(found, head.find("GET /next"));
    // A long line arriving in pieces is not searched from its start again.
    std::string line = "GET / HTTP/1.1\r\nX: " + std::string(1000, 'a');
    // The offset belongs to one buffer, so it goes back to 0 whenever another text is searched.
    lineStart = 0;
    EXPECT_EQ(HeadEnd(line, lineStart), std::string::npos);
    // The buffer holds 16 + 3 + 1000 = 1019 bytes, so the scan must have moved on to at least
    // 1017. Had it stayed at 16, where the X line begins, each further piece of a long line would
    // cause all of it to be searched again.
    EXPECT_GE(lineStart, line.size() - 2);
    line += "\r\n\r\n";
    // The offset from the call before is kept here on purpose: the end must be found from the
    // resumed position, at 1019 + 4 = 1023.
    EXPECT_EQ(HeadEnd(line, lineStart), line.size());
    lineStart = 0;
    EXPECT_EQ(HeadEnd("GET / HTTP/1.1\nHost: a\n\nrest", lineStart), 24u);  // bare line feeds
    lineStart = 0;
    // The end of a header line is not the end of the head; without an empty line after it the
    // answer is still "not yet".
    EXPECT_EQ(HeadEnd("GET / HTTP/1.1\r\nHost: a\r\n", lineStart), std::string::npos);
}

TEST(ParseHead, RequestLineHeadersAndQuery) {
    Head h = ParseHead(
        "POST /api/a%20b?x=1&y=%C3%A9+z HTTP/1.1\r\nHost: 127.0.0.1:5\r\n"
        "X-Empty:\r\nContent-Length: 12\r\nX-Pad:  v  \r\n\r\n");
    EXPECT_EQ(h.fault, "");
    EXPECT_EQ(h.request.method, "POST");
    // The path stops at the question mark and is percent-decoded, so %20 arrives as a space.
    EXPECT_EQ(h.request.path, "/api/a b");
    EXPECT_EQ(h.request.QueryValue("x"), "1");
    // In the query, %C3%A9 becomes the two UTF-8 bytes of one letter, and a plus sign becomes a
    // space.
    EXPECT_EQ(h.request.QueryValue("y"), "\xC3\xA9 z");
    // Header names match in any case, and the blanks on both sides of the value are dropped.
    EXPECT_EQ(h.request.HeaderValue("x-pad"), "v");
    EXPECT_TRUE(h.request.HasHeader("X-Empty"));
    EXPECT_EQ(h.body, Head::Body::Length);
    EXPECT_EQ(h.length, 12u);
    EXPECT_TRUE(h.keepAlive);
}

TEST(ParseHead, FramingAndConnection) {
    // One row per framing rule. A length of 0 counts as no body, and a repeated Content-Length
    // passes when the values agree. HTTP/1.1 stays open unless told to close, HTTP/1.0 closes
    // unless told to stay, and "close" wins when both words are given. Expect is honoured for
    // HTTP/1.1 only.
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
        // None of these heads has a Host header and still no fault is expected: a missing Host is
        // not ParseHead's to report.
        Head h = ParseHead(std::string("POST / ") + c.version + "\r\n" + c.head + "\r\n");
        EXPECT_EQ(h.fault, "") << c.head;
        EXPECT_EQ(h.body, c.body) << c.head << c.version;
        EXPECT_EQ(h.keepAlive, c.keepAlive) << c.head << c.version;
        EXPECT_EQ(h.expectContinue, c.expectContinue) << c.head << c.version;
    }
}

TEST(ParseHead, FaultsKeepTheHostForTheHostTest) {
    struct Case {
        std::string head;
        std::string fault;
    };
    // The length of twenty nines is above the largest 64-bit value, 18446744073709551615, so it
    // must be refused and not wrap round to a small number. Two lengths that differ, or a length
    // beside a chunked coding, leave the end of the body in doubt, so they are faults and neither
    // value is preferred.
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
        // Host is put after the broken line, so parsing has to go on past the fault to find it. In
        // the "Host: b" row this adds the second Host header, and the first value is the one kept.
        Head h = ParseHead(c.head + "Host: a\r\n\r\n");
        EXPECT_EQ(h.fault, c.fault) << c.head;
        // These are mostly HTTP/1.1 heads, which would stay open by default. After a fault the
        // start of the next request can't be relied on, so the connection must end.
        EXPECT_FALSE(h.keepAlive) << c.head;
        // The Host value is read whatever else is wrong, so the Host test
        // can refuse the request before the fault is answered.
        EXPECT_EQ(h.request.HeaderValue("Host"),
                  c.head.find("Host: b") == std::string::npos ? "a" : "b")
            << c.head;
    }
}

TEST(ReadChunks, DecodesAcrossReadsWithExtensionsAndTrailers) {
    const std::string wire = "4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\nX-Trailer: t\r\n\r\nNEXT";
    std::string buf, body;
    // Both offsets and the body carry the decoder's progress from call to call; they start at zero
    // and empty for each new body.
    size_t pos = 0, trailerScan = 0;
    Chunks state = Chunks::Incomplete;
    for (char c : wire) {
        buf += c;
        state = ReadChunks(buf, pos, body, trailerScan);
        // A body that is merely cut short must read as Incomplete at each byte. Bad is final, so
        // giving it too early would refuse a slow but correct client.
        ASSERT_NE(state, Chunks::Bad) << buf;
        if (state == Chunks::Complete) break;
    }
    EXPECT_EQ(state, Chunks::Complete);
    EXPECT_EQ(body, "Wikipedia");
    EXPECT_EQ(buf.substr(pos), "");  // the loop stopped at the end: nothing of NEXT read
    // The position ends up after the empty line that closes the trailers, at 44 here, which is
    // where the next request would start.
    EXPECT_EQ(pos, wire.find("NEXT"));
}

TEST(ReadChunks, RefusesBrokenFraming) {
    // In order: a size that is not hex, data not followed by a line end, an empty size, a size of
    // 2^60, and two size lines that are too long. The run of 2000 digits has no line end yet must
    // be Bad, not Incomplete, or a client could make the buffer grow without end.
    for (const std::string& wire :
         std::vector<std::string>{"z\r\n", "4\r\nWikiXX0\r\n\r\n", "\r\n", "1000000000000000\r\n",
                                  std::string(2000, '1'),
                                  // too long a size line, even when its end came with it
                                  "4;" + std::string(1100, 'x') + "\r\nWiki\r\n0\r\n\r\n"}) {
        std::string body;
        size_t pos = 0, trailerScan = 0;
        EXPECT_EQ(ReadChunks(wire, pos, body, trailerScan), Chunks::Bad) << wire.substr(0, 20);
    }
}

TEST(HostNamesListener, OnlyTheExactLoopbackNamesWithThePort) {
    // The match is on the exact text: another case, a leading zero in the port, a trailing space
    // or a missing port each fail, even where a resolver would reach the same listener.
    EXPECT_TRUE(HostNamesListener("127.0.0.1:4711", 4711));
    EXPECT_TRUE(HostNamesListener("localhost:4711", 4711));
    for (const char* host : {"127.0.0.1", "localhost", "LOCALHOST:4711", "[::1]:4711",
                             "127.0.0.1:04711", "127.0.0.1:4712", "", "127.0.0.1:4711 "}) {
        EXPECT_FALSE(HostNamesListener(host, 4711)) << host;
    }
}

// ---- the requests of one connection ----

using Kind = RequestReader::Step::Kind;
constexpr int kPort = 4711;
// This must name the same port as kPort. If the two differ, the requests built with it count as
// meant for another host and their bodies are not read.
const std::string kHost = "Host: 127.0.0.1:4711\r\n";

// Every step the reader takes over the bytes, given at most `piece` at a
// time and never more than it wants, until it closes or the bytes run out.
std::vector<RequestReader::Step> readAll(std::string_view wire, size_t piece) {
    RequestReader r(kPort);
    std::vector<RequestReader::Step> steps;
    size_t pos = 0;
    for (;;) {
        // One Append can complete several pipelined requests, so Next is drained before more bytes
        // are given and before the end is tested.
        for (auto s = r.Next(); s.kind != Kind::None; s = r.Next()) steps.push_back(std::move(s));
        if (r.state() == RequestReader::State::Closed || pos == wire.size()) return steps;
        // Want has to be above zero whenever the reader is open and Next has nothing to give; with
        // zero, pos would stand still and this loop would not end.
        size_t n = std::min({piece, r.Want(64 << 10), wire.size() - pos});
        r.Append(wire.substr(pos, n));
        pos += n;
    }
}

TEST(RequestReader, PipelinedRequestsInOrderWhateverTheCut) {
    // The extra empty line after the first request must be skipped, not taken for a malformed
    // request line. The body "xyz" runs straight into the next POST, so only the length tells them
    // apart.
    const std::string wire = "GET /a HTTP/1.1\r\n" + kHost + "\r\n\r\nPOST /b HTTP/1.1\r\n" +
                             kHost + "Content-Length: 3\r\n\r\nxyzPOST /c HTTP/1.1\r\n" + kHost +
                             "Transfer-Encoding: chunked\r\n\r\n2;x=1\r\nhi\r\n0\r\nT: 1\r\n\r\n"
                             "GET /d HTTP/1.1\r\n" +
                             kHost +
                             "Connection: close\r\n\r\n"
                             "GET /never HTTP/1.1\r\n" +
                             kHost + "\r\n";
    for (size_t piece : {size_t{1}, size_t{7}, wire.size()}) {
        auto steps = readAll(wire, piece);
        // Four steps, not five: /d asks for the connection to close, so /never is not served
        // although its bytes are there.
        ASSERT_EQ(steps.size(), 4u) << piece;
        const char* paths[] = {"/a", "/b", "/c", "/d"};
        const char* bodies[] = {"", "xyz", "hi", ""};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(steps[i].kind, Kind::Request) << piece;
            EXPECT_EQ(steps[i].request.path, paths[i]) << piece;
            EXPECT_EQ(steps[i].request.body, bodies[i]) << piece;
            EXPECT_EQ(steps[i].keepAlive, i < 3) << piece;
        }
    }
}

TEST(RequestReader, RefusalsAndTheHostTestFirst) {
    struct Case {
        const char* name;
        std::string wire;
        Kind kind;
        int status;
    };
    // The endless line has no line end at all, so size alone must trigger the 431. The bad chunk
    // size comes after a sound head, so that refusal is found while the body is read. Status 0
    // marks a step that is a request and carries no answer of its own.
    for (const Case& c : std::vector<Case>{
             {"head over the limit",
              "GET / HTTP/1.1\r\n" + kHost + "X: " + std::string(kMaxHead, 'a') + "\r\n\r\n",
              Kind::Refuse, 431},
             {"endless header line", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHead + 10, 'a'),
              Kind::Refuse, 431},
             {"obs-fold", "GET / HTTP/1.1\r\n" + kHost + "X: a\r\n b\r\n\r\n", Kind::Refuse, 400},
             {"bad chunk size",
              "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
              Kind::Refuse, 400},
             {"length and chunked",
              "POST / HTTP/1.1\r\n" + kHost +
                  "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
              Kind::Refuse, 400},
             // A malformed request to another host meets the Host test
             // first: it reaches the handler, which refuses it.
             {"bad host before the fault",
              "GET / HTTP/1.1\r\nHost: evil:4711\r\nX: a\r\n b\r\n\r\n", Kind::Request, 0},
         }) {
        auto steps = readAll(c.wire, 4096);
        ASSERT_EQ(steps.size(), 1u) << c.name;
        EXPECT_EQ(steps[0].kind, c.kind) << c.name;
        EXPECT_EQ(steps[0].status, c.status) << c.name;
        EXPECT_FALSE(steps[0].keepAlive) << c.name;
    }
    // The body of a request to another host is never read.
    auto steps =
        readAll("POST / HTTP/1.1\r\nHost: evil:4711\r\nContent-Length: 5\r\n\r\nhello", 4096);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].request.body, "");
}

TEST(RequestReader, OversizedBodiesAreCutAndEndTheConnection) {
    const std::string big(kMaxBody + 10, 'b');
    std::string chunkedBig = "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n";
    // Each chunk is hex 100000, that is 1048576 bytes, and five make 5242880. The case works only
    // while kMaxBody is below that; a higher limit needs more chunks here.
    for (int i = 0; i < 5; ++i) chunkedBig += "100000\r\n" + std::string(1 << 20, 'c') + "\r\n";
    chunkedBig += "0\r\n\r\n";
    for (const std::string& wire : {"POST / HTTP/1.1\r\n" + kHost + "Content-Length: " +
                                        std::to_string(big.size()) + "\r\n\r\n" + big,
                                    chunkedBig}) {
        auto steps = readAll(wire, 64 << 10);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_TRUE(steps[0].request.bodyTooLarge);
        // The body is cut at exactly the limit and handed on with the flag set. The rest is not
        // read as a new request, which is why the connection can't be kept.
        EXPECT_EQ(steps[0].request.body.size(), kMaxBody);
        EXPECT_FALSE(steps[0].keepAlive);
    }
}

TEST(RequestReader, WantsNoMoreThanTheHeadLimitOrTheBodyAndContinuesOnlyWhenWaiting) {
    RequestReader r(kPort);
    // One byte more than the limit is wanted, so a head that is too long can be told from one that
    // just fits.
    EXPECT_EQ(r.Want(1 << 20), kMaxHead + 1);
    r.Append("POST / HTTP/1.1\r\n" + kHost + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(r.Next().kind, Kind::Continue);
    EXPECT_EQ(r.state(), RequestReader::State::Body);
    EXPECT_EQ(r.Want(1 << 20), 5u);  // up to the body's end, nothing of the next request
    r.Append("he");
    // The Continue step is given once: with two of five bytes here, Next has nothing to say and
    // three are still wanted.
    EXPECT_EQ(r.Next().kind, Kind::None);
    EXPECT_EQ(r.Want(1 << 20), 3u);
    r.Append("llo");
    auto s = r.Next();
    EXPECT_EQ(s.kind, Kind::Request);
    EXPECT_EQ(s.request.body, "hello");
    // The request was complete and may stay open, so the reader is ready for another head on the
    // same connection.
    EXPECT_EQ(r.state(), RequestReader::State::Idle);

    // With the body already there, no "100 Continue" is asked for.
    RequestReader early(kPort);
    early.Append("POST / HTTP/1.1\r\n" + kHost +
                 "Expect: 100-continue\r\nContent-Length: 1\r\n\r\nx");
    EXPECT_EQ(early.Next().kind, Kind::Request);
}

}  // namespace
}  // namespace http
