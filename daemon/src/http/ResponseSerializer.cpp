/*
 * Turns an HttpResponse into the bytes of an HTTP/1.1 answer, and formats the value for the Date
 * field. The status line comes first, then the caller's headers. These are filtered so that only
 * token names with control-free values pass and the framing fields stay the server's own. After
 * them come Content-Type and Content-Length when the status carries a body, then Date and
 * Connection from the framing, and finally the body unless the request was HEAD.
 */
#include "lumivane/daemon/http/ResponseSerializer.h"

#include <algorithm>
#include <array>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <cctype>
#include <chrono>
#include <ctime>

namespace lumivane::daemon::http {

namespace {

bool isTokenCharacter(char character) {
    const auto byte = static_cast<unsigned char>(character);
    if (std::isalnum(byte) != 0) {
        return true;
    }
    constexpr std::string_view others = "!#$%&'*+-.^_`|~";
    return others.find(character) != std::string_view::npos;
}

// Rejects every control byte except tab, and also DEL, so a value cannot end its line early with
// CR or LF and add fields of its own.
bool isFieldValueSafe(std::string_view value) {
    return std::ranges::none_of(value, [](char character) {
        const auto byte = static_cast<unsigned char>(character);
        return (byte < 0x20 && character != '\t') || byte == 0x7f;
    });
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Fields that frame the answer or describe the connection: only the server sets them.
bool isServerField(std::string_view name) {
    constexpr std::array<std::string_view, 6> serverFields{
        "content-length", "content-type", "date", "connection", "transfer-encoding", "keep-alive"};
    return std::ranges::any_of(serverFields,
                               [name](std::string_view field) { return equalIgnoringCase(name, field); });
}

// 1xx, 204 and 304 answers carry neither a body nor Content-Length.
bool carriesBody(int status) {
    return status >= 200 && status != 204 && status != 304;
}

} // namespace

std::string serializeResponse(const HttpResponse& response, const ResponseFraming& framing) {
    // Codes outside 100 to 999 are sent as 500, so the status always has three digits: 42 and 1000
    // both become 500. obsolete_reason supplies the phrase for whatever code is sent.
    const int status = response.status >= 100 && response.status <= 999 ? response.status : 500;
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    const bool body = carriesBody(status);

    std::string bytes;
    bytes.reserve(128 + response.body.size());
    bytes += "HTTP/1.1 ";
    bytes += std::to_string(status);
    bytes += ' ';
    bytes.append(reason.data(), reason.size());
    bytes += "\r\n";
    for (const auto& field : response.headers) {
        if (field.name.empty() || !std::ranges::all_of(field.name, isTokenCharacter) ||
            isServerField(field.name) || !isFieldValueSafe(field.value)) {
            continue;
        }
        bytes += field.name;
        bytes += ": ";
        bytes += field.value;
        bytes += "\r\n";
    }
    if (body) {
        if (!response.contentType.empty() && isFieldValueSafe(response.contentType)) {
            bytes += "Content-Type: ";
            bytes += response.contentType;
            bytes += "\r\n";
        }
        bytes += "Content-Length: ";
        bytes += std::to_string(response.body.size());
        bytes += "\r\n";
    }
    if (!framing.date.empty()) {
        bytes += "Date: ";
        bytes += framing.date;
        bytes += "\r\n";
    }
    if (!framing.keepAlive) {
        bytes += "Connection: close\r\n";
    }
    bytes += "\r\n";
    // For HEAD, Content-Length still gives the size the body would have, but the body itself is
    // left out.
    if (body && !framing.headRequest) {
        bytes += response.body;
    }
    return bytes;
}

// Formats anew only when the second changes, and calls within one second return the cached text.
// The view points into thread-local storage that this thread's first call in a later second
// overwrites, so callers must copy the text before then.
std::string_view currentHttpDate() {
    // Each thread keeps its own text, so the server's thread needs no lock for it.
    thread_local std::time_t formattedSecond = -1;
    thread_local std::array<char, 40> text{};
    thread_local std::size_t length = 0;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    if (now != formattedSecond) {
        std::tm utc{};
        ::gmtime_r(&now, &utc);
        constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const int written = std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                          days[static_cast<std::size_t>(utc.tm_wday)], utc.tm_mday,
                                          months[static_cast<std::size_t>(utc.tm_mon)], utc.tm_year + 1900,
                                          utc.tm_hour, utc.tm_min, utc.tm_sec);
        // A failed snprintf leaves an empty date, and serializeResponse leaves out the Date field
        // when given one.
        length = written > 0 ? static_cast<std::size_t>(written) : 0;
        formattedSecond = now;
    }
    return {text.data(), length};
}

} // namespace lumivane::daemon::http
