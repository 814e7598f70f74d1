/*
 * Entry point of lvs-remote: it ignores SIGPIPE and parses the arguments after the program name.
 * On a parse error it prints the message and usage, on a help request it prints the help text, and
 * otherwise it hands the invocation to runRemote.
 */
#include "lumivane/remote/CommandLine.h"
#include "lumivane/remote/RemoteProgram.h"

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace lumivane::remote;
    // A daemon that hangs up mid-answer must end in an error message, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = parseCommandLine(arguments);
    if (!parsed) {
        std::cerr << "lvs-remote: " << parsed.error().message << '\n' << parsed.error().usage << '\n';
        return exitCode(ExitStatus::usage);
    }
    if (const auto* help = std::get_if<HelpRequest>(&*parsed)) {
        std::cout << help->text;
        return exitCode(ExitStatus::done);
    }
    return runRemote(std::get<Invocation>(*parsed), RemoteEnvironment{}, std::cout, std::cerr);
}
