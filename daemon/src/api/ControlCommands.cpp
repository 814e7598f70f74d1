/*
 * Turns a routed operation, its path parameter and its body into a ControlCommand. A command holds
 * an action text for the log, empty for reads, and a run function that calls the action ports and
 * maps their result to an HTTP answer. Parameters and bodies are decoded and checked here, before
 * anything runs, so a bad request is answered 400 or 404 without touching the ports. Also converts
 * time points to and from their UTC text form, which is used for the due time of a pending power
 * action.
 */
#include "lumivane/daemon/api/ControlCommands.h"

#include "lumivane/daemon/api/ApiRecords.h"
#include "lumivane/daemon/api/ApiResponses.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <optional>

namespace lumivane::daemon::api {

namespace {

using actions::ActionError;
using actions::ActionErrorKind;
using actions::ActionPorts;
using http::HttpResponse;

// Maps an action failure to a status: 409 when the machine's state forbids the action, 503 when a
// service is down, and 500 otherwise. The failed case breaks out of the switch to reach the 500
// below. A non-empty message from the action replaces the default text.
HttpResponse actionErrorResponse(const ActionError& error) {
    switch (error.kind) {
    case ActionErrorKind::noActiveSession:
        return errorResponse(409, "No active user session");
    case ActionErrorKind::notAvailable:
        return errorResponse(409, error.message.empty() ? "Not available on this machine" : error.message);
    case ActionErrorKind::serviceUnavailable:
        return errorResponse(503, error.message.empty() ? "Service unavailable" : error.message);
    case ActionErrorKind::failed:
        break;
    }
    return errorResponse(500, error.message.empty() ? "Action failed" : error.message);
}

// An empty body is no record at all; anything else must decode.
template <typename Record>
std::expected<std::optional<Record>, HttpResponse> decodeBody(std::string_view body) {
    // The outer expected carries a ready 400 answer. The inner optional separates "no body" from a
    // decoded record, and is passed on to resolvedMode or resolvedTimeout as it is.
    if (body.empty()) {
        return std::optional<Record>();
    }
    auto record = APIJSON::decoder().decode<Record>(body);
    if (!record) {
        return std::unexpected(errorResponse(400, "Invalid request body: " + record.error().description));
    }
    return std::optional<Record>(std::move(*record));
}

// A command with an empty action text and the given run function.
ControlCommand readOnly(std::function<HttpResponse(ActionPorts&)> run) {
    return ControlCommand{.action = {}, .run = std::move(run)};
}

std::expected<ControlCommand, HttpResponse> setKeepAwake(std::string_view body) {
    const auto request = decodeBody<KeepAwakeDurationRequest>(body);
    if (!request) {
        return std::unexpected(request.error());
    }
    // A request that resolves to no mode is refused as an invalid duration.
    const auto mode = KeepAwakeDurationRequest::resolvedMode(*request);
    if (!mode) {
        return std::unexpected(errorResponse(400, "Invalid keep-awake duration"));
    }
    std::string action = "keep-awake ";
    // The log text names the resolved mode. For example, a timed mode of 600 seconds gives
    // "keep-awake 600 s", and a mode that is neither timed nor indefinite gives "keep-awake off".
    // A timed mode longer than maximumDelay is refused first.
    if (const auto* timed = std::get_if<KeepAwakeDurationMode::Timed>(&mode->value)) {
        if (timed->seconds > maximumDelay.count()) {
            return std::unexpected(errorResponse(400, "Keep-awake duration too long"));
        }
        action += std::to_string(timed->seconds) + " s";
    } else if (std::holds_alternative<KeepAwakeDurationMode::Indefinite>(mode->value)) {
        action += "indefinite";
    } else {
        action += "off";
    }
    return ControlCommand{
        .action = std::move(action),
        .run =
            [mode = *mode](ActionPorts& ports) {
                const auto state = ports.keepAwake.apply(mode);
                return state ? jsonResponse(200, *state) : actionErrorResponse(state.error());
            },
    };
}

std::expected<ControlCommand, HttpResponse> requestPowerAction(PowerAction powerAction,
                                                               std::string_view body) {
    const auto request = decodeBody<PowerTimeoutRequest>(body);
    if (!request) {
        return std::unexpected(request.error());
    }
    // The timeout is checked against the same maximumDelay limit as keep-awake durations.
    const std::int64_t timeout = PowerTimeoutRequest::resolvedTimeout(*request);
    if (timeout > maximumDelay.count()) {
        return std::unexpected(errorResponse(400, "Timeout too long"));
    }
    std::string action = "power " + std::string(PowerActions::rawValue(powerAction));
    // A timeout of 0 gives "power <raw value> now"; a timeout of 30 gives "power <raw value> in 30
    // s".
    action += timeout == 0 ? " now" : " in " + std::to_string(timeout) + " s";
    return ControlCommand{
        .action = std::move(action),
        .run =
            [powerAction, delay = std::chrono::seconds(timeout)](ActionPorts& ports) {
                // On success the answer reports what the power port now has pending, with its due
                // time as UTC text.
                const auto pending = ports.power.request(powerAction, delay);
                return pending ? jsonResponse(200, PowerStateResponse{.pending = pendingInfo(*pending),
                                                                      .status = true})
                               : actionErrorResponse(pending.error());
            },
    };
}

} // namespace

// The time is floored to whole seconds before conversion, so any fraction is dropped rather than
// rounded. The text has the form YYYY-MM-DDTHH:MM:SSZ, 20 characters for a four-digit year, which
// fits the 32-byte buffer. When gmtime_r or strftime fails, the result is an empty string.
std::string utcTimeText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    std::array<char, 32> text{};
    if (::gmtime_r(&seconds, &parts) == nullptr ||
        std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return {};
    }
    return text.data();
}

