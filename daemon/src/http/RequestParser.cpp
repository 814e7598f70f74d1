#include "lumivane/daemon/http/RequestParser.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <utility>

namespace lumivane::daemon::http {

namespace beast = boost::beast;

class RequestParser::BeastParser : public beast::http::request_parser<beast::http::string_body> {};

RequestParser::RequestParser(const ServerLimits& limits)
    : parser_(std::make_unique<BeastParser>()), maxHeaderBytes_(limits.maxHeaderBytes) {
    parser_->header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
    // Checked against Content-Length as soon as the header ends, and against the running total
    // of a chunked body.
    parser_->body_limit(static_cast<std::uint64_t>(limits.maxBodyBytes));
    // Stop after the header, so that its size is known (see feed); the body is then taken as
    // it comes, so the connection's buffer never holds more than one read of it.
    parser_->eager(false);
}

RequestParser::~RequestParser() = default;

void RequestParser::fail(int status) {
    state_ = State::failed;
    errorStatus_ = status;
}

std::size_t RequestParser::feed(std::string_view bytes) {
    std::size_t taken = 0;
    while (state_ == State::readingHeader || state_ == State::readingBody) {
        const std::size_t offered = bytes.size() - taken;
        beast::error_code error;
        const std::size_t used =
            parser_->put(boost::asio::const_buffer(bytes.data() + taken, offered), error);
        taken += used;
        if (state_ == State::readingHeader) {
            // Beast bounds the request line and the fields each by the limit, and a request
            // line taken in an earlier piece leaves the fields a limit of their own: the header
            // as a whole is bounded here, the same whatever pieces it came in.
            headerBytes_ += used;
            const bool headerDone = parser_->is_header_done();
            if ((headerDone && headerBytes_ > maxHeaderBytes_) ||
                (!headerDone && headerBytes_ + (offered - used) >= maxHeaderBytes_)) {
                fail(431);
                break;
            }
        }
        if (state_ == State::readingHeader && parser_->is_header_done() && repeatsASingleField()) {
            fail(400);
            break;
        }
        if (error == beast::http::error::need_more) {
            if (parser_->is_header_done()) {
                state_ = State::readingBody;
            }
            break;
        }
        if (error == beast::http::error::header_limit) {
            fail(431);
            break;
        }
        if (error == beast::http::error::body_limit) {
            fail(413);
            break;
        }
        if (error) {
            fail(400);
            break;
        }
        if (parser_->is_done()) {
            state_ = State::complete;
            break;
        }
        if (parser_->is_header_done() && state_ == State::readingHeader) {
            state_ = State::readingBody;
            parser_->eager(true);
            continue; // the body may be here already
        }
        if (used == 0 || taken == bytes.size()) {
            break;
        }
    }
    return taken;
}

bool RequestParser::repeatsASingleField() const {
    // Two Host fields leave it open which site is meant (RFC 9110, 7.2), and two
    // Authorization fields which credentials: whichever one a reader took, another reader
    // (a proxy, a log) could take the other.
    const auto& fields = parser_->get();
    return fields.count(beast::http::field::host) > 1 || fields.count(beast::http::field::authorization) > 1;
}

void RequestParser::finishInput() {
    if (state_ != State::readingHeader && state_ != State::readingBody) {
        return;
    }
    beast::error_code error;
    parser_->put_eof(error);
    if (error || !parser_->is_done()) {
        fail(400);
        return;
    }
    state_ = State::complete;
}

bool RequestParser::expectsContinue() const {
    if (!parser_->is_header_done()) {
        return false;
    }
    const auto& fields = parser_->get();
    const auto expect = fields.find(beast::http::field::expect);
    return expect != fields.end() && beast::iequals(expect->value(), "100-continue");
}

bool RequestParser::keepAlive() const {
    return parser_->is_header_done() && parser_->keep_alive();
}

// The request line is stored as soon as it is read, before the rest of the header.
std::string_view RequestParser::method() const {
    const auto text = parser_->get().method_string();
    return {text.data(), text.size()};
}

std::string_view RequestParser::target() const {
    const auto text = parser_->get().target();
    return {text.data(), text.size()};
}

HttpRequest RequestParser::takeRequest() {
    auto message = parser_->release();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message) {
        request.headers.push_back(HeaderField{std::string(field.name_string()), std::string(field.value())});
    }
    request.body = std::move(message.body());
    return request;
}

} // namespace lumivane::daemon::http
