#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivane::daemon::http {

// Who a request counts against, for the connection places, the back-off on failed proofs and
// the request log alike: the peer's own address. An IPv4-mapped IPv6 address is its IPv4
// address, an IPv6 address is written in its one canonical form, and a scope
// ("fe80::1%eth0") is dropped, so that neither the spelling nor the interface a link-local
// peer is reached on makes it someone else. `address` is numeric, without brackets; text that
// is no address is its own key.
std::string peerKeyOf(std::string_view address);

// The /64 network of a global IPv6 address ("2001:db8:1:2::/64"), which the hosts of one LAN
// usually share; nothing for IPv4, loopback, link-local and IPv4-mapped addresses.
std::optional<std::string> networkKeyOf(std::string_view address);

} // namespace lumivane::daemon::http
