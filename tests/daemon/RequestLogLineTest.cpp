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
    };
    for (const auto& [entry, line] : cases) {
        EXPECT_EQ(requestLogLine(entry), line);
    }
}

} // namespace
} // namespace lumivane::daemon
