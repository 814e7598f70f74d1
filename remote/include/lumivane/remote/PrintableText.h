#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumivane::remote {

// What lvs-remote prints of a text it did not write itself (a daemon's answers and error
// texts, DNS-SD names and TXT values, header fields): a terminal takes control characters in
// it for commands (titles, clearing the screen, moving the cursor), so each C0 control (line
// feeds and tabs too), DEL, each C1 control (U+0080..U+009F) and each byte that is not part
// of well-formed UTF-8 becomes U+FFFD. Everything else stays as it is.
std::string printableText(std::string_view text);

// A JSON document for standard output: compact, with bytes that are not UTF-8 replaced, and
// then printableText (JSON escapes C0 controls itself, not DEL or C1 controls).
std::string printableJson(const nlohmann::json& document);

} // namespace lumivane::remote
