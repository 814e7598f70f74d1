#pragma once

#include <cstdint>

namespace lumivane::testing {

// A TCP port on 127.0.0.1 that nobody listens on at the moment of asking: a server the test is
// about to start takes it, and a client that connects to it is refused.
std::uint16_t freeLoopbackPort();

} // namespace lumivane::testing
