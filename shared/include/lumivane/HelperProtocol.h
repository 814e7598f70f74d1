#pragma once

// The three operations of the root helper, their error convention, and the wire format on
// the helper's socket. Header-only: the helper compiles this in without linking
// LumivaneShared, so both sides share one definition.
//
// Wire format: one message per frame, a 4-byte big-endian length and then that many bytes of
// compact sorted JSON (APIJSON). A request is {"method": <name>, ...arguments}; a reply is
// {"error": null} or {"error": {"code": …, "domain": …, "message": …}}.

#include "lumivane/ApiModels.h"
#include "lumivane/Constants.h"
#include "lumivane/support/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumivane {

// Method names as the client and the helper spell them on the wire.
namespace HelperMethodName {
inline constexpr std::string_view installService = "installServiceWithAppBundlePath:withReply:";
inline constexpr std::string_view uninstallService = "uninstallServiceWithReply:";
inline constexpr std::string_view saveApiAuth = "saveApiAuthWithJsonData:withReply:";
} // namespace HelperMethodName

// The domain of the errors the helper makes itself; the same text as its service name.
inline constexpr std::string_view helperErrorDomain = PrivilegedHelperIdentifiers::machServiceName;
// The domain of errors the operating system reported (the code is the errno value).
inline constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";

namespace HelperErrorCode {
inline constexpr std::int64_t installFailed = 1;           // catch-all of install
inline constexpr std::int64_t uninstallFailed = 2;         // catch-all of uninstall
inline constexpr std::int64_t saveApiAuthFailed = 5;       // catch-all of saving api-auth.json
inline constexpr std::int64_t missingBundledResource = 10; // "Missing bundled resource: <item>"
inline constexpr std::int64_t serviceControlFailed = 30; // the service-control tool's trimmed standard error
// Codes of the socket transport, which has no counterpart on a platform with its own IPC.
inline constexpr std::int64_t notAuthorized = 40;  // the caller was refused
inline constexpr std::int64_t invalidRequest = 50; // a message the helper cannot read
} // namespace HelperErrorCode

struct HelperError {
    std::string domain;
    std::int64_t code = 0;
    std::string message;
    bool operator==(const HelperError&) const = default;

    static HelperError helper(std::int64_t code, std::string message) {
        return {std::string(helperErrorDomain), code, std::move(message)};
    }
    // An operating-system error passed on as it is: its errno, and the system's text with the
    // path it concerns.
    static HelperError posix(std::error_code error, std::string_view path = {}) {
        std::string message = error.message();
        if (!path.empty()) {
            message = "\"" + std::string(path) + "\": " + message;
        }
        return {std::string(posixErrorDomain), error.value(), std::move(message)};
    }
};

// Absent on success.
using HelperReply = std::optional<HelperError>;

// What the helper offers, one call at a time; each call answers once.
class HelperProtocol {
public:
    virtual ~HelperProtocol() = default;
    virtual HelperReply installService(const std::string& appBundlePath) = 0;
    virtual HelperReply uninstallService() = 0;
    virtual HelperReply saveApiAuth(const std::string& jsonData) = 0;
};

namespace HelperWire {

// Large enough for any bundle path or api-auth.json, small enough that a client cannot make
// the root helper hold much memory.
inline constexpr std::size_t maximumMessageSize = 64 * 1024;
inline constexpr std::size_t headerSize = 4;

enum class Method { installService, uninstallService, saveApiAuth };

struct Request {
    Method method;
    std::string bundlePath; // installService
    std::string jsonData;   // saveApiAuth: the bytes of api-auth.json
    bool operator==(const Request&) const = default;
};

inline std::string frame(std::string_view message) {
    const auto size = static_cast<std::uint32_t>(message.size());
    std::string framed(headerSize, '\0');
    framed[0] = static_cast<char>((size >> 24) & 0xff);
    framed[1] = static_cast<char>((size >> 16) & 0xff);
    framed[2] = static_cast<char>((size >> 8) & 0xff);
    framed[3] = static_cast<char>(size & 0xff);
    framed.append(message);
    return framed;
}

enum class FrameError { tooLarge };

// Cuts a byte stream into messages. It never holds more than one header and one message of
// at most maximumMessageSize bytes: a larger announced length is an error before any of
// the message is read.
class FrameReader {
public:
    explicit FrameReader(std::size_t limit = maximumMessageSize) : limit_(limit) {}

