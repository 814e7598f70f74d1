/*
 * Checks requestLogLine's one-line format. The client appears as address:port, an IPv6 address in
 * brackets, and "-" when there is no address. The method and path are quoted, with "-" for an
 * empty one, followed by the status and any action text. Control bytes, quote, backslash, DEL and
 * the bytes of a UTF-8 character become \x plus two lowercase hex digits.
 */
#include "lumivane/daemon/RequestLogLine.h"

#include <gtest/gtest.h>

namespace lumivane::daemon {
namespace {

TEST(RequestLogLineTest, WritesClientRequestAndStatusWithEveryUnprintableByteEscaped) {
    const std::vector<std::pair<RequestLogEntry, std::string>> cases{
        {{"GET", "/info/status", 200, "127.0.0.1", 50412}, R"(127.0.0.1:50412 "GET /info/status" 200)"},
        {{"GET", "/x", 404, "::1", 7}, R"([::1]:7 "GET /x" 404)"},
        {{"GET", "/a\r\n[b]\"c\\d", 404, "10.0.0.2", 1}, R"(10.0.0.2:1 "GET /a\x0d\x0a[b]\x22c\x5cd" 404)"},
        {{"GET", "/caf\xc3\xa9\x7f", 404, "10.0.0.2", 1}, R"(10.0.0.2:1 "GET /caf\xc3\xa9\x7f" 404)"},
        {{"", "", 400, "10.0.0.2", 1}, R"(10.0.0.2:1 "- -" 400)"},
        {{"NONSENSE", "", 400, "", -1}, R"(- "NONSENSE -" 400)"},
        {{"POST", "/control/lock", 200, "10.0.0.2", 1, "lock"},
         R"(10.0.0.2:1 "POST /control/lock" 200 lock)"},
        {{"POST", "/k", 200, "10.0.0.2", 1, "media-key \"x\"\n"},
         R"(10.0.0.2:1 "POST /k" 200 media-key \x22x\x22\x0a)"},
    };
    for (const auto& [entry, line] : cases) {
        EXPECT_EQ(requestLogLine(entry), line);
    }
}

TEST(RequestLogLineTest, CutsALongMethodOrPathSoThatOneLineStaysShort) {
    const std::string path = "/" + std::string(10000, 'a');
    const std::string method(100, 'M');
    const std::string line = requestLogLine({method, path, 431, "10.0.0.2", 1});
    // The method is cut to 32 characters and the path to 256, each followed by "...".
    EXPECT_EQ(line, "10.0.0.2:1 \"" + std::string(32, 'M') + "... /" + std::string(255, 'a') + "...\" 431");
    // Escaping happens within the cut: a path of control bytes takes four times its cut length.
    const std::string controls(1000, '\x01');
    // 256 control bytes at four characters each make 1024, plus 3 for "..." and 5 for the closing
    // quote, space and 404.
    EXPECT_EQ(requestLogLine({"GET", controls, 404, "10.0.0.2", 1}).size(),
              std::string("10.0.0.2:1 \"GET ").size() + 4 * 256 + 3 + 5);
}

} // namespace
} // namespace lumivane::daemon
