// Every record the system reads as JSON, through APIJSON as the daemon, the application and
// the helpers read them. The first byte chooses the record ('0' to '9' are the ten records in
// the order of `decodeAs` below, so seeds stay readable); the rest is the document.
//
// Whatever decodes must encode again, decode from that text to an equal record, and encode
// a second time to the very same text: the encoder's output is the one canonical form. It
// must also decode alike with whitespace after it, and not at all with bytes after that.

#include "FuzzCheck.h"
#include "lumivane/ApiAuthConfig.h"
#include "lumivane/ApiModels.h"
#include "lumivane/UserSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumivane {
namespace {

using fuzzing::require;

// What the daemon derives from a request must stay within what the record allows.
void checkRecordInvariants(const auto&) {}

void checkRecordInvariants(const KeepAwakeDurationRequest& request) {
    const auto mode = KeepAwakeDurationRequest::resolvedMode(request);
    if (!mode) {
        require(request.duration && *request.duration < 0, "only a negative duration is refused");
        return;
    }
    if (const auto* timed = std::get_if<KeepAwakeDurationMode::Timed>(&mode->value)) {
        require(timed->seconds >= 1 && request.duration == timed->seconds, "a timed mode keeps its seconds");
    }
}

void checkRecordInvariants(const PowerTimeoutRequest& request) {
    const std::int64_t timeout = PowerTimeoutRequest::resolvedTimeout(request);
    require(timeout >= 0, "a resolved timeout is never negative");
    require(!request.timeout || *request.timeout < 0 || timeout == *request.timeout,
            "a non-negative timeout is kept");
}

template <typename Record> void decodeAs(std::string_view document) {
    const auto record = APIJSON::decoder().decode<Record>(document);
    if (!record) {
        require(!record.error().description.empty(), "a decoding error says why");
        return;
    }
    checkRecordInvariants(*record);
    // A document is its one value: whitespace after it changes nothing, anything else (a NUL
    // first of all, where the JSON reader used to stop) makes it unreadable.
    require(APIJSON::decoder().decode<Record>(std::string(document) + " \r\n\t") == *record,
            "trailing whitespace changes nothing");
    require(
        !APIJSON::decoder().decode<Record>(std::string(document) + '\0' + std::string(document)).has_value(),
        "bytes after the document make it unreadable");

    const auto encoded = APIJSON::encoder().encode(*record);
    require(encoded.has_value(), "a decoded record encodes");
    const auto decodedAgain = APIJSON::decoder().decode<Record>(*encoded);
    require(decodedAgain.has_value(), "an encoded record decodes");
    require(*decodedAgain == *record, "encoding and decoding again gives an equal record");
    require(APIJSON::encoder().encode(*decodedAgain) == encoded, "the encoding is canonical");
}

} // namespace
} // namespace lumivane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumivane;
    if (size == 0) {
        return 0;
    }
    const std::string_view document(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (static_cast<std::uint8_t>(data[0] - '0') % 10) {
    case 0:
        decodeAs<StatusResponse>(document);
        break;
    case 1:
        decodeAs<VersionResponse>(document);
        break;
    case 2:
        decodeAs<ErrorResponse>(document);
        break;
    case 3:
        decodeAs<BatteryInfo>(document);
        break;
    case 4:
        decodeAs<KeepAwakeInfo>(document);
        break;
    case 5:
        decodeAs<ControlInfoResponse>(document);
        break;
    case 6:
        decodeAs<KeepAwakeDurationRequest>(document);
        break;
    case 7:
        decodeAs<PowerTimeoutRequest>(document);
        break;
    case 8:
        decodeAs<ApiAuthConfig>(document);
        break;
    case 9:
        decodeAs<UserSettings>(document);
        break;
    }
    return 0;
}
