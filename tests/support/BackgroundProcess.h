#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumivane::testing {

// A program the test runs beside itself (a bus, a responder), with both output streams in a
// file. Ended with SIGTERM, and SIGKILL if it lingers, when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& arguments, const std::filesystem::path& outputFile);
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess();

    pid_t pid() const { return pid_; }
    bool running();
    // Sends SIGTERM and waits for the end; the exit status, or 128 + the signal.
    int stop();
    std::string output() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::filesystem::path outputFile_;
};

} // namespace lumivane::testing