std::optional<std::chrono::system_clock::time_point> parseUtcTimeText(std::string_view text) {
    std::tm parts{};
    int consumed = 0;
    // sscanf needs a null-terminated string, which a string_view does not promise.
    const std::string copy(text);
    // %n stores how many characters were read. Comparing that count with the text's size rejects
    // any trailing characters after the Z.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
        static_cast<std::size_t>(consumed) != copy.size()) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0, while the text uses the calendar year and month
    // 1 to 12.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC, whatever the local time zone is. Its -1 result is taken as a
    // failure.
    const std::time_t seconds = ::timegm(&parts);
    if (seconds == -1) {
        return std::nullopt;
    }
    return std::chrono::system_clock::from_time_t(seconds);
}

// No pending action maps to no info, so the answer's pending field stays empty.
std::optional<PendingPowerActionInfo> pendingInfo(const std::optional<actions::PendingPowerAction>& pending) {
    if (!pending) {
        return std::nullopt;
    }
    return PendingPowerActionInfo{
        .action = std::string(PowerActions::rawValue(pending->action)),
        .dueAt = utcTimeText(pending->dueAt),
    };
}

// Every operation that is not a control command ends at the 404 below, as does any value the
// switch does not list.
std::expected<ControlCommand, HttpResponse>
prepareControlCommand(Operation operation, std::string_view parameter, std::string_view body) {
    switch (operation) {
    case Operation::readControlInfo:
        return readOnly([](ActionPorts& ports) {
            // Before the first battery reading the battery part is the placeholder's.
            const auto battery = ports.battery.battery();
            return jsonResponse(200,
                                ControlInfoResponse{
                                    .status = true,
                                    .battery = battery.value_or(ControlInfoResponse::placeholder.battery),
                                    .keepAwake = ports.keepAwake.current(),
                                });
        });
    case Operation::lockScreen:
        return ControlCommand{
            .action = "lock",
            .run =
                [](ActionPorts& ports) {
                    const auto locked = ports.session.lockScreen();
                    return locked ? jsonResponse(200, StatusResponse{true})
                                  : actionErrorResponse(locked.error());
                },
        };
    case Operation::readKeepAwake:
        return readOnly([](ActionPorts& ports) { return jsonResponse(200, ports.keepAwake.current()); });
    case Operation::setKeepAwake:
        return setKeepAwake(body);
    case Operation::stopKeepAwake:
        return ControlCommand{
            .action = "keep-awake off",
            .run =
                [](ActionPorts& ports) {
                    const auto state = ports.keepAwake.apply(KeepAwakeDurationMode::off());
                    return state ? jsonResponse(200, *state) : actionErrorResponse(state.error());
                },
        };
    case Operation::pressMediaKey: {
        // The key comes from the path, so an unknown key answers 404 like an unknown path, not
        // 400.
        const auto key = MediaKeys::fromApiPath(parameter);
        if (!key) {
            return std::unexpected(errorResponse(404, "Unknown media key"));
        }
        return ControlCommand{
            .action = "media-key " + std::string(MediaKeys::rawValue(*key)),
            .run =
                [key = *key](ActionPorts& ports) {
                    const auto pressed = ports.session.pressMediaKey(key);
                    return pressed ? jsonResponse(200, StatusResponse{true})
                                   : actionErrorResponse(pressed.error());
                },
        };
    }
    case Operation::requestPowerAction: {
        // The action is named by the raw value in the path; an unknown name answers 404.
        const auto action = PowerActions::fromRawValue(parameter);
        if (!action) {
            return std::unexpected(errorResponse(404, "Unknown power action"));
        }
        return requestPowerAction(*action, body);
    }
    case Operation::readPendingPowerAction:
        return readOnly([](ActionPorts& ports) {
            return jsonResponse(
                200, PowerStateResponse{.pending = pendingInfo(ports.power.pending()), .status = true});
        });
    case Operation::cancelPendingPowerAction:
        return ControlCommand{
            .action = "power cancel",
            .run =
                [](ActionPorts& ports) {
                    const auto cancelled = ports.power.cancel();
                    return cancelled ? jsonResponse(
                                           200, PowerCancelResponse{.cancelled = *cancelled, .status = true})
                                     : actionErrorResponse(cancelled.error());
                },
        };
    // These operations are answered by ControlApi before any command is prepared. Reaching here
    // gives a 404.
    case Operation::infoStatus:
    case Operation::infoVersion:
    case Operation::authChallenge:
    case Operation::openSession:
    case Operation::webRemoteFile:
        break;
    }
    return std::unexpected(errorResponse(404, "Not found"));
}

} // namespace lumivane::daemon::api
