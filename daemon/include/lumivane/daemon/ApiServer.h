#pragma once

#include "lumivane/daemon/RequestLogLine.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace lumivane::daemon {

// The daemon's HTTP API:
//   GET /info/status   200 {"status":true}
//   GET /info/version  200 {"version":"<AppConstants::version>"}
// and for anything else an ErrorResponse, e.g. 404 {"error":"Not found","status":false}.
// Requests are served by a fixed pool of worker threads; a connection waiting for its turn
// costs a queue entry, not a thread, so a flood of connections cannot grow the process.
class ApiServer {
public:
    // Called once per answered request, on the worker thread that answered it, after the
    // answer was sent.
    using RequestObserver = std::function<void(const RequestLogEntry&)>;

    static constexpr std::size_t defaultWorkerThreads = 8;

    explicit ApiServer(RequestObserver requestObserver, std::size_t workerThreads = defaultWorkerThreads);
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;
    ~ApiServer();

    // Binds and listens; port 0 lets the system pick one. Gives the bound port, or why the
    // address could not be used (EADDRINUSE when another socket holds the port: the socket
    // is not opened for sharing the port with others).
    std::expected<std::uint16_t, std::error_code> bind(const std::string& address, std::uint16_t port);

    // Serves on the bound socket until stop(); every request in progress is answered before
    // this returns. False when there was nothing to serve on.
    bool run();

    // From any thread, once run() was or is about to be called; a second call does nothing.
    // Returns at once; run() returns when the workers have finished.
    void stop();

private:
    class Implementation;
    std::unique_ptr<Implementation> implementation_;
};

} // namespace lumivane::daemon
