/*
 * Checks the single log line RequestLog writes for a request: the caller's uid and pid, the
 * method, the quoted bundle path or a byte count for saved data, and the outcome taken from the
 * reply.
 */
#include "lumivane/privileged/RequestLog.h"

#include <gtest/gtest.h>

namespace lumivane::privileged {
namespace {

TEST(RequestLog, OneLineNamesTheCallerTheMethodAndTheOutcomeButNoPasswordFileContent) {
    // As the expected lines read it, the first field is the pid (4242) and the second the uid
    // (1000).
    const PeerCredentials caller{4242, 1000, 1000, std::nullopt, nullptr, 0};
    using HelperWire::Method;
    using RequestLog::Outcome;
    // Outcome and reply together choose the ending: answered with no error gives "done", refused
    // gives "refused: <message>", and answered with an error gives "failed: <domain> <code>:
    // <message>".
    struct Case {
        HelperWire::Request request;
        Outcome outcome;
        HelperReply reply;
        std::string line;
    };
    // The save case's body is 27 bytes and only that count appears, so no content of the data
    // reaches the log; 30 is read-only-file-system's number on Linux. The last case hides a
    // newline and a forged line in the path, which must come out as \x0a inside the quotes, never
    // as a second log line.
    const std::vector<Case> cases{
        {{Method::installService, "/opt/Lumivane Server.app", {}},
         Outcome::answered,
         std::nullopt,
         "request of uid 1000 pid 4242: installService \"/opt/Lumivane Server.app\": done"},
        {{Method::uninstallService, {}, {}},
         Outcome::refused,
         HelperError::helper(40, "Not authorized to manage Lumivane Server."),
         "request of uid 1000 pid 4242: uninstallService: refused: Not authorized to manage Lumivane "
         "Server."},
        {{Method::saveApiAuth, {}, "{\"passwordHash\":\"c2VjcmV0\"}"},
         Outcome::answered,
         HelperError::posix(std::make_error_code(std::errc::read_only_file_system), "/etc/lumivane-server"),
         "request of uid 1000 pid 4242: saveApiAuth (27 bytes): failed: " + std::string(posixErrorDomain) +
             " 30: " +
             HelperError::posix(std::make_error_code(std::errc::read_only_file_system),
                                "/etc/lumivane-server")
                 .message},
        {{Method::installService,
          "/tmp/x\n"
          "request of uid 0 pid 1: uninstallService: done",
          {}},
         Outcome::refused,
         HelperError::helper(40, "no"),
         "request of uid 1000 pid 4242: installService \"/tmp/x\\x0arequest of uid 0 pid 1: "
         "uninstallService: "
         "done\": refused: no"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(RequestLog::line(caller, testCase.request, testCase.outcome, testCase.reply),
                  testCase.line);
    }
}

} // namespace
} // namespace lumivane::privileged
