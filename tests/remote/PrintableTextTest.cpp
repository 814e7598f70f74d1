// What lvs-remote prints of other programs' text: never a control character or a byte that a
// terminal could take for the start of one.

#include "lumivane/remote/PrintableText.h"

#include "TerminalSafety.h"
#include "lumivane/remote/RemoteProgram.h"

#include <gtest/gtest.h>
#include <sstream>
#include <tuple>

namespace lumivane::remote {
namespace {

using testing::everyLineSafe;
using testing::safeOnATerminal;
// printableText writes this replacement for each rejected byte; the expected outputs are built
// from it rather than spelled out.
const std::string& stand = testing::standIn;

TEST(PrintableText, ReplacesControlsAndBytesThatAreNotUtf8AndKeepsTheRest) {
    struct Case {
        const char* what;
        std::string text;
        std::string printed;
    };
    // Each rejected byte gets its own replacement, so an invalid sequence of n bytes yields n
    // copies. For example, the surrogate ED A0 80 yields three and the overlong C0 9B yields two.
    // A truncated E2 82 followed by "A" loses only the two lead bytes and keeps the "A". A C1
    // control written as two valid UTF-8 bytes yields a single copy, and U+00A0, just past that
    // block, passes through.
    const Case cases[] = {
        {"plain ASCII", "Lumivane Server #2 (v2.0.0)", "Lumivane Server #2 (v2.0.0)"},
        {"other scripts", "B\xC3\xBCro \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x96\xA5",
         "B\xC3\xBCro \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x96\xA5"},
        {"U+00A0 follows the C1 block", "a\xC2\xA0z", "a\xC2\xA0z"},
        {"window title", "\x1B]0;owned\x07name", stand + "]0;owned" + stand + "name"},
        {"clear screen", "\x1B[2J\x1B[H", stand + "[2J" + stand + "[H"},
        {"line feed, return, tab, NUL", std::string("a\nb\rc\td\0e", 9),
         "a" + stand + "b" + stand + "c" + stand + "d" + stand + "e"},
        {"DEL",
         "a\x7F"
         "b",
         "a" + stand + "b"},
        {"C1 CSI and OSC as UTF-8",
         "\xC2\x9B"
         "2J\xC2\x9D"
         "0;x\xC2\x80\xC2\x9F",
         stand + "2J" + stand + "0;x" + stand + stand},
        {"C1 as single bytes",
         "\x9B"
         "2J",
         stand + "2J"},
        {"stray continuation byte", "a\x80z", "a" + stand + "z"},
        {"overlong ESC",
         "\xC0\x9B"
         "x",
         stand + stand + "x"},
        {"overlong three-byte form", "\xE0\x80\x9B", stand + stand + stand},
        {"surrogate", "\xED\xA0\x80", stand + stand + stand},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", stand + stand + stand + stand},
        {"sequence cut short at the end", "ok\xE2\x82", "ok" + stand + stand},
        {"sequence cut short by ASCII",
         "\xE2\x82"
         "A",
         stand + stand + "A"},
        {"lead bytes that never start one", "\xF5\xFF", stand + stand},
    };
    for (const auto& [what, text, printed] : cases) {
        const std::string result = printableText(text);
        EXPECT_EQ(result, printed) << what;
        // Besides matching the exact output, each result must pass safeOnATerminal.
        EXPECT_TRUE(safeOnATerminal(result)) << what;
    }
}

TEST(PrintableText, JsonKeepsItsEscapesAndLosesOnlyWhatATerminalWouldObey) {
    const nlohmann::json document{{"name", "\x1B]0;x\x07"
                                           "a\xC2\x9B"
                                           "b\x7F"},
                                  {"bytes", "\xFF"}};
    const std::string printed = printableJson(document);
    EXPECT_EQ(printed,
              "{\"bytes\":\"" + stand + "\",\"name\":\"\\u001b]0;x\\u0007a" + stand + "b" + stand + "\"}");
    EXPECT_TRUE(safeOnATerminal(printed));
    EXPECT_TRUE(nlohmann::json::accept(printed));
}

// A responder that tells what a hostile host advertised.
class AdvertisingBackend : public ServiceBrowserBackend {
public:
    // Stands in for a real browser: whatever service type and timeout are asked for, it answers
    // with the fixed list.
    explicit AdvertisingBackend(std::vector<ResolvedService> answers) : answers_(std::move(answers)) {}
    std::expected<std::vector<ResolvedService>, RemoteError> browse(std::string_view,
                                                                    std::chrono::milliseconds) override {
        // Returns a copy on each call, so several commands in one test see the same answers until
        // the test changes the vector.
        return answers_;
    }

private:
    std::vector<ResolvedService> answers_;
};

TEST(PrintableText, EveryOutputOfAnAdvertisementWithEscapeSequencesIsSafe) {
    // A single string holding a title sequence, a screen clear, a C1 control as UTF-8 and a byte
    // that is not UTF-8. The test puts it into names, host names and TXT values.
    const std::string hostile = "\x1B]0;owned\x07\x1B[2J\xC2\x9B"
                                "31m\xFF";
    const TxtEntries txt{{"version", hostile}, {"tls-port", "5155"}, {"tls-sha256", hostile}};
    std::vector<ResolvedService> answers{
        {"Desk" + hostile, "desk" + hostile + ".local", "192.0.2.1", 5154, txt},
        {"Lab" + hostile, "lab" + hostile + ".local", "192.0.2.2", 5154, {}},
    };
    // makeBrowser captures answers by reference, so erasing from it later changes what the next
    // run browses. The pins path sits under a folder that does not exist.
    RemoteEnvironment environment{
        .makeBrowser = [&] { return std::make_unique<AdvertisingBackend>(answers); },
        .pinsFile = "/nonexistent/known-daemons.json"};
    // Runs one invocation in process and returns the exit status with everything written to out
    // and err.
    const auto run = [&](Invocation invocation) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = runRemote(invocation, environment, out, err);
        return std::tuple(status, out.str(), err.str());
    };

