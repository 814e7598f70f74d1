#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"
#include "lumivane/daemon/api/ActionWorkerPool.h"
#include "lumivane/daemon/api/ApiAuthKeySource.h"
#include "lumivane/daemon/api/BrowserGuard.h"
#include "lumivane/daemon/api/Clock.h"
#include "lumivane/daemon/api/RequestAuthenticator.h"
#include "lumivane/daemon/http/HttpExchange.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumivane::daemon::api {

// The daemon's whole HTTP API (docs/api.md): the status and version every client relies on,
// the control API under /api/v1, and the web remote's files. On the server's event thread it routes, applies
// the browser rules, authenticates, decodes and answers reads (the ports' reads answer from memory); actions,
// which may block, run on `runner`. Every request is answered once; every answer of the control API is an
// ErrorResponse or a record of the API, encoded with APIJSON.
class ControlApi final : public http::RequestHandler {
public:
    // Control request bodies are a few bytes of JSON; larger ones are refused with 413
    // whatever the server would accept.
    static constexpr std::size_t maximumBodySize = 4096;

    struct Options {
        BrowserGuard guard{};
        const Clock* clock = &Clock::system();
        RequestAuthenticator::Limits limits{};
    };

    ControlApi(actions::ActionPorts ports, ApiAuthKeySource& keys, TaskRunner& runner, Options options);
    ControlApi(actions::ActionPorts ports, ApiAuthKeySource& keys, TaskRunner& runner);

    void handle(http::HttpRequest request, Responder respond) override;

    // The TLS port, where the plain port sends browsers asking for the page (without one it
    // answers 503) and, in its refusal, clients of the control API. Set before serving.
    void setWebRemotePort(std::optional<std::uint16_t> tlsPort) { webRemotePort_ = tlsPort; }

    RequestAuthenticator& authenticator() { return authenticator_; }

private:
    // The answer given on the event thread, or nothing when a worker will answer.
    std::optional<http::HttpResponse> answerNow(const http::HttpRequest& request, const Responder& respond);

    actions::ActionPorts ports_;
    TaskRunner& runner_;
    BrowserGuard guard_;
    RequestAuthenticator authenticator_;
    const std::string statusBody_;
    const std::string versionBody_;
    std::optional<std::uint16_t> webRemotePort_;
};

} // namespace lumivane::daemon::api
