#pragma once

#include "lumivane/daemon/http/HttpExchange.h"
#include "lumivane/daemon/http/ServerLimits.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace lumivane::daemon::http {

// Reads one HTTP/1.1 request from the bytes of a connection, bounded by the server's limits:
// the bytes are fed as they arrive and the parser takes exactly those of its request, so
// the bytes after it (a pipelined request) stay with the caller for the next parser. It does
// no I/O, so the server's connections and the fuzzer drive the same code.
class RequestParser {
public:
    enum class State {
        readingHeader,
        readingBody,
        complete,
        // The request cannot be served; errorStatus() says how to answer, and the
        // connection ends after the answer, as its remaining bytes cannot be framed.
        failed,
    };

    explicit RequestParser(const ServerLimits& limits);
    RequestParser(const RequestParser&) = delete;
    RequestParser& operator=(const RequestParser&) = delete;
    ~RequestParser();

    // Takes what it can of `bytes` and says how many it took; the rest must be offered again,
    // with what follows it, once more has arrived. Takes nothing once complete or failed.
    std::size_t feed(std::string_view bytes);
    // The peer ended its side: a request cut short is malformed (400).
    void finishInput();

    State state() const { return state_; }
    // 400 (malformed, or a Host or Authorization field given twice), 413 (body over the limit) or 431 (header
    // over the limit), once failed.
    int errorStatus() const { return errorStatus_; }
    // Once the header is read: whether the peer waits for "100 Continue" before its body.
    bool expectsContinue() const;
    // Once the header is read: whether the connection may carry another request after this
    // one (HTTP/1.1 without "Connection: close", or HTTP/1.0 with keep-alive).
    bool keepAlive() const;
    // The method and target, once the request line is read; empty before that (for the log
    // line of a request that failed).
    std::string_view method() const;
    std::string_view target() const;

    // Once complete: the request, without peer or transport, which the caller fills in. The
    // parser is spent afterwards.
    HttpRequest takeRequest();

private:
    void fail(int status);
    // Whether the header holds a field that may appear once more than once.
    bool repeatsASingleField() const;

    class BeastParser;
    std::unique_ptr<BeastParser> parser_;
    std::size_t maxHeaderBytes_;
    std::size_t headerBytes_ = 0; // taken so far while reading the header
    State state_ = State::readingHeader;
    int errorStatus_ = 0;
};

} // namespace lumivane::daemon::http
