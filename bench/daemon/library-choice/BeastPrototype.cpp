// The winning prototype of the choice of the daemon's HTTP library (see compare.sh): Boost.Beast on
// Asio in its plainest form (one event thread, http::async_read and async_write on a
// tcp_stream, a readiness wait while idle). The daemon's server grew from it. Built by compare.sh only.

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <iostream>
#include <memory>
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
// Holds one connection's state, kept alive by the shared_ptr that each pending handler captures;
// once no handler holds it, the Session and its socket are destroyed. Each request goes idle,
// read, respond, then back to read or idle.
struct Session : std::enable_shared_from_this<Session> {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    // Re-created for every request, because a Beast parser handles only one message.
    std::optional<http::request_parser<http::string_body>> parser;
    http::response<http::string_body> res;
    explicit Session(tcp::socket s) : stream(std::move(s)) {}
    void idle() {
        // wait for readability without holding a buffer
        stream.expires_after(std::chrono::seconds(60));
        // An error, such as the socket being closed, ends the chain and drops this handler's
        // reference.
        stream.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            self->read();
        });
    }
    void read() {
        // Requests past 8 KiB of headers or 64 KiB of body make async_read fail, which closes the
        // connection.
        parser.emplace();
        parser->header_limit(8192);
        parser->body_limit(65536);
        stream.expires_after(std::chrono::seconds(10));
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) {
                                 self->stream.socket().close();
                                 return;
                             }
                             self->respond();
                         });
    }
    void respond() {
        auto& req = parser->get();
        // Reset so that no field of the previous answer carries over on a kept-alive connection.
        res = {};
        res.version(11);
        res.keep_alive(req.keep_alive());
        if (req.target() == "/info/status") {
            res.result(200);
            res.body() = R"({"status":true})";
        } else {
            res.result(404);
            res.body() = R"({"error":"Not found","status":false})";
        }
        res.set(http::field::content_type, "application/json");
        // Sets Content-Length from the body so that the client can find where the answer ends and
        // reuse the connection.
        res.prepare_payload();
        http::async_write(stream, res, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || !self->res.keep_alive()) {
                self->stream.socket().close();
                return;
            }
            // Bytes left in the buffer are the start of a pipelined next request, so they are
            // parsed at once; otherwise the buffer's memory is released before the idle wait.
            if (self->buffer.size() > 0)
                self->read();
            else {
                self->buffer.shrink_to_fit();
                self->idle();
            }
        });
    }
};
struct Listener : std::enable_shared_from_this<Listener> {
    tcp::acceptor acceptor;
    Listener(net::io_context& io, tcp::endpoint ep) : acceptor(io, ep) {}
    void accept() {
        // Accept is re-armed after every result, error or not, so one failed accept does not stop
        // the listener.
        acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket s) {
            if (!ec) {
                s.set_option(tcp::no_delay(true));
                std::make_shared<Session>(std::move(s))->idle();
            }
            self->accept();
        });
    }
};
int main() {
    // Concurrency hint 1 matches the single thread that runs io.run(), so no handler needs
    // locking.
    net::io_context io{1};
    // Port 0 lets the system pick a free port, which is printed for the caller to connect to.
    auto l = std::make_shared<Listener>(io, tcp::endpoint(net::ip::make_address("0.0.0.0"), 0));
    std::cout << "beast prototype listening on 127.0.0.1:" << l->acceptor.local_endpoint().port()
              << std::endl;
    l->accept();
    io.run();
}
