"""A TCP relay between the browser and the daemon that plays a phone's network going quiet: it
passes bytes until told to hold them, and then either lets them through late or never.

    hold()     from now on, what the browser sends on any connection is held back, and that
               connection stays held
    release()  the held bytes go on to the daemon, late, and everything flows again
    cut()      connections opened from now on flow again; the held ones stay silent for good,
               as a connection the network lost (their bytes are dropped when the browser
               closes them)
    held()     how many connections hold bytes"""

import socket
import threading


class _Connection:
    def __init__(self, browser, daemon):
        self.browser = browser
        self.daemon = daemon
        self.held = b""
        self.dead = False  # held: bytes wait, answers are dropped


class StallRelay:
    """Listens on loopback at once; stop() ends every connection."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.lock = threading.Lock()
        self.holding = False
        self.connections = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def url(self):
        return "https://127.0.0.1:%d/" % self.port

    def hold(self):
        with self.lock:
            self.holding = True

    def release(self):
        with self.lock:
            self.holding = False
            for connection in self.connections:
                if connection.dead:
                    connection.dead = False
                    held, connection.held = connection.held, b""
                    if held:
                        self._send(connection.daemon, held)

    def cut(self):
        with self.lock:
            self.holding = False

    def held(self):
        with self.lock:
            return sum(1 for connection in self.connections if connection.dead)

    def stop(self):
        self.stopped = True
        self.listener.close()
        with self.lock:
            for connection in self.connections:
                for end in (connection.browser, connection.daemon):
                    end.close()

    @staticmethod
    def _send(end, data):
        try:
            end.sendall(data)
        except OSError:
            pass

    def _accept(self):
        while not self.stopped:
            try:
                browser, _ = self.listener.accept()
            except OSError:
                return
            daemon = socket.create_connection(("127.0.0.1", self.target_port))
            connection = _Connection(browser, daemon)
            with self.lock:
                self.connections.append(connection)
            threading.Thread(target=self._from_browser, args=(connection,), daemon=True).start()
            threading.Thread(target=self._from_daemon, args=(connection,), daemon=True).start()

    def _from_browser(self, connection):
        while True:
            try:
                data = connection.browser.recv(65536)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    # The browser closed it: a held connection never delivers what it held.
                    if connection.dead:
                        connection.held = b""
                        connection.daemon.close()
                    else:
                        try:
                            connection.daemon.shutdown(socket.SHUT_WR)
                        except OSError:
                            pass
                    return
                if self.holding:
                    connection.dead = True
                if connection.dead:
                    connection.held += data
                    continue
            self._send(connection.daemon, data)

    def _from_daemon(self, connection):
        while True:
            try:
                data = connection.daemon.recv(65536)
            except OSError:
                data = b""
            if not data:
                try:
                    connection.browser.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            with self.lock:
                if connection.dead:
                    continue
            self._send(connection.browser, data)
