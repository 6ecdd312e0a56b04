"""The status view in a real browser against a real Asterisk: run by the
real-host scenario panel_ui, which starts vesk-panel against the host's
manager interface and names it in VESK_PANEL_URL and VESK_PANEL_PASSWORD.
Skipped without them."""
import os
import unittest

from selenium.webdriver.common.by import By

import panel_stack as ps
from panel_stack import wait_for
from test_panel_ui import BrowserCase


class RealHost:
    def __init__(self, url):
        self.url = url

    def stop(self):
        pass


class RealHostStatusTests(BrowserCase):
    @classmethod
    def setUpClass(cls):
        url = os.environ.get("VESK_PANEL_URL")
        if not url:
            raise unittest.SkipTest("VESK_PANEL_URL is not set (the real-host scenario panel_ui sets it)")
        cls.stack = RealHost(url)
        cls.open_browser()

    def test_status_view_shows_the_real_hosts_sections(self):
        wait_for(lambda: self.by_id("login-view").is_displayed(), "the login form")
        self.login(os.environ["VESK_PANEL_PASSWORD"])
        self.wait_link("rf1", "idle (no call)")
        self.assertEqual(self.cell("rf1", "endpoint"), "127.0.0.1:9")
        self.assertEqual(self.cell("rf1", "standing"), "dial-out")
        old = self.driver.find_element(By.CSS_SELECTOR, '#trunks-body tr[data-disabled="true"][data-section="old"]')
        self.assertEqual(old.find_element(By.CLASS_NAME, "cell-link").text, "commented out")
        self.assertEqual(self.text_of("channel-count"), "0")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#talkers-body tr"), [])
        self.assertFalse(self.by_id("ami-banner").is_displayed())
        # With no call on rf1 the real console refuses, and the page says so.
        self.click_link_button("rf1", "down")
        self.wait_text("link-error", r"VESK/rf1: no call and no standing link, nothing to steer")


if __name__ == "__main__":
    unittest.main()
