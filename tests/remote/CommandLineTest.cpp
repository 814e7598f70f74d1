/*
 * Exercises parseCommandLine and parseHostOption by feeding argument vectors through the local
 * parse helper and checking the Invocation, HelpRequest or UsageError that comes back. The
 * invocation helper turns a failed parse or a help parse into a non-fatal test failure plus a
 * default Invocation, so the field checks after it still run. The tests cover every command with
 * its arguments, options placed before or after the command, a table of refused inputs that must
 * each carry a message and the usage text, the two help forms, and host strings with names, IPv4,
 * bare and bracketed IPv6 and ports.
 */
#include "lumivane/remote/CommandLine.h"

#include <gtest/gtest.h>

namespace lumivane::remote {
namespace {

// Takes the vector by value so that tests can pass braced lists, and returns parseCommandLine's
// result unchanged.
std::expected<std::variant<Invocation, HelpRequest>, UsageError> parse(std::vector<std::string> arguments) {
    return parseCommandLine(arguments);
}

// When parsing failed it records the usage error's message; when parsing gave help it records a
// failure with no message. Either way it returns a default-constructed Invocation instead of
// stopping the test.
Invocation invocation(std::vector<std::string> arguments) {
    const auto parsed = parse(std::move(arguments));
    EXPECT_TRUE(parsed && std::holds_alternative<Invocation>(*parsed))
        << (parsed ? "" : parsed.error().message);
    return parsed && std::holds_alternative<Invocation>(*parsed) ? std::get<Invocation>(*parsed)
                                                                 : Invocation{};
}

TEST(CommandLine, ReadsEveryCommandWithItsArguments) {
    EXPECT_TRUE(std::holds_alternative<ListCommand>(invocation({"list"}).command));
    EXPECT_TRUE(std::holds_alternative<StatusCommand>(invocation({"status"}).command));
    EXPECT_TRUE(std::holds_alternative<LockCommand>(invocation({"lock"}).command));
    // keep-awake with no argument gives nullopt, a number gives that many seconds, and "off" gives
    // 0, so "no argument" and "off" stay distinct.
    EXPECT_EQ(std::get<KeepAwakeCommand>(invocation({"keep-awake"}).command).seconds, std::nullopt);
    EXPECT_EQ(std::get<KeepAwakeCommand>(invocation({"keep-awake", "90"}).command).seconds, 90);
    EXPECT_EQ(std::get<KeepAwakeCommand>(invocation({"keep-awake", "off"}).command).seconds, 0);
    EXPECT_EQ(std::get<MediaCommand>(invocation({"media", "volume-down"}).command).key, MediaKey::volumeDown);
    const auto power = std::get<PowerCommand>(invocation({"power", "hibernate", "--in", "30"}).command);
    EXPECT_EQ(power.action, PowerAction::hibernate);
    EXPECT_EQ(power.delaySeconds, 30);
    // --in may also stand before the command word and still sets the power command's delay.
    EXPECT_EQ(std::get<PowerCommand>(invocation({"--in", "5", "power", "lock"}).command).delaySeconds, 5);
    EXPECT_TRUE(std::holds_alternative<PowerCancelCommand>(invocation({"power", "cancel"}).command));
    EXPECT_TRUE(std::holds_alternative<PowerPendingCommand>(invocation({"power", "pending"}).command));
}

TEST(CommandLine, ReadsTheOptionsWhereverTheyStand) {
    // Every option here follows the command. --host splits "box.local:6000" into a name and port
    // 6000, and --accept-fingerprint takes 64 hex characters.
    const Invocation parsed =
        invocation({"lock", "--json", "--host", "box.local:6000", "--plain-http", "--trust-new",
                    "--password-file", "pw", "--timeout", "9", "--browse-timeout", "2", "--deadline", "60",
                    "--accept-fingerprint", std::string(64, 'a')});
    EXPECT_TRUE(parsed.json);
    EXPECT_TRUE(parsed.plainHttp);
    EXPECT_TRUE(parsed.trust.trustNew);
    EXPECT_EQ(parsed.trust.acceptFingerprint, std::string(64, 'a'));
    EXPECT_EQ(parsed.host, (HostOption{"box.local", 6000}));
    EXPECT_EQ(parsed.passwordFile, std::filesystem::path("pw"));
    EXPECT_EQ(parsed.timeout, std::chrono::seconds(9));
    EXPECT_EQ(parsed.browseTimeout, std::chrono::seconds(2));
    EXPECT_EQ(parsed.deadline, std::chrono::seconds(60));
    // Without --deadline the invocation carries a 10-second deadline.
    EXPECT_EQ(invocation({"lock"}).deadline, std::chrono::seconds(10));
}

TEST(CommandLine, RefusesWhatItCannotRun) {
    // Each vector must fail: no command, unknown words, extra or wrong arguments, --in on commands
    // that take no delay, options missing their value, ports 0 and 65536, zero timeouts and
    // deadlines, a deadline of 61 seconds, a fingerprint that is not hex, and --help with an
    // unknown command.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"reboot"},
        {"lock", "now"},
        {"status", "--verbose"},
        {"keep-awake", "-5"},
        {"keep-awake", "1.5"},
        {"keep-awake", "10", "20"},
        {"media"},
        {"media", "Play"},
        {"power"},
        {"power", "restart"},
        {"power", "reboot", "--in"},
        {"power", "reboot", "--in", "soon"},
        {"power", "pending", "--in", "5"},
        {"lock", "--in", "5"},
        {"lock", "--host"},
        {"lock", "--host", "box:0"},
        {"lock", "--host", "box:65536"},
        {"lock", "--timeout", "0"},
        {"lock", "--deadline", "0"},
        {"lock", "--deadline", "61"}, // the daemon refuses a deadline more than a minute ahead
        {"lock", "--deadline"},
        {"lock", "--accept-fingerprint", "not-hex"},
        {"--help", "reboot"},
    };
    for (const auto& arguments : wrong) {
        const auto parsed = parse(arguments);
        // ASSERT stops at the first vector that was accepted, before parsed.error() would be read
        // from a value.
        ASSERT_FALSE(parsed) << ::testing::PrintToString(arguments);
        EXPECT_FALSE(parsed.error().message.empty());
        // Each refusal carries the tool's usage text as well as its own message.
        EXPECT_NE(parsed.error().usage.find("usage: lvs-remote"), std::string::npos);
    }
}

TEST(CommandLine, HelpOfTheToolOrOfOneCommand) {
    // "-h" alone gives the tool's help listing the commands, while "--help" after a command gives
    // that command's usage line.
    const auto tool = parse({"-h"});
    ASSERT_TRUE(tool);
    EXPECT_NE(std::get<HelpRequest>(*tool).text.find("Commands:"), std::string::npos);
    const auto media = parse({"media", "--help"});
    ASSERT_TRUE(media);
    EXPECT_TRUE(std::get<HelpRequest>(*media).text.starts_with("usage: lvs-remote [options] media KEY"));
}

TEST(HostOption, NamesAddressesAndPorts) {
    // Unbracketed "fe80::1" is taken whole as a host with no port; brackets are needed to add a
    // port. An empty host, an empty or non-numeric port, an unclosed bracket, empty brackets, and
    // a port not set off by a colon all give nullopt.
    const std::pair<std::string, std::optional<HostOption>> cases[] = {
        {"box.local", HostOption{"box.local", std::nullopt}},
        {"box.local:5155", HostOption{"box.local", 5155}},
        {"192.0.2.7:80", HostOption{"192.0.2.7", 80}},
        {"fe80::1", HostOption{"fe80::1", std::nullopt}},
        {"[fe80::1]", HostOption{"fe80::1", std::nullopt}},
        {"[fe80::1]:5155", HostOption{"fe80::1", 5155}},
        {"", std::nullopt},
        {":5155", std::nullopt},
        {"box:", std::nullopt},
        {"box:port", std::nullopt},
        {"[fe80::1", std::nullopt},
        {"[]:5155", std::nullopt},
        {"[fe80::1]5155", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseHostOption(text), expected) << text;
    }
}

} // namespace
} // namespace lumivane::remote
