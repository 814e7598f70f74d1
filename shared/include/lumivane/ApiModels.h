#pragma once

// The JSON vocabulary of the remote-control API, and APIJSON, the one encoder and decoder
// every JSON document of the system goes through.

#include "lumivane/StrictJSON.h"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace lumivane {

// Why a document could not be encoded or decoded, in words for a log line.
struct JSONError {
    std::string description;
    bool operator==(const JSONError&) const = default;
};

// Strict reading of one JSON object: a required member must be present, not null and of
// its type; an optional one may be missing or null. Integers must be exactly whole numbers
// that fit 64 signed bits. Unknown members are ignored. Errors are thrown as JSONError and turned
// into values by APIJSON.
class JSONObjectReader {
public:
    explicit JSONObjectReader(const nlohmann::json& value, std::string_view typeName);

    bool requiredBool(std::string_view name) const;
    std::int64_t requiredInteger(std::string_view name) const;
    std::string requiredString(std::string_view name) const;
    const nlohmann::json& requiredObject(std::string_view name) const;
    std::optional<bool> optionalBool(std::string_view name) const;
    std::optional<std::int64_t> optionalInteger(std::string_view name) const;
    std::optional<std::string> optionalString(std::string_view name) const;

private:
    const nlohmann::json* member(std::string_view name) const; // null when missing or null
    const nlohmann::json& present(std::string_view name) const;
    [[noreturn]] void fail(std::string_view name, std::string_view problem) const;

    const nlohmann::json& object_;
    std::string_view typeName_;
};

// The reader is defined here, not in the library, because the helpers decode their own
// messages with it without linking LumivaneShared.
inline JSONObjectReader::JSONObjectReader(const nlohmann::json& value, std::string_view typeName)
    : object_(value), typeName_(typeName) {
    if (!object_.is_object()) {
        throw JSONError{std::string(typeName_) + ": expected a JSON object"};
    }
}

inline void JSONObjectReader::fail(std::string_view name, std::string_view problem) const {
    throw JSONError{std::string(typeName_) + "." + std::string(name) + ": " + std::string(problem)};
}

