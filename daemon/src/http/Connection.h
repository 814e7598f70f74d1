#pragma once

// One client connection, plain or TLS, on the server's event thread. It reads one request at
// a time: the bytes after a complete request (a pipelined one) wait in the buffer until the
// answer before it is written, so answers go out in order and the handler sees a
// connection's next request only after answering the one before.

#include "ServerCore.h"
#include "lumivane/daemon/http/RequestParser.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <optional>
#include <type_traits>

namespace lumivane::daemon::http {

template <typename Stream> class Connection final : public ConnectionBase {
public:
    static constexpr bool secure = std::is_same_v<Stream, TlsStream>;

    Connection(ServerCore& core, Stream stream, ConnectionIdentity identity)
        : core_(core), stream_(std::move(stream)), timer_(core.io), identity_(std::move(identity)),
          // Room for a whole header and one read beyond it; a body is taken as it comes.
          buffer_(core.limits.maxHeaderBytes + readSize) {}

    void start() override {
        if constexpr (secure) {
            phase_ = Phase::handshake;
            arm(core_.limits.headerTimeout);
            stream_.async_handshake(boost::asio::ssl::stream_base::server,
                                    unlessFailed([](Connection& connection) {
                                        connection.core_.registry.handshakeDone(connection.identity_.id);
                                        connection.awaitRequest(true);
                                    }));
        } else {
            awaitRequest(true);
        }
    }

    void close() override {
        if (closed_) {
            return;
        }
        const auto keep = self();
        closed_ = true;
        phase_ = Phase::closed;
        timer_.cancel();
        boost::system::error_code ignored;
        socket().close(ignored);
        core_.forget(identity_.id);
    }

    void finish() override {
        if (phase_ == Phase::handling || phase_ == Phase::writing) {
            closeAfterAnswer_ = true;
        } else {
            close();
        }
    }

private:
    enum class Phase { handshake, idle, header, body, handling, writing, lingering, closed };

    static constexpr std::size_t readSize = 4096;
    // How long a connection that is being closed may go on sending before it is cut off.
    static constexpr std::chrono::seconds lingerTime{2};

    tcp::socket& socket() {
        if constexpr (secure) {
            return stream_.next_layer();
        } else {
            return stream_;
        }
    }

    std::shared_ptr<Connection> self() { return std::static_pointer_cast<Connection>(shared_from_this()); }

    // A completion handler that goes on with `next` unless the connection was closed meanwhile
    // or the operation failed, which closes it.
    template <typename Next> auto unlessFailed(Next next) {
        return [self = self(), next](const boost::system::error_code& error, auto&&...) {
            if (self->closed_) {
                return;
            }
            if (error) {
                self->close();
                return;
            }
            next(*self);
        };
    }

    void arm(std::chrono::milliseconds timeout) {
        timer_.expires_after(timeout);
        timer_.async_wait(
            [self = self(), generation = ++timerGeneration_](const boost::system::error_code& error) {
                if (!error && generation == self->timerGeneration_ && !self->closed_) {
                    self->onDeadline();
                }
            });
    }

    void disarm() {
        ++timerGeneration_;
        timer_.cancel();
    }

    void onDeadline() {
        switch (phase_) {
        case Phase::header:
        case Phase::body: {
            // A read is in progress into the buffer: it must end before the answer is written
            // and the buffer used again. Its handler answers 408.
            deadlinePassed_ = true;
            boost::system::error_code ignored;
            socket().cancel(ignored);
            break;
        }
        case Phase::handling:
            break;
        default:
            close();
            break;
        }
    }

    void touch() { core_.registry.touch(identity_.id, ConnectionRegistry::Clock::now()); }

    void awaitRequest(bool first) {
        phase_ = Phase::idle;
        parser_.reset();
        if (buffer_.size() > 0) {
            // A pipelined request is here already.
            startHeader();
            parseBuffered();
            return;
        }
        // An idle connection keeps no buffer.
        buffer_.shrink_to_fit();
        arm(first ? core_.limits.headerTimeout : core_.limits.idleTimeout);
        if constexpr (secure) {
            readSome();
        } else {
            // Waiting for readiness takes no buffer, unlike a read.
            stream_.async_wait(tcp::socket::wait_read,
                               unlessFailed([](Connection& connection) { connection.readSome(); }));
        }
    }

    void startHeader() {
        phase_ = Phase::header;
        parser_.emplace(core_.limits);
        arm(core_.limits.headerTimeout);
    }

    void readSome() {
        const std::size_t room = std::min(readSize, buffer_.max_size() - buffer_.size());
        if (room == 0) {
            answerError(431);
            return;
        }
        stream_.async_read_some(buffer_.prepare(room),
                                [self = self()](const boost::system::error_code& error, std::size_t count) {
                                    self->onRead(error, count);
                                });
    }

    void onRead(const boost::system::error_code& error, std::size_t count) {
        if (closed_) {
            return;
        }
        if (deadlinePassed_) {
            answerError(408);
            return;
        }
        if (error) {
            onEndOfInput(error);
            return;
        }
        buffer_.commit(count);
        touch();
        if (phase_ == Phase::idle) {
            startHeader();
        }
        parseBuffered();
    }

    void onEndOfInput(const boost::system::error_code& error) {
        const bool endOfStream =
            error == boost::asio::error::eof || error == boost::asio::ssl::error::stream_truncated;
        if (!endOfStream || phase_ == Phase::idle || !parser_) {
            close();
            return;
        }
        // The peer ended its side mid-request: answer what can be answered.
        parser_->finishInput();
        if (parser_->state() == RequestParser::State::complete) {
            peerEnded_ = true;
            dispatch();
        } else {
            close();
        }
    }

    void parseBuffered() {
        const auto bytes = buffer_.data();
        const bool headerWasRead = parser_->state() != RequestParser::State::readingHeader;
        const std::size_t used =
            parser_->feed(std::string_view(static_cast<const char*>(bytes.data()), bytes.size()));
        buffer_.consume(used);
        switch (parser_->state()) {
        case RequestParser::State::failed:
            answerError(parser_->errorStatus());
            return;
        case RequestParser::State::complete:
            dispatch();
            return;
        case RequestParser::State::readingBody:
            if (!headerWasRead) {
                phase_ = Phase::body;
                arm(core_.limits.bodyTimeout);
                if (parser_->expectsContinue()) {
                    sendContinue();
                    return;
                }
            }
            readSome();
            return;
        case RequestParser::State::readingHeader:
            readSome();
            return;
        }
    }

    void sendContinue() {
        static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
        boost::asio::async_write(stream_, boost::asio::buffer(interim.data(), interim.size()),
                                 unlessFailed([](Connection& connection) {
                                     if (connection.deadlinePassed_) {
                                         connection.answerError(408);
                                     } else {
                                         connection.readSome();
                                     }
                                 }));
    }

    void dispatch() {
        disarm();
        phase_ = Phase::handling;
        core_.registry.setBusy(identity_.id, true);
        keepAlive_ = parser_->keepAlive() && !peerEnded_;
        HttpRequest request = parser_->takeRequest();
        parser_.reset();
        request.peerAddress = identity_.peerAddress;
        request.peerPort = identity_.peerPort;
        request.secure = secure;
        loggedMethod_ = request.method;
        loggedPath_ = std::string(request.path());
        headRequest_ = request.method == "HEAD";

        const std::uint64_t generation = ++requestGeneration_;
        RequestHandler::Responder respond = [gate = core_.answers, connection = weak_from_this(),
                                             generation](HttpResponse response) {
            gate->post([connection, generation, response = std::move(response)]() mutable {
                if (const auto alive = connection.lock()) {
                    static_cast<Connection&>(*alive).deliver(generation, std::move(response));
                }
            });
        };
        try {
            core_.handler.handle(std::move(request), std::move(respond));
        } catch (...) {
            deliver(generation, errorResponse(500));
        }
    }

    // The handler's answer, on the event thread. A second answer to the same request, or one
    // for a connection that has moved on, is dropped.
    void deliver(std::uint64_t generation, HttpResponse response) {
        if (closed_ || phase_ != Phase::handling || generation != requestGeneration_) {
            return;
        }
        write(std::move(response), keepAlive_ && !closeAfterAnswer_);
    }

    // The server's own answer to a request it will not hand over; the connection ends after it.
    void answerError(int status) {
        if (parser_) {
            loggedMethod_ = std::string(parser_->method());
            const std::string_view target = parser_->target();
            loggedPath_ = std::string(target.substr(0, target.find('?')));
        } else {
            loggedMethod_.clear();
            loggedPath_.clear();
        }
        parser_.reset();
        headRequest_ = false;
        core_.registry.setBusy(identity_.id, true);
        // Said before any handler saw the request, so with the headers the API's own errors
        // carry: nothing to keep, nothing to sniff.
        HttpResponse response = errorResponse(status);
        response.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
        write(std::move(response), false);
    }

    void write(HttpResponse response, bool keepAlive) {
        phase_ = Phase::writing;
        keepAlive_ = keepAlive;
        loggedStatus_ = response.status;
        loggedAction_ = std::move(response.action);
        loggedAccountable_ = response.accountable;
        outgoing_ = serializeResponse(
            response, {.keepAlive = keepAlive, .headRequest = headRequest_, .date = currentHttpDate()});
        arm(core_.limits.writeTimeout);
        boost::asio::async_write(
            stream_, boost::asio::buffer(outgoing_),
            [self = self()](const boost::system::error_code& error, std::size_t) { self->onWritten(error); });
    }

    void onWritten(const boost::system::error_code& error) {
        if (core_.observer) {
            core_.observer(RequestLogEntry{
                .method = loggedMethod_,
                .path = loggedPath_,
                .status = loggedStatus_,
                .remoteAddress = identity_.peerAddress,
                .remotePort = identity_.peerPort,
                .action = loggedAction_,
                .accountable = loggedAccountable_,
            });
        }
        if (closed_) {
            return;
        }
        if (error) {
            close();
            return;
        }
        std::string().swap(outgoing_);
        core_.registry.setBusy(identity_.id, false);
        touch();
        if (keepAlive_ && !closeAfterAnswer_ && !core_.stopping) {
            awaitRequest(false);
        } else {
            linger();
        }
    }

    // Ends the connection after a last answer without losing that answer: the peer may still
    // be sending (a body the server refused), and closing with unread bytes would reset the
    // connection and could discard the answer before the peer reads it. So the server ends
    // its side and drains what the peer sends until the peer ends its own, for a short while.
    void linger() {
        phase_ = Phase::lingering;
        boost::system::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_send, ignored);
        buffer_.clear();
        arm(std::chrono::duration_cast<std::chrono::milliseconds>(lingerTime));
        drain();
    }

    void drain() {
        socket().async_read_some(buffer_.prepare(readSize),
                                 unlessFailed([](Connection& connection) { connection.drain(); }));
    }

    ServerCore& core_;
    Stream stream_;
    boost::asio::steady_timer timer_;
    ConnectionIdentity identity_;
    boost::beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;

    Phase phase_ = Phase::idle;
    bool closed_ = false;
    bool closeAfterAnswer_ = false;
    bool keepAlive_ = false;
    bool headRequest_ = false;
    bool peerEnded_ = false;
    bool deadlinePassed_ = false;
    std::uint64_t timerGeneration_ = 0;
    std::uint64_t requestGeneration_ = 0;

    std::string outgoing_;
    std::string loggedMethod_;
    std::string loggedPath_;
    std::string loggedAction_;
    int loggedStatus_ = 0;
    bool loggedAccountable_ = false;
};

} // namespace lumivane::daemon::http
