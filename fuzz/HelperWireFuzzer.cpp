// The root helper's socket: bytes cut into frames by FrameReader, each frame read as a
// request (as the helper does) and as a reply (as the application does).
//
// Input: the first byte's low three bits give how many chunk-size bytes follow (none: the
// stream is fed the helper's way, as much as the reader wants); the rest is the stream.
// The frames that come out are compared with a plain reading of the same stream, and the
// reader must never want more than one header and one message of the limit.

#include "FuzzCheck.h"
#include "lumivane/HelperProtocol.h"
#include "lumivane/support/Utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {
namespace {

using fuzzing::require;
using namespace HelperWire;

constexpr std::size_t limit = maximumMessageSize;

// The stream read the plain way: the complete frames, and where an oversized announcement
// ends it (the offset just after that header).
struct PlainFrames {
    std::vector<std::string_view> messages;
    std::optional<std::size_t> tooLargeAfter;
    std::size_t consumed = 0; // bytes of complete frames
};

PlainFrames readPlainly(std::string_view stream) {
    PlainFrames frames;
    std::size_t position = 0;
    while (stream.size() - position >= headerSize) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < headerSize; ++i) {
            length = length << 8 | static_cast<std::uint8_t>(stream[position + i]);
        }
        if (length > limit) {
            frames.tooLargeAfter = position + headerSize;
            break;
        }
        if (stream.size() - position - headerSize < length) {
            break;
        }
        frames.messages.push_back(stream.substr(position + headerSize, length));
        position += headerSize + length;
    }
    frames.consumed = position;
    return frames;
}

void checkAsRequest(std::string_view message) {
    const auto request = decodeRequest(message);
    if (!request) {
        require(request.error().domain == helperErrorDomain &&
                    request.error().code == HelperErrorCode::invalidRequest,
                "an unreadable request becomes the invalid-request error");
        // The helper answers with that error; the application must be able to read it.
        const auto answer = decodeReply(encodeReply(request.error()));
        require(answer.has_value() && answer->has_value(), "the error reply decodes");
        require((*answer)->domain == request.error().domain && (*answer)->code == request.error().code,
                "the error reply keeps its domain and code");
        require(!support::isValidUtf8(request.error().message) || **answer == request.error(),
                "an error reply with a valid UTF-8 message round-trips exactly");
        return;
    }
    // A request is its one JSON value: whitespace after it changes nothing, anything else
    // (a NUL first of all, where the JSON reader used to stop) makes it unreadable.
    require(decodeRequest(std::string(message) + " \r\n\t") == *request,
            "trailing whitespace changes nothing");
    require(!decodeRequest(std::string(message) + '\0' + std::string(message)).has_value(),
            "bytes after the request make it unreadable");
    const auto encoded = encodeRequest(*request);
    require(encoded.has_value(), "a decoded request encodes");
    require(decodeRequest(*encoded) == *request, "a re-encoded request decodes to the same request");
    require(encodeRequest(*request) == encoded, "encoding a request is deterministic");

    FrameReader reader;
    const auto framed = reader.append(frame(*encoded));
    if (encoded->size() <= limit) {
        require(framed.has_value() && *framed == *encoded, "a framed request comes out whole");
    } else {
        require(framed == std::unexpected(FrameError::tooLarge), "an oversized request is refused");
    }
}

void checkAsReply(std::string_view message) {
    const auto reply = decodeReply(message);
    if (!reply) {
        return;
    }
    const auto again = decodeReply(encodeReply(*reply));
    require(again.has_value() && *again == *reply, "a decoded reply round-trips");
}

void feed(std::string_view stream, std::span<const std::uint8_t> chunkPlan) {
    const PlainFrames expected = readPlainly(stream);
    FrameReader reader(limit);
    std::size_t offset = 0;
    std::size_t held = 0; // bytes given to the reader since its last message
    std::size_t delivered = 0;
    for (std::size_t step = 0; offset < stream.size(); ++step) {
        const std::size_t wanted = reader.wanted();
        require(wanted >= 1, "the reader always wants more bytes");
        require(held + wanted <= headerSize + limit, "the reader never wants more than one frame");
        const std::size_t planned = chunkPlan.empty() ? wanted : chunkPlan[step % chunkPlan.size()] + 1U;
        const std::size_t count = std::min({planned, wanted, stream.size() - offset});
        const auto result = reader.append(stream.substr(offset, count));
        offset += count;
        held += count;
        if (!result) {
            require(expected.tooLargeAfter == offset, "tooLarge exactly when an oversized header completes");
            require(delivered == expected.messages.size(), "every frame before it was delivered");
            return; // the stream cannot be resumed after an oversized frame
        }
        if (*result) {
            require(delivered < expected.messages.size() && **result == expected.messages[delivered],
                    "the frames are the stream's frames, in order");
            require(!reader.midFrame(), "a delivered frame leaves nothing behind");
            ++delivered;
            held = 0;
            checkAsRequest(**result);
            checkAsReply(**result);
        } else {
            require(reader.midFrame(), "bytes without a whole frame are part of one");
        }
    }
    require(!expected.tooLargeAfter, "an oversized header is refused");
    require(delivered == expected.messages.size(), "every whole frame is delivered");
    require(reader.midFrame() == (expected.consumed != stream.size()), "only a partial frame is left over");
}

} // namespace
} // namespace lumivane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t planLength = data[0] & 7U;
    if (size < 1 + planLength) {
        return 0;
    }
    const std::span<const std::uint8_t> chunkPlan(data + 1, planLength);
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1 + planLength,
                                  size - 1 - planLength);
    lumivane::feed(stream, chunkPlan);
    return 0;
}
