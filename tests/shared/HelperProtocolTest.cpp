/*
 * Tests the helper's wire format in two layers: framing, where each message is preceded by a
 * four-byte big-endian length, and the JSON encoding of requests and replies carried inside
 * frames. FrameReader takes bytes in pieces of any size and returns either an error, nothing yet,
 * or one complete message. Requests name a method plus optional path or JSON-data fields, and
 * decoding turns anything malformed into an invalidRequest error in the helper domain. Replies are
 * either a null error or a domain, code and message triple, read back just as strictly.
 */
#include "lumivane/HelperProtocol.h"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using namespace HelperWire;

TEST(HelperWire, FramesWithABigEndianLength) {
    // 258 is 0x00000102, so the header bytes are 00 00 01 02 and the frame is 4 + 258 = 262 bytes
    // long.
    const std::string framed = frame(std::string(258, 'x'));
    ASSERT_EQ(framed.size(), 262U);
    EXPECT_EQ(framed.substr(0, 4), std::string("\0\0\x01\x02", 4));
}

TEST(HelperWire, ReassemblesMessagesFedByteByByte) {
    FrameReader reader;
    const std::string stream = frame("first") + frame("") + frame("third");
    std::vector<std::string> messages;
    for (char byte : stream) {
        // wanted() must never report zero, or a caller sizing its next read from it would stall.
        ASSERT_GE(reader.wanted(), 1U);
        auto result = reader.append(std::string_view(&byte, 1));
        ASSERT_TRUE(result.has_value());
        // The result is an expected holding an optional: has_value means no error, and the inner
        // optional is set only once a whole message has been collected.
        if (*result) {
            messages.push_back(**result);
        }
    }
    // An empty message completes as soon as its header does.
    EXPECT_EQ(messages, (std::vector<std::string>{"first", "", "third"}));
    // After the last byte of the last frame the reader must be back at a frame boundary, not
    // partway through a header.
    EXPECT_FALSE(reader.midFrame());
}

TEST(HelperWire, RefusesAFrameOverTheLimitBeforeReadingIt) {
    // A limit of 16 admits a 16-byte body exactly; the 17-byte header alone is refused, before any
    // body byte arrives.
    FrameReader reader(16);
    EXPECT_TRUE(reader.append(frame(std::string(16, 'a'))).has_value());
    const std::string header = frame(std::string(17, 'a')).substr(0, 4);
    EXPECT_EQ(reader.append(header), std::unexpected(FrameError::tooLarge));

    FrameReader huge;
    // The default limit also rejects the largest length four bytes can hold, so a hostile header
    // cannot make the reader reserve gigabytes.
    EXPECT_EQ(huge.append("\xff\xff\xff\xff"), std::unexpected(FrameError::tooLarge));
}

TEST(HelperWire, RoundTripsEachRequest) {
    const Request requests[] = {
        {Method::installService, "/Applications/Lumivane Server.app", {}},
        {Method::uninstallService, {}, {}},
        {Method::saveApiAuth, {}, std::string("{\"passwordEnabled\":false}\0\xff", 27)},
    };
    for (const auto& request : requests) {
        const auto message = encodeRequest(request);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(decodeRequest(*message), request);
    }
    // A request without a path or data encodes as the method name alone, with no empty fields.
    EXPECT_EQ(encodeRequest(requests[1]).value(), R"({"method":"uninstallServiceWithReply:"})");
}

TEST(HelperWire, AnswersUnreadableRequestsWithAnInvalidRequestError) {
    for (std::string_view message : std::initializer_list<std::string_view>{
             "", "not json", "[]", R"({"method":7})", R"({"method":"reboot"})",
             R"({"method":"installServiceWithAppBundlePath:withReply:"})",
             R"({"method":"saveApiAuthWithJsonData:withReply:","jsonData":"not base64!"})",
             // Whatever follows the request's one JSON value makes it unreadable.
             std::string_view("{\"method\":\"uninstallServiceWithReply:\"}\0junk", 44),
             std::string_view("{\"method\":\"uninstallServiceWithReply:\"}\0", 40),
             R"({"method":"uninstallServiceWithReply:"} {"method":"uninstallServiceWithReply:"})"}) {
        const auto request = decodeRequest(message);
        ASSERT_FALSE(request.has_value()) << message;
        EXPECT_EQ(request.error().domain, helperErrorDomain);
        EXPECT_EQ(request.error().code, HelperErrorCode::invalidRequest);
    }
}

TEST(HelperWire, RoundTripsRepliesWithTheirDomainCodeAndMessage) {
    const HelperReply replies[] = {
        std::nullopt,
        HelperError::helper(HelperErrorCode::missingBundledResource, "Missing bundled resource: lvs-daemon"),
        HelperError::helper(HelperErrorCode::serviceControlFailed, ""),
        HelperError::posix(std::make_error_code(std::errc::permission_denied), "/usr/local/libexec"),
    };
    for (const auto& reply : replies) {
        EXPECT_EQ(decodeReply(encodeReply(reply)).value(), reply);
    }
    // Success is written as an explicit null error, not as an empty object, which decodeReply
    // refuses.
    EXPECT_EQ(encodeReply(std::nullopt), R"({"error":null})");
    // The application reads replies as strictly as the helper reads requests.
    for (const std::string& unreadable :
         {std::string("{\"error\":null}\0{\"error\":{}}", 27),
          std::string(R"({"error":{"code":-9223372036854775809,"domain":"d","message":"m"}})"),
          std::string(R"({"error":{"code":1.5,"domain":"d","message":"m"}})")}) {
        EXPECT_FALSE(decodeReply(unreadable).has_value()) << unreadable;
    }
    // An integral value in exponent notation is accepted, so 1e1 reads as code 10.
    EXPECT_EQ(decodeReply(R"({"error":{"code":1e1,"domain":"d","message":"m"}})").value(),
              HelperReply(HelperError{"d", 10, "m"}));
    EXPECT_EQ(replies[3]->domain, posixErrorDomain);
    EXPECT_EQ(replies[3]->code, EACCES);
    // HelperError::posix takes its code from the error_code and builds the message from the quoted
    // path followed by the system's text for that error.
    EXPECT_EQ(replies[3]->message, "\"/usr/local/libexec\": Permission denied");
    EXPECT_FALSE(decodeReply("{}").has_value());
    EXPECT_FALSE(decodeReply(R"({"error":{"code":"1"}})").has_value());
}

} // namespace
} // namespace lumivane
