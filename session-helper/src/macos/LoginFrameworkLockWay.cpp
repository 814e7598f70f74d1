/*
 * Locks the screen by loading the library at library_ at run time, looking up
 * SACLockScreenImmediate and calling it. It returns the function's int32 status, or nullopt after
 * a line to errors when loading or lookup fails. The handle is closed on every path after a
 * successful open.
 */
#include "lumivane/session/macos/LoginFrameworkLockWay.h"

#include <bit>
#include <dlfcn.h>

namespace lumivane::session {

LoginFrameworkLockWay::LoginFrameworkLockWay(std::filesystem::path library, std::ostream& errors)
    : library_(std::move(library)), errors_(errors) {}

std::optional<std::int32_t> LoginFrameworkLockWay::attempt() {
    void* handle = ::dlopen(library_.c_str(), RTLD_LAZY);
    if (handle == nullptr) {
        errors_ << "Failed to dlopen login.framework\n" << std::flush;
        return std::nullopt;
    }
    void* symbol = ::dlsym(handle, "SACLockScreenImmediate");
    if (symbol == nullptr) {
        errors_ << "SACLockScreenImmediate symbol not found\n" << std::flush;
        ::dlclose(handle);
        return std::nullopt;
    }
    using LockScreenImmediate = std::int32_t (*)();
    // dlsym yields an object pointer; bit_cast reinterprets it as a pointer to a function with no
    // arguments.
    const std::int32_t status = std::bit_cast<LockScreenImmediate>(symbol)();
    ::dlclose(handle);
    return status;
}

} // namespace lumivane::session
