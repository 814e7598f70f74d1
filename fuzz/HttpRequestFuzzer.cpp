// The daemon's request parser as the server configures it: the bytes of one connection fed
// in pieces, request after request, as the server feeds them.
//
// Input: the first byte's low three bits give how many piece-size bytes follow (none: every
// piece is whole); the rest is the connection's stream. Each complete request, and whether the
// stream fails, must come out the same as when the stream is fed whole; no request exceeds
// the limits; the parser never takes a byte it was not offered.

#include "FuzzCheck.h"
#include "lumivane/daemon/http/RequestParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Boost's assertions stay on in this build. One of Beast 1.81's is too strict: a final chunk
// "0\r\n" whose trailer arrives a byte at a time reaches parse_chunk_header() again with four
// bytes where it asserts five, and the code after it (which finds no end of the trailer yet
// and asks for more) is right. Upstream loosened the assertion (boostorg/beast pull request
// 2861); release builds, the daemon's among them, compile assertions out. That one is let
// through; every other failed assertion ends the run as a crash.
namespace boost {
void assertion_failed(char const* expression, char const* function, char const* file, long line) {
    if (std::string_view(expression) == "n >= 5" &&
        std::string_view(function).find("parse_chunk_header") != std::string_view::npos) {
        return;
    }
    std::fprintf(stderr, "%s:%ld: %s: assertion failed: %s\n", file, line, function, expression);
    std::abort();
}
void assertion_failed_msg(char const* expression, char const* message, char const* function, char const* file,
                          long line) {
    std::fprintf(stderr, "%s:%ld: %s: assertion failed: %s (%s)\n", file, line, function, expression,
                 message);
    std::abort();
}
} // namespace boost

namespace lumivane::daemon::http {
namespace {

using fuzzing::require;

ServerLimits fuzzLimits() {
    ServerLimits limits;
    limits.maxHeaderBytes = 1024;
    limits.maxBodyBytes = 256;
    return limits;
}

struct Outcome {
    std::vector<HttpRequest> requests;
    RequestParser::State last = RequestParser::State::readingHeader;
    int status = 0;
    std::size_t consumed = 0;

    bool operator==(const Outcome& other) const {
        const auto same = [](const HttpRequest& a, const HttpRequest& b) {
            return a.method == b.method && a.target == b.target && a.headers == b.headers && a.body == b.body;
        };
        // A stream that fails, fails either way; but how far the parser got first may differ:
        // fed a byte at a time it judges a header only once the header is whole, so a header
        // that never ends is refused for its size (431) rather than for what is wrong in it.
        if (last == RequestParser::State::failed) {
            return std::ranges::equal(requests, other.requests, same) && other.last == last;
        }
        return std::ranges::equal(requests, other.requests, same) && last == other.last &&
               status == other.status && consumed == other.consumed;
    }
};

// Feeds the stream as a connection does: what the parser did not take is offered again with
// the next piece; a complete request starts a new parser on the rest.
Outcome parse(std::string_view stream, std::span<const std::uint8_t> pieceSizes) {
    const ServerLimits limits = fuzzLimits();
    Outcome outcome;
    std::string buffer;
    std::size_t position = 0;
    std::size_t nextPiece = 0;
    bool requestStarted = false; // the current parser has taken bytes
    auto parser = std::make_unique<RequestParser>(limits);
    for (;;) {
        // Take the buffered bytes first, as the server does after each answer.
        for (;;) {
            const std::size_t taken = parser->feed(buffer);
            require(taken <= buffer.size(), "takes only what it was offered");
            buffer.erase(0, taken);
            outcome.consumed += taken;
            requestStarted = requestStarted || taken > 0;
            if (parser->state() == RequestParser::State::complete) {
                HttpRequest request = parser->takeRequest();
                require(request.body.size() <= limits.maxBodyBytes, "a body within the limit");
                outcome.requests.push_back(std::move(request));
                parser = std::make_unique<RequestParser>(limits);
                requestStarted = false;
                continue;
            }
            break;
        }
        if (parser->state() == RequestParser::State::failed) {
            const int status = parser->errorStatus();
            require(status == 400 || status == 413 || status == 431, "a failure the server can answer");
            break;
        }
        require(buffer.size() <= limits.maxHeaderBytes + 4096, "the buffer stays within a header and a read");
        if (position == stream.size()) {
            if (!buffer.empty() || requestStarted) {
                parser->finishInput();
            }
            break;
        }
        std::size_t piece = stream.size() - position;
        if (!pieceSizes.empty()) {
            piece = std::min<std::size_t>(
                piece, std::max<std::size_t>(1, pieceSizes[nextPiece++ % pieceSizes.size()]));
        }
        buffer.append(stream.substr(position, piece));
        position += piece;
    }
    outcome.last = parser->state();
    outcome.status = parser->errorStatus();
    return outcome;
}

} // namespace
} // namespace lumivane::daemon::http

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumivane::daemon::http;
    if (size == 0) {
        return 0;
    }
    const std::size_t sizeCount = std::min<std::size_t>(data[0] & 7u, size - 1);
    const std::span<const std::uint8_t> pieceSizes(data + 1, sizeCount);
    const std::string_view stream(reinterpret_cast<const char*>(data + 1 + sizeCount), size - 1 - sizeCount);

    const Outcome inPieces = parse(stream, pieceSizes);
    const Outcome whole = parse(stream, {});
    lumivane::fuzzing::require(inPieces == whole, "the same requests whatever pieces they arrive in");
    return 0;
}
