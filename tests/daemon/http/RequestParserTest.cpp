/*
 * Tests RequestParser on raw bytes: whatever pieces a request arrives in, the final state and
 * error status must be the same; it must take only its own request's bytes; and keep-alive, Expect
 * and an early end of input must be read correctly. feedInPieces copies how a connection offers
 * input, handing the untaken tail again together with the next piece. smallLimits sets tight
 * header and body limits so that every refusal can be reached with short input.
 */
#include "lumivane/daemon/http/RequestParser.h"

#include <gtest/gtest.h>

namespace lumivane::daemon::http {
namespace {

using State = RequestParser::State;

// What one feeding run ended with: the parser state, its error status, and how many bytes it took
// in total.
struct Fed {
    State state;
    int status;
    std::size_t taken;
};

// Feeds `bytes` in pieces of `piece` bytes (0: all at once), offering what was not taken
// again with the next piece, as a connection does.
Fed feedInPieces(RequestParser& parser, std::string_view bytes, std::size_t piece) {
    // With 20 bytes in pieces of 7, the offers end at 7, 14 and 20, each starting at the first
    // byte not yet taken; piece 0 offers all 20 at once and stops after one feed.
    std::size_t taken = 0;
    std::size_t offered = piece == 0 ? bytes.size() : std::min(piece, bytes.size());
    for (;;) {
        taken += parser.feed(bytes.substr(taken, offered - taken));
        // It stops at a final state so bytes after a finished request are never fed, or once
        // everything has been offered.
        if (parser.state() == State::complete || parser.state() == State::failed || offered == bytes.size()) {
            break;
        }
        offered = std::min(offered + std::max<std::size_t>(piece, 1), bytes.size());
    }
    return {parser.state(), parser.errorStatus(), taken};
}

ServerLimits smallLimits() {
    ServerLimits limits;
    // 256 header bytes and 16 body bytes.
    limits.maxHeaderBytes = 256;
    limits.maxBodyBytes = 16;
    return limits;
}

TEST(RequestParserTest, OutcomeOfEachKindOfRequestIsTheSameWhateverPiecesItArrivesIn) {
    // 300 bytes in one field exceed the 256-byte header limit alone.
    const std::string longField = "X-Long: " + std::string(300, 'a') + "\r\n";
    struct Case {
        std::string what;
        std::string bytes;
        State state;
        int status;
    };
    // The request line of the combined case is 166 bytes and its field 155, each within 256 but
    // not together; Content-Length 17 is one over 16 and is refused before any body; chunks of 9
    // and 9 make 18; a 20-digit length is 400, not 413; unfinished requests keep status 0.
    const std::vector<Case> cases{
        {"simple", "GET /info/status HTTP/1.1\r\nHost: x\r\n\r\n", State::complete, 0},
        {"body by length", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", State::complete, 0},
        {"chunked body", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         State::complete, 0},
        {"header over the limit", "GET / HTTP/1.1\r\n" + longField + "\r\n", State::failed, 431},
        // Each within the limit, together over it: refused also when the request line came
        // in a piece of its own.
        {"request line and fields over the limit together",
         "GET /" + std::string(150, 'a') + " HTTP/1.1\r\nX: " + std::string(150, 'b') + "\r\n\r\n",
         State::failed, 431},
        {"length over the limit, no body sent", "POST /a HTTP/1.1\r\nContent-Length: 17\r\n\r\n",
         State::failed, 413},
        {"huge length", "POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", State::failed,
         400},
        {"chunks over the limit",
         "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n9\r\n", State::failed, 413},
        {"not HTTP", "NONSENSE\r\n\r\n", State::failed, 400},
        {"length and chunked at once",
         "POST /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         State::failed, 400},
        {"two lengths", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         State::failed, 400},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", State::failed, 400},
        {"two hosts of any case", "GET / HTTP/1.1\r\nHost: a\r\nhOST: a\r\n\r\n", State::failed, 400},
        {"two authorizations, body after",
         "POST /a HTTP/1.1\r\nAuthorization: x\r\nAuthorization: y\r\n"
         "Content-Length: 2\r\n\r\nhi",
         State::failed, 400},
        {"header not finished", "GET / HTTP/1.1\r\nHost: x\r\n", State::readingHeader, 0},
        {"body not finished", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", State::readingBody, 0},
    };
    for (const auto& example : cases) {
        // All at once, one byte at a time, and 7-byte pieces that split the CRLFs at different
        // places.
        for (const std::size_t piece : {0UL, 1UL, 7UL}) {
            SCOPED_TRACE(example.what + ", pieces of " + std::to_string(piece));
            RequestParser parser(smallLimits());
            const Fed fed = feedInPieces(parser, example.bytes, piece);
            EXPECT_EQ(fed.state, example.state);
            EXPECT_EQ(fed.status, example.status);
        }
    }
}

TEST(RequestParserTest, TakesOnlyItsOwnRequestAndLeavesThePipelinedOneAfterIt) {
    const std::string first = "POST /first?secret=1 HTTP/1.1\r\nContent-Length: 2\r\nX-A: b\r\n\r\nhi";
    const std::string second = "GET /second HTTP/1.1\r\n\r\n";
    RequestParser parser(ServerLimits{});
    // feed returns the bytes it took, exactly the first request, leaving the second for a new
    // parser.
    EXPECT_EQ(parser.feed(first + second), first.size());
    ASSERT_EQ(parser.state(), State::complete);
    // HTTP/1.1 without Connection: close keeps the connection open.
    EXPECT_TRUE(parser.keepAlive());
    const HttpRequest request = parser.takeRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/first?secret=1");
    // path() drops the query part that target keeps.
    EXPECT_EQ(request.path(), "/first");
    EXPECT_EQ(request.body, "hi");
    // Field lookup ignores case, and Content-Length stays available as a field.
    EXPECT_EQ(request.header("x-a"), "b");
    EXPECT_EQ(request.header("content-length"), "2");

    // A fresh parser takes the leftover bytes, as a connection does after each request.
    RequestParser next(ServerLimits{});
    EXPECT_EQ(next.feed(second), second.size());
    EXPECT_EQ(next.state(), State::complete);
    EXPECT_EQ(next.takeRequest().target, "/second");
}

TEST(RequestParserTest, RefusesAnOversizedBodyFromItsHeaderAlone) {
    RequestParser parser(smallLimits());
    const std::string header = "PUT /a HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n";
    // Only the head is sent: 1000000 is over the 16-byte limit, so the refusal needs no body, and
    // method and target stay readable after failing.
    parser.feed(header);
    EXPECT_EQ(parser.state(), State::failed);
    EXPECT_EQ(parser.errorStatus(), 413);
    EXPECT_EQ(parser.method(), "PUT");
    EXPECT_EQ(parser.target(), "/a");
}

TEST(RequestParserTest, TellsKeepAliveAndExpectContinueFromTheHeader) {
    struct Case {
        std::string header;
        bool keepAlive;
        bool expectsContinue;
    };
    const std::vector<Case> cases{
        {"GET / HTTP/1.1\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, false},
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n", true, true},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.header);
        RequestParser parser(ServerLimits{});
        // Only the head is fed, so the POST case is still waiting for its body when asked.
        parser.feed(example.header);
        EXPECT_EQ(parser.keepAlive(), example.keepAlive);
        EXPECT_EQ(parser.expectsContinue(), example.expectsContinue);
    }
}

TEST(RequestParserTest, APeerThatEndsMidRequestLeavesAMalformedRequest) {
    RequestParser cut(ServerLimits{});
    // Two of five body bytes, then end of input: 400.
    cut.feed("POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhe");
    cut.finishInput();
    EXPECT_EQ(cut.state(), State::failed);
    EXPECT_EQ(cut.errorStatus(), 400);
}

} // namespace
} // namespace lumivane::daemon::http
