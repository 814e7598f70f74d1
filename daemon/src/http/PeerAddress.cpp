/*
 * Derives keys that group peers by address. peerKeyOf gives one canonical text per host: IPv6 text
 * is parsed without its scope and printed back in standard form, a v4-mapped address becomes plain
 * IPv4, and anything that does not parse as IPv6, such as IPv4 text, comes back unchanged.
 * networkKeyOf gives the /64 prefix of an IPv6 address, and nothing for link-local, multicast,
 * v4-mapped or ::/64 addresses, or for non-IPv6 input.
 */
#include "lumivane/daemon/http/PeerAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>

namespace lumivane::daemon::http {

namespace {

using Ipv6Bytes = std::array<unsigned char, 16>;

// The address without its scope, as IPv6 bytes; nothing when it is no IPv6 address.
std::optional<Ipv6Bytes> ipv6Bytes(std::string_view address) {
    // The scope after '%' is dropped, so "fe80::1%eth0" and "fe80::1%2" give the same bytes.
    const std::string unscoped(address.substr(0, address.find('%')));
    Ipv6Bytes bytes{};
    if (unscoped.find(':') == std::string::npos ||
        ::inet_pton(AF_INET6, unscoped.c_str(), bytes.data()) != 1) {
        return std::nullopt;
    }
    return bytes;
}

bool isIpv4Mapped(const Ipv6Bytes& bytes) {
    constexpr std::array<unsigned char, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(mappedPrefix.begin(), mappedPrefix.end(), bytes.begin());
}

std::string ipv6Text(const Ipv6Bytes& bytes) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET6, bytes.data(), text.data(), text.size());
    return text.data();
}

} // namespace

std::string peerKeyOf(std::string_view address) {
    const auto bytes = ipv6Bytes(address);
    if (!bytes) {
        return std::string(address);
    }
    if (isIpv4Mapped(*bytes)) {
        std::array<char, INET_ADDRSTRLEN> v4{};
        ::inet_ntop(AF_INET, bytes->data() + 12, v4.data(), v4.size());
        return v4.data();
    }
    return ipv6Text(*bytes);
}

std::optional<std::string> networkKeyOf(std::string_view address) {
    auto bytes = ipv6Bytes(address);
    if (!bytes || isIpv4Mapped(*bytes)) {
        return std::nullopt;
    }
    const bool linkLocal = (*bytes)[0] == 0xfe && ((*bytes)[1] & 0xc0) == 0x80;
    const bool multicast = (*bytes)[0] == 0xff;
    // ::/64 holds the loopback and unspecified addresses, and IPv4-compatible ones.
    const bool zeroNetwork =
        std::all_of(bytes->begin(), bytes->begin() + 8, [](unsigned char b) { return b == 0; });
    if (linkLocal || multicast || zeroNetwork) {
        return std::nullopt;
    }
    // Only the first 8 bytes are kept: "2001:db8:1:2:3:4:5:6" becomes "2001:db8:1:2::/64".
    std::fill(bytes->begin() + 8, bytes->end(), 0);
    return ipv6Text(*bytes) + "/64";
}

} // namespace lumivane::daemon::http
