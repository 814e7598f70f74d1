// The yardstick for the control application's memory: a bare Qt tray application with a
// pull-down menu of four entries and nothing else. tray-memory.sh runs it side by side with
// lumivane-server.

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QPixmap picture(22, 22);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setBrush(Qt::black);
    painter.drawEllipse(picture.rect().adjusted(2, 2, -2, -2));
    painter.end();

    QMenu menu;
    menu.addAction(QStringLiteral("Status"))->setEnabled(false);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Open"));
    menu.addAction(QStringLiteral("Logs"));
    menu.addSeparator();
    QObject::connect(menu.addAction(QStringLiteral("Exit")), &QAction::triggered, &application,
                     &QApplication::quit);

    QSystemTrayIcon icon{QIcon(picture)};
    icon.setToolTip(QStringLiteral("Bare tray"));
    icon.setContextMenu(&menu);
    icon.show();
    return QApplication::exec();
}
