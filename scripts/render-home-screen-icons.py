#!/usr/bin/env python3
"""Renders daemon/web/home-screen-icon.svg into the PNG icons a phone puts on its home screen
(apple-touch-icon.png at 180 px, lvs-icon-192.png and lvs-icon-512.png), in headless chromium.
Run it after changing the SVG and commit the PNGs: the build embeds them as they are.

    scripts/render-home-screen-icons.py"""

import base64
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import chromium  # noqa: E402

SIZES = {"apple-touch-icon.png": 180, "lvs-icon-192.png": 192, "lvs-icon-512.png": 512}


def main():
    reason = chromium.missing()
    if reason:
        print(reason)
        return 1
    web = os.path.join(ROOT, "daemon", "web")
    with open(os.path.join(web, "home-screen-icon.svg"), "rb") as file:
        svg = base64.b64encode(file.read()).decode()
    browser = chromium.Browser()
    try:
        for name, size in SIZES.items():
            browser.viewport(size, size)
            browser.driver.get("data:text/html,<body style='margin:0'><img width=%d height=%d "
                               "src='data:image/svg+xml;base64,%s'>" % (size, size, svg))
            shot = browser.driver.execute_cdp_cmd("Page.captureScreenshot", {
                "format": "png", "clip": {"x": 0, "y": 0, "width": size, "height": size, "scale": 1}})
            with open(os.path.join(web, name), "wb") as file:
                file.write(base64.b64decode(shot["data"]))
            print(name, size)
    finally:
        browser.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
