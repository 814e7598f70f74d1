#!/usr/bin/python3
"""The screen locker of a desktop session, as far as logind sees one: when logind asks this
session to lock, it reports the session locked. The real-system stage runs it as the user's
session so that a lock through logind can be confirmed without a desktop."""

import os

from gi.repository import Gio, GLib

LOGIND = "org.freedesktop.login1"

bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
session = bus.call_sync(LOGIND, "/org/freedesktop/login1", LOGIND + ".Manager", "GetSession",
                        GLib.Variant("(s)", (os.environ["XDG_SESSION_ID"],)), None, 0, -1, None).unpack()[0]


def locked(*_):
    bus.call_sync(LOGIND, session, LOGIND + ".Session", "SetLockedHint", GLib.Variant("(b)", (True,)),
                  None, 0, -1, None)


bus.signal_subscribe(LOGIND, LOGIND + ".Session", "Lock", session, None, 0, locked)
# Listening from here on.
open(os.path.join(os.environ["XDG_RUNTIME_DIR"], "screen-locker-ready"), "w").close()
GLib.MainLoop().run()
