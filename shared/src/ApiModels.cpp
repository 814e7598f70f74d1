/*
 * Converts the control API's request and response models to and from JSON and maps the media-key
 * and power-action enums to their wire names. Encoders write optional fields only when present,
 * except expiresAt, which is always written and is null when unset. Decoders read through
 * JSONObjectReader, which names the type in its errors. The two resolve helpers turn an optional
 * request body into a concrete mode or timeout, filling in defaults.
 */
#include "lumivane/ApiModels.h"

#include <array>
#include <utility>

namespace lumivane {

namespace {

// An absent value leaves the key out of the object entirely rather than writing null.
template <typename Value>
void putOptional(nlohmann::json& object, const char* name, const std::optional<Value>& value) {
    if (value) {
        object[name] = *value;
    }
}

// Wire names for each MediaKey; the same table serves both lookup directions, so a name added here
// is both encoded and accepted.
constexpr std::array<std::pair<MediaKey, std::string_view>, 8> mediaKeyNames{{
    {MediaKey::play, "play"},
    {MediaKey::pause, "pause"},
    {MediaKey::stop, "stop"},
    {MediaKey::next, "next"},
    {MediaKey::previous, "previous"},
    {MediaKey::volumeUp, "volume-up"},
    {MediaKey::volumeDown, "volume-down"},
    {MediaKey::mute, "mute"},
}};

constexpr std::array<std::pair<PowerAction, std::string_view>, 5> powerActionNames{{
    {PowerAction::shutdown, "shutdown"},
    {PowerAction::reboot, "reboot"},
    {PowerAction::sleep, "sleep"},
    {PowerAction::hibernate, "hibernate"},
    {PowerAction::lock, "lock"},
}};

// A linear search over the pair table; a value missing from the table gives an empty name.
template <typename Enum, std::size_t count>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, count>& table, Enum value) {
    for (const auto& [candidate, name] : table) {
        if (candidate == value) {
            return name;
        }
    }
    return {};
}

// The match is exact and case-sensitive: "volume-up" yields volumeUp, while "volumeUp" or
// "Volume-Up" yields nothing.
template <typename Enum, std::size_t count>
std::optional<Enum> valueNamed(const std::array<std::pair<Enum, std::string_view>, count>& table,
                               std::string_view text) {
    for (const auto& [value, name] : table) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

// A response with status true, battery unavailable and keep-awake inactive, with every optional
// field empty.
const ControlInfoResponse ControlInfoResponse::placeholder{
    .status = true,
    .battery = BatteryInfo{.available = false, .percent = {}, .charging = {}, .onAcPower = {}},
    .keepAwake = KeepAwakeInfo{.active = false, .expiresAt = {}},
};

// No body or no duration means indefinite; a negative value is an error, zero turns keep-awake
// off, and a positive value is timed. For example, {} gives indefinite, {"duration": 0} gives off,
// and {"duration": -5} gives invalidDuration.
std::expected<KeepAwakeDurationMode, KeepAwakeDurationError>
KeepAwakeDurationRequest::resolvedMode(const std::optional<KeepAwakeDurationRequest>& request) {
    if (!request || !request->duration) {
        return KeepAwakeDurationMode::indefinite();
    }
    const std::int64_t duration = *request->duration;
    if (duration < 0) {
        return std::unexpected(KeepAwakeDurationError::invalidDuration);
    }
    if (duration == 0) {
        return KeepAwakeDurationMode::off();
    }
    return KeepAwakeDurationMode::timed(duration);
}

// No body, no timeout or a negative timeout all give 0, so -30 becomes 0 while 45 stays 45.
std::int64_t PowerTimeoutRequest::resolvedTimeout(const std::optional<PowerTimeoutRequest>& request) {
    if (!request || !request->timeout) {
        return 0;
    }
    return *request->timeout < 0 ? 0 : *request->timeout;
}

std::string_view MediaKeys::rawValue(MediaKey key) {
    return nameOf(mediaKeyNames, key);
}
std::optional<MediaKey> MediaKeys::fromRawValue(std::string_view text) {
    return valueNamed(mediaKeyNames, text);
}
// Path segments use the same names as the JSON raw values.
std::optional<MediaKey> MediaKeys::fromApiPath(std::string_view text) {
    return fromRawValue(text);
}

std::string_view PowerActions::rawValue(PowerAction action) {
    return nameOf(powerActionNames, action);
}
std::optional<PowerAction> PowerActions::fromRawValue(std::string_view text) {
    return valueNamed(powerActionNames, text);
}

nlohmann::json toJSON(const StatusResponse& value) {
    return {{"status", value.status}};
}

nlohmann::json toJSON(const VersionResponse& value) {
    return {{"version", value.version}};
}

nlohmann::json toJSON(const ErrorResponse& value) {
    return {{"error", value.error}, {"status", value.status}};
}

nlohmann::json toJSON(const BatteryInfo& value) {
    nlohmann::json object = {{"available", value.available}};
    putOptional(object, "percent", value.percent);
    putOptional(object, "charging", value.charging);
    putOptional(object, "onAcPower", value.onAcPower);
    return object;
}

nlohmann::json toJSON(const KeepAwakeInfo& value) {
    nlohmann::json object = {{"active", value.active}};
    // Unlike putOptional, this always writes the key, with null when there is no expiry.
    object["expiresAt"] = value.expiresAt ? nlohmann::json(*value.expiresAt) : nlohmann::json(nullptr);
    return object;
}

nlohmann::json toJSON(const ControlInfoResponse& value) {
    return {
        {"battery", toJSON(value.battery)}, {"keepAwake", toJSON(value.keepAwake)}, {"status", value.status}};
}

nlohmann::json toJSON(const KeepAwakeDurationRequest& value) {
    nlohmann::json object = nlohmann::json::object();
    putOptional(object, "duration", value.duration);
    return object;
}

nlohmann::json toJSON(const PowerTimeoutRequest& value) {
    nlohmann::json object = nlohmann::json::object();
    putOptional(object, "timeout", value.timeout);
    return object;
}

nlohmann::json toJSON(const PendingPowerActionInfo& value) {
    return {{"action", value.action}, {"dueAt", value.dueAt}};
}

void fromJSON(const nlohmann::json& json, StatusResponse& value) {
    const JSONObjectReader reader(json, "StatusResponse");
    value = {reader.requiredBool("status")};
}

void fromJSON(const nlohmann::json& json, VersionResponse& value) {
    const JSONObjectReader reader(json, "VersionResponse");
    value = {reader.requiredString("version")};
}

void fromJSON(const nlohmann::json& json, ErrorResponse& value) {
    const JSONObjectReader reader(json, "ErrorResponse");
    value = {reader.requiredBool("status"), reader.requiredString("error")};
}

void fromJSON(const nlohmann::json& json, BatteryInfo& value) {
    const JSONObjectReader reader(json, "BatteryInfo");
    value = {reader.requiredBool("available"), reader.optionalInteger("percent"),
             reader.optionalBool("charging"), reader.optionalBool("onAcPower")};
}

void fromJSON(const nlohmann::json& json, KeepAwakeInfo& value) {
    const JSONObjectReader reader(json, "KeepAwakeInfo");
    value = {reader.requiredBool("active"), reader.optionalString("expiresAt")};
}

// Fields are assigned as they are read, so a throw while reading keepAwake leaves status and
// battery already overwritten.
void fromJSON(const nlohmann::json& json, ControlInfoResponse& value) {
    const JSONObjectReader reader(json, "ControlInfoResponse");
    value.status = reader.requiredBool("status");
    fromJSON(reader.requiredObject("battery"), value.battery);
    fromJSON(reader.requiredObject("keepAwake"), value.keepAwake);
}

void fromJSON(const nlohmann::json& json, KeepAwakeDurationRequest& value) {
    const JSONObjectReader reader(json, "KeepAwakeDurationRequest");
    value = {reader.optionalInteger("duration")};
}

void fromJSON(const nlohmann::json& json, PowerTimeoutRequest& value) {
    const JSONObjectReader reader(json, "PowerTimeoutRequest");
    value = {reader.optionalInteger("timeout")};
}

void fromJSON(const nlohmann::json& json, PendingPowerActionInfo& value) {
    const JSONObjectReader reader(json, "PendingPowerActionInfo");
    value = {reader.requiredString("action"), reader.requiredString("dueAt")};
}

} // namespace lumivane
