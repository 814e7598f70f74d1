#pragma once

#include "lumivane/session/SessionActions.h"

#include <ostream>
#include <span>
#include <string_view>

namespace lumivane::session {

// Parses the arguments after the program name and runs the one action they name. A
// malformed command line writes its usage message to `errors`, starts nothing and gives 1.
int runSessionHelper(std::span<const std::string_view> arguments, SessionActions& actions,
                     std::ostream& errors);

} // namespace lumivane::session
