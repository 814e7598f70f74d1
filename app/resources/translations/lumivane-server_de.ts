<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>AdminShellInstaller</name>
    <message>
        <location filename="../../AdminShellInstaller.cpp" line="36"/>
        <source>Administrator command failed</source>
        <translation>Der Administratorbefehl ist fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../../AdminShellInstallerError.h" line="32"/>
        <source>Install script not found in app bundle: %1</source>
        <translation>Installationsskript nicht im Anwendungspaket gefunden: %1</translation>
    </message>
</context>
<context>
    <name>Badges</name>
    <message>
        <location filename="../../ui/StatusBadge.cpp" line="38"/>
        <source>Unreachable</source>
        <translation>Nicht erreichbar</translation>
    </message>
    <message>
        <location filename="../../ui/StatusBadge.cpp" line="41"/>
        <source>Reachable</source>
        <translation>Erreichbar</translation>
    </message>
    <message>
        <location filename="../../ui/StatusBadge.cpp" line="43"/>
        <source>Reachable (v%1)</source>
        <translation>Erreichbar (v%1)</translation>
    </message>
</context>
<context>
    <name>DaemonState</name>
    <message>
        <location filename="../../DaemonState.h" line="52"/>
        <source>Not installed</source>
        <translation>Nicht installiert</translation>
    </message>
    <message>
        <location filename="../../DaemonState.h" line="54"/>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <location filename="../../DaemonState.h" line="56"/>
        <source>Running</source>
        <translation>Läuft</translation>
    </message>
    <message>
        <location filename="../../DaemonState.h" line="60"/>
        <source>Restarting after a crash</source>
        <translation>Neustart nach Absturz</translation>
    </message>
</context>
<context>
    <name>LocalAPIClient</name>
    <message>
        <location filename="../../LocalAPIClient.cpp" line="75"/>
        <source>The request timed out.</source>
        <translation>Die Anfrage hat zu lange gedauert.</translation>
    </message>
    <message>
        <location filename="../../LocalAPIClient.cpp" line="133"/>
        <source>HTTP error</source>
        <translation>HTTP-Fehler</translation>
    </message>
    <message>
        <location filename="../../LocalAPIClient.cpp" line="136"/>
        <source>Invalid status response</source>
        <translation>Ungültige Statusantwort</translation>
    </message>
</context>
<context>
    <name>LogTailer</name>
    <message>
        <location filename="../../LogTailer.cpp" line="183"/>
        <source>Log file not available at %1</source>
        <translation>Protokolldatei nicht verfügbar unter %1</translation>
    </message>
</context>
<context>
    <name>PkexecRunner</name>
    <message>
        <location filename="../../PkexecRunner.cpp" line="12"/>
        <source>Administrator rights cannot be requested: polkit is not installed or not running. Install the packages polkitd and pkexec and make sure the polkit service runs, then try again.</source>
        <translation>Administratorrechte können nicht angefordert werden: polkit ist nicht installiert oder läuft nicht. Installieren Sie die Pakete polkitd und pkexec, sorgen Sie dafür, dass der polkit-Dienst läuft, und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <location filename="../../PkexecRunner.cpp" line="17"/>
        <source>Administrator rights cannot be requested: no polkit authentication agent runs in this session. Start your desktop&apos;s authentication agent (for example polkit-gnome or lxpolkit), then try again.</source>
        <translation>Administratorrechte können nicht angefordert werden: In dieser Sitzung läuft kein polkit-Authentifizierungsagent. Starten Sie den Authentifizierungsagenten Ihrer Arbeitsumgebung (zum Beispiel polkit-gnome oder lxpolkit) und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <location filename="../../PkexecRunner.cpp" line="23"/>
        <source>Administrator rights were refused: the password was not accepted, or this user may not act as administrator. Nothing was changed.</source>
        <translation>Administratorrechte wurden verweigert: Das Passwort wurde nicht angenommen, oder dieser Benutzer darf nicht als Administrator handeln. Es wurde nichts geändert.</translation>
    </message>
</context>
<context>
    <name>PlatformWords</name>
    <message>
        <location filename="../../PlatformWords.h" line="23"/>
        <source>Reveal in Finder</source>
        <translation>Im Finder zeigen</translation>
    </message>
    <message>
        <location filename="../../PlatformWords.h" line="27"/>
        <source>Show in File Manager</source>
        <translation>In der Dateiverwaltung zeigen</translation>
    </message>
</context>
<context>
    <name>PrivilegedHelperClient</name>
    <message>
        <location filename="../../PrivilegedHelperClientError.h" line="29"/>
        <source>Could not connect to the privileged helper.</source>
        <translation>Keine Verbindung zum privilegierten Hilfsprogramm.</translation>
    </message>
