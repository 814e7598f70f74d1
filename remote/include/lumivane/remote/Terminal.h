#pragma once

#include "lumivane/support/UniqueFd.h"

#include <optional>
#include <string>

namespace lumivane::remote {

// The controlling terminal (/dev/tty), for what only the person at it may answer: the
// password, read without echo, and whether to trust a certificate. Standard input and output
// stay free for scripts.
class Terminal {
public:
    // Nothing when the process has no controlling terminal.
    static std::optional<Terminal> open();

    void write(const std::string& text);
    // One line without its line feed; nothing at the end of input.
    std::optional<std::string> readLine(const std::string& prompt);
    // The same with echo off, restored before returning.
    std::optional<std::string> readHidden(const std::string& prompt);

private:
    explicit Terminal(support::UniqueFd fd) : fd_(std::move(fd)) {}
    std::optional<std::string> readLineRaw();
    support::UniqueFd fd_;
};

} // namespace lumivane::remote
