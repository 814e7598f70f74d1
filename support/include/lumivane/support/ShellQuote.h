#pragma once

#include <string>
#include <string_view>

namespace lumivane::support {

// Quotes text as one word for /bin/sh: every ' becomes '\'' and the whole is put in '…'.
std::string singleQuoted(std::string_view text);

} // namespace lumivane::support
