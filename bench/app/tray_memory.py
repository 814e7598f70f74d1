"""Resident memory and idle wakeups of lumivane-server beside a bare Qt tray application.

Run by tray-memory.sh inside a private session bus with a mocked tray host, on a virtual X
server. Both programs start together and idle in the tray; then:

1. resident memory (VmRSS) of each after 30 s idle: lumivane-server at most 1.3 times the bare
   application;
2. wakeups of each (context switches of all its threads) over 10 s idle with no window open:
   none for lumivane-server;
3. 100 openings and closings of the settings window (opened from the tray menu over D-Bus, on
   the Logs page and on the page last shown, and closed the way a window manager closes it),
   then resident memory again: no growth from the 10th cycle to the 100th, still at most 1.3
   times the bare application, and still no wakeups once the window is closed.

Prints one line per figure and exits 1 when a goal is missed. With LVS_HEAPTRACK=<file> set,
lumivane-server runs under heaptrack, which writes its record to <file>.zst (the figures then
include heaptrack's own memory).
"""

import ctypes
import ctypes.util
import os
import subprocess
import sys
import time

import dbus

IDLE_SECONDS = int(os.environ.get("LVS_IDLE_SECONDS", "30"))
WAKEUP_SECONDS = 10
CYCLES = int(os.environ.get("LVS_CYCLES", "100"))
WARM_CYCLES = 10
RATIO_GOAL = 1.3
# Resident memory moves by a few pages with the allocator's bookkeeping; growth is more.
GROWTH_TOLERANCE_KB = 256
WINDOW_TITLE = b"Lumivane Server"


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for {pid}")


def rss_parts(pid):
    """Anonymous, file-backed and shared-memory parts of the resident memory, in kB."""
    parts = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(("RssAnon:", "RssFile:", "RssShmem:")):
                parts[line.split(":")[0][3:].lower()] = int(line.split()[1])
    return " ".join(f"{name} {value}" for name, value in parts.items())


def resident_within_ratio(when, server_pid, bare_pid):
    """Prints both programs' resident memory and its parts; true when within RATIO_GOAL."""
    server_rss, bare_rss = rss_kb(server_pid), rss_kb(bare_pid)
    ratio = server_rss / bare_rss
    print(f"resident {when}: lumivane-server {server_rss} kB ({rss_parts(server_pid)}), "
          f"bare Qt tray {bare_rss} kB ({rss_parts(bare_pid)}), ratio {ratio:.2f} (goal <= {RATIO_GOAL})")
    return ratio <= RATIO_GOAL


def context_switches(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def wakeups(pids, seconds):
    before = {pid: context_switches(pid) for pid in pids}
    time.sleep(seconds)
    return {pid: context_switches(pid) - before[pid] for pid in pids}


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise RuntimeError(f"timed out waiting for {what}")


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class Display:
    """Just enough of Xlib to find a top-level window by its title and close it politely."""

    IS_VIEWABLE = 2
    CLIENT_MESSAGE = 33

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                      ctypes.POINTER(ctypes.c_uint)]
        self.x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                ctypes.POINTER(XWindowAttributes)]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.POINTER(XEvent)]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        # Windows come and go while they are looked at; Xlib's default handler would exit on
        # the first one that is gone.
        self.ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda *_: 0)
        self.x.XSetErrorHandler(self.ignore_errors)
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.root = self.x.XDefaultRootWindow(self.display)
        self.protocols = self.x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.delete_window = self.x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)

    def viewable_window(self, title):
        self.x.XSync(self.display, 0)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count))
        found = None
        for index in range(count.value):
            window = children[index]
            name = ctypes.c_char_p()
            if self.x.XFetchName(self.display, window, ctypes.byref(name)) and name.value == title:
                attributes = XWindowAttributes()
                self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes))
                if attributes.map_state == self.IS_VIEWABLE:
                    found = window
            if name.value is not None:
                self.x.XFree(name)
        if children:
            self.x.XFree(children)
        return found

    def close(self, window):
        event = XEvent()
        event.xclient.type = self.CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.protocols
        event.xclient.format = 32
        event.xclient.data[0] = self.delete_window
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)


def registered_items(bus):
    watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
    calls = watcher.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
    return [str(arguments[0]) for _, method, arguments in calls
            if method == "RegisterStatusNotifierItem" and arguments]


