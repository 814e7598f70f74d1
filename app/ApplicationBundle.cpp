/*
 * Goes up two levels from the executable's folder, <bundle>/Contents/MacOS to <bundle>, as
 * file-name bytes.
 */
#include "ApplicationBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace lumivane {

std::filesystem::path applicationBundlePath() {
    QDir directory(QCoreApplication::applicationDirPath());
    directory.cdUp();
    directory.cdUp();
    return QFile::encodeName(directory.absolutePath()).toStdString();
}

} // namespace lumivane