    const auto [listed, listText, listErrors] = run(Invocation{.command = ListCommand{}});
    EXPECT_EQ(listed, 0) << listErrors;
    EXPECT_NE(listText.find("Desk" + stand + "]0;owned"), std::string::npos) << listText;
    EXPECT_NE(listText.find("  version:   " + stand + "]0;owned"), std::string::npos) << listText;
    EXPECT_NE(listText.find("  TLS SHA-256 (as advertised): " + stand), std::string::npos) << listText;
    EXPECT_TRUE(everyLineSafe(listText)) << listText;

    const auto [listedJson, json, jsonErrors] = run(Invocation{.command = ListCommand{}, .json = true});
    EXPECT_EQ(listedJson, 0) << jsonErrors;
    EXPECT_TRUE(everyLineSafe(json)) << json;
    // After json::parse decodes the escapes, the name holds ESC and BEL as they came. The C1
    // control and the invalid byte were already replaced before output.
    EXPECT_EQ(nlohmann::json::parse(json)[0]["name"], "Desk\x1B]0;owned\x07\x1B[2J" + stand + "31m" + stand);

    // Two daemons: the command asks which one, naming both.
    const auto [ambiguous, nothing, which] = run(Invocation{.command = LockCommand{}});
    // Without --host, a command that finds two daemons exits with status 2 and names each one on
    // err.
    EXPECT_EQ(ambiguous, 2);
    EXPECT_NE(which.find("\"Lab" + stand + "]0;owned"), std::string::npos) << which;
    EXPECT_TRUE(everyLineSafe(which)) << which;

    // The one without TLS, on its own.
    answers.erase(answers.begin());
    const auto [noTls, nothingMore, why] = run(Invocation{.command = LockCommand{}});
    EXPECT_EQ(noTls, 4);
    EXPECT_NE(why.find("serves no TLS"), std::string::npos) << why;
    EXPECT_TRUE(everyLineSafe(why)) << why;
}

} // namespace
} // namespace lumivane::remote
