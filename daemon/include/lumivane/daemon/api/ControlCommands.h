#pragma once

#include "lumivane/daemon/actions/ActionPorts.h"
#include "lumivane/daemon/api/RouteTable.h"
#include "lumivane/daemon/http/HttpExchange.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::daemon::api {

// The longest delay a power action or a keep-awake hold may be given: a year. Longer ones
// would overflow the time arithmetic of the backends and help nobody.
inline constexpr std::chrono::seconds maximumDelay{365LL * 24 * 3600};

// What an authenticated request asks of the machine, checked and decoded on the event thread.
// An action is carried out later on a worker, where the ports may block; a read uses only the
// ports' reads, which answer from memory, and runs at once.
struct ControlCommand {
    // For the request's log line: "lock", "media-key play", "keep-awake 600 s", "power
    // shutdown in 60 s"; empty for reads.
    std::string action;
    std::function<http::HttpResponse(actions::ActionPorts& ports)> run;

    bool isRead() const { return action.empty(); }
};

// The command of an operation that uses the action ports, or the 400 answer of a body that
// does not decode or asks for something out of range. `parameter` is the path's media key or
// power action, which the router has checked; `body` empty stands for no body.
std::expected<ControlCommand, http::HttpResponse>
prepareControlCommand(Operation operation, std::string_view parameter, std::string_view body);

// ISO 8601 in UTC to the second: "2026-12-13T21:30:00Z".
std::string utcTimeText(std::chrono::system_clock::time_point time);
// The time of such a text; nothing for any other form.
std::optional<std::chrono::system_clock::time_point> parseUtcTimeText(std::string_view text);

// The pending action as the API writes it.
std::optional<PendingPowerActionInfo> pendingInfo(const std::optional<actions::PendingPowerAction>& pending);

} // namespace lumivane::daemon::api
