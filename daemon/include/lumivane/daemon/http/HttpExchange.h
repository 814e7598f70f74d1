#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::daemon::http {

// One header field as it was received or is to be sent. Names compare case-insensitively.
struct HeaderField {
    std::string name;
    std::string value;
    bool operator==(const HeaderField&) const = default;
};

// A request the server has read whole: its request line, its header and its body, which the
// server has already bounded by its size limit.
struct HttpRequest {
    std::string method;
    // As on the request line: the path and, where present, the query. Not percent-decoded.
    std::string target;
    std::vector<HeaderField> headers;
    std::string body;
    // Numeric address of the peer, without brackets for IPv6, and its port.
    std::string peerAddress;
    std::uint16_t peerPort = 0;
    // True when the request arrived over TLS.
    bool secure = false;

    // The target without its query.
    std::string_view path() const;
    // The value of the first field of that name, compared case-insensitively.
    std::optional<std::string_view> header(std::string_view name) const;
};

// What the server sends back. Content-Length, Date and Connection are the server's own; every
// other field the handler wants sent goes into `headers`.
struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::vector<HeaderField> headers;
    std::string body;
    // What the request asked of the machine, for its log line ("lock", "media-key play",
    // "keep-awake 600"), or why the request was refused; empty for requests that only read.
    std::string action;
    // The request was let in by a valid proof, or carried out an action: its log line is kept
    // whatever the log's caps (RequestLog), so that what was done is never left out.
    bool accountable = false;
};

// Answers requests. The server calls handle() on its event thread for every complete request,
// in the order a connection sent them. The handler calls `respond` exactly once, from any
// thread, now or later; a connection's next pipelined request is handed over only after the
// answer to the one before it. A handler that has to wait (a process, a D-Bus call) must do so
// off the event thread.
class RequestHandler {
public:
    using Responder = std::function<void(HttpResponse)>;

    virtual ~RequestHandler() = default;
    virtual void handle(HttpRequest request, Responder respond) = 0;
};

} // namespace lumivane::daemon::http
