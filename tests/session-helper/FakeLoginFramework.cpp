// Stands in for the login framework: SACLockScreenImmediate answers the status named by
// LVS_FAKE_LOGIN_STATUS and notes each call in the file named by LVS_FAKE_LOGIN_CALLS.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) std::int32_t SACLockScreenImmediate() {
    if (const char* calls = std::getenv("LVS_FAKE_LOGIN_CALLS")) {
        if (std::FILE* file = std::fopen(calls, "a")) {
            std::fputs("SACLockScreenImmediate\n", file);
            std::fclose(file);
        }
    }
    const char* status = std::getenv("LVS_FAKE_LOGIN_STATUS");
    return status != nullptr ? static_cast<std::int32_t>(std::atoi(status)) : 0;
}
