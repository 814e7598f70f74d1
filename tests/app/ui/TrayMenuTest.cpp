// The tray item as a desktop's tray host sees it: run on a private session bus with a mocked
// StatusNotifierWatcher (with-tray-host.sh), Qt exports the item and its menu over D-Bus, and
// the test reads the menu back through com.canonical.dbusmenu.

#include "MenuBarExtra.h"
#include "UiFixture.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QSystemTrayIcon>
#include <QTest>

namespace lumivane {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

// One top-level item of the exported menu, reduced to what the tests compare; the defaulted ==
// lets EXPECT_EQ compare whole menus.
struct MenuEntry {
    QString label;
    bool enabled = true;
    bool separator = false;
    QString shortcut;

    bool operator==(const MenuEntry&) const = default;
};

// Separators print as "---", disabled items carry a mark, and the shortcut follows after a space,
// so a mismatched menu reads item by item in the failure message.
void PrintTo(const MenuEntry& entry, std::ostream* out) {
    *out << (entry.separator ? std::string("---") : entry.label.toStdString())
         << (entry.enabled ? "" : " (disabled)") << " " << entry.shortcut.toStdString();
}

// Reads one dbusmenu layout node, a structure of id, property map and child array, and keeps only
// its properties.
MenuEntry readEntry(const QDBusArgument& argument) {
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    argument.beginArray();
    // The children must still be consumed so that endArray and endStructure line up; submenus are
    // dropped because the tests look at one level only.
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
    }
    argument.endArray();
    argument.endStructure();

    MenuEntry entry;
    entry.label = properties.value("label").toString();
    // An item without an "enabled" property counts as enabled, so only an explicit false marks it
    // disabled.
    entry.enabled = properties.value("enabled", true).toBool();
    entry.separator = properties.value("type").toString() == "separator";
    const QDBusArgument shortcut = properties.value("shortcut").value<QDBusArgument>();
    // The shortcut comes as a list of key chords, each a list of key names. Each chord is joined
    // with "+" and the chords are run together, so [["Control","L"]] gives "Control+L". An absent
    // property is not an array and leaves the shortcut empty.
    if (shortcut.currentType() == QDBusArgument::ArrayType) {
        QList<QStringList> keys;
        shortcut >> keys;
        for (const QStringList& chord : keys) {
            entry.shortcut += chord.join('+');
        }
    }
    return entry;
}

// The item is served by this very process, so a call must leave the event loop running.
QDBusMessage callWhileServing(const QDBusMessage& message) {
    // A blocking call would stall the very loop that must answer it, so the reply is awaited for
    // up to five seconds while events are processed.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message);
    processEventsUntil([&] { return pending.isFinished(); }, 5s);
    return pending.reply();
}

class TrayMenuTest : public testing::UiFixture {
protected:
    // The bus name that the tray item registered with the watcher, from the mock's call log.
    static QString registeredItem() {
        // Asks the mocked watcher for its call log. A failed call or an empty reply yields an
        // empty name, which the tests' waits treat as not yet registered.
        const QDBusMessage calls = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                           "org.freedesktop.DBus.Mock", "GetCalls"));
        if (calls.type() != QDBusMessage::ReplyMessage || calls.arguments().isEmpty()) {
            return {};
        }
        const QDBusArgument log = calls.arguments().first().value<QDBusArgument>();
        QString item;
        log.beginArray();
        while (!log.atEnd()) {
            qulonglong time = 0;
            QString method;
            QVariantList arguments;
            log.beginStructure();
            // Each log entry is a timestamp, the method name and its arguments; if several
            // RegisterStatusNotifierItem calls appear, the last one wins.
            log >> time >> method >> arguments;
            log.endStructure();
            if (method == "RegisterStatusNotifierItem" && !arguments.isEmpty()) {
                item = arguments.first().toString();
            }
        }
        log.endArray();
        return item;
    }

    // Whether the item's object answers on the bus.
    static bool itemExported(const QString& service) {
        QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                          "org.freedesktop.DBus.Properties", "Get");
        // Reading the Menu property serves as the probe: any reply other than a normal one,
        // including an error once the item is gone, counts as not exported.
        get << QString("org.kde.StatusNotifierItem") << QString("Menu");
        return callWhileServing(get).type() == QDBusMessage::ReplyMessage;
    }

    static std::vector<MenuEntry> exportedMenu(const QString& service) {
        QDBusMessage menuProperty = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                                   "org.freedesktop.DBus.Properties", "Get");
        menuProperty << QString("org.kde.StatusNotifierItem") << QString("Menu");
        const QDBusMessage menuReply = callWhileServing(menuProperty);
        EXPECT_EQ(menuReply.type(), QDBusMessage::ReplyMessage) << menuReply.errorMessage().toStdString();
        if (menuReply.arguments().isEmpty()) {
            return {};
        }
        // The property's variant holds the object path where the menu itself is served.
        const QString menuPath =
            menuReply.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();

        QDBusMessage layout =
            QDBusMessage::createMethodCall(service, menuPath, "com.canonical.dbusmenu", "GetLayout");
        // Parent id 0 asks for the root, depth -1 asks for the whole tree, and an empty list asks
        // for every property.
        layout << 0 << -1 << QStringList{};
        const QDBusMessage reply = callWhileServing(layout);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The reply carries the layout revision first and the root node second; a shorter reply
        // leaves no menu to read.
        if (reply.arguments().size() < 2) {
            return {};
        }
        const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
        std::vector<MenuEntry> entries;
        int id = 0;
        QVariantMap properties;
        root.beginStructure();
        root >> id >> properties;
        root.beginArray();
        // Only the root's direct children become entries, in the order the host would show them.
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            entries.push_back(readEntry(child.variant().value<QDBusArgument>()));
        }
        root.endArray();
        root.endStructure();
        return entries;
    }
};

