/*
 * Main's entry point. It parses the arguments and, on a parse error, prints the usage text and
 * returns 1. Otherwise it hands the command to the matching SessionActions method and returns that
 * method's status as the process exit code.
 */
#include "lumivane/session/SessionHelper.h"

#include "lumivane/session/CommandLine.h"

namespace lumivane::session {

namespace {

// Merges the lambdas into one visitor for std::visit. Every Command alternative needs a lambda
// here, or the visit does not compile.
template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

} // namespace

int runSessionHelper(std::span<const std::string_view> arguments, SessionActions& actions,
                     std::ostream& errors) {
    const auto command = parseCommand(arguments);
    if (!command) {
        errors << command.error() << '\n' << std::flush;
        return 1;
    }
    return std::visit(
        Overloaded{
            [&](const LockCommand&) { return actions.lockScreen(); },
            [&](const KeepAwakeCommand& keepAwake) { return actions.keepAwake(keepAwake.limitSeconds); },
            [&](const MediaKeyCommand& mediaKey) { return actions.sendMediaKey(mediaKey.key); },
        },
        *command);
}

} // namespace lumivane::session
