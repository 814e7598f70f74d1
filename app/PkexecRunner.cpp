#include "PkexecRunner.h"

#include <QFile>

namespace lumivane {

QStringList PkexecRunner::arguments(const std::string& commandLine) const {
    return {QFile::decodeName(shell_.c_str()), QStringLiteral("-c"), QString::fromStdString(commandLine)};
}

} // namespace lumivane
