// lvs-privileged-helper-for-tests: the helper's own process code with test-only options,
//   --authorizer polkit|allow-all-for-tests|deny-all-for-tests|allow-only-pid-for-tests:<pid>
//   --idle-timeout-ms <n>      in place of the two minutes a connection may sit idle
//   --transfer-timeout-ms <n>  in place of the ten seconds to finish a frame or take a reply
//   --evict-idle-after-ms <n>  in place of the ten seconds before an idle connection may make room
//   --subordinate-uids <path>  in place of /etc/subuid
// so that tests can drive the real process without an authentication prompt and without
// waiting out the production timeouts. It is built only with the tests and never installed;
// the shipped lvs-privileged-helper has none of these options and always asks polkit.

#include "FixedCallerAuthorizer.h"
#include "SinglePeerCallerAuthorizer.h"
#include "lumivane/privileged/HelperProcess.h"
#include "lumivane/privileged/PolkitCallerAuthorizer.h"

#include <charconv>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace lumivane;

std::optional<long> parseNumber(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

std::shared_ptr<const privileged::CallerAuthorizer> makeAuthorizer(const std::string& choice) {
    constexpr std::string_view onePeer = "allow-only-pid-for-tests:";
    if (choice == "polkit") {
        return std::make_shared<privileged::PolkitCallerAuthorizer>();
    }
    if (choice == "allow-all-for-tests" || choice == "deny-all-for-tests") {
        return std::make_shared<testing::FixedCallerAuthorizer>(choice == "allow-all-for-tests");
    }
    if (choice.starts_with(onePeer)) {
        if (const auto pid = parseNumber(std::string_view(choice).substr(onePeer.size()))) {
            return std::make_shared<testing::SinglePeerCallerAuthorizer>(static_cast<pid_t>(*pid));
        }
    }
    return nullptr;
}

// The duration each millisecond option replaces.
std::chrono::milliseconds* durationOption(privileged::HelperServerOptions& options, const std::string& name) {
    if (name == "--idle-timeout-ms") {
        return &options.limits.idleTimeout;
    }
    if (name == "--transfer-timeout-ms") {
        return &options.limits.transferTimeout;
    }
    if (name == "--evict-idle-after-ms") {
        return &options.evictIdleAfter;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::shared_ptr<const privileged::CallerAuthorizer> authorizer =
        std::make_shared<privileged::PolkitCallerAuthorizer>();
    privileged::HelperServerOptions options;
    // The test-only options are taken out; the rest goes to the shipped helper's parser.
    for (auto it = arguments.begin(); it != arguments.end();) {
        const bool testOption =
            *it == "--authorizer" || *it == "--subordinate-uids" || durationOption(options, *it) != nullptr;
        if (!testOption || it + 1 == arguments.end()) {
            ++it;
            continue;
        }
        const std::string value = *(it + 1);
        if (*it == "--subordinate-uids") {
            options.subordinateUidsFile = value;
        } else if (*it == "--authorizer") {
            authorizer = makeAuthorizer(value);
            if (!authorizer) {
                std::cerr << "unknown authorizer: " << value << '\n';
                return 2;
            }
        } else {
            const auto milliseconds = parseNumber(value);
            if (!milliseconds) {
                std::cerr << *it << " needs a positive number of milliseconds\n";
                return 2;
            }
            *durationOption(options, *it) = std::chrono::milliseconds(*milliseconds);
        }
        it = arguments.erase(it, it + 2);
    }
    const auto commandLine = privileged::parseHelperCommandLine(arguments);
    if (!commandLine) {
        std::cerr << commandLine.error() << '\n';
        return 2;
    }
    return privileged::runHelperProcess(*commandLine, authorizer, hostLayout(), options);
}