def tray_item_of(bus, pid):
    """The bus name of the tray item that process `pid`, or any process but `-pid`, registered."""
    bus_daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    found = []

    def registered():
        for name in registered_items(bus):
            owner = int(bus_daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus"))
            if owner == pid or (pid < 0 and owner != -pid):
                found[:] = [name, owner]
                return True
        return False

    wait_for(registered, 30, "a tray item")
    return found[0], found[1]


def menu_action(bus, item_name, label):
    """A function that clicks the entry `label` in the tray menu of the item `item_name`."""
    item = bus.get_object(item_name, "/StatusNotifierItem")
    menu_path = item.Get("org.kde.StatusNotifierItem", "Menu",
                         dbus_interface="org.freedesktop.DBus.Properties")
    menu = bus.get_object(item_name, menu_path)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface="com.canonical.dbusmenu")
    entries = [(int(child[0]), str(child[1].get("label", ""))) for child in layout[2]]
    wanted = [entry for entry, text in entries if text == label]
    if not wanted:
        raise RuntimeError(f"no {label} entry in {entries}")

    def click():
        menu.Event(dbus.Int32(wanted[0]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                   dbus_interface="com.canonical.dbusmenu")

    return click


def main():
    server, bare = sys.argv[1], sys.argv[2]
    heaptrack = os.environ.get("LVS_HEAPTRACK")
    server_command = ["heaptrack", "-o", heaptrack, server] if heaptrack else [server]
    processes = [subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                 for command in (server_command, [bare])]
    bare_pid = processes[1].pid
    server_pid = None
    failures = []
    try:
        # The server's own process (under heaptrack, a child of heaptrack's script): the owner of
        # the other tray item.
        bus = dbus.SessionBus()
        tray_item_of(bus, bare_pid)
        server_item, server_pid = tray_item_of(bus, -bare_pid)
        time.sleep(IDLE_SECONDS)
        if not resident_within_ratio(f"after {IDLE_SECONDS} s in the tray", server_pid, bare_pid):
            failures.append("resident memory ratio")

        idle = wakeups([server_pid, bare_pid], WAKEUP_SECONDS)
        print(f"wakeups in {WAKEUP_SECONDS} s idle, no window: lumivane-server {idle[server_pid]}, "
              f"bare Qt tray {idle[bare_pid]} (goal 0)")
        if idle[server_pid] != 0:
            failures.append("idle wakeups")

        # Alternately: the Logs page, and the page last shown.
        openings = [menu_action(bus, server_item, "View Logs"), menu_action(bus, server_item, "Open Settings")]
        display = Display()
        warm_rss = None
        started = time.monotonic()
        for cycle in range(1, CYCLES + 1):
            openings[cycle % 2]()
            wait_for(lambda: display.viewable_window(WINDOW_TITLE), 10, "the settings window")
            display.close(display.viewable_window(WINDOW_TITLE))
            wait_for(lambda: display.viewable_window(WINDOW_TITLE) is None, 10, "the window to close")
            if cycle == WARM_CYCLES:
                time.sleep(1)
                warm_rss = rss_kb(server_pid)
        time.sleep(1)
        cycled_rss = rss_kb(server_pid)
        growth = cycled_rss - warm_rss
        print(f"settings window opened and closed {CYCLES} times in {time.monotonic() - started:.0f} s: "
              f"resident {warm_rss} kB after {WARM_CYCLES}, {cycled_rss} kB after {CYCLES}, "
              f"growth {growth} kB (goal <= {GROWTH_TOLERANCE_KB})")
        if growth > GROWTH_TOLERANCE_KB:
            failures.append("growth over open/close cycles")
        if not resident_within_ratio(f"after {CYCLES} openings and closings", server_pid, bare_pid):
            failures.append("resident memory ratio after open/close cycles")

        after = wakeups([server_pid], WAKEUP_SECONDS)
        print(f"wakeups in {WAKEUP_SECONDS} s after the window closed: lumivane-server {after[server_pid]} "
              f"(goal 0)")
        if after[server_pid] != 0:
            failures.append("wakeups after the window closed")
    finally:
        if heaptrack and server_pid is not None:
            os.kill(server_pid, 15)  # heaptrack's script waits for it, then writes its record
        for process in processes:
            if not heaptrack or process is not processes[0]:
                process.terminate()
        for process in processes:
            process.wait()
    if failures:
        print("missed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
