/*
 * Formats the version line from given values or from the build macros, with an em dash in place of
 * each missing part.
 */
#include "VersionLine.h"

namespace lumivane::ui {

namespace {

std::optional<QString> nonEmpty(const char* value) {
    const QString text = QString::fromUtf8(value);
    // Empty text counts as missing: version "2.1" with an empty build gives "Version v2.1 (—)".
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

QString VersionLine::text(const std::optional<QString>& shortVersion, const std::optional<QString>& build) {
    const QString missing = QStringLiteral("\u2014");
    return tr("Version v%1 (%2)").arg(shortVersion.value_or(missing), build.value_or(missing));
}

QString VersionLine::ofThisBuild() {
    return text(nonEmpty(LVS_APP_VERSION), nonEmpty(LVS_APP_BUILD));
}

} // namespace lumivane::ui
