#pragma once

#include <QCoreApplication>
#include <QString>
#include <optional>

namespace lumivane::ui {

// The application's own version under the Service page's actions.
class VersionLine {
    Q_DECLARE_TR_FUNCTIONS(VersionLine)

public:
    // "Version v<short> (<build>)", each missing part an em dash.
    static QString text(const std::optional<QString>& shortVersion, const std::optional<QString>& build);
    // The version and build this executable was made with.
    static QString ofThisBuild();
};

} // namespace lumivane::ui
