/*
 * Checks the exact bytes serializeResponse writes, including that the framing fields a handler
 * sets are replaced by the server's own and unsafe fields are left out, the JSON bodies
 * errorResponse builds for server errors, and the shape of currentHttpDate.
 */
#include "lumivane/daemon/http/ResponseSerializer.h"

#include "lumivane/daemon/http/ErrorResponses.h"

#include <gtest/gtest.h>
#include <regex>

namespace lumivane::daemon::http {
namespace {

TEST(ResponseSerializerTest, FramesTheAnswerWithTheServersOwnFields) {
    HttpResponse response;
    response.status = 429;
    // Content-Length, Connection, Transfer-Encoding and Date from the handler are dropped; only
    // Retry-After survives.
    response.headers = {{"Retry-After", "5"},
                        {"Content-Length", "999"},
                        {"Connection", "keep-alive"},
                        {"Transfer-Encoding", "chunked"},
                        {"Date", "yesterday"}};
    response.body = R"({"error":"Too many requests","status":false})";
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    // 44 is the body's byte count; Content-Type is application/json when none is set, and a
    // kept-alive answer has no Connection field.
    EXPECT_EQ(serializeResponse(response, {.keepAlive = true, .headRequest = false, .date = date}),
              "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 5\r\nContent-Type: application/json\r\n"
              "Content-Length: 44\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n" +
                  response.body);
    // For HEAD the length is still 44 but no body follows; keepAlive false adds Connection: close.
    EXPECT_EQ(serializeResponse(response, {.keepAlive = false, .headRequest = true, .date = date}),
              "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 5\r\nContent-Type: application/json\r\n"
              "Content-Length: 44\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nConnection: close\r\n\r\n");
}

TEST(ResponseSerializerTest, AHandlerCannotSplitTheAnswer) {
    HttpResponse response;
    response.status = 204;
    // A CR LF here would start a field of the handler's own.
    response.contentType = "text/plain\r\nX-Injected: 1";
    response.headers = {{"X-Ok", "fine\tvalue"},
                        {"X-Bad", "a\r\nX-Injected: 1"},
                        {"X-Bad2", std::string("a\0b", 3)},
                        {"Bad Name", "x"},
                        {"", "x"}};
    response.body = "never sent";
    // A 204 carries no body, Content-Type or Content-Length; of the fields only X-Ok survives,
    // because a tab is allowed in a value while CR, LF or NUL in a value, a space in a name or an
    // empty name drop the field.
    EXPECT_EQ(serializeResponse(response, {.keepAlive = true}),
              "HTTP/1.1 204 No Content\r\nX-Ok: fine\tvalue\r\n\r\n");
}

TEST(ResponseSerializerTest, ServerErrorsAreErrorResponseBodies) {
    for (const auto& [status, text] :
         std::vector<std::pair<int, std::string>>{{400, "Bad request"},
                                                  {408, "Request timeout"},
                                                  {413, "Payload too large"},
                                                  {431, "Request header fields too large"},
                                                  {503, "Service unavailable"},
                                                  {599, "Request failed"}}) {
        // 599 has no text of its own and gets the general "Request failed".
        const HttpResponse response = errorResponse(status);
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, R"({"error":")" + text + R"(","status":false})");
    }
}

TEST(ResponseSerializerTest, DateIsAnImfFixdate) {
    EXPECT_TRUE(
        std::regex_match(std::string(currentHttpDate()),
                         std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} )"
                                    R"([0-9]{2}:[0-9]{2}:[0-9]{2} GMT)")));
}

} // namespace
} // namespace lumivane::daemon::http
