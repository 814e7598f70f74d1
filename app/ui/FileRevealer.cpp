/*
 * Shows a file in the desktop's file manager. It first asks a FileManager1 service on the session
 * bus to show the item, and if that fails it opens the file's parent folder through
 * QDesktopServices. A parent folder that does not exist yields false before anything is tried,
 * while the file itself may be missing.
 */
#include "FileRevealer.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>
#include <system_error>

namespace lumivane::ui {

namespace {

QUrl fileUrl(const std::filesystem::path& file) {
    // decodeName turns the path's native bytes into a QString the way Qt decodes local file names.
    return QUrl::fromLocalFile(QFile::decodeName(file.c_str()));
}

// Whether a file manager on the session bus took the request.
QCoro::Task<bool> showItems(std::filesystem::path file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        co_return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id; the id is left empty.
    call << QStringList{fileUrl(file).toString()} << QString();
    QDBusPendingCallWatcher watcher(bus.asyncCall(call));
    // The reply may already be in, and then the finished signal would never arrive to wake the
    // await.
    if (!watcher.isFinished()) {
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    co_return !QDBusPendingReply<>(watcher).isError();
}

} // namespace

QCoro::Task<bool> DesktopFileRevealer::reveal(std::filesystem::path file) {
    std::error_code error;
    // The error_code overload reports a failed check as false instead of throwing.
    if (!std::filesystem::is_directory(file.parent_path(), error)) {
        co_return false;
    }
    const bool shown = co_await showItems(file);
    // Short-circuit: the folder is opened only when no file manager took the request.
    co_return shown || QDesktopServices::openUrl(fileUrl(file.parent_path()));
}

std::shared_ptr<FileRevealer> makeDesktopFileRevealer() {
    return std::make_shared<DesktopFileRevealer>();
}

} // namespace lumivane::ui
