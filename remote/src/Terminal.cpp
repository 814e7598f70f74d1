/*
 * Talks to the user through /dev/tty rather than the standard streams, so prompts and answers
 * still reach the terminal when input or output is redirected. write and readLineRaw retry reads
 * and writes that a signal interrupts. readLine and readHidden both print a prompt and then read
 * one line. While it reads, readHidden turns echo off and points SIGINT, SIGTERM, SIGHUP and
 * SIGQUIT at a handler that uses the settings saved in file-scope variables.
 */
#include "lumivane/remote/Terminal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace lumivane::remote {

namespace {

// What a signal during a hidden read restores before it ends the process as it would have.
int hiddenTerminal = -1;
termios echoingSettings{};
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Puts the default action back before raising the signal again, so the raised signal ends the
// process instead of coming back into this handler.
void restoreEchoAndEnd(int signalNumber) {
    ::tcsetattr(hiddenTerminal, TCSAFLUSH, &echoingSettings);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

} // namespace

std::optional<Terminal> Terminal::open() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    return Terminal(support::UniqueFd(fd));
}

void Terminal::write(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const auto count = ::write(fd_.get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A failed or zero-length write stops here, and the rest of the text is dropped silently.
        if (count <= 0) {
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

std::optional<std::string> Terminal::readLineRaw() {
    std::string line;
    char character = 0;
    while (true) {
        const auto count = ::read(fd_.get(), &character, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // At end of input, any partial line is still returned, so none means that nothing at
            // all was read.
            return line.empty() ? std::nullopt : std::optional(line);
        }
        if (character == '\n') {
            return line;
        }
        line += character;
    }
}

std::optional<std::string> Terminal::readLine(const std::string& prompt) {
    write(prompt);
    return readLineRaw();
}

std::optional<std::string> Terminal::readHidden(const std::string& prompt) {
    termios saved{};
    const bool isTerminal = ::tcgetattr(fd_.get(), &saved) == 0;
    struct sigaction previous[std::size(endingSignals)] = {};
    if (isTerminal) {
        // Ctrl-C at the prompt must not leave the terminal without echo.
        hiddenTerminal = fd_.get();
        echoingSettings = saved;
        struct sigaction restoring {};
        restoring.sa_handler = restoreEchoAndEnd;
        sigemptyset(&restoring.sa_mask);
        for (std::size_t index = 0; index < std::size(endingSignals); ++index) {
            ::sigaction(endingSignals[index], &restoring, &previous[index]);
        }
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key, so the cursor moves past the prompt even though the
        // typed characters stay hidden.
        hidden.c_lflag |= ECHONL;
        ::tcsetattr(fd_.get(), TCSAFLUSH, &hidden);
    }
    write(prompt);
    auto line = readLineRaw();
    // Echo is restored before the old handlers, so a signal that arrives in between still reaches
    // restoreEchoAndEnd, which only applies the same settings again.
    if (isTerminal) {
        ::tcsetattr(fd_.get(), TCSAFLUSH, &saved);
        for (std::size_t index = 0; index < std::size(endingSignals); ++index) {
            ::sigaction(endingSignals[index], &previous[index], nullptr);
        }
    }
    return line;
}

} // namespace lumivane::remote