</context>
<context>
    <name>SettingsTab</name>
    <message>
        <location filename="../../SettingsTab.h" line="55"/>
        <source>Service</source>
        <translation>Dienst</translation>
    </message>
    <message>
        <location filename="../../SettingsTab.h" line="57"/>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../../SettingsTab.h" line="59"/>
        <source>Logs</source>
        <translation>Protokolle</translation>
    </message>
</context>
<context>
    <name>ToolAdministratorRunner</name>
    <message>
        <location filename="../../AdministratorRunner.cpp" line="25"/>
        <source>The administrator password prompt was dismissed. Nothing was changed.</source>
        <translation>Die Abfrage des Administratorpassworts wurde abgebrochen. Es wurde nichts geändert.</translation>
    </message>
</context>
<context>
    <name>VersionLine</name>
    <message>
        <location filename="../../ui/VersionLine.cpp" line="16"/>
        <source>Version v%1 (%2)</source>
        <translation>Version v%1 (%2)</translation>
    </message>
</context>
<context>
    <name>lumivane::RemoteActivity</name>
    <message>
        <location filename="../../RemoteActivity.cpp" line="42"/>
        <source>Lumivane Server&apos;s daemon cannot be reached.</source>
        <translation>Der Dienstprozess von Lumivane Server ist nicht erreichbar.</translation>
    </message>
</context>
<context>
    <name>lumivane::SettingsViewModel</name>
    <message>
        <location filename="../../SettingsViewModel.cpp" line="161"/>
        <source>Service installed.</source>
        <translation>Dienst installiert.</translation>
    </message>
    <message>
        <location filename="../../SettingsViewModel.cpp" line="166"/>
        <source>Service uninstalled.</source>
        <translation>Dienst deinstalliert.</translation>
    </message>
    <message>
        <location filename="../../SettingsViewModel.cpp" line="177"/>
        <source>Password must be at least %1 characters.</source>
        <translation>Das Passwort muss mindestens %1 Zeichen lang sein.</translation>
    </message>
    <message>
        <location filename="../../SettingsViewModel.cpp" line="178"/>
        <source>Failed to save API password.</source>
        <translation>Das API-Passwort konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <location filename="../../SettingsViewModel.cpp" line="192"/>
        <source>API password saved.</source>
        <translation>API-Passwort gespeichert.</translation>
    </message>
    <message>
        <location filename="../../SettingsViewModel.cpp" line="192"/>
        <source>API password disabled.</source>
        <translation>API-Passwort deaktiviert.</translation>
    </message>
</context>
<context>
    <name>lumivane::ui::ChangePasswordDialog</name>
    <message>
        <location filename="../../ui/ChangePasswordDialog.cpp" line="17"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../../ui/ChangePasswordDialog.cpp" line="17"/>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <location filename="../../ui/ChangePasswordDialog.cpp" line="18"/>
        <source>Change Password</source>
        <translation>Passwort ändern</translation>
    </message>
    <message>
        <location filename="../../ui/ChangePasswordDialog.cpp" line="27"/>
        <source>Enter password</source>
        <translation>Passwort eingeben</translation>
    </message>
    <message numerus="yes">
        <location filename="../../ui/ChangePasswordDialog.cpp" line="30"/>
        <source>Password must be at least %n characters.</source>
        <translation>
            <numerusform>Das Passwort muss mindestens %n Zeichen lang sein.</numerusform>
            <numerusform>Das Passwort muss mindestens %n Zeichen lang sein.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>lumivane::ui::GeneralPage</name>
    <message>
        <location filename="../../ui/GeneralPage.cpp" line="18"/>
        <source>Hide tray icon</source>
        <translation>Symbol im Infobereich ausblenden</translation>
    </message>
    <message>
        <location filename="../../ui/GeneralPage.cpp" line="19"/>
        <source>Removes the icon from the panel&apos;s tray. Turn this setting off to show it again.</source>
        <translation>Entfernt das Symbol aus dem Infobereich der Leiste. Schalten Sie diese Einstellung aus, um es wieder anzuzeigen.</translation>
    </message>
    <message>
        <location filename="../../ui/GeneralPage.cpp" line="21"/>
        <source>Use password</source>
        <translation>Passwort verwenden</translation>
    </message>
    <message>
        <location filename="../../ui/GeneralPage.cpp" line="21"/>
        <source>Require password for API requests on the local network.</source>
        <translation>Verlangt ein Passwort für API-Anfragen im lokalen Netzwerk.</translation>
    </message>
    <message>
        <location filename="../../ui/GeneralPage.cpp" line="22"/>
        <source>Change Password...</source>
        <translation>Passwort ändern...</translation>
    </message>
    <message>
        <location filename="../../ui/GeneralPage.cpp" line="25"/>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../../ui/GeneralPage.cpp" line="32"/>
        <source>Security</source>
        <translation>Sicherheit</translation>
    </message>
