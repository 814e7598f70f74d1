#!/usr/bin/env python3
"""The web remote's weight and speed in headless chromium on loopback, side by side in one run:
a daemon without a password and one with, each page load cold (the browser's cache off).

    bench/web/page-load.py <lvs-daemon-fake-actions> [loads]

Prints, per case, the median and the slowest of `loads` loads (default 10):
  transfer   bytes the browser received for the page and its files (headers included)
  render     navigation start to the first contentful paint
  sign-in    navigation start to the sign-in form being shown (password case)
  signed in  navigation start to the usable remote (status read), including, in the password
             case, typing nothing: the password is filled in and sent the moment the form shows,
             so the figure is the page's own time, key derivation (PBKDF2) included.
Goals: render under 300 ms, signed in under 1 s."""

import os
import statistics
import sys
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


def load_once(browser, url):
    driver = browser.driver
    driver.get("about:blank")
    driver.get(url)
    for _ in range(400):
        times = driver.execute_script("""
            const paint = performance.getEntriesByName('first-contentful-paint')[0];
            if (!window.__lvsTimes || !__lvsTimes.ready || !paint) return null;
            const entries = [...performance.getEntriesByType('navigation'),
                             ...performance.getEntriesByType('resource')];
            return {render: paint.startTime, form: __lvsTimes.form || null, ready: __lvsTimes.ready,
                    transfer: entries.reduce((sum, e) => sum + e.transferSize, 0)};""")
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
    try:
        browser.viewport(360, 740)
        browser.driver.execute_cdp_cmd("Network.enable", {})
        browser.driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
        browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PROBE})
        results = {name: [] for name in daemons}
        # Alternating, so that whatever else the machine does weighs on both cases alike.
        load_once(browser, daemons["password"].url)  # a first start of the browser's parts
        for _ in range(loads):
            for name, daemon in daemons.items():
                results[name].append(load_once(browser, daemon.url))
        print("%-12s %10s %18s %18s %18s" % ("case", "transfer", "render ms", "sign-in ms", "signed in ms"))
        for name, runs in results.items():
            def column(key):
                values = [run[key] for run in runs if run[key] is not None]
                if not values:
                    return "-"
                return "%.0f (max %.0f)" % (statistics.median(values), max(values))
            print("%-12s %8d B %18s %18s %18s" % (name, statistics.median(run["transfer"] for run in runs),
                                                 column("render"), column("form"), column("ready")))
        print("loads per case: %d, headless chromium %s, 360x740" % (
            loads, browser.driver.capabilities.get("browserVersion", "?")))
    finally:
        browser.quit()
        for daemon in daemons.values():
            daemon.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
