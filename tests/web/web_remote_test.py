"""The web remote in a real browser: headless chromium against the real daemon with fake action
ports on loopback. Every control must reach the daemon (the fake's record of calls proves it),
and every answer must be shown in words.

    web_remote_test.py <lvs-daemon-fake-actions> [unittest arguments]
    web_remote_test.py <lvs-daemon-fake-actions> --screenshots <folder>

Exits 77 (ctest's skip) with the reason when chromium, chromium-driver or python3-selenium is
missing. --screenshots draws the phone view for the documentation instead of testing."""

import os
import re
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402
from remote_daemon import FakeDaemon  # noqa: E402

PASSWORD = "correct horse battery staple"
PHONE = (360, 740)
DESKTOP = (1280, 800)
DAEMON = None  # the executable, from the command line
TIMEOUT = 30  # generous: a loaded 2-core machine runs chromium slowly


def wait_until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = condition()
            if last:
                return last
        except Exception as error:  # an element that is being replaced, say
            last = error
        time.sleep(0.05)
    raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))


class RemotePage:
    """What the tests do on the page, by the ids and data attributes it is built from."""

    def __init__(self, browser, daemon):
        self.browser = browser
        self.driver = browser.driver
        self.daemon = daemon

    def open(self, url=None):
        self.driver.get(url or self.daemon.url)
        wait_until(lambda: self.script("return document.body.dataset.ready || document.body.dataset.signIn"),
                   "the remote or the sign-in form")

    def script(self, code, *arguments):
        return self.driver.execute_script(code, *arguments)

    def element(self, selector):
        return self.driver.find_element("css selector", selector)

    def text(self, selector):
        return self.script("return document.querySelector(arguments[0]).textContent", selector)

    def visible(self, selector):
        return self.element(selector).is_displayed()

    def click(self, selector):
        wait_until(lambda: self.element(selector).is_enabled(), "%s to be enabled" % selector)
        self.element(selector).click()

    def notice(self):
        return self.text("#notice") if self.visible("#notice") else ""

    def wait_for_notice(self, fragment):
        return wait_until(lambda: fragment in self.notice() and self.notice(), "the notice %r" % fragment)

    def sign_in(self, password):
        field = self.element("#password")
        field.clear()
        field.send_keys(password)
        self.click("#sign-in-button")

    def ready(self):
        return wait_until(lambda: self.script("return document.body.dataset.ready"), "the signed-in remote")


class WebRemoteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = chromium.Browser("en-US")

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def start(self, viewport=PHONE, **daemon_options):
        daemon = FakeDaemon(DAEMON, **daemon_options)
        self.addCleanup(daemon.stop)
        self.browser.viewport(*viewport)
        # Each test starts as a new tab would: no key of an earlier test, no earlier messages.
        self.browser.driver.get("about:blank")
        self.browser.driver.get_log("browser")
        page = RemotePage(self.browser, daemon)
        page.open()
        self.addCleanup(lambda: self.browser.driver.execute_script("try { sessionStorage.clear() } catch (e) {}"))
        return page

    def assertCalled(self, page, call):
        self.assertTrue(page.daemon.wait_for_call(call), "%r not in %r" % (call, page.daemon.calls()))

    def test_every_control_reaches_the_daemon_without_a_password(self):
        page = self.start(battery="57,charging")
        page.ready()
        self.assertEqual(page.text("#battery"), "57 % · charging")
        self.assertIn("anyone on this network", page.text("#protection"))
        for key in ("previous", "play", "pause", "next", "stop", "volume-down", "mute", "volume-up"):
            page.click("[data-key='%s']" % key)
            self.assertCalled(page, "media-key " + key)
        page.click("#lock")
        self.assertCalled(page, "lock")
        page.wait_for_notice("Screen locked.")
        page.click("[data-awake='forever']")
        self.assertCalled(page, "keep-awake indefinite")
        wait_until(lambda: page.text("#awake-state") == "On until you turn it off.", "keep-awake without end")
        page.click("#awake-off")
        self.assertCalled(page, "keep-awake off")
        wait_until(lambda: page.text("#awake-state").startswith("Off"), "keep-awake off")
        # No answer of the page may have been refused by its own Content-Security-Policy.
        problems = [entry["message"] for entry in self.browser.driver.get_log("browser")
                    if entry["level"] == "SEVERE" or "Content Security Policy" in entry["message"]]
        self.assertEqual(problems, [])

    def test_keep_awake_counts_down_to_its_end(self):
        page = self.start()
        page.ready()
        page.click("[data-awake='1800']")
        self.assertCalled(page, "keep-awake timed 1800")
        first = wait_until(lambda: re.match(r"On for (\d+):(\d\d) more, until .+\.$", page.text("#awake-state")),
                           "the keep-awake countdown")
        self.assertIn(first.group(1), ("29", "30"))
        wait_until(lambda: page.text("#awake-state") != first.group(0), "the countdown to move on")
        page.wait_for_notice("Kept awake until")

    def test_a_power_action_asks_first_then_counts_down_and_can_be_cancelled(self):
        page = self.start()
        page.ready()
        page.element("#delay").send_keys("In 5 minutes")
        page.click("[data-power='reboot']")
        wait_until(lambda: page.visible("#confirm"), "the confirmation")
        self.assertEqual(page.text("#confirm-title"), "Restart this computer?")
        self.assertIn("In 5 minutes, at ", page.text("#confirm-text"))
        page.click("#confirm-no")
        wait_until(lambda: not page.visible("#confirm"), "the confirmation to close")
        time.sleep(0.3)
        self.assertFalse([call for call in page.daemon.calls() if call.startswith("power")])

        page.click("[data-power='reboot']")
        page.click("#confirm-yes")
        self.assertCalled(page, "power reboot 300")
        title = wait_until(lambda: re.match(r"Restarting in 4:5\d$|Restarting in 5:00$", page.text("#pending-title")),
                           "the pending restart's countdown")
        wait_until(lambda: page.text("#pending-title") != title.group(0), "the countdown to move on")
        page.click("#pending-cancel")
        self.assertCalled(page, "power cancel")
        wait_until(lambda: not page.visible("#pending"), "the pending action to go")
        page.wait_for_notice("Cancelled.")

        page.element("#delay").send_keys("Now")
        page.click("[data-power='shutdown']")
        self.assertEqual(page.text("#confirm-text"), "It happens right away.")
        page.click("#confirm-yes")
        self.assertCalled(page, "power shutdown 0")
        page.wait_for_notice("Shut down: done.")

    def test_sign_in_wrong_then_right_and_the_key_lasts_for_the_tab(self):
        page = self.start(password=PASSWORD)
        self.assertTrue(page.visible("#sign-in"))
        self.assertFalse(page.visible("#remote"))
        page.sign_in("wrong horse")
        wait_until(lambda: page.text("#sign-in-error") == "Wrong password. Try again.", "the wrong password")
        page.sign_in(PASSWORD)
        page.ready()
        self.assertEqual(page.text("#protection"), "Required, signed in")
        page.click("#lock")
        self.assertCalled(page, "lock")
        # The password itself is nowhere the page keeps things.
        stored = page.script("return JSON.stringify(sessionStorage) + JSON.stringify(localStorage) + document.cookie")
        self.assertNotIn(PASSWORD, stored)
        self.assertNotIn("horse", stored)
        # A reload signs the requests with the same key, without asking again.
        page.driver.refresh()
        page.ready()
        page.click("[data-key='play']")
        self.assertCalled(page, "media-key play")
        page.click("#sign-out")
        wait_until(lambda: page.visible("#sign-in"), "the sign-in form after signing out")
        self.assertEqual(page.script("return sessionStorage.length"), 0)

    def test_repeated_failures_shut_the_page_out_and_say_for_how_long(self):
        page = self.start(password=PASSWORD)
        for attempt in range(5):
            page.sign_in("wrong %d" % attempt)
            wait_until(lambda: page.element("#sign-in-button").text == "Sign in", "the attempt's answer")
        # The fifth failure starts the back-off: the page says so and waits it out itself.
        wait_until(lambda: page.text("#sign-in-error").startswith("Too many failed attempts. Try again in"),
                   "the back-off")
        # While the peer is shut out, the daemon answers 429 whatever the password, and the
        # page says how long to wait.
        wait_until(lambda: page.element("#sign-in-button").is_enabled(), "the back-off to end")
        page.sign_in("wrong again")
        message = wait_until(lambda: re.match(r"Too many failed attempts\. Try again in (\d+) s\.$",
                                              page.text("#sign-in-error")), "the longer back-off")
        self.assertGreaterEqual(int(message.group(1)), 1)
        page.element("#password").send_keys(PASSWORD)
        page.script("document.getElementById('sign-in').requestSubmit()")
        wait_until(lambda: page.text("#sign-in-error").startswith("Too many failed attempts"), "the 429")
        wait_until(lambda: page.element("#sign-in-button").is_enabled(), "the back-off to end", timeout=30)
        page.sign_in(PASSWORD)
        page.ready()

    def test_answers_of_the_daemon_are_shown_in_words(self):
        page = self.start(fail="no-session:No active user session")
        page.ready()
        page.click("#lock")
        page.wait_for_notice("Nobody is logged in at the computer, so this cannot be done.")
        self.assertEqual(page.daemon.calls(), ["lock"])

        page.daemon.kill()
        page.click("[data-key='play']")
        page.wait_for_notice("The computer does not answer.")

    def test_the_page_in_german(self):
        german = chromium.Browser("de-DE")
        self.addCleanup(german.quit)
        daemon = FakeDaemon(DAEMON, password=PASSWORD)
        self.addCleanup(daemon.stop)
        german.viewport(*PHONE)
        page = RemotePage(german, daemon)
        page.open()
        self.assertEqual(page.script("return document.documentElement.lang"), "de")
        self.assertEqual(page.text("#sign-in h2"), "Anmelden")
        page.sign_in("falsch")
        wait_until(lambda: page.text("#sign-in-error") == "Falsches Passwort. Bitte erneut versuchen.",
                   "the German wrong password")
        page.sign_in(PASSWORD)
        page.ready()
        self.assertEqual(page.text("#awake-title"), "Wach halten")
        self.assertEqual(page.element("[data-key='volume-up']").get_attribute("aria-label"), "Lauter")
        page.click("[data-power='hibernate']")
        self.assertEqual(page.text("#confirm-title"), "Diesen Computer in den Ruhezustand versetzen?")
        page.click("#confirm-yes")
        page.wait_for_notice("Ruhezustand: ausgeführt.")
        self.assertTrue(daemon.wait_for_call("power hibernate 0"))

    def test_fits_a_phone_and_a_desktop_window_with_thumb_sized_controls(self):
        page = self.start()
        page.ready()
        for width, height in (PHONE, DESKTOP):
            self.browser.viewport(width, height)
            layout = page.script("""
                const buttons = [...document.querySelectorAll('#remote button')].filter(b => b.offsetParent);
                const main = document.querySelector('main').getBoundingClientRect();
                return {overflow: document.documentElement.scrollWidth - innerWidth,
                        smallest: Math.min(...buttons.map(b => b.getBoundingClientRect().height)),
                        narrowest: Math.min(...buttons.map(b => b.getBoundingClientRect().width)),
                        left: main.left, right: document.documentElement.clientWidth - main.right};""")
            self.assertLessEqual(layout["overflow"], 0, (width, layout))
            self.assertGreaterEqual(layout["smallest"], 44, (width, layout))
            self.assertGreaterEqual(layout["narrowest"], 44, (width, layout))
            self.assertLessEqual(abs(layout["left"] - layout["right"]), 1, (width, layout))
        # Every control has a name a screen reader can say, and is reached by Tab in order.
        unnamed = page.script("""return [...document.querySelectorAll('button, select, input')]
            .filter(e => !(e.getAttribute('aria-label') || e.labels?.length || e.textContent.trim()))
            .map(e => e.outerHTML)""")
        self.assertEqual(unnamed, [])
        self.assertEqual(page.script("return document.querySelectorAll('[tabindex]').length"), 0)

    def test_the_plain_port_sends_the_browser_to_the_tls_port(self):
        page = self.start()
        page.open("http://127.0.0.1:%d/" % page.daemon.port)
        self.assertEqual(page.driver.current_url, page.daemon.url)
        page.ready()

    def test_the_page_and_its_files_forbid_framing_and_foreign_code(self):
        daemon = FakeDaemon(DAEMON)
        self.addCleanup(daemon.stop)
        import ssl
        context = ssl._create_unverified_context()
        total = 0
        for path in ("/", "/remote.css", "/remote.js", "/lvs.icon.svg"):
            with urllib.request.urlopen(daemon.url.rstrip("/") + path, context=context) as answer:
                policy = answer.headers["Content-Security-Policy"]
                self.assertIn("default-src 'self'", policy)
                self.assertIn("frame-ancestors 'none'", policy)
                self.assertNotIn("unsafe-inline", policy)
                self.assertEqual(answer.headers["X-Frame-Options"], "DENY")
                body = answer.read()
                total += len(body)
                # Nothing from anywhere else.
                self.assertIsNone(re.search(rb"(src|href)=\"(https?:)?//", body), path)
                if path == "/":
                    self.assertNotIn(b"<script>", body)
                    self.assertNotIn(b" style=", body)
                    self.assertIsNone(re.search(rb"<[^>]*\son[a-z]+=", body))
        self.assertLessEqual(total, 60 * 1024)


