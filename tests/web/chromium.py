"""Debian's chromium, headless, through chromium-driver and python3-selenium."""

import os
import shutil
import tempfile

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def missing():
    """Why the browser cannot run here, or None."""
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return "%s is missing (Debian package %s; scripts/install-deps.sh installs it)" % (path, package)
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is missing (scripts/install-deps.sh installs it)"
    return None


class Browser:
    """One headless chromium with an empty profile of its own, which goes with it."""

    def __init__(self, language="en-US"):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="lvs-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--ignore-certificate-errors",
                     "--user-data-dir=" + self.profile, "--lang=" + language):
            options.add_argument(flag)
        options.add_experimental_option("prefs", {"intl.accept_languages": language})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # Chromium keeps more than the profile under HOME (its certificate store, caches): all of
        # it goes into the temporary folder, never the real home folder.
        environment = dict(os.environ, HOME=self.profile, XDG_CONFIG_HOME=self.profile + "/config",
                           XDG_CACHE_HOME=self.profile + "/cache")
        self.driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER, env=environment),
                                       options=options)

    def viewport(self, width, height, scale=1, dark=False):
        """The page as a phone or a desktop window of that size shows it."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": scale, "mobile": width < 600})
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
