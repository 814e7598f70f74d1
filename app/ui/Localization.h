#pragma once

#include <QLocale>

namespace lumivane::ui {

// Installs the application's translation for `locale` when one ships, and Qt's own for the
// standard buttons. English needs none.
void installTranslations(const QLocale& locale);

} // namespace lumivane::ui