inline const nlohmann::json* JSONObjectReader::member(std::string_view name) const {
    const auto found = object_.find(name);
    if (found == object_.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

inline const nlohmann::json& JSONObjectReader::present(std::string_view name) const {
    const nlohmann::json* value = member(name);
    if (value == nullptr) {
        fail(name, "required member is missing or null");
    }
    return *value;
}

inline bool JSONObjectReader::requiredBool(std::string_view name) const {
    const auto& value = present(name);
    if (!value.is_boolean()) {
        fail(name, "expected a boolean");
    }
    return value.get<bool>();
}

inline std::int64_t JSONObjectReader::requiredInteger(std::string_view name) const {
    const auto& value = present(name);
    // The decoder stores every number that is exactly a whole number within 64 bits as an
    // integer (2.0 and 1e3 included); what is left as a double has a fraction or lies
    // outside that range, and is never rounded into one.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) {
            fail(name, "integer out of range");
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        fail(name, "expected a whole number within the 64-bit signed range");
    }
    fail(name, "expected an integer");
}

inline std::string JSONObjectReader::requiredString(std::string_view name) const {
    const auto& value = present(name);
    if (!value.is_string()) {
        fail(name, "expected a string");
    }
    return value.get<std::string>();
}

inline const nlohmann::json& JSONObjectReader::requiredObject(std::string_view name) const {
    const auto& value = present(name);
    if (!value.is_object()) {
        fail(name, "expected an object");
    }
    return value;
}

inline std::optional<bool> JSONObjectReader::optionalBool(std::string_view name) const {
    return member(name) == nullptr ? std::nullopt : std::optional(requiredBool(name));
}

inline std::optional<std::int64_t> JSONObjectReader::optionalInteger(std::string_view name) const {
    return member(name) == nullptr ? std::nullopt : std::optional(requiredInteger(name));
}

inline std::optional<std::string> JSONObjectReader::optionalString(std::string_view name) const {
    return member(name) == nullptr ? std::nullopt : std::optional(requiredString(name));
}

struct StatusResponse {
    bool status;
    bool operator==(const StatusResponse&) const = default;
};

struct VersionResponse {
    std::string version;
    bool operator==(const VersionResponse&) const = default;
};

struct ErrorResponse {
    bool status;
    std::string error;
    bool operator==(const ErrorResponse&) const = default;
};

struct BatteryInfo {
    bool available;
    std::optional<std::int64_t> percent;
    std::optional<bool> charging;
    std::optional<bool> onAcPower;
    bool operator==(const BatteryInfo&) const = default;
};

struct KeepAwakeInfo {
    bool active;
    std::optional<std::string> expiresAt; // opaque text of the daemon
    bool operator==(const KeepAwakeInfo&) const = default;
};

struct ControlInfoResponse {
    bool status;
    BatteryInfo battery;
    KeepAwakeInfo keepAwake;
    bool operator==(const ControlInfoResponse&) const = default;

    static const ControlInfoResponse placeholder;
};

// A power action the daemon will carry out later.
struct PendingPowerActionInfo {
    std::string action; // PowerAction's text value
    std::string dueAt;  // ISO 8601 UTC, "2026-12-13T21:30:00Z"
    bool operator==(const PendingPowerActionInfo&) const = default;
};

// What a keep-awake request resolves to.
struct KeepAwakeDurationMode {
    struct Timed {
        std::int64_t seconds; // at least 1
        bool operator==(const Timed&) const = default;
    };
    struct Indefinite {
        bool operator==(const Indefinite&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };

    std::variant<Timed, Indefinite, Off> value;

    static KeepAwakeDurationMode timed(std::int64_t seconds) { return {Timed{seconds}}; }
    static KeepAwakeDurationMode indefinite() { return {Indefinite{}}; }
    static KeepAwakeDurationMode off() { return {Off{}}; }
    bool operator==(const KeepAwakeDurationMode&) const = default;
};

enum class KeepAwakeDurationError { invalidDuration };

struct KeepAwakeDurationRequest {
    std::optional<std::int64_t> duration; // seconds
    bool operator==(const KeepAwakeDurationRequest&) const = default;

    static std::expected<KeepAwakeDurationMode, KeepAwakeDurationError>
    resolvedMode(const std::optional<KeepAwakeDurationRequest>& request);
};

struct PowerTimeoutRequest {
    std::optional<std::int64_t> timeout;
    bool operator==(const PowerTimeoutRequest&) const = default;

    static std::int64_t resolvedTimeout(const std::optional<PowerTimeoutRequest>& request);
};

enum class MediaKey { play, pause, stop, next, previous, volumeUp, volumeDown, mute };

namespace MediaKeys {
inline constexpr MediaKey allCases[] = {MediaKey::play,       MediaKey::pause,    MediaKey::stop,
                                        MediaKey::next,       MediaKey::previous, MediaKey::volumeUp,
                                        MediaKey::volumeDown, MediaKey::mute};
std::string_view rawValue(MediaKey key);
std::optional<MediaKey> fromRawValue(std::string_view text);
// The key named in an API path; the same words as the raw values.
std::optional<MediaKey> fromApiPath(std::string_view text);
} // namespace MediaKeys

enum class PowerAction { shutdown, reboot, sleep, hibernate, lock };

namespace PowerActions {
std::string_view rawValue(PowerAction action);
std::optional<PowerAction> fromRawValue(std::string_view text);
} // namespace PowerActions

// JSON form of each record. Decoding throws JSONError; use APIJSON for values.
nlohmann::json toJSON(const StatusResponse& value);
nlohmann::json toJSON(const VersionResponse& value);
nlohmann::json toJSON(const ErrorResponse& value);
nlohmann::json toJSON(const BatteryInfo& value);
nlohmann::json toJSON(const KeepAwakeInfo& value);
nlohmann::json toJSON(const ControlInfoResponse& value);
nlohmann::json toJSON(const KeepAwakeDurationRequest& value);
nlohmann::json toJSON(const PowerTimeoutRequest& value);
nlohmann::json toJSON(const PendingPowerActionInfo& value);
void fromJSON(const nlohmann::json& json, StatusResponse& value);
void fromJSON(const nlohmann::json& json, VersionResponse& value);
void fromJSON(const nlohmann::json& json, ErrorResponse& value);
void fromJSON(const nlohmann::json& json, BatteryInfo& value);
void fromJSON(const nlohmann::json& json, KeepAwakeInfo& value);
void fromJSON(const nlohmann::json& json, ControlInfoResponse& value);
void fromJSON(const nlohmann::json& json, KeepAwakeDurationRequest& value);
void fromJSON(const nlohmann::json& json, PowerTimeoutRequest& value);
void fromJSON(const nlohmann::json& json, PendingPowerActionInfo& value);

// The system's one JSON configuration. Output is compact with the members of every object
// in ascending order of their names (nlohmann::json keeps objects in a std::map). Input is
// read strictly: the bytes are one JSON value with only whitespace after it
// (StrictJSON::parseDocument), and records are read as JSONObjectReader describes. Both are
// stateless and safe on any thread.
namespace APIJSON {

class Encoder {
public:
    template <typename Record> std::expected<std::string, JSONError> encode(const Record& record) const {
        return dump(toJSON(record));
    }
    std::expected<std::string, JSONError> dump(const nlohmann::json& document) const;
};

class Decoder {
public:
    template <typename Record> std::expected<Record, JSONError> decode(std::string_view bytes) const {
        auto document = parse(bytes);
        if (!document) {
            return std::unexpected(document.error());
        }
        try {
            Record record{};
            fromJSON(*document, record);
            return record;
        } catch (const JSONError& error) {
            return std::unexpected(error);
        }
    }
    std::expected<nlohmann::json, JSONError> parse(std::string_view bytes) const;
};

inline std::expected<std::string, JSONError> Encoder::dump(const nlohmann::json& document) const {
    try {
        return document.dump();
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(JSONError{error.what()});
    }
}

inline std::expected<nlohmann::json, JSONError> Decoder::parse(std::string_view bytes) const {
    auto document = StrictJSON::parseDocument(bytes);
    if (!document) {
        return std::unexpected(JSONError{std::move(document.error())});
    }
    return std::move(*document);
}

inline const Encoder& encoder() {
    static const Encoder shared;
    return shared;
}

inline const Decoder& decoder() {
    static const Decoder shared;
    return shared;
}

// The record's JSON text, or nothing when it cannot be encoded.
template <typename Record> std::optional<std::string> encode(const Record& record) {
    auto bytes = encoder().encode(record);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

} // namespace APIJSON

} // namespace lumivane
