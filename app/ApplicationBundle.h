#pragma once

#include <filesystem>

namespace lumivane {

// The application's bundle directory: the executable runs from
// "<bundle>/Contents/MacOS", so the bundle is two levels above the executable's folder.
std::filesystem::path applicationBundlePath();

} // namespace lumivane
