// Draws the settings window of the application, with its production view models, once per
// page and saves each picture as <folder>/<page>.png, for the documentation. Run it on a
// display (a virtual X server will do): lvs-ui-screenshots <folder>

#include "AppState.h"
#include "FakeShell.h"
#include "RecordingRevealer.h"
#include "SettingsWindow.h"
#include "Symbols.h"
#include "WindowPresence.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>

using namespace lumivane;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: lvs-ui-screenshots <folder>\n", stderr);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QApplication::setWindowIcon(ui::applicationIcon());
    AppState appState(ApplicationShell{.presence = std::make_shared<ui::WindowPresence>(),
                                       .windows = std::make_shared<testing::FakeWindows>(),
                                       .presentSettingsWindow = [](int) {
                                       }});
    ui::SettingsWindow window(appState, std::make_shared<testing::RecordingRevealer>());
    window.resize(720, 480);
    window.show();

    int failures = 0;
    // Each page after the first probe and read have had time to arrive.
    for (const SettingsTab tab : SettingsTab::allCases) {
        appState.setSelectedSettingsTab(tab);
        QEventLoop settle;
        QTimer::singleShot(std::chrono::milliseconds(2500), &settle, &QEventLoop::quit);
        settle.exec();
        const QString file = folder.filePath(
            QString::fromLatin1(tab.rawValue().data(), static_cast<qsizetype>(tab.rawValue().size())) +
            QStringLiteral(".png"));
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
