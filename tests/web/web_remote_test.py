"""The web remote in a real browser: headless chromium against the real daemon with fake action
ports on loopback. Every control must reach the daemon (the fake's record of calls proves it),
and every answer must be shown in words.

    web_remote_test.py <lvs-daemon-fake-actions> [unittest arguments]
    web_remote_test.py <lvs-daemon-fake-actions> --screenshots <folder>

Exits 77 (ctest's skip) with the reason when chromium, chromium-driver or python3-selenium is
missing. --screenshots draws the phone view for the documentation instead of testing."""

import json
import os
import re
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402
from remote_daemon import FakeDaemon  # noqa: E402
from stall_relay import StallRelay  # noqa: E402

PASSWORD = "correct horse battery staple"
PHONE = (360, 740)
NARROW_PHONE = (320, 640)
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


def stays(condition, what, seconds=1.5):
    """That `condition` holds all through a short while: for what must NOT happen after an event
    the page gives no sign of."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not condition():
            raise AssertionError("%s did not hold" % what)
        time.sleep(0.05)


# What makes a page not fit its window: sideways scrolling, a control that leaves its card, a
# button whose words wrap or are cut.
LAYOUT_FAULTS = """
const faults = [];
if (document.documentElement.scrollWidth > innerWidth) faults.push('scrolls sideways');
for (const button of document.querySelectorAll('button, select')) {
  if (!button.offsetParent) continue;
  const box = button.getBoundingClientRect();
  const card = button.closest('.card, dialog, .bar');
  const bounds = card.getBoundingClientRect();
  const name = button.id || button.dataset.power || button.dataset.key || button.textContent;
  if (box.left < bounds.left - 0.5 || box.right > bounds.right + 0.5) faults.push(name + ' leaves its card');
  if (button.scrollWidth > button.clientWidth + 1) faults.push(name + ' is cut');
  if (button.tagName === 'BUTTON' && button.textContent.trim()) {
    const range = document.createRange();
    range.selectNodeContents(button);
    const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
    if (tops.size > 1) faults.push(name + ' wraps');
  }
}
const title = document.querySelector('h1');
if (title.scrollWidth > title.clientWidth + 1) faults.push('the title is cut');
return faults;
"""


class RemotePage:
    """What the tests do on the page, by the ids and data attributes it is built from."""

    def __init__(self, browser, daemon):
        self.browser = browser
        self.driver = browser.driver
        self.daemon = daemon

    def open(self, url=None):
        self.driver.get(url or self.daemon.url)
        wait_until(lambda: self.script("return document.body.dataset.ready || document.body.dataset.signIn"
                                       " || document.body.dataset.remoteOff"),
                   "the remote, the sign-in form or the notice that remote control is off")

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
        """The page on a daemon with the password PASSWORD, signed in; or, given `password`
        (None for none), on a daemon with that one, not signed in."""
        signed_in = "password" not in daemon_options
        daemon_options.setdefault("password", PASSWORD)
        daemon = FakeDaemon(DAEMON, **daemon_options)
        self.addCleanup(daemon.stop)
        self.browser.viewport(*viewport)
        # Each test starts as a new tab would: no key of an earlier test, no earlier messages.
        self.browser.driver.get("about:blank")
        self.browser.driver.get_log("browser")
        page = RemotePage(self.browser, daemon)
        page.open()
        self.addCleanup(lambda: self.browser.driver.execute_script("try { sessionStorage.clear() } catch (e) {}"))
        if signed_in:
            page.sign_in(PASSWORD)
            page.ready()
        return page

    def start_relayed(self, **daemon_options):
        """The page through a relay that can hold the network's bytes, signed in."""
        daemon_options.setdefault("password", PASSWORD)
        daemon = FakeDaemon(DAEMON, **daemon_options)
        self.addCleanup(daemon.stop)
        relay = StallRelay(daemon.tls_port)
        self.addCleanup(relay.stop)
        self.browser.viewport(*PHONE)
        self.browser.driver.get("about:blank")
        page = RemotePage(self.browser, daemon)
        page.open(relay.url)
        self.addCleanup(lambda: self.browser.driver.execute_script("try { sessionStorage.clear() } catch (e) {}"))
        page.sign_in(daemon_options["password"])
        page.ready()
        return page, relay

    def assertCalled(self, page, call):
        self.assertTrue(page.daemon.wait_for_call(call), "%r not in %r" % (call, page.daemon.calls()))

    def test_every_control_reaches_the_daemon(self):
        page = self.start(battery="57,charging")
        page.ready()
        self.assertEqual(page.text("#battery"), "57 % · charging")
        self.assertEqual(page.text("#protection"), "Required, signed in")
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

    def test_without_a_password_the_page_says_remote_control_is_off_instead_of_offering_controls(self):
        page = self.start(password=None)
        wait_until(lambda: page.script("return document.body.dataset.remoteOff") == "shown", "the notice")
        self.assertEqual(page.text("#loading"), "Remote control is off. Set a password in Lumivane Server on "
                                                "this computer to use this page.")
        self.assertTrue(page.visible("#loading"))
        self.assertFalse(page.visible("#remote"))
        self.assertFalse(page.visible("#sign-in"))
        self.assertEqual(page.daemon.calls(), [])

    def test_a_password_switched_off_while_signed_in_takes_the_controls_away(self):
        page = self.start()
        page.ready()
        os.remove(os.path.join(page.daemon.config, "api-auth.json"))
        page.click("#lock")
        wait_until(lambda: page.script("return document.body.dataset.remoteOff") == "shown", "the notice")
        self.assertFalse(page.visible("#remote"))
        self.assertIn("Remote control is off", page.text("#loading"))
        self.assertEqual(page.daemon.calls(), [])

    def test_a_volume_key_held_down_repeats(self):
        from selenium.webdriver.common.action_chains import ActionChains
        page = self.start()
        page.ready()
        ActionChains(page.driver).click_and_hold(page.element("[data-key='volume-up']")).perform()
        try:
            wait_until(lambda: page.daemon.calls().count("media-key volume-up") >= 3, "three presses")
        finally:
            ActionChains(page.driver).release().perform()
        wait_until(lambda: page.element("[data-key='volume-up']").get_attribute("aria-busy") != "true",
                   "the last press")
        presses = page.daemon.calls().count("media-key volume-up")
        stays(lambda: page.daemon.calls().count("media-key volume-up") == presses, "no press after letting go")
        page.click("[data-key='volume-down']")  # a tap is one press
        self.assertCalled(page, "media-key volume-down")
        stays(lambda: page.daemon.calls().count("media-key volume-down") == 1, "one press for a tap")

    def test_while_the_computer_does_not_answer_the_page_says_so_and_recovers_when_it_does(self):
        page, relay = self.start_relayed()
        self.assertFalse(page.visible("#stale"))
        relay.hold()
        page.script("document.dispatchEvent(new Event('visibilitychange'))")  # a refresh now
        page.wait_for_notice("The computer does not answer.")
        # What the page shows is what it last heard, and it says so; the controls wait.
        wait_until(lambda: page.visible("#stale"), "the out-of-date note")
        self.assertTrue(page.text("#stale").startswith("Out of date: last heard from the computer at "))
        self.assertEqual(page.element("#lock").get_attribute("aria-disabled"), "true")
        relay.cut()
        page.script("window.dispatchEvent(new Event('online'))")  # the phone is back on the network
        page.wait_for_notice("Connected again.")
        self.assertFalse(page.visible("#stale"))
        self.assertEqual(page.element("#lock").get_attribute("aria-disabled"), "false")
        page.click("#lock")
        self.assertCalled(page, "lock")

    def test_waking_up_looks_once(self):
        page = self.start()
        page.ready()
        looks = "return performance.getEntriesByType('resource').filter(e => e.name.endsWith('/api/v1/info')).length"
        before = page.script(looks)
        # A phone that wakes tells the page it is shown again and back on the network at once.
        page.script("document.dispatchEvent(new Event('visibilitychange'));"
                    "window.dispatchEvent(new Event('online'));"
                    "document.dispatchEvent(new Event('visibilitychange'))")
        wait_until(lambda: page.script(looks) > before, "the look")
        stays(lambda: page.script(looks) == before + 1, "a single look")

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
        # What was asked for, and the way to take it back, come into view with the focus.
        wait_until(lambda: page.script("return document.activeElement.id") == "pending-cancel", "the focus on Cancel")
        wait_until(lambda: page.script("const r = document.getElementById('pending-cancel').getBoundingClientRect();"
                                       "return r.top >= 0 && r.bottom <= innerHeight"), "Cancel in view")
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
        self.assertEqual(page.script("return document.activeElement.dataset.power"), "shutdown")

    def test_sign_in_wrong_then_right_and_the_key_lasts_for_the_tab(self):
        page = self.start(password=PASSWORD)
        self.assertTrue(page.visible("#sign-in"))
        self.assertFalse(page.visible("#remote"))
        page.sign_in("wrong horse")
        wait_until(lambda: page.text("#sign-in-error") == "Wrong password. Try again.", "the wrong password")
        # The password can be shown to check it, and hidden again.
        page.click("#show-password")
        self.assertEqual(page.element("#password").get_attribute("type"), "text")
        page.click("#show-password")
        self.assertEqual(page.element("#password").get_attribute("type"), "password")
        # Signed in with Enter, the focus goes on in the remote, not back to the page's start.
        page.element("#password").clear()
        page.element("#password").send_keys(PASSWORD + "\n")
        page.ready()
        self.assertEqual(page.script("return document.activeElement.id"), "status-title")
        self.assertEqual(page.text("#protection"), "Required, signed in")
        page.click("#lock")
        self.assertCalled(page, "lock")
        # Neither the password nor the key derived from it (which is what the computer stores)
        # is anywhere a script or a tab copied from this one could read it.
        with open(os.path.join(page.daemon.config, "api-auth.json"), encoding="utf-8") as file:
            stored_hash = json.load(file)["passwordHash"]
        stored = page.script("return JSON.stringify(sessionStorage) + JSON.stringify(localStorage) + document.cookie")
        for secret in (PASSWORD, "horse", stored_hash):
            self.assertNotIn(secret, stored)
        # A reload signs the requests with the same key, without asking again.
        page.driver.refresh()
        page.ready()
        page.click("[data-key='play']")
        self.assertCalled(page, "media-key play")
        page.click("#sign-out")
        wait_until(lambda: page.visible("#sign-in"), "the sign-in form after signing out")
        self.assertEqual(page.script("return sessionStorage.length"), 0)

    def test_signing_out_while_a_request_is_under_way_stays_signed_out(self):
        page, relay = self.start_relayed(password=PASSWORD)
        relay.hold()
        page.script("document.dispatchEvent(new Event('visibilitychange'))")  # a refresh now
        wait_until(lambda: relay.held(), "the status request to be under way")
        page.click("#sign-out")
        wait_until(lambda: page.visible("#sign-in"), "the sign-in form")
        relay.release()  # the answer comes after all
        # Longer than a polling period: no later refresh brings the remote back either.
        stays(lambda: page.visible("#sign-in") and not page.visible("#remote") and not page.notice()
              and page.text("#sign-in-error") == "", "the sign-in form, alone and without a message", seconds=6)
        self.assertEqual(page.script("return document.activeElement.id"), "password")

    def test_a_request_the_network_holds_is_not_done_times_out_and_blocks_nothing(self):
        page, relay = self.start_relayed()
        relay.hold()
        page.click("[data-power='shutdown']")
        page.click("#confirm-yes")
        wait_until(lambda: relay.held(), "the shutdown to be under way")
        shutdown = page.element("[data-power='shutdown']")
        self.assertEqual(shutdown.get_attribute("aria-busy"), "true")
        relay.cut()  # the network is back, but that request is lost
        page.click("[data-key='play']")
        self.assertCalled(page, "media-key play")
        page.wait_for_notice("Play: sent.")
        page.wait_for_notice("Shut down: not done.")
        self.assertNotEqual(shutdown.get_attribute("aria-busy"), "true")
        self.assertNotIn("power shutdown 0", page.daemon.calls())
        # And the page goes on as before.
        page.click("#lock")
        self.assertCalled(page, "lock")
        page.wait_for_notice("Screen locked.")

    def test_a_request_that_reaches_the_computer_after_its_deadline_is_not_done(self):
        page, relay = self.start_relayed(password=PASSWORD)
        # A request first, so that the shutdown goes out on a session the page already has.
        page.click("#lock")
        page.wait_for_notice("Screen locked.")
        relay.hold()
        page.click("[data-power='shutdown']")
        page.click("#confirm-yes")
        wait_until(lambda: relay.held(), "the shutdown to be under way")
        # Held up on the way while the computer's time runs on, then delivered after all.
        page.daemon.skew_clock(30000)
        relay.release()
        page.wait_for_notice("Shut down: not done.")
        self.assertNotIn("power shutdown 0", page.daemon.calls())
        # The next request reads the computer's clock afresh and is done.
        page.click("#lock")
        wait_until(lambda: page.daemon.calls().count("lock") == 2, "the second lock")
        page.wait_for_notice("Screen locked.")

    def test_repeated_failures_shut_the_page_out_and_say_for_how_long(self):
        page = self.start(password=PASSWORD)
        for attempt in range(5):
            page.sign_in("wrong %d" % attempt)
            wait_until(lambda: page.element("#sign-in-button").text != "Signing in…", "the attempt's answer")
        # The fifth failure starts the back-off: the page says so and waits it out itself.
        wait_until(lambda: page.text("#sign-in-error").startswith("Too many failed attempts. Try again in"),
                   "the back-off")
        # While the peer is shut out, the daemon answers 429 whatever the password, and the
        # page says how long to wait.
        wait_until(lambda: page.element("#sign-in-button").is_enabled(), "the back-off to end")
        page.sign_in("wrong again")
        message = wait_until(lambda: re.match(r"Too many failed attempts\. Try again in (\d+) s\.$",
                                              page.text("#sign-in-error")), "the longer back-off")
        self.assertGreaterEqual(int(message.group(1)), 2)
        # The alert is said once; what counts down is the button.
        wait_until(lambda: page.element("#sign-in-button").text == "Try again in 1 s", "the countdown")
        self.assertEqual(page.text("#sign-in-error"), message.group(0))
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
        # The longest words fit the narrowest phones, the confirmation's buttons as well.
        german.viewport(*NARROW_PHONE)
        self.assertEqual(page.script(LAYOUT_FAULTS), [])
        page.click("[data-power='shutdown']")
        wait_until(lambda: page.visible("#confirm"), "the confirmation")
        self.assertEqual(page.script(LAYOUT_FAULTS), [])
        page.click("#confirm-no")
        german.viewport(*PHONE)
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
        for width, height in (NARROW_PHONE, PHONE, DESKTOP):
            self.browser.viewport(width, height)
            self.assertEqual(page.script(LAYOUT_FAULTS), [], width)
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
        # Nothing changes the Tab order (-1 only lets the page move the focus to a heading).
        self.assertEqual(page.script("return document.querySelectorAll('[tabindex]:not([tabindex=\"-1\"])').length"), 0)
        # The borders of controls stand out from the card: WCAG's 3:1 for what is not text.
        self.assertGreaterEqual(page.script(CONTRAST, "#lock", "border-top-color", ".card", "background-color"), 3)
        self.assertGreaterEqual(page.script(CONTRAST, "#lock", "border-top-color", "#lock", "background-color"), 3)
        # Notices sit in the middle of a desktop window, an error's as well.
        page.click("#lock")
        page.wait_for_notice("Screen locked.")
        page.daemon.kill()
        page.click("[data-key='play']")
        page.wait_for_notice("The computer does not answer.")
        box = page.script("const r = document.getElementById('notice').getBoundingClientRect();"
                          "return {left: r.left, right: document.documentElement.clientWidth - r.right}")
        self.assertLessEqual(abs(box["left"] - box["right"]), 1, box)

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
        every_load = ("/", "/remote.css", "/remote.js", "/lvs.icon.svg", "/manifest.webmanifest")
        total = 0
        for path in every_load + ("/apple-touch-icon.png", "/lvs-icon-192.png", "/lvs-icon-512.png"):
            with urllib.request.urlopen(daemon.url.rstrip("/") + path, context=context) as answer:
                policy = answer.headers["Content-Security-Policy"]
                self.assertIn("default-src 'self'", policy)
                self.assertIn("frame-ancestors 'none'", policy)
                self.assertNotIn("unsafe-inline", policy)
                self.assertEqual(answer.headers["X-Frame-Options"], "DENY")
                body = answer.read()
                if path in every_load:
                    total += len(body)
                if path == "/manifest.webmanifest":
                    for icon in json.loads(body)["icons"]:  # each is served, with its type
                        with urllib.request.urlopen(daemon.url.rstrip("/") + icon["src"], context=context) as file:
                            self.assertEqual(file.headers["Content-Type"], icon["type"])
                # Nothing from anywhere else.
                self.assertIsNone(re.search(rb"(src|href)=\"(https?:)?//", body), path)
                if path == "/":
                    self.assertNotIn(b"<script>", body)
                    self.assertNotIn(b" style=", body)
                    self.assertIsNone(re.search(rb"<[^>]*\son[a-z]+=", body))
        self.assertLessEqual(total, 60 * 1024)


