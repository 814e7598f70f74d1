// Prints the daemon's routing table, one route a line: "<method> <path template> <access>",
// for check-openapi.py to compare with docs/openapi.yaml.

#include "lumivane/daemon/api/RouteTable.h"

#include <iostream>

int main() {
    using namespace lumivane::daemon::api;
    for (const Route& route : routeTable()) {
        const char* access = route.access == Access::authenticated ? "authenticated"
                             : route.access == Access::guarded     ? "guarded"
                             : route.access == Access::page        ? "page"
                                                                   : "open";
        std::cout << route.method << ' ' << route.pathTemplate << ' ' << access << '\n';
    }
    return 0;
}
