/*
 * Turns lvs-remote's argument list into one of three results: an Invocation holding the chosen
 * Command and options, a help text, or a UsageError carrying a message and a usage line.
 * parseCommandLine() accepts options anywhere among the words and collects every other argument as
 * a word. It then hands the words, with any --in value, to commandOf(), which checks each
 * command's arguments. Help is decided only after the whole list is scanned, so it can name the
 * command it is about, while --version answers at once. parseSeconds() and parsePort() are strict
 * number parsers used by both the option checks and the argument checks.
 */
#include "lumivane/remote/CommandLine.h"

#include "lumivane/Constants.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <vector>

namespace lumivane::remote {

namespace {

// The usage line for errors that are not tied to a known command.
const std::string toolUsage = "usage: lvs-remote [options] <command> [arguments]";

const std::string globalHelp = R"(usage: lvs-remote [options] <command> [arguments]

Drives a Lumivane Server daemon through its HTTP API, over TLS by default.

Commands:
  list                         browse the local network for daemons
  status                       version, battery, keep-awake and pending power action
  lock                         lock the screen of the user at the machine
  keep-awake [SECONDS|off]     keep the machine awake until told otherwise, for SECONDS, or stop
  media KEY                    press a media key
  power ACTION [--in SECONDS]  shutdown, reboot, sleep, hibernate or lock, now or later
  power cancel                 withdraw the pending power action
  power pending                show the pending power action

Options:
  --host H[:PORT]              the daemon: a host name or address, with its TLS port (5155),
                               or its HTTP port (5154) with --plain-http; without it, the only
                               daemon found on the network
  --plain-http                 plain HTTP instead of TLS; the daemon takes control over TLS
                               only, and lvs-remote sends no password proof over plain HTTP
  --password-file FILE         the API password is the first line of FILE
  --accept-fingerprint SHA256  trust the daemon's certificate with this fingerprint, on first
                               contact or in place of a changed one
  --trust-new                  trust a daemon's first certificate without asking
  --timeout SECONDS            how long to wait for an answer (5)
  --deadline SECONDS           how long the daemon may take to receive a request and still
                               carry it out, 1 to 60 (10); a later one is refused, not done
  --browse-timeout SECONDS     how long to browse the network (3)
  --json                       print the answers as JSON, for scripts
  -h, --help                   this help; "lvs-remote COMMAND --help" for a command's
  --version                    lvs-remote's version

The password, when the daemon requires one, comes from --password-file, else LVS_PASSWORD,
else a prompt on the terminal. Certificates are pinned in known-daemons.json of
$XDG_CONFIG_HOME/lumivane-server (~/.config/lumivane-server).

Exit statuses: 0 done, 1 failed, 2 usage, 3 authentication, 4 unreachable, 5 refused by the
daemon, 6 certificate not trusted.
)";

// usage goes into a UsageError for that command, and usage followed by text forms the command's
// --help answer.
struct CommandHelp {
    std::string usage;
    std::string text;
};

// std::less<> makes lookups transparent. The six keys match the command names commandOf() accepts,
// so every known command has its own usage line and help text.
const std::map<std::string, CommandHelp, std::less<>> commandHelps{
    {"list",
     {"usage: lvs-remote list [--browse-timeout SECONDS] [--json]",
      "Browses the local network by DNS-SD for the daemons' service \"_lvs._tcp\" and prints each\n"
      "one found: its name, host, addresses, port, version, and whether it requires a password.\n"}},
    {"status",
     {"usage: lvs-remote [options] status",
      "Prints the daemon's version, the battery, the keep-awake state and the pending power action.\n"}},
    {"lock", {"usage: lvs-remote [options] lock", "Locks the screen of the user at the machine.\n"}},
    {"keep-awake",
     {"usage: lvs-remote [options] keep-awake [SECONDS|off]",
      "Keeps the machine awake: until told otherwise without an argument, for SECONDS\n"
      "(at most 31536000), or no longer with \"off\". A new hold replaces the one before.\n"}},
    {"media",
     {"usage: lvs-remote [options] media KEY",
      "Presses a media key in the session of the user at the machine. KEY is one of\n"
      "play, pause, stop, next, previous, volume-up, volume-down, mute.\n"}},
    {"power",
     {"usage: lvs-remote [options] power ACTION [--in SECONDS]\n"
      "       lvs-remote [options] power cancel\n"
      "       lvs-remote [options] power pending",
      "ACTION is one of shutdown, reboot, sleep, hibernate, lock: done now, or in SECONDS\n"
      "(replacing any pending action). \"cancel\" withdraws the pending action; \"pending\" shows it.\n"
      "A pending action lives in the daemon's memory: a restart of the daemon drops it.\n"}},
};

// from_chars takes no leading sign or space. "10" gives 10, while "+10" and " 10" fail, "-10"
// parses but is refused as negative, and "10s" fails on its trailing text. A number beyond int64
// fails as out of range. Zero passes, so callers that need at least 1 check for it themselves.
std::optional<std::int64_t> parseSeconds(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// Port 0 and anything above 65535 are refused: "5155" passes, while "0" and "70000" fail. Unsigned
// from_chars also refuses a minus sign.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// A command without its own help entry falls back to the tool's usage line.
std::string usageOf(const std::string& command) {
    const auto help = commandHelps.find(command);
    return help == commandHelps.end() ? toolUsage : help->second.usage;
}

// words must not be empty, which parseCommandLine() checks before calling. delay is the raw --in
// text and is parsed only for "power ACTION".
std::expected<Command, UsageError> commandOf(const std::vector<std::string>& words,
                                             const std::optional<std::string>& delay) {
    const std::string& name = words.front();
    const auto wrong = [&](const std::string& message) {
        return std::unexpected(UsageError{message, usageOf(name)});
    };
    const std::size_t arguments = words.size() - 1;
    // --in given with any other command fails before that command's arguments are checked.
    if (delay && name != "power") {
        return wrong("--in belongs to \"power ACTION\"");
    }
    if (name == "list" || name == "status" || name == "lock") {
        if (arguments != 0) {
            return wrong("\"" + name + "\" takes no argument");
        }
        if (name == "list") {
            return ListCommand{};
        }
        return name == "status" ? Command(StatusCommand{}) : Command(LockCommand{});
    }
    if (name == "keep-awake") {
        if (arguments > 1) {
            return wrong("\"keep-awake\" takes at most one argument");
        }
        // With no argument, seconds keeps KeepAwakeCommand's own default.
        if (arguments == 0) {
            return KeepAwakeCommand{};
        }
        // Both "off" and "0" give 0 seconds, and runDaemonCommand() turns 0 into a DELETE of the
        // hold.
        if (words[1] == "off") {
            return KeepAwakeCommand{.seconds = 0};
        }
        const auto seconds = parseSeconds(words[1]);
        if (!seconds) {
            return wrong("keep-awake needs a number of seconds or \"off\": " + words[1]);
        }
        return KeepAwakeCommand{.seconds = *seconds};
    }
    if (name == "media") {
        if (arguments != 1) {
            return wrong("\"media\" needs one KEY");
        }
        // The accepted key names are those MediaKeys::fromApiPath() recognises.
        const auto key = MediaKeys::fromApiPath(words[1]);
        if (!key) {
            return wrong("unknown media key: " + words[1]);
        }
        return MediaCommand{*key};
    }
    if (name == "power") {
        if (arguments != 1) {
            return wrong("\"power\" needs one ACTION, \"cancel\" or \"pending\"");
        }
        // These are checked before the action name, so "cancel" and "pending" never reach
        // fromRawValue(), and --in is refused for them.
        if (words[1] == "cancel" || words[1] == "pending") {
            if (delay) {
                return wrong("--in belongs to \"power ACTION\"");
            }
            return words[1] == "cancel" ? Command(PowerCancelCommand{}) : Command(PowerPendingCommand{});
        }
        const auto action = PowerActions::fromRawValue(words[1]);
        if (!action) {
            return wrong("unknown power action: " + words[1]);
        }
        // Without --in, seconds stays 0. "--in 0" also gives 0, which runDaemonCommand() sends
        // with no timeout body, asking for the action now.
        std::int64_t seconds = 0;
        if (delay) {
            const auto parsed = parseSeconds(*delay);
            if (!parsed) {
                return wrong("--in needs a number of seconds: " + *delay);
            }
            seconds = *parsed;
        }
        return PowerCommand{.action = *action, .delaySeconds = seconds};
    }
    // An unknown command has no usage line of its own, so the tool's usage line is used.
    return std::unexpected(UsageError{"unknown command: " + name, toolUsage});
}

} // namespace

// Brackets are stripped, so "[fe80::1]:5155" gives host "fe80::1" and port 5155, and hostKey()
// adds the brackets back when pinning. Without brackets a colon splits off a port, unless a second
// colon marks an IPv6 address.
std::optional<HostOption> parseHostOption(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (text.front() == '[') {
        const auto closing = text.find(']');
        // closing == 1 is the empty pair "[]". A missing "]" fails too.
        if (closing == std::string::npos || closing == 1) {
            return std::nullopt;
        }
        HostOption option{.host = text.substr(1, closing - 1), .port = {}};
        const std::string_view rest = std::string_view(text).substr(closing + 1);
        if (rest.empty()) {
            return option;
        }
        // After "]" only ":" and a valid port may follow, so "[::1]x" and "[::1]:" both fail.
        if (rest.front() != ':' || !(option.port = parsePort(rest.substr(1)))) {
            return std::nullopt;
        }
        return option;
    }
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        return HostOption{.host = text, .port = {}};
    }
    // A second colon makes the whole text an unbracketed IPv6 address with no port. A port after
    // such an address needs brackets.
    if (text.find(':', colon + 1) != std::string::npos) {
        return HostOption{.host = text, .port = {}}; // an IPv6 address without a port
    }
    const auto port = parsePort(std::string_view(text).substr(colon + 1));
    // ":80" (an empty host), "box:" and "box:0" all fail. "box:80" gives host "box" and port 80.
    if (colon == 0 || !port) {
        return std::nullopt;
    }
    return HostOption{.host = text.substr(0, colon), .port = port};
}