# The contrast ratio of WCAG 2 between two computed colours (rgb() only): the selector and
# property of each.
CONTRAST = """
const colour = (selector, property) => getComputedStyle(document.querySelector(selector))[property]
  .match(/[\\d.]+/g).slice(0, 3).map(Number);
const luminance = (rgb) => {
  const [r, g, b] = rgb.map((c) => c / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const [a, b] = [luminance(colour(arguments[0], arguments[1])), luminance(colour(arguments[2], arguments[3]))];
return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
"""


HIDE_NOTICE_AND_FOCUS = "document.getElementById('notice').hidden = true; document.activeElement.blur(); scrollTo(0, 0)"


def take_screenshots(folder):
    """The phone view, light and dark, in German, and a desktop window, signed in with a hold and
    a pending restart."""
    browser = chromium.Browser("en-US")
    daemon = FakeDaemon(DAEMON, password=PASSWORD, battery="82,charging")
    german = None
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
            page.script(HIDE_NOTICE_AND_FOCUS)
            browser.driver.save_screenshot(os.path.join(folder, name))
        browser.viewport(*DESKTOP)
        page.driver.refresh()
        page.ready()
        page.script("scrollTo(0, 0)")
        browser.driver.save_screenshot(os.path.join(folder, "remote-desktop.png"))
        german = chromium.Browser("de-DE")
        german.viewport(*PHONE, scale=2)
        page = RemotePage(german, daemon)
        page.open()
        page.sign_in(PASSWORD)
        page.ready()
        page.script(HIDE_NOTICE_AND_FOCUS)
        german.driver.save_screenshot(os.path.join(folder, "remote-phone-de.png"))
    finally:
        browser.quit()
        if german:
            german.quit()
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
