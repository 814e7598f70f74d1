#pragma once

#include "DaemonProcess.h"
#include "TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <memory>

namespace lumivane::testing {

// A test of the real daemon process, with its logs and configuration in a temporary folder.
class DaemonTest : public ::testing::Test {
protected:
    std::filesystem::path logs() const { return folder / "logs"; }
    std::filesystem::path config() const { return folder / "config"; }
    std::string log() const { return daemonLog(logs()); }

    // Starts a daemon and returns its plain port.
    std::uint16_t start(const DaemonStart& how = {}) {
        daemon = std::make_unique<DaemonProcess>(logs(), config(), how);
        const auto port = daemon->waitForListening();
        if (!port) {
            ADD_FAILURE() << "the daemon did not start; its log:\n" << log();
            return 0;
        }
        return *port;
    }

    TemporaryDirectory folder;
    std::unique_ptr<DaemonProcess> daemon;
};

} // namespace lumivane::testing
