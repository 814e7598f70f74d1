#pragma once

// Texts that name a part of the host's desktop. The pages are the same everywhere; only the
// name the host gives a thing differs, chosen by the layout like every other platform value.

#include "lumivane/Constants.h"

#include <QCoreApplication>
#include <QString>

namespace lumivane {

struct PlatformWords {
    // Source texts, translated in the "PlatformWords" context.
    const char* revealInFileManager;

    QString revealInFileManagerText() const {
        return QCoreApplication::translate("PlatformWords", revealInFileManager);
    }
};

inline constexpr PlatformWords macOSWords{
    .revealInFileManager = QT_TRANSLATE_NOOP("PlatformWords", "Reveal in Finder"),
};

inline constexpr PlatformWords linuxWords{
    .revealInFileManager = QT_TRANSLATE_NOOP("PlatformWords", "Show in File Manager"),
};

constexpr const PlatformWords& wordsFor(const PlatformLayout& layout) {
    return &layout == &macOSLayout ? macOSWords : linuxWords;
}

} // namespace lumivane