    // How many bytes the reader wants next; never more than it may hold.
    std::size_t wanted() const {
        return buffer_.size() < headerSize ? headerSize - buffer_.size()
                                           : headerSize + length_ - buffer_.size();
    }

    // Takes at most wanted() bytes. Returns a message when one is complete.
    std::expected<std::optional<std::string>, FrameError> append(std::string_view bytes) {
        buffer_.append(bytes);
        if (buffer_.size() >= headerSize && !haveLength_) {
            const auto* header = reinterpret_cast<const unsigned char*>(buffer_.data());
            length_ = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                      (std::size_t{header[2]} << 8) | header[3];
            haveLength_ = true;
            if (length_ > limit_) {
                return std::unexpected(FrameError::tooLarge);
            }
        }
        if (haveLength_ && buffer_.size() == headerSize + length_) {
            std::string message = buffer_.substr(headerSize);
            buffer_.clear();
            haveLength_ = false;
            length_ = 0;
            return message;
        }
        return std::nullopt;
    }

    // True while part of a message has arrived.
    bool midFrame() const { return !buffer_.empty(); }

private:
    std::size_t limit_;
    std::string buffer_;
    std::size_t length_ = 0;
    bool haveLength_ = false;
};

inline std::string_view methodName(Method method) {
    switch (method) {
    case Method::installService:
        return HelperMethodName::installService;
    case Method::uninstallService:
        return HelperMethodName::uninstallService;
    case Method::saveApiAuth:
        return HelperMethodName::saveApiAuth;
    }
    return {};
}

inline std::expected<std::string, JSONError> encodeRequest(const Request& request) {
    nlohmann::json message = {{"method", methodName(request.method)}};
    if (request.method == Method::installService) {
        message["bundlePath"] = request.bundlePath;
    } else if (request.method == Method::saveApiAuth) {
        message["jsonData"] = support::base64Encode(
            {reinterpret_cast<const std::uint8_t*>(request.jsonData.data()), request.jsonData.size()});
    }
    return APIJSON::encoder().dump(message);
}

// A request the helper cannot read becomes the error it answers with.
inline std::expected<Request, HelperError> decodeRequest(std::string_view message) {
    auto invalid = [](std::string text) {
        return std::unexpected(HelperError::helper(HelperErrorCode::invalidRequest, std::move(text)));
    };
    auto document = APIJSON::decoder().parse(message);
    if (!document) {
        return invalid("Invalid request: " + document.error().description);
    }
    try {
        const JSONObjectReader reader(*document, "request");
        const std::string method = reader.requiredString("method");
        if (method == HelperMethodName::installService) {
            return Request{Method::installService, reader.requiredString("bundlePath"), {}};
        }
        if (method == HelperMethodName::uninstallService) {
            return Request{Method::uninstallService, {}, {}};
        }
        if (method == HelperMethodName::saveApiAuth) {
            const auto bytes = support::base64Decode(reader.requiredString("jsonData"));
            if (!bytes) {
                return invalid("Invalid request: jsonData is not Base64");
            }
            return Request{Method::saveApiAuth, {}, std::string(bytes->begin(), bytes->end())};
        }
        return invalid("Unknown method: " + method);
    } catch (const JSONError& error) {
        return invalid("Invalid request: " + error.description);
    }
}

inline std::string encodeReply(const HelperReply& reply) {
    nlohmann::json message = {{"error", nullptr}};
    if (reply) {
        message["error"] = {{"code", reply->code}, {"domain", reply->domain}, {"message", reply->message}};
    }
    // Messages are valid UTF-8 or replaced, so the reply always encodes.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::expected<HelperReply, JSONError> decodeReply(std::string_view message) {
    auto document = APIJSON::decoder().parse(message);
    if (!document) {
        return std::unexpected(document.error());
    }
    try {
        const JSONObjectReader reader(*document, "reply");
        if (!document->contains("error")) {
            return std::unexpected(JSONError{"reply: the error member is missing"});
        }
        if ((*document)["error"].is_null()) {
            return HelperReply{};
        }
        const JSONObjectReader error(reader.requiredObject("error"), "error");
        return HelperReply{HelperError{error.requiredString("domain"), error.requiredInteger("code"),
                                       error.requiredString("message")}};
    } catch (const JSONError& error) {
        return std::unexpected(error);
    }
}

} // namespace HelperWire

} // namespace lumivane
