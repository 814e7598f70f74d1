/*
 * Quotes text for a POSIX shell by wrapping it in single quotes, inside which only the quote
 * itself needs handling.
 */
#include "lumivane/support/ShellQuote.h"

namespace lumivane::support {

std::string singleQuoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\'') {
            // Closes the quoted run, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
            quoted += R"('\'')";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

} // namespace lumivane::support
