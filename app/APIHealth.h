#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

namespace lumivane {

// The outcome of one probe of the daemon's HTTP API. A probe yields either a reachable
// daemon (with or without a version) or an unreachable one with the reason; the default
// value, before any probe, is unreachable with neither text.
struct APIHealth {
    bool isReachable = false;
    std::optional<QString> version;
    std::optional<QString> errorMessage;

    bool operator==(const APIHealth&) const = default;
};

} // namespace lumivane

Q_DECLARE_METATYPE(lumivane::APIHealth)
