// The yardstick for the daemon's throughput: cpp-httplib with nothing but the one route,
// the same body and TCP_NODELAY, and no request log. Prints the port it listens on.

#include <httplib.h>
#include <iostream>

int main() {
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Get("/info/status", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"status":true})", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "minimal server: cannot listen\n";
        return 1;
    }
    std::cout << "minimal server listening on 127.0.0.1:" << port << std::endl;
    return server.listen_after_bind() ? 0 : 1;
}