std::expected<std::variant<Invocation, HelpRequest>, UsageError>
parseCommandLine(std::span<const std::string> arguments) {
    // ListCommand is only a placeholder here: the command built from the words replaces it before
    // any Invocation is returned.
    Invocation invocation{.command = ListCommand{}};
    std::vector<std::string> words;
    std::optional<std::string> delay;
    bool help = false;
    const auto wrong = [](const std::string& message) {
        return std::unexpected(UsageError{message, toolUsage});
    };

    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // The value is the next argument whatever it looks like, so "--host --json" takes "--json"
        // as the host. Advancing index makes the loop skip the consumed value.
        const auto value = [&]() -> std::optional<std::string> {
            if (index + 1 == arguments.size()) {
                return std::nullopt;
            }
            return arguments[++index];
        };
        // Help is only noted here and the rest of the list is still checked. An unknown option or
        // a bad value therefore still gives a usage error even with --help.
        if (argument == "-h" || argument == "--help") {
            help = true;
        } else if (argument == "--version") {
            // --version answers at once, before any later argument is looked at.
            return HelpRequest{"lvs-remote " + std::string(AppConstants::version) + "\n"};
        } else if (argument == "--json") {
            invocation.json = true;
        } else if (argument == "--plain-http") {
            invocation.plainHttp = true;
        } else if (argument == "--trust-new") {
            invocation.trust.trustNew = true;
        } else if (argument == "--host" || argument == "--password-file" ||
                   argument == "--accept-fingerprint" || argument == "--timeout" ||
                   argument == "--deadline" || argument == "--browse-timeout" || argument == "--in") {
            // A repeated option overwrites its earlier value, so the last --host, --timeout and so
            // on wins.
            const auto given = value();
            if (!given) {
                return wrong(argument + " needs a value");
            }
            if (argument == "--host") {
                invocation.host = parseHostOption(*given);
                if (!invocation.host) {
                    return wrong("--host needs H or H:PORT (an IPv6 address in brackets with a port): " +
                                 *given);
                }
            } else if (argument == "--password-file") {
                invocation.passwordFile = *given;
            } else if (argument == "--accept-fingerprint") {
                if (!normalizedFingerprint(*given)) {
                    return wrong("--accept-fingerprint needs a SHA-256 fingerprint (64 hex digits, colons "
                                 "allowed): " +
                                 *given);
                }
                // The raw text is kept, and CertificateTrust::check() normalizes it again when
                // comparing.
                invocation.trust.acceptFingerprint = *given;
            } else if (argument == "--in") {
                // --in is only stored here; commandOf() decides whether it fits the command.
                delay = *given;
            } else if (argument == "--deadline") {
                // The daemon refuses a deadline more than a minute ahead.
                const auto seconds = parseSeconds(*given);
                if (!seconds || *seconds == 0 || *seconds > 60) {
                    return wrong("--deadline needs a number of seconds from 1 to 60: " + *given);
                }
                invocation.deadline = std::chrono::seconds(*seconds);
            } else {
                // --timeout and --browse-timeout share the 1 to 3600 check and differ only in the
                // field they set.
                const auto seconds = parseSeconds(*given);
                if (!seconds || *seconds == 0 || *seconds > 3600) {
                    return wrong(argument + " needs a number of seconds from 1 to 3600: " + *given);
                }
                (argument == "--timeout" ? invocation.timeout : invocation.browseTimeout) =
                    std::chrono::seconds(*seconds);
            }
        } else if (argument.starts_with("-") && argument != "-") {
            // A lone "-" is not an option, so it becomes a word, like every argument that does not
            // start with "-".
            return wrong("unknown option: " + argument);
        } else {
            words.push_back(argument);
        }
    }
    if (help) {
        // With no words, the full help is returned. Otherwise only the first word picks the
        // command, and an unknown command is a usage error.
        if (words.empty()) {
            return HelpRequest{globalHelp};
        }
        const auto found = commandHelps.find(words.front());
        if (found == commandHelps.end()) {
            return wrong("unknown command: " + words.front());
        }
        return HelpRequest{found->second.usage + "\n\n" + found->second.text};
    }
    if (words.empty()) {
        return wrong("a command is needed (lvs-remote --help lists them)");
    }
    auto command = commandOf(words, delay);
    if (!command) {
        return std::unexpected(command.error());
    }
    invocation.command = std::move(*command);
    return invocation;
}

} // namespace lumivane::remote