TEST_F(TrayMenuTest, TheHostReadsTheMenuInOrderAndTheStatusLineFollowsTheDaemon) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    const ui::MenuBarExtra menuBarExtra(*appState);
    ASSERT_TRUE(menuBarExtra.isShown());
    QString service;
    // The lambda assigns service as it polls, so once the name appears it is already kept for the
    // calls below.
    ASSERT_TRUE(processEventsUntil([&] { return !(service = registeredItem()).isEmpty(); }, 5s));

    const MenuEntry separator{.label = {}, .enabled = true, .separator = true, .shortcut = {}};
    // The status line comes first and is disabled, and each group is set off by a separator; only
    // "View Logs" carries a shortcut.
    EXPECT_EQ(exportedMenu(service), (std::vector<MenuEntry>{{"Not installed", false, false, {}},
                                                             separator,
                                                             {"Open Settings", true, false, {}},
                                                             separator,
                                                             {"View Logs", true, false, "Control+L"},
                                                             separator,
                                                             {"Exit", true, false, {}}}));

    // After one probe reports the daemon as running, the menu is read again over the bus, and its
    // first label follows the new state.
    probeDaemonAs(ServiceJobState::running);
    const std::vector<MenuEntry> menu = exportedMenu(service);
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.front().label, "Running");
}

// Where the tray host lets the application draw its own menu (XEmbed trays), the shortcut
// shown beside "View Logs" works while the menu is open.
TEST_F(TrayMenuTest, ControlLInTheOpenMenuViewsTheLogs) {
    ui::MenuBarExtra menuBarExtra(*appState);
    QMenu& menu = *menuBarExtra.menu();
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(processEventsUntil([&] { return menu.isVisible(); }, 5s));
    // Reading the request counter before the key press lets the test see that exactly one open
    // request followed.
    const int requests = appState->settingsOpenRequest();

    // Control+L while the menu has focus selects the Logs tab, asks once to open settings and
    // closes the menu.
    QTest::keyClick(&menu, Qt::Key_L, Qt::ControlModifier);

    EXPECT_EQ(appState->selectedSettingsTab(), SettingsTab::logs);
    EXPECT_EQ(appState->settingsOpenRequest(), requests + 1);
    EXPECT_FALSE(menu.isVisible());
}

// The status line is never older than the menu: opening it asks the service manager again,
// even while the settings window (and so its polling) is closed.
TEST_F(TrayMenuTest, OpeningTheMenuShowsTheDaemonsCurrentState) {
    ui::MenuBarExtra menuBarExtra(*appState);
    probeDaemonAs(ServiceJobState::running);
    ASSERT_EQ(menuBarExtra.statusLine(), "Running");

    // The fake is changed without a probe, so only the menu's own refresh on opening can turn the
    // line to "Stopped".
    serviceControl->state = ServiceJobState::stopped;
    QMenu& menu = *menuBarExtra.menu();
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(processEventsUntil([&] { return menu.isVisible(); }, 5s));
    EXPECT_EQ(menuBarExtra.statusLine(), "Stopped");
    menu.hide();
}

TEST_F(TrayMenuTest, HidingTheIconTakesTheItemOffTheBus) {
    const ui::MenuBarExtra menuBarExtra(*appState);
    QString service;
    ASSERT_TRUE(processEventsUntil([&] { return !(service = registeredItem()).isEmpty(); }, 5s));
    ASSERT_TRUE(itemExported(service));
    // Turning the tray item off in the app state hides the icon at once, but its bus object goes
    // away later, so the test waits up to five seconds for the Get to fail.
    appState->setShowMenuBarExtra(false);
    EXPECT_FALSE(menuBarExtra.isShown());
    EXPECT_TRUE(processEventsUntil([&] { return !itemExported(service); }, 5s));
}

} // namespace
} // namespace lumivane
