#pragma once

#include <string_view>

namespace lumivane::support {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence at the end.
bool isValidUtf8(std::string_view bytes);

// Leading and trailing spaces, tabs, line feeds, carriage returns, vertical tabs and form feeds removed.
std::string_view trimmedWhitespace(std::string_view text);

} // namespace lumivane::support
