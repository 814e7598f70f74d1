/*
 * Answers every request that reaches the control server. resolveRoute either picks a route or
 * yields an error answer. Open routes get prebuilt status or version bodies. Page routes pass the
 * browser guard and TLS before an embedded asset is served. Every other route passes the guard,
 * TLS, body size and the authenticator before a ControlCommand is prepared. Reads run inline,
 * while writes are posted to the task runner, which calls the responder later; answerNow then
 * returns nullopt. Control answers carry no-store and nosniff headers and a log note in action,
 * and are marked accountable only once a proof let the request in.
 */
#include "lumivane/daemon/api/ControlApi.h"

#include "lumivane/Constants.h"
#include "lumivane/daemon/api/ApiResponses.h"
#include "lumivane/daemon/api/ControlCommands.h"
#include "lumivane/daemon/api/ProofScheme.h"
#include "lumivane/daemon/api/RouteTable.h"
#include "lumivane/daemon/web/WebRemote.h"

#include <exception>

namespace lumivane::daemon::api {

namespace {

using http::HttpRequest;
using http::HttpResponse;

// Headers of every answer under /api/v1: nothing is cached, nothing is sniffed into another
// type, and no CORS header ever grants another origin anything.
void addControlHeaders(HttpResponse& response) {
    response.headers.push_back({"Cache-Control", "no-store"});
    response.headers.push_back({"X-Content-Type-Options", "nosniff"});
}

// An error answer whose action holds the log note. An empty note is filled in later from the error
// text by noteRefusal, at the common tail of answerNow.
HttpResponse refusal(int status, std::string_view error, std::string action) {
    HttpResponse response = errorResponse(status, error);
    response.action = std::move(action);
    return response;
}

// The log's note on a control request that was refused or failed: what was asked, if
// anything, and the answer's error text.
void noteRefusal(HttpResponse& response, const std::string& asked) {
    // Answers below 400 keep whatever note they already carry.
    if (response.status < 400) {
        return;
    }
    // The reason is read back from the JSON body. If the body does not decode as an ErrorResponse,
    // the status number stands in. For example, asked "lock" with a 409 "No active user session"
    // gives "lock refused: No active user session", and a 500 with an undecodable body gives
    // "failed: 500".
    const auto error = APIJSON::decoder().decode<ErrorResponse>(response.body);
    const std::string reason = error ? error->error : std::to_string(response.status);
    const std::string outcome = response.status >= 500 ? "failed: " : "refused: ";
    response.action = (asked.empty() ? "" : asked + " ") + outcome + reason;
}

// A 401 names the proof scheme in WWW-Authenticate. A decision with a wait adds Retry-After in
// whole seconds, as the limiter computed it.
HttpResponse authRefusal(const RequestAuthenticator::Decision& decision) {
    HttpResponse response = refusal(decision.status, decision.error, decision.logNote);
    if (decision.status == 401) {
        response.headers.push_back({"WWW-Authenticate", std::string(ProofScheme::schemeName)});
    }
    if (decision.retryAfter) {
        response.headers.push_back({"Retry-After", std::to_string(decision.retryAfter->count())});
    }
    return response;
}

// Where a client that asked the control API on the plain port should go instead.
std::string plainHttpRefusal(const HttpRequest& request, std::optional<std::uint16_t> tlsPort) {
    // With no TLS port there is nowhere to send the client, so the text says only that TLS is
    // needed.
    if (!tlsPort) {
        return "The control API needs TLS, which this server does not offer";
    }
    const auto host = request.header("Host");
    const auto name = host ? BrowserGuard::hostWithoutPort(*host) : std::nullopt;
    // With no Host header, or no name left in it, only the port can be given.
    if (!name || name->empty()) {
        return "The control API needs TLS: use port " + std::to_string(*tlsPort);
    }
    return "The control API needs TLS: use https://" + std::string(*name) + ":" + std::to_string(*tlsPort);
}

} // namespace

// The status and version bodies are encoded once, here; a failed encoding leaves that body empty.
// options.clock is dereferenced, so Options must carry a clock.
ControlApi::ControlApi(actions::ActionPorts ports, ApiAuthKeySource& keys, TaskRunner& runner,
                       Options options)
    : ports_(ports), runner_(runner), guard_(std::move(options.guard)),
      authenticator_(keys, *options.clock, options.limits),
      statusBody_(APIJSON::encode(StatusResponse{true}).value_or("")),
      versionBody_(APIJSON::encode(VersionResponse{std::string(AppConstants::version)}).value_or("")) {}

ControlApi::ControlApi(actions::ActionPorts ports, ApiAuthKeySource& keys, TaskRunner& runner)
    : ControlApi(ports, keys, runner, Options{}) {}

// When answerNow has no answer, the posted task calls respond itself, so respond must stay usable
// until then.
void ControlApi::handle(HttpRequest request, Responder respond) {
    auto answer = answerNow(request, respond);
    if (answer) {
        respond(std::move(*answer));
    }
}

std::optional<HttpResponse> ControlApi::answerNow(const HttpRequest& request, const Responder& respond) {
    const auto routed = resolveRoute(request.method, request.path());
    if (!routed) {
        HttpResponse response = errorResponse(routed.error().status, routed.error().error);
        // A 405 lists the methods the path does accept in Allow.
        if (routed.error().status == 405) {
            response.headers.push_back({"Allow", routed.error().allow});
        }
        // Wherever the path points, under /api/v1 or not, an error is no page to keep or sniff.
        addControlHeaders(response);
        return response;
    }
    const Route& route = *routed->route;
    // Open routes skip the guard, TLS and proofs, and get no control headers. Only infoStatus gets
    // the status body; any other open route gets the version body.
    if (route.access == Access::open) {
        HttpResponse response;
        response.body = route.operation == Operation::infoStatus ? statusBody_ : versionBody_;
        return response;
    }

    if (route.access == Access::page) {
        // A refused page request gets page headers rather than control headers, because it returns
        // before the common tail.
        if (const auto refused = guard_.check(request)) {
            HttpResponse response = refusal(refused->status, refused->error, {});
            web::addPageHeaders(response);
            return response;
        }
        if (!request.secure) {
            // Pages seen on the plain port are redirected to the TLS port rather than refused.
            return web::redirectToTls(request, webRemotePort_);
        }
        const web::WebAsset* asset = web::findWebAsset(route.pathTemplate);
        // The asset is looked up by the route's path template; a route with no asset answers 404.
        return asset != nullptr ? web::assetResponse(*asset) : errorResponse(404);
    }

    // Set once a proof let the request in: from then on its line in the log is kept.
    bool authenticated = false;
    // Every answer this lambda returns goes through the common tail below: control headers, a log
    // note if none is set, and the accountable flag.
    auto answer = [&]() -> std::optional<HttpResponse> {
        if (const auto refused = guard_.check(request)) {
            return refusal(refused->status, refused->error, "refused: " + std::string(refused->error));
        }
        // A request seen on the plain port gives an eavesdropper what he needs to test
        // password guesses offline; it is refused before its proof is looked at, and control
        // goes over TLS only.
        if (!request.secure) {
            return refusal(403, plainHttpRefusal(request, webRemotePort_), "refused: plain HTTP");
        }
        // The size limit is checked before authentication, so an oversized body is refused without
        // spending a proof check on it.
        if (request.body.size() > maximumBodySize) {
            return refusal(413, "Payload too large", "refused: body too large");
        }
        // A challenge needs no proof, so it is answered before authenticate is called.
        if (route.operation == Operation::authChallenge) {
            const auto challenge = authenticator_.challenge();
            return challenge ? jsonResponse(200, *challenge) : authRefusal(challenge.error());
        }
        const auto decision = authenticator_.authenticate(request);
        if (!decision.allowed) {
            return authRefusal(decision);
        }
        authenticated = true;
        if (route.operation == Operation::openSession) {
            // The session is opened for the key generation the proof was checked against. A
            // failure to open it answers 503.
            const auto session = authenticator_.openSession(decision.generation);
            if (!session) {
                return errorResponse(503);
            }
            HttpResponse response = jsonResponse(201, *session);
            response.action = "session opened";
            return response;
        }

        auto command = prepareControlCommand(route.operation, routed->parameter, request.body);
        if (!command) {
            // A failed preparation already holds its 400 or 404 answer, which goes out as it is.
            return std::move(command.error());
        }
        if (command->isRead()) {
            // Reads run on this thread with a copy of the ports, and answer at once.
            auto ports = ports_;
            return command->run(ports);
        }
        // The action text is copied before command->run is moved into the task, so the task and
        // the busy refusal can both use it.
        const std::string action = command->action;
        const bool posted =
            runner_.post([ports = ports_, run = std::move(command->run), action, respond]() mutable {
                HttpResponse response;
                try {
                    response = run(ports);
                } catch (const std::exception&) {
                    response = errorResponse(500);
                }
                addControlHeaders(response);
                response.action = action;
                noteRefusal(response, action);
                response.accountable = true;
                respond(std::move(response));
            });
        // A runner that will not take the task gives a 503, with the note "lock refused: busy" for
        // the lock action.
        if (!posted) {
            return refusal(503, "Server busy; try again",
                           action.empty() ? "refused: busy" : action + " refused: busy");
        }
        // No answer yet: the posted task will respond.
        return std::nullopt;
    }();
    if (answer) {
        addControlHeaders(*answer);
        // Only an answer with no note gets one from its error text. For example, a 400 from
        // prepareControlCommand becomes "refused: Invalid request body: …".
        if (answer->action.empty()) {
            noteRefusal(*answer, {});
        }
        answer->accountable = authenticated;
    }
    return answer;
}

} // namespace lumivane::daemon::api
