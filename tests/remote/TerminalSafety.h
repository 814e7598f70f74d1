#pragma once

#include <sstream>
#include <string>

namespace lumivane::testing {

// No byte of a C0 control or DEL, and no C1 control encoded as UTF-8 (C2 80..C2 9F): nothing
// a terminal would take for a command.
inline bool safeOnATerminal(const std::string& text) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
        if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) <= 0x9F) {
            return false;
        }
    }
    return true;
}

// Each line of what lvs-remote printed is safe; the line feeds between them are its own.
inline bool everyLineSafe(const std::string& printed) {
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        if (!safeOnATerminal(line)) {
            return false;
        }
    }
    return true;
}

// U+FFFD, what stands in for what was left out.
inline const std::string standIn = "\xEF\xBF\xBD";

} // namespace lumivane::testing
