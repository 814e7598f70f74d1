/*
 * Lookups on a parsed request: the path is the target cut at its first '?', and a header is found
 * by its name, ignoring case.
 */
#include "lumivane/daemon/http/HttpExchange.h"

#include <algorithm>
#include <cctype>

namespace lumivane::daemon::http {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

} // namespace

std::string_view HttpRequest::path() const {
    const std::string_view whole = target;
    // With no '?', find returns npos and substr keeps the whole target; "/a?b=1" gives "/a".
    return whole.substr(0, whole.find('?'));
}

// When a name repeats, the first field wins; the view lives only as long as the request does.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    const auto found = std::ranges::find_if(headers, [name](const HeaderField& field) {
        return equalIgnoringCase(field.name, name);
    });
    if (found == headers.end()) {
        return std::nullopt;
    }
    return std::string_view(found->value);
}

} // namespace lumivane::daemon::http
