"""The daemon with fake action ports (lvs-daemon-fake-actions) on loopback, for the browser tests
of the web remote and its benchmark: temporary folders, api-auth.json made from a password as
the control application makes it, and the fake's record of what it was asked."""

import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

ITERATIONS = 100000


def api_auth_json(password):
    """api-auth.json for `password`: PBKDF2-HMAC-SHA256 under a random 16-byte salt."""
    salt = os.urandom(16)
    key = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, ITERATIONS, 32)
    return json.dumps({"passwordEnabled": True, "passwordHash": base64.b64encode(key).decode(),
                       "passwordSalt": base64.b64encode(salt).decode()})


class FakeDaemon:
    """Started on construction; stop() ends it and removes its folders."""

    def __init__(self, executable, password=None, battery=None, fail=None):
        self.folder = tempfile.mkdtemp(prefix="lvs-web-")
        self.config = os.path.join(self.folder, "config")
        os.makedirs(self.config)
        self.calls_file = os.path.join(self.folder, "calls.txt")
        if password is not None:
            with open(os.path.join(self.config, "api-auth.json"), "w", encoding="utf-8") as file:
                file.write(api_auth_json(password))
        environment = dict(os.environ, LVS_CONFIG_DIR=self.config, LVS_FAKE_ACTIONS_LOG=self.calls_file)
        if battery is not None:
            environment["LVS_FAKE_ACTIONS_BATTERY"] = battery
        if fail is not None:
            environment["LVS_FAKE_ACTIONS_FAIL"] = fail
        self.clock_skew_file = os.path.join(self.folder, "clock-skew")
        environment["LVS_FAKE_ACTIONS_CLOCK_SKEW"] = self.clock_skew_file
        self.process = subprocess.Popen(
            [executable, "--listen", "127.0.0.1", "--port", "0", "--tls-port", "0",
             "--logs-dir", os.path.join(self.folder, "logs"), "--local-socket", os.path.join(self.folder, "local.sock")],
            env=environment, stdout=subprocess.PIPE, text=True)
        self.tls_port = self.port = None
        for line in self.process.stdout:
            found = re.search(r"listening for TLS on .*:(\d+)$", line.strip())
            if found:
                self.tls_port = int(found.group(1))
            found = re.search(r"listening on .*:(\d+)$", line.strip())
            if found:
                self.port = int(found.group(1))
            # The TLS port is logged after the plain one.
            if self.port is not None and self.tls_port is not None:
                break
        if self.port is None or self.tls_port is None:
            self.stop()
            raise RuntimeError("lvs-daemon-fake-actions did not start")
        # The daemon logs every request: read on, so that a full pipe never holds it up.
        self.drain = threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True)
        self.drain.start()

    def skew_clock(self, milliseconds):
        """From now on the daemon's API clock runs this far ahead of the system's."""
        with open(self.clock_skew_file, "w", encoding="utf-8") as file:
            file.write(str(milliseconds))

    @property
    def url(self):
        return "https://127.0.0.1:%d/" % self.tls_port

    def calls(self):
        """What the fake ports were asked so far, one entry a call ("lock", "media-key play", ...)."""
        try:
            with open(self.calls_file, encoding="utf-8") as file:
                return [line.strip() for line in file if line.strip()]
        except FileNotFoundError:
            return []

    def wait_for_call(self, call, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if call in self.calls():
                return True
            time.sleep(0.02)
        return False

    def kill(self):
        """Gone at once, as a daemon that crashed or whose machine went away."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.kill()
        if hasattr(self, "drain"):
            self.drain.join(timeout=10)
        self.process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)