</context>
<context>
    <name>lumivane::ui::LogsPage</name>
    <message>
        <location filename="../../ui/LogsPage.cpp" line="63"/>
        <source>Hide this computer's status checks</source>
        <translation>Statusabfragen dieses Computers ausblenden</translation>
    </message>
    <message>
        <location filename="../../ui/LogsPage.cpp" line="30"/>
        <source>No Log Entries</source>
        <translation>Keine Protokolleinträge</translation>
    </message>
    <message>
        <location filename="../../ui/LogsPage.cpp" line="34"/>
        <source>Log output will appear here when the daemon is running.</source>
        <translation>Protokollausgaben erscheinen hier, sobald der Dienst läuft.</translation>
    </message>
    <message>
        <location filename="../../ui/LogsPage.cpp" line="57"/>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <location filename="../../ui/LogsPage.cpp" line="63"/>
        <source>Logs</source>
        <translation>Protokolle</translation>
    </message>
    <message>
        <location filename="../../ui/LogsPage.cpp" line="96"/>
        <source>No file manager could show %1.</source>
        <translation>Kein Dateimanager konnte %1 anzeigen.</translation>
    </message>
</context>
<context>
    <name>lumivane::ui::MenuBarExtra</name>
    <message>
        <location filename="../../ui/MenuBarExtra.cpp" line="15"/>
        <source>Open Settings</source>
        <translation>Einstellungen öffnen</translation>
    </message>
    <message>
        <location filename="../../ui/MenuBarExtra.cpp" line="17"/>
        <source>View Logs</source>
        <translation>Protokolle anzeigen</translation>
    </message>
    <message>
        <location filename="../../ui/MenuBarExtra.cpp" line="20"/>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <location filename="../../ui/MenuBarExtra.cpp" line="27"/>
        <source>Lumivane Server</source>
        <translation>Lumivane Server</translation>
    </message>
    <message>
        <location filename="../../ui/MenuBarExtra.cpp" line="61"/>
        <source>Kept awake</source>
        <translation>Wach gehalten</translation>
    </message>
    <message>
        <location filename="../../ui/MenuBarExtra.cpp" line="63"/>
        <source>Kept awake until %1</source>
        <translation>Wach gehalten bis %1</translation>
    </message>
</context>
<context>
    <name>lumivane::ui::PendingActionNotifier</name>
    <message>
        <location filename="../../ui/PendingActionNotifier.cpp" line="37"/>
        <source>This computer will shut down at %1.</source>
        <translation>Dieser Computer wird um %1 ausgeschaltet.</translation>
    </message>
    <message>
        <location filename="../../ui/PendingActionNotifier.cpp" line="39"/>
        <source>This computer will restart at %1.</source>
        <translation>Dieser Computer wird um %1 neu gestartet.</translation>
    </message>
    <message>
        <location filename="../../ui/PendingActionNotifier.cpp" line="41"/>
        <source>This computer will go to sleep at %1.</source>
        <translation>Dieser Computer wird um %1 in den Standby versetzt.</translation>
    </message>
    <message>
        <location filename="../../ui/PendingActionNotifier.cpp" line="43"/>
        <source>This computer will hibernate at %1.</source>
        <translation>Dieser Computer wird um %1 in den Ruhezustand versetzt.</translation>
    </message>
    <message>
        <location filename="../../ui/PendingActionNotifier.cpp" line="45"/>
        <source>The screen will lock at %1.</source>
        <translation>Der Bildschirm wird um %1 gesperrt.</translation>
    </message>
    <message>
        <location filename="../../ui/PendingActionNotifier.cpp" line="51"/>
        <source>A remote device asked for this through Lumivane Server. Choose Cancel to stop it.</source>
        <translation>Ein entferntes Gerät hat dies über Lumivane Server angefordert. Wählen Sie „Abbrechen“, um es zu verhindern.</translation>
    </message>
    <message>
        <location filename="../../ui/PendingActionNotifier.cpp" line="56"/>
        <source>It could not be cancelled: %1
Choose Cancel to try again.</source>
        <translation>Es konnte nicht abgebrochen werden: %1
