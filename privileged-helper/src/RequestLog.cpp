/*
 * Builds one line per helper request, naming the caller's uid and pid, the request and its
 * outcome, and writes it to standard error. Any text from the client or from an error message goes
 * through printable first, so it cannot break a log line or pass for another one.
 */
#include "lumivane/privileged/RequestLog.h"

#include <cstdio>
#include <mutex>

namespace lumivane::privileged::RequestLog {

namespace {

std::string printable(std::string_view text) {
    std::string result;
    for (const char each : text) {
        const auto byte = static_cast<unsigned char>(each);
        // Backslash is escaped too, so a literal \x1b in the text cannot pass for an escaped byte.
        // A newline (0x0a) becomes \x0a.
        if (byte < 0x20 || byte == 0x7f || each == '\\') {
            // Room for four characters such as \x7f plus the terminating nul.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            result += escaped;
        } else {
            result += each;
        }
    }
    return result;
}

std::string describe(const HelperWire::Request& request) {
    switch (request.method) {
    case HelperWire::Method::installService:
        return "installService \"" + printable(request.bundlePath) + "\"";
    case HelperWire::Method::uninstallService:
        return "uninstallService";
    case HelperWire::Method::saveApiAuth:
        // The content is the password's hash: its size alone is told.
        return "saveApiAuth (" + std::to_string(request.jsonData.size()) + " bytes)";
    }
    return "unknown";
}

std::string describe(Outcome outcome, const HelperReply& reply) {
    // An empty reply means success.
    if (!reply) {
        return "done";
    }
    const std::string error = printable(reply->message);
    // A refusal shows only its message; any other failure adds the error's domain and code.
    if (outcome == Outcome::refused) {
        return "refused: " + error;
    }
    return "failed: " + reply->domain + " " + std::to_string(reply->code) + ": " + error;
}

} // namespace

std::string line(const PeerCredentials& caller, const HelperWire::Request& request, Outcome outcome,
                 const HelperReply& reply) {
    return "request of uid " + std::to_string(caller.uid) + " pid " + std::to_string(caller.pid) + ": " +
           describe(request) + ": " + describe(outcome, reply);
}

void record(const PeerCredentials& caller, const HelperWire::Request& request, Outcome outcome,
            const HelperReply& reply) {
    // One lock for every caller, so lines written from different threads do not interleave. Each
    // line is flushed at once.
    static std::mutex writing;
    const std::string text = line(caller, request, outcome, reply) + "\n";
    const std::scoped_lock lock(writing);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace lumivane::privileged::RequestLog
