#pragma once

#include "lumivane/HelperProtocol.h"

#include <ostream>

namespace lumivane {

// Readable failure messages for replies in assertions.
inline void PrintTo(const HelperError& error, std::ostream* out) {
    *out << "{" << error.domain << ", " << error.code << ", \"" << error.message << "\"}";
}

} // namespace lumivane
