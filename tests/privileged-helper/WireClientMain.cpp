// lvs-helper-wire-client <socket> install <bundle> | uninstall | save <bytes>
// Sends one request and prints the reply as it came; exit status 1 when no reply came.
// Lets a test make a request as another user.

#include "WireClient.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace lumivane;
    if (argc < 3) {
        std::cerr << "usage: lvs-helper-wire-client <socket> install <bundle> | uninstall | save <bytes>\n";
        return 2;
    }
    const std::string method = argv[2];
    const std::string argument = argc > 3 ? argv[3] : "";
    HelperWire::Request request = method == "install" ? testing::installRequest(argument)
                                  : method == "save"  ? testing::saveRequest(argument)
                                                      : testing::uninstallRequest();
    try {
        const testing::WireClient client(argv[1], std::chrono::seconds(5));
        std::cout << HelperWire::encodeReply(client.call(request)) << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