def take_screenshots(folder):
    """The phone view, light and dark, signed in with a hold and a pending restart."""
    browser = chromium.Browser("en-US")
    daemon = FakeDaemon(DAEMON, password=PASSWORD, battery="82,charging")
    try:
        for dark, name in ((False, "remote-phone.png"), (True, "remote-phone-dark.png")):
            browser.viewport(*PHONE, scale=2, dark=dark)
            page = RemotePage(browser, daemon)
            page.open()
            if page.script("return document.body.dataset.signIn") and not page.script(
                    "return document.body.dataset.ready"):
                if not dark:
                    browser.driver.save_screenshot(os.path.join(folder, "remote-sign-in.png"))
                page.sign_in(PASSWORD)
            page.ready()
            if not daemon.calls():
                page.click("[data-awake='3600']")
                daemon.wait_for_call("keep-awake timed 3600")
                page.element("#delay").send_keys("In 15 minutes")
                page.click("[data-power='reboot']")
                page.click("#confirm-yes")
                daemon.wait_for_call("power reboot 900")
            wait_until(lambda: page.visible("#pending"), "the pending restart")
            page.script("document.getElementById('notice').hidden = true; scrollTo(0, 0)")
            browser.driver.save_screenshot(os.path.join(folder, name))
    finally:
        browser.quit()
        daemon.stop()


def main():
    global DAEMON
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    DAEMON = sys.argv[1]
    reason = chromium.missing()
    if reason:
        print("SKIPPED: " + reason)
        return 77
    if len(sys.argv) == 4 and sys.argv[2] == "--screenshots":
        take_screenshots(sys.argv[3])
        return 0
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