Wählen Sie „Abbrechen“, um es erneut zu versuchen.</translation>
    </message>
    <message>
        <location filename="../../ui/PendingActionNotifier.cpp" line="71"/>
        <source>Lumivane Server</source>
        <translation>Lumivane Server</translation>
    </message>
    <message>
        <location filename="../../ui/PendingActionNotifier.cpp" line="72"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>lumivane::ui::RemoteGroup</name>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="35"/>
        <source>Remote</source>
        <translation>Fernbedienung</translation>
    </message>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="37"/>
        <source>Set Password...</source>
        <translation>Passwort festlegen...</translation>
    </message>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="42"/>
        <source>Open the remote in a browser on a phone or computer on this network:</source>
        <translation>Öffnen Sie die Fernbedienung im Browser eines Telefons oder Computers in diesem Netzwerk:</translation>
    </message>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="43"/>
        <source>Addresses of the remote</source>
        <translation>Adressen der Fernbedienung</translation>
    </message>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="45"/>
        <source>Certificate fingerprint (SHA-256):</source>
        <translation>Fingerabdruck des Zertifikats (SHA-256):</translation>
    </message>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="47"/>
        <source>Certificate fingerprint</source>
        <translation>Fingerabdruck des Zertifikats</translation>
    </message>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="50"/>
        <source>The browser warns about the certificate on the first visit: go on only when the fingerprint it shows is this one.</source>
        <translation>Beim ersten Besuch warnt der Browser vor dem Zertifikat: Fahren Sie nur fort, wenn der angezeigte Fingerabdruck dieser ist.</translation>
    </message>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="55"/>
        <source>QR code of the remote&apos;s address</source>
        <translation>QR-Code der Adresse der Fernbedienung</translation>
    </message>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="64"/>
        <source>Remote control is off until a password is set. Set one to control this computer from a phone or another computer.</source>
        <translation>Die Fernsteuerung ist aus, bis ein Passwort festgelegt ist. Legen Sie eines fest, um diesen Computer von einem Telefon oder einem anderen Computer aus zu steuern.</translation>
    </message>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="92"/>
        <source>This computer has no network address.</source>
        <translation>Dieser Computer hat keine Netzwerkadresse.</translation>
    </message>
    <message>
        <location filename="../../ui/RemoteGroup.cpp" line="99"/>
        <source>None yet: the daemon makes its certificate when it first starts.</source>
        <translation>Noch keiner: Der Dienstprozess erstellt sein Zertifikat beim ersten Start.</translation>
    </message>
</context>
<context>
    <name>lumivane::ui::ServicePage</name>
    <message>
        <location filename="../../ui/ServicePage.cpp" line="29"/>
        <source>Lumivane Server</source>
        <translation>Lumivane Server</translation>
    </message>
    <message>
        <location filename="../../ui/ServicePage.cpp" line="35"/>
        <source>Remote control API for the local network.</source>
        <translation>Fernsteuerungs-API für das lokale Netzwerk.</translation>
    </message>
    <message>
        <location filename="../../ui/ServicePage.cpp" line="47"/>
        <source>Install...</source>
        <translation>Installieren...</translation>
    </message>
    <message>
        <location filename="../../ui/ServicePage.cpp" line="48"/>
        <source>Uninstall...</source>
        <translation>Deinstallieren...</translation>
    </message>
    <message>
        <location filename="../../ui/ServicePage.cpp" line="50"/>
        <source>Service</source>
        <translation>Dienst</translation>
    </message>
    <message>
        <location filename="../../ui/ServicePage.cpp" line="67"/>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <location filename="../../ui/ServicePage.cpp" line="69"/>
        <source>Daemon</source>
        <translation>Dienstprozess</translation>
    </message>
    <message>
        <location filename="../../ui/ServicePage.cpp" line="70"/>
        <source>API</source>
        <translation>API</translation>
    </message>
    <message>
        <location filename="../../ui/ServicePage.cpp" line="72"/>
        <source>Closing this window does not stop the service.</source>
        <translation>Das Schließen dieses Fensters beendet den Dienst nicht.</translation>
    </message>
    <message>
        <location filename="../../ui/ServicePage.cpp" line="74"/>
        <source>Actions</source>
        <translation>Aktionen</translation>
    </message>
</context>
<context>
    <name>lumivane::ui::SettingsWindow</name>
    <message>
        <location filename="../../ui/SettingsWindow.cpp" line="24"/>
        <source>Settings…</source>
        <translation>Einstellungen…</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsWindow.cpp" line="25"/>
        <source>View Logs</source>
        <translation>Protokolle anzeigen</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsWindow.cpp" line="26"/>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsWindow.cpp" line="27"/>
        <source>Lumivane Server</source>
        <translation>Lumivane Server</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsWindow.cpp" line="35"/>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsWindow.cpp" line="60"/>
        <source>Quit Lumivane Server</source>
        <translation>Lumivane Server beenden</translation>
    </message>
</context>
<context>
    <name>lumivane::ui::StatusBanner</name>
    <message>
        <location filename="../../ui/StatusBanner.cpp" line="41"/>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
</context>
</TS>
