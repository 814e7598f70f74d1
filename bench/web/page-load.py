#!/usr/bin/env python3
"""The web remote's weight and speed in headless chromium on loopback, side by side in one run:
a daemon without a password, one with, and the same files from a plain static HTTPS server
(Python's, with a certificate of its own) as the yardstick, each page load cold (the browser's
cache off).

    bench/web/page-load.py <lvs-daemon-fake-actions> [loads]

Prints, per case, the median and the slowest of `loads` loads (default 10):
  transfer   bytes the browser received for the page and its files (headers included)
  render     navigation start to the first contentful paint
  sign-in    navigation start to the sign-in form being shown (password case)
  signed in  navigation start to the usable remote (status read), including, in the password
             case, typing nothing: the password is filled in and sent the moment the form shows,
             so the figure is the page's own time, key derivation (PBKDF2) included.
Goals: render under 300 ms, signed in under 1 s; the daemon's transfer and render at most 1.3
times the static server's (printed as "x static")."""

import functools
import http.server
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
import chromium  # noqa: E402
from remote_daemon import FakeDaemon  # noqa: E402

PASSWORD = "correct horse battery staple"

# Runs before the page's own code: notes when the form and the remote appear, and signs in at
# once, so that no round trip of the test driver is counted.
PROBE = """
window.__lvsTimes = {};
new MutationObserver(() => {
  const body = document.body;
  if (!body) return;
  if (body.dataset.signIn && !__lvsTimes.form) {
    __lvsTimes.form = performance.now();
    document.getElementById('password').value = %r;
    document.getElementById('sign-in').requestSubmit();
  }
  if (body.dataset.ready && !__lvsTimes.ready) __lvsTimes.ready = performance.now();
}).observe(document, {subtree: true, attributes: true, childList: true});
""" % PASSWORD


class StaticServer:
    """The web remote's files from a folder, over HTTPS on loopback: what any static server does."""

    def __init__(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        self.folder = tempfile.mkdtemp(prefix="lvs-static-")
        for name in ("index.html", "remote.css", "remote.js", "manifest.webmanifest"):
            shutil.copy(os.path.join(root, "daemon", "web", name), self.folder)
        shutil.copy(os.path.join(root, "app", "resources", "icons", "lvs.icon.svg"), self.folder)
        certificate, key = os.path.join(self.folder, "cert.pem"), os.path.join(self.folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", certificate],
                       check=True, capture_output=True)
        handler = functools.partial(Quiet, directory=self.folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "https://127.0.0.1:%d/" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        shutil.rmtree(self.folder, ignore_errors=True)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass


def load_once(browser, url, usable=True):
    driver = browser.driver
    driver.get("about:blank")
    driver.get(url)
    for _ in range(400):
        times = driver.execute_script("""
            const paint = performance.getEntriesByName('first-contentful-paint')[0];
            if (!window.__lvsTimes || (arguments[0] && !__lvsTimes.ready) || !paint) return null;
            const entries = [...performance.getEntriesByType('navigation'),
                             ...performance.getEntriesByType('resource')];
            return {render: paint.startTime, form: __lvsTimes.form || null, ready: __lvsTimes.ready || null,
                    transfer: entries.filter((e) => !e.name.includes('/api/'))
                                     .reduce((sum, e) => sum + e.transferSize, 0)};""", usable)
        if times:
            driver.execute_script("sessionStorage.clear()")
            return times
        time.sleep(0.025)
    raise RuntimeError("the remote did not become usable at " + url)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    reason = chromium.missing()
    if reason:
        print("SKIPPED: " + reason)
        return 77
    loads = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    browser = chromium.Browser("en-US")
    daemons = {"no password": FakeDaemon(sys.argv[1]), "password": FakeDaemon(sys.argv[1], password=PASSWORD)}
    static = StaticServer()
    try:
        browser.viewport(360, 740)
        browser.driver.execute_cdp_cmd("Network.enable", {})
        browser.driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
        browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PROBE})
        results = {name: [] for name in list(daemons) + ["static"]}
        # Alternating, so that whatever else the machine does weighs on both cases alike.
        load_once(browser, daemons["password"].url)  # a first start of the browser's parts
        for _ in range(loads):
            for name, daemon in daemons.items():
                results[name].append(load_once(browser, daemon.url))
            results["static"].append(load_once(browser, static.url, usable=False))
        print("%-12s %10s %18s %18s %18s %24s" % ("case", "transfer", "render ms", "sign-in ms", "signed in ms",
                                                 "x static (transfer, render)"))
        median = {name: {key: statistics.median(run[key] for run in runs) for key in ("transfer", "render")}
                  for name, runs in results.items()}
        for name, runs in results.items():
            def column(key):
                values = [run[key] for run in runs if run[key] is not None]
                if not values:
                    return "-"
                return "%.0f (max %.0f)" % (statistics.median(values), max(values))
            print("%-12s %8d B %18s %18s %18s %12.2f, %.2f" % (
                name, median[name]["transfer"], column("render"), column("form"), column("ready"),
                median[name]["transfer"] / median["static"]["transfer"],
                median[name]["render"] / median["static"]["render"]))
        print("loads per case: %d, headless chromium %s, 360x740" % (
            loads, browser.driver.capabilities.get("browserVersion", "?")))
    finally:
        browser.quit()
        for daemon in daemons.values():
            daemon.stop()
        static.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
