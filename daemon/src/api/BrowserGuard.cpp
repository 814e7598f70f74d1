/*
 * Screens HTTP requests that a web page could send. A Host header must be an address literal,
 * localhost or one of the names from hostNames_. An Origin header must equal the request's scheme
 * followed by the Host value. State-changing methods must send JSON. check() returns the first
 * refusal it finds, with its status code, or nothing when the request passes. systemHostNames()
 * can provide names from gethostname().
 */
#include "lumivane/daemon/api/BrowserGuard.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <unistd.h>
#include <utility>

namespace lumivane::daemon::api {

namespace {

// Strings of different lengths are never equal; case is folded one byte at a time.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

constexpr std::string_view localDomain = ".local";

// The text must be strictly longer than the suffix, so ".local" on its own is not a name under
// .local.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() && equalIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// Accepts any one to five digits.
bool isPort(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool isAddress(int family, std::string_view text) {
    std::array<unsigned char, 16> bytes{};
    return ::inet_pton(family, std::string(text).c_str(), bytes.data()) == 1;
}

} // namespace

// Of "name", "name:port", "[v6]" or "[v6]:port".
std::optional<std::string_view> BrowserGuard::hostWithoutPort(std::string_view host) {
    // Bracketed IPv6 keeps its brackets: "[::1]:8080" gives "[::1]" and "host:80" gives "host".
    // "host:" fails, and so does an unbracketed "::1", because what follows its first colon is not
    // a port.
    if (host.starts_with('[')) {
        const std::size_t closing = host.find(']');
        if (closing == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view rest = host.substr(closing + 1);
        if (!rest.empty() && !(rest.front() == ':' && isPort(rest.substr(1)))) {
            return std::nullopt;
        }
        return host.substr(0, closing + 1);
    }
    const std::size_t colon = host.find(':');
    if (colon == std::string_view::npos) {
        return host;
    }
    if (!isPort(host.substr(colon + 1))) {
        return std::nullopt;
    }
    return host.substr(0, colon);
}

namespace {

// Only these methods need the media-type check; GET and all others pass without it.
bool changesState(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

// Parameters after ; and surrounding spaces or tabs are ignored, so "Application/JSON;
// charset=utf-8" passes.
bool isJsonMediaType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.remove_suffix(1);
    }
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) {
        type.remove_prefix(1);
    }
    return equalIgnoringCase(type, "application/json");
}

} // namespace

BrowserGuard::BrowserGuard(HostNames hostNames) : hostNames_(std::move(hostNames)) {}

std::vector<std::string> BrowserGuard::systemHostNames() {
    std::array<char, 256> buffer{};
    // One byte is held back, so the zero-filled buffer still ends with a NUL if the name is
    // truncated.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') {
        return {};
    }
    // Keeps the full name and, when a dot follows its first character, its first label as well:
    // "box.example" also adds "box".
    std::vector<std::string> names{buffer.data()};
    const std::size_t dot = names.front().find('.');
    if (dot != std::string::npos && dot > 0) {
        names.push_back(names.front().substr(0, dot));
    }
    return names;
}

bool BrowserGuard::hostAllowed(std::string_view host) const {
    const auto part = hostWithoutPort(host);
    if (!part || part->empty()) {
        return false;
    }
    std::string_view name = *part;
    if (name.starts_with('[')) {
        // hostWithoutPort ensures the text ends in ], so both brackets are stripped before the
        // IPv6 check.
        return isAddress(AF_INET6, name.substr(1, name.size() - 2));
    }
    if (isAddress(AF_INET, name)) {
        return true;
    }
    if (name.ends_with('.')) {
        name.remove_suffix(1); // the absolute form of the same name
    }
    if (equalIgnoringCase(name, "localhost")) {
        return true;
    }
    // Without a name source, only address literals and localhost pass.
    if (!hostNames_) {
        return false;
    }
    // Only this machine's own name under .local: any other there is a name some responder on
    // the network publishes, and could point at this machine to rebind a page onto it.
    const std::string_view label =
        endsWithIgnoringCase(name, localDomain) ? name.substr(0, name.size() - localDomain.size()) : name;
    // label is shorter than name only when .local was cut off the end.
    const bool underLocal = label.size() != name.size();
    // The names are fetched anew on every check.
    const auto names = hostNames_();
    // Under .local, only a dotless own name can match the label. With own names "box" and
    // "box.example", "box.local" passes but "box.example.local" does not; "box.example" itself
    // passes as a plain name.
    return std::ranges::any_of(names, [&](const std::string& own) {
        return underLocal ? own.find('.') == std::string::npos && equalIgnoringCase(label, own)
                          : equalIgnoringCase(name, own);
    });
}

std::optional<BrowserGuard::Refusal> BrowserGuard::check(const http::HttpRequest& request) const {
    // A request with no Host header skips this test.
    const auto host = request.header("Host");
    if (host && !hostAllowed(*host)) {
        return Refusal{403, "Host not allowed"};
    }
    if (const auto origin = request.header("Origin")) {
        const std::string_view scheme = request.secure ? "https://" : "http://";
        const bool sameOrigin = host && origin->size() == scheme.size() + host->size() &&
                                equalIgnoringCase(origin->substr(0, scheme.size()), scheme) &&
                                equalIgnoringCase(origin->substr(scheme.size()), *host);
        if (!sameOrigin) {
            return Refusal{403, "Cross-origin request refused"};
        }
    }
    if (changesState(request.method)) {
        const auto contentType = request.header("Content-Type");
        if (!contentType || !isJsonMediaType(*contentType)) {
            return Refusal{415, "Content-Type must be application/json"};
        }
    }
    return std::nullopt;
}

} // namespace lumivane::daemon::api
