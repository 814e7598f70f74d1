/*
 * Installs two translators for the locale: the application's own, loaded from the :/i18n
 * resources, and Qt's qtbase catalogue from Qt's translation directory, each only when its file
 * loads.
 */
#include "Localization.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace lumivane::ui {

void installTranslations(const QLocale& locale) {
    // Parented to the application object, so the translator lives as long as the application
    // whether or not it gets installed.
    auto* application = new QTranslator(QCoreApplication::instance());
    // With the "_" prefix, load() searches files named lumivane-server_ followed by the locale's
    // names, such as a language-and-country name and then the language alone.
    if (application->load(locale, QStringLiteral("lumivane-server"), QStringLiteral("_"),
                          QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(application);
    }
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt);
    }
}

} // namespace lumivane::ui
