#pragma once

// What launchd (or systemd) says about the daemon's job: not installed, loaded but stopped,
// running, or restarting after its process ended (a crash loop reads so most of the time). States live only
// in memory; the raw values are the case names.

#include <QCoreApplication>
#include <QMetaType>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace lumivane {

class DaemonState {
    Q_DECLARE_TR_FUNCTIONS(DaemonState)

public:
    enum Value { notInstalled, stopped, running, restarting };

    // notInstalled, the state before anything has been probed.
    constexpr DaemonState() = default;
    constexpr DaemonState(Value value) : value_(value) {}

    // Only the three exact case names make a state ("Running" does not).
    static constexpr std::optional<DaemonState> fromRawValue(std::string_view raw) {
        for (const DaemonState state : {notInstalled, stopped, running, restarting}) {
            if (state.rawValue() == raw) {
                return state;
            }
        }
        return std::nullopt;
    }

    constexpr std::string_view rawValue() const {
        switch (value_) {
        case notInstalled:
            return "notInstalled";
        case stopped:
            return "stopped";
        case running:
            return "running";
        case restarting:
            return "restarting";
        }
        return {};
    }

    // The display text, looked up in the string table under its English text.
    QString title() const {
        switch (value_) {
        case notInstalled:
            return tr("Not installed");
        case stopped:
            return tr("Stopped");
        case running:
            return tr("Running");
        case restarting:
            return tr("Restarting after a crash");
        }
        return {};
    }

    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }
    constexpr bool operator==(const DaemonState&) const = default;
    constexpr bool operator==(Value other) const { return value_ == other; }

private:
    Value value_ = notInstalled;
};

} // namespace lumivane

template <> struct std::hash<lumivane::DaemonState> {
    std::size_t operator()(lumivane::DaemonState state) const noexcept {
        return std::hash<int>{}(static_cast<int>(state.value()));
    }
};

Q_DECLARE_METATYPE(lumivane::DaemonState)
