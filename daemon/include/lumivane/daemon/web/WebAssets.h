#pragma once

#include <span>
#include <string_view>

namespace lumivane::daemon::web {

// One file of the web remote, as the build embedded it from daemon/web/.
struct WebAsset {
    std::string_view path; // where the daemon serves it: "/", "/remote.js", ...
    std::string_view contentType;
    std::string_view body;
};

// Every file of the page, in the order the build was given them. Generated at build time.
std::span<const WebAsset> webAssets();

// The asset served at `path`, or null.
const WebAsset* findWebAsset(std::string_view path);

} // namespace lumivane::daemon::web
