/*
 * Formats a request log entry as one line: client address and port, then the quoted method and
 * path, the status, and the action when there is one. Every byte outside printable ASCII, and
 * every quote and backslash, is written as \xNN, so no field can end the line or close the quotes
 * early.
 */
#include "lumivane/daemon/RequestLogLine.h"

#include <array>

namespace lumivane::daemon {

namespace {

// An empty field is written as "-", so every field still shows in the line.
void appendPrintable(std::string& line, std::string_view text) {
    if (text.empty()) {
        line += '-';
        return;
    }
    constexpr std::array<char, 16> hexDigits{'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        // A newline (0x0a) becomes "\x0a" and a quote becomes "\x22".
        if (byte < 0x20 || byte >= 0x7f || character == '"' || character == '\\') {
            line += "\\x";
            line += hexDigits[byte >> 4];
            line += hexDigits[byte & 0x0f];
        } else {
            line += character;
        }
    }
}

} // namespace

std::string requestLogLine(const RequestLogEntry& entry) {
    std::string line;
    // Escaping turns a byte into at most four characters, hence four times the capped method and
    // path lengths.
    line.reserve(entry.remoteAddress.size() + 4 * (maxLoggedMethodBytes + maxLoggedPathBytes) + 32);
    if (entry.remoteAddress.empty()) {
        // The library fills in the client only for requests whose first line it could read.
        line += '-';
    } else {
        // An address with a colon is taken as IPv6 and put in brackets, as in "[::1]:8080", so its
        // colons can't be confused with the port separator.
        const bool bracketAddress = entry.remoteAddress.find(':') != std::string_view::npos;
        line += bracketAddress ? "[" : "";
        appendPrintable(line, entry.remoteAddress);
        line += bracketAddress ? "]:" : ":";
        line += std::to_string(entry.remotePort);
    }
    line += " \"";
    // Cutting happens before escaping, so the cap counts input bytes. "..." marks a field that was
    // cut.
    appendPrintable(line, entry.method.substr(0, maxLoggedMethodBytes));
    if (entry.method.size() > maxLoggedMethodBytes) {
        line += "...";
    }
    line += ' ';
    appendPrintable(line, entry.path.substr(0, maxLoggedPathBytes));
    if (entry.path.size() > maxLoggedPathBytes) {
        line += "...";
    }
    line += "\" ";
    line += std::to_string(entry.status);
    // An entry with no action ends at the status.
    if (!entry.action.empty()) {
        line += ' ';
        appendPrintable(line, entry.action);
    }
    return line;
}

} // namespace lumivane::daemon
