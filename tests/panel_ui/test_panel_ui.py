"""The web panel in a real browser against the real programs: vesk-panel
speaking AMI to vesk-node (the module in the stand-in PBX), whose sections
link to vesk-parent.  Run with tests/panel_ui/run.sh (or python3 -m
unittest from this directory)."""
import os
import re
import time
import unittest

from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.common.by import By

import panel_stack as ps
from panel_stack import wait_for

MARK = "zzinjected"  # in every hostile value: must never show up at the console
# One direction's audio as GET /api/audio gives it: all at rest.
QUIET = {"gain": 0, "agc": 0, "agc_target": 0, "lim_ceil_db": None, "eq_on": 0, "eq": [0] * 7, "ladspa": []}


def talker_rows(driver):
    """The talkers table as (section, TG, direction, highlighted) rows."""
    try:
        return [(r.get_attribute("data-section"), r.get_attribute("data-tg"),
                 r.find_elements(By.TAG_NAME, "td")[3].text, "talking" in r.get_attribute("class"))
                for r in driver.find_elements(By.CSS_SELECTOR, "#talkers-body tr")]
    except (NoSuchElementException, StaleElementReferenceException, IndexError):
        return None


class BrowserCase(unittest.TestCase):
    """One stack and one logged-in browser per class."""
    stack = None
    driver = None

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        if cls.stack:
            cls.stack.stop()

    def tearDown(self):
        # A script error or a blocked inline script/style (the page runs
        # under default-src 'self') fails the test that caused it; refused
        # requests (4xx/5xx) are logged by the network and expected.
        if self.driver:
            errors = [e["message"] for e in self.driver.get_log("browser") if e.get("source") != "network"]
            self.assertEqual(errors, [], "the browser's console")

    @classmethod
    def open_browser(cls):
        cls.driver = ps.start_browser()
        cls.driver.get(cls.stack.url)

    @classmethod
    def start_stack(cls, stack, start_programs):
        """Runs start_programs(stack) and opens the browser on the panel;
        whatever fails leaves nothing running."""
        cls.stack = stack
        try:
            start_programs(stack)
            cls.open_browser()
        except BaseException:
            cls.tearDownClass()
            raise

    # ---- finding things ---------------------------------------------------
    def by_id(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text_of(self, element_id):
        try:
            e = self.by_id(element_id)
            return e.text if e.is_displayed() else ""
        except (NoSuchElementException, StaleElementReferenceException):
            return ""

    def row(self, section):
        return self.driver.find_element(
            By.CSS_SELECTOR, f'#trunks-body tr[data-disabled="false"][data-section="{section}"]')

    def cell(self, section, name):
        try:
            return self.row(section).find_element(By.CLASS_NAME, "cell-" + name).text
        except (NoSuchElementException, StaleElementReferenceException):
            return None

    def wait_link(self, section, state):
        wait_for(lambda: self.cell(section, "link") == state,
                 f"{section} to show link state '{state}' (shows '{self.cell(section, 'link')}')")

    def wait_text(self, element_id, pattern):
        return wait_for(lambda: re.search(pattern, self.text_of(element_id)),
                        f"#{element_id} to show /{pattern}/ (shows '{self.text_of(element_id)}')")

    def click_link_button(self, section, action):
        self.row(section).find_element(By.CSS_SELECTOR, f'button[data-action="{action}"]').click()

    def login(self, password=ps.PASSWORD):
        """Submits the password and waits for the answer."""
        box = self.by_id("password")
        box.clear()
        box.send_keys(password)
        self.by_id("login-button").click()
        wait_for(lambda: self.by_id("login-button").is_enabled(), "the login's answer")

    def ensure_logged_in(self):
        shown = wait_for(lambda: ("panel" if self.by_id("nav").is_displayed() else
                                  "login" if self.by_id("login-view").is_displayed() else None),
                         "the page to show the panel or its login")
        if shown == "login":
            self.login()
            wait_for(lambda: self.by_id("nav").is_displayed(), "the panel after logging in")

    def show(self, view):
        self.by_id("nav-" + view).click()
        wait_for(lambda: self.by_id(view + "-view").is_displayed(), f"the {view} view")

    def pick_section(self, section):
        wait_for(lambda: section in [o.get_attribute("value") for o in
                                     self.by_id("audio-section").find_elements(By.TAG_NAME, "option")],
                 f"{section} in the audio section list")
        self.driver.execute_script(
            "const s = document.getElementById('audio-section'); s.value = arguments[0];"
            "s.dispatchEvent(new Event('change'));", section)
        form = self.by_id("audio-directions")
        wait_for(lambda: form.get_attribute("aria-busy") == "false" and form.get_attribute("data-section") == section,
                 f"the audio settings of {section}")

    def screenshot(self, name):
        os.makedirs(ps.SHOTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(ps.SHOTS, name))

    def page_token(self):
        """The CSRF token the page holds, read off its own next request: the
        page keeps it in memory only (a tampered page could do the same)."""
        seen = self.driver.execute_script("""
            if (!window.__testFetch) {
              window.__testFetch = window.fetch;
              window.__testSeen = 0;
              window.fetch = function (path, opts) {
                const t = opts && opts.headers && opts.headers['X-CSRF-Token'];
                if (t) { window.__testToken = t; window.__testSeen++; }
                return window.__testFetch.apply(this, arguments);
              };
            }
            return window.__testSeen;""")
        wait_for(lambda: self.driver.execute_script("return window.__testSeen") > seen,
                 "a request of the page's own that carries its token")
        return self.driver.execute_script("return window.__testToken")

    def fetch(self, method, path, body=None, token=None):
        """A request from the page's context with its session cookie and the
        given token (none: the cookie alone)."""
        return self.driver.execute_async_script("""
            const [method, path, body, token, done] = arguments;
            (async () => {
              const headers = {'Content-Type': 'application/json'};
              if (token) headers['X-CSRF-Token'] = token;
              const opts = {method, headers};
              if (body !== null) opts.body = JSON.stringify(body);
              const r = await (window.__testFetch || window.fetch)(path, opts);
              done({status: r.status, body: await r.json()});
            })().catch((e) => done({status: 0, body: {error: String(e)}}));
        """, method, path, body, token)

    def api(self, method, path, body=None):
        """A request with the page's session and token: what a tampered page
        could send."""
        return self.fetch(method, path, body, self.page_token())


class PanelTests(BrowserCase):
    """The demo's sections, with calls placed through vesk-node's console."""

    @classmethod
    def setUpClass(cls):
        def programs(stack):
            stack.start_parent()
            stack.start_node()
            stack.start_panel()
        cls.start_stack(ps.Stack(), programs)

    def setUp(self):
        self.ensure_logged_in()
        self.show("status")

    def test_login_wrong_password_gives_one_message(self):
        self.by_id("logout").click()
        wait_for(lambda: self.by_id("login-view").is_displayed(), "the login form after logging out")
        for attempt in range(2):  # the second attempt replaces the message, adds none
            self.login("not the password")
            self.wait_text("login-error", r"^Wrong password\.$")
            alerts = [e for e in self.driver.find_elements(By.CSS_SELECTOR, "[role=alert]") if e.is_displayed()]
            self.assertEqual([e.text for e in alerts], ["Wrong password."], f"attempt {attempt + 1}")
            self.assertFalse(self.by_id("status-view").is_displayed())
        self.login()
        wait_for(lambda: self.by_id("status-view").is_displayed(), "the status view after the right password")
        self.assertFalse(self.by_id("login-error").is_displayed())

    def test_the_csrf_token_lives_in_the_page_only_and_the_cookie_alone_opens_nothing(self):
        self.stack.ensure_call("alpha", 1001)
        self.wait_link("alpha", "connected")
        token = self.page_token()
        self.assertRegex(token, r"^[0-9a-f]{64}$")
        kept = self.driver.execute_script("""
            const seen = [document.cookie, document.documentElement.outerHTML];
            for (const s of [localStorage, sessionStorage])
              for (let i = 0; i < s.length; i++) seen.push(s.key(i), s.getItem(s.key(i)));
            return seen.join('\\n');""")
        self.assertNotIn(token, kept, "the token is kept where other pages or a reload could read it")
        # The session cookie alone, which a browser also sends to any other
        # service on this host, opens nothing and gives no token away.
        for method, path, body in (("GET", "/api/status", None), ("GET", "/api/sections", None),
                                   ("POST", "/api/link", {"section": "alpha", "action": "down"})):
            with self.subTest(path=path):
                r = self.fetch(method, path, body)
                self.assertEqual(r["status"], 401, r)
        session = self.fetch("GET", "/api/session")
        self.assertEqual(session["body"], {"logged_in": False})
        # The page works with the token it holds.
        self.click_link_button("alpha", "revert")
        self.wait_text("link-output", r"VESK/alpha: TG -> default 2620")
        self.wait_link("alpha", "connected")
        # A reloaded page has lost it: it asks for the password again.
        self.driver.refresh()
        wait_for(lambda: self.by_id("login-view").is_displayed(), "the login form after a reload")
        self.assertFalse(self.by_id("nav").is_displayed())
        self.login()
        wait_for(lambda: self.by_id("nav").is_displayed(), "the panel after logging in again")
        self.assertNotEqual(self.page_token(), token, "a new login, a new token")

    def test_status_shows_the_demo_sections(self):
        for section in ("alpha", "bravo"):
            self.stack.hangup(section)
        port = f"127.0.0.1:{self.stack.parent_port}"
        expected = {  # section: endpoint, kind, link, filter
            "alpha": (port, "dial-out", "idle (no call)", ""),
            "bravo": (port, "dial-out", "idle (no call)", ""),
            "lobby": (port, "standing", "connected", "9"),
        }
        for section, (endpoint, kind, link, flt) in expected.items():
            with self.subTest(section=section):
                self.wait_link(section, link)
                self.assertEqual(self.cell(section, "endpoint"), endpoint)
                self.assertEqual(self.cell(section, "standing"), kind)
                self.assertEqual(self.cell(section, "filter"), flt)
        old = self.driver.find_element(By.CSS_SELECTOR, '#trunks-body tr[data-disabled="true"][data-section="old"]')
        self.assertEqual(old.find_element(By.CLASS_NAME, "cell-endpoint").text, "relay4.example:5301")
        self.assertEqual(old.find_element(By.CLASS_NAME, "cell-link").text, "commented out")
        order = [r.get_attribute("data-section") for r in self.driver.find_elements(By.CSS_SELECTOR, "#trunks-body tr")]
        self.assertEqual(order, ["alpha", "bravo", "lobby", "old"])

        self.assertEqual(self.text_of("channel-count"), "0")
        self.stack.ensure_call("bravo", 1002)
        self.addCleanup(self.stack.hangup, "bravo")
        wait_for(lambda: self.text_of("channel-count") == "1", "the channel count to show the call")
        self.wait_link("bravo", "connected")
        self.assertEqual(self.cell("bravo", "nodes"), "1")
        self.assertEqual(self.cell("bravo", "filter"), "2620")

        # The caller keys up: a tx talker, highlighted with its section.
        self.stack.console("key bravo", r"")
        try:
            wait_for(lambda: talker_rows(self.driver) == [("bravo", "2620", "tx", True)], "bravo's tx talker")
            self.assertIn("talking", self.row("bravo").get_attribute("class"))
            self.screenshot("panel-status.png")
        finally:
            self.stack.console("unkey bravo", r"")
        wait_for(lambda: talker_rows(self.driver) == [], "the tx talker to clear")
        self.assertNotIn("talking", self.row("bravo").get_attribute("class"))

    def test_down_and_up_change_the_shown_link_state(self):
        self.stack.ensure_call("alpha", 1001)
        self.wait_link("alpha", "connected")
        since = self.stack.parent.mark()
        self.click_link_button("alpha", "down")
        self.wait_text("link-output", r"VESK/alpha: link DOWN \(held\)")
        self.wait_link("alpha", "held down")
        self.stack.parent.wait_line(r"^closed conn=", since)  # the link really went
        self.driver.refresh()  # the page remembers what it held down
        self.ensure_logged_in()
        self.wait_link("alpha", "held down")
        self.click_link_button("alpha", "up")
        self.wait_text("link-output", r"VESK/alpha: link UP \(default TG 2620\)")
        self.wait_link("alpha", "connected")
        self.assertFalse(self.by_id("link-error").is_displayed())

    def test_settg_and_revert_through_the_console(self):
        self.stack.ensure_call("alpha", 1001)
        self.wait_link("alpha", "connected")
        box = self.row("alpha").find_element(By.CLASS_NAME, "settg-tg")
        box.clear()
        box.send_keys("26")
        # The page refreshes the table every second: a TG being typed
        # keeps its box's focus across refreshes.
        time.sleep(2.5)
        self.assertEqual(self.driver.switch_to.active_element, box, "the TG box lost its focus to a refresh")
        self.driver.switch_to.active_element.send_keys("21")
        self.assertEqual(box.get_attribute("value"), "2621")
        self.click_link_button("alpha", "settg")
        self.wait_text("link-output", r"VESK/alpha: TG -> 2621")
        wait_for(lambda: self.cell("alpha", "filter") == "2621", "alpha's filter to follow the new TG")
        self.click_link_button("alpha", "revert")
        self.wait_text("link-output", r"VESK/alpha: TG -> default 2620")
        wait_for(lambda: self.cell("alpha", "filter") == "2620", "alpha's filter back on 2620")

    def test_hostile_values_are_refused_and_never_reach_the_console(self):
        self.stack.ensure_call("alpha", 1001)
        self.wait_link("alpha", "connected")
        since = self.stack.node.mark()
        hostile = [f"\nvesk down alpha {MARK}", f";vesk down alpha {MARK}", f'"{MARK}']

        # Typed into the page: the TG box and the gain field.
        for tail in hostile:
            with self.subTest(field="tg", value=tail):
                box = self.row("alpha").find_element(By.CLASS_NAME, "settg-tg")
                self.driver.execute_script("arguments[0].value = arguments[1];", box, "2620" + tail)
                self.click_link_button("alpha", "settg")
                self.wait_text("link-error", r"(?i)tg")
        # A section the page was made to send (a tampered row or option).
        for tail in hostile:
            with self.subTest(field="section (link)", value=tail):
                self.driver.execute_script("""
                    const row = document.querySelector('#trunks-body tr[data-disabled="false"][data-section="alpha"]');
                    row.dataset.section = arguments[0];
                    row.querySelector('button[data-action="revert"]').click();
                    row.dataset.section = 'alpha';""", "alpha" + tail)
                self.wait_text("link-error", r"(?i)section")
        self.show("audio")
        self.pick_section("alpha")
        for tail in hostile:
            with self.subTest(field="rx gain", value=tail):
                gain = self.by_id("rx-gain")
                self.driver.execute_script("arguments[0].value = arguments[1];", gain, "6" + tail)
                self.by_id("eq-preview").click()
                self.wait_text("audio-error", r"(?i)gain")
                self.driver.execute_script("arguments[0].value = '0';", gain)
            with self.subTest(field="section (audio)", value=tail):
                self.driver.execute_script("""
                    const s = document.getElementById('audio-section');
                    const o = new Option(arguments[0], arguments[0]);
                    s.add(o); s.value = arguments[0];
                    document.getElementById('eq-save').click();
                    o.remove(); s.value = 'alpha';""", "alpha" + tail)
                self.wait_text("audio-error", r"(?i)section")
        # Straight at the API, with what no input box lets through.
        audio = {"rx": dict(QUIET), "tx": dict(QUIET)}
        requests = [
            ("/api/link", {"section": "alpha", "action": "settg", "tg": f"2620\r\nAction: Logoff {MARK}"}),
            ("/api/link", {"section": "alpha", "action": f"down\n{MARK}"}),
            ("/api/link", {"section": "alpha", "action": "settg", "tg": "4294967296"}),
            ("/api/eq/preview", {"section": f"alpha\r\n{MARK}", "audio": audio}),
            ("/api/eq/preview", {"section": "alpha", "audio": {
                "rx": dict(QUIET, ladspa=[{"label": f"hpf\n{MARK}", "enabled": True, "controls": [440]}]),
                "tx": QUIET}}),
            ("/api/eq/preview", {"section": "alpha", "audio": {
                "rx": dict(QUIET, ladspa=[{"label": "hpf", "enabled": True, "controls": [f"440;{MARK}"]}]),
                "tx": QUIET}}),
            ("/api/eq/preview", {"section": "alpha", "audio": {"rx": dict(QUIET, gain=1e9), "tx": QUIET}}),
            ("/api/eq/save", {"section": "alpha", "audio": {"rx": dict(QUIET, eq=[0, 0, 0, f"1;{MARK}", 0, 0, 0]),
                                                               "tx": QUIET}}),
        ]
        for path, body in requests:
            with self.subTest(path=path, body=body):
                r = self.api("POST", path, body)
                self.assertEqual(r["status"], 400, r)
                self.assertIs(r["body"].get("ok"), False)
                self.assertTrue(r["body"].get("error"), r)

        # The console saw the panel's own commands, and none of these.
        self.stack.node.wait_line(r"AMI: Command: vesk status", since)
        leaked = [l for l in self.stack.node.output(since) if MARK in l or "vesk down" in l]
        self.assertEqual(leaked, [])
        with open(self.stack.vesk_conf, encoding="utf-8") as f:
            self.assertNotIn(MARK, f.read())
        self.show("status")
        self.wait_link("alpha", "connected")

    def tx_eq_shown(self, section, state):
        """vesk show's tx eq flag; the tx chain takes a new setting at its
        next block, so the caller keys up while it is looked at."""
        self.stack.console(f"key {section}", r"")
        try:
            wait_for(lambda: f"eq={state}]" in self.stack.vesk_show(section).split("tx[", 1)[1],
                     f"vesk show to report {section}'s tx equaliser {state}")
        finally:
            self.stack.console(f"unkey {section}", r"")

    def test_eq_preview_changes_what_vesk_show_reports(self):
        self.stack.ensure_call("alpha", 1001)
        self.tx_eq_shown("alpha", "off")
        self.show("audio")
        self.pick_section("alpha")
        self.by_id("tx-eq-on").click()
        self.driver.execute_script("const b = document.getElementById('tx-eq-2'); b.value = '6';"
                                   "b.dispatchEvent(new Event('input'));")
        self.assertEqual(self.text_of("tx-eq-2-value"), "6 dB")
        self.driver.execute_script("document.getElementById('rx-ladspa-add-select').value = 'hpf';")
        self.by_id("rx-ladspa-add").click()
        self.assertEqual(self.by_id("rx-ladspa-0").get_attribute("data-label"), "hpf")
        since = self.stack.node.mark()
        self.by_id("eq-preview").click()
        self.wait_text("audio-output", r"vesk eq: applied live override for \[alpha\]")
        self.wait_text("preview-countdown", r"lapses in (2\d|30) s")
        self.tx_eq_shown("alpha", "on")
        self.screenshot("panel-audio.png")
        self.assertFalse(self.by_id("audio-error").is_displayed())
        # The open page renews the preview before it lapses.
        sent = r"AMI: Command: vesk eq alpha set .*tx_eq_on=1"
        first = self.stack.node.wait_line(sent, since)
        self.stack.node.wait_line(sent, since + self.stack.node.output(since).index(first.string) + 1)
        self.wait_text("preview-countdown", r"lapses in (2\d|30) s")

        self.by_id("eq-clear").click()
        self.wait_text("audio-output", r"vesk eq: cleared live override for \[alpha\]")
        self.assertEqual(self.text_of("preview-countdown"), "")
        self.tx_eq_shown("alpha", "off")

    def test_ladspa_chain_editor_keeps_catalogue_ranges(self):
        self.show("audio")
        self.pick_section("bravo")
        catalogue = self.api("GET", "/api/ladspa", None)["body"]["catalogue"]
        labels = [p["label"] for p in catalogue if p["controls"]][:2]
        self.assertEqual(len(labels), 2, "the catalogue needs two plug-ins with controls")
        for label in labels:
            self.driver.execute_script("document.getElementById('tx-ladspa-add-select').value = arguments[0];", label)
            self.by_id("tx-ladspa-add").click()
        chain = lambda: [li.get_attribute("data-label") for li in  # noqa: E731
                         self.by_id("tx-ladspa").find_elements(By.TAG_NAME, "li")]
        self.assertEqual(chain(), labels)
        first = next(p for p in catalogue if p["label"] == labels[0])
        control = first["controls"][0]
        self.assertEqual(float(self.by_id("tx-ladspa-0-c0").get_attribute("value")), control["def"])
        self.by_id("tx-ladspa-1-up").click()
        self.assertEqual(chain(), labels[::-1])
        self.by_id("tx-ladspa-1-enabled").click()  # labels[0], now second, off
        if not control["toggled"]:
            box = self.by_id("tx-ladspa-1-c0")
            box.clear()
            box.send_keys(str(control["max"] * 2 + 1))
            self.by_id("eq-preview").click()
            self.wait_text("audio-error", r"must be from")
        self.by_id("tx-ladspa-1-remove").click()
        self.by_id("tx-ladspa-0-remove").click()
        self.assertEqual(chain(), [])

    def test_save_writes_the_keys_and_the_next_call_uses_them(self):
        self.stack.hangup("bravo")
        self.addCleanup(self.stack.hangup, "bravo")
        with open(self.stack.vesk_conf, encoding="utf-8") as f:
            before = f.read()
        self.show("audio")
        self.pick_section("bravo")
        self.by_id("tx-eq-on").click()
        self.driver.execute_script("document.getElementById('tx-eq-0').value = '4';")
        for element_id, value in (("tx-gain", "3"), ("tx-lim", "-2")):
            self.by_id(element_id).clear()
            self.by_id(element_id).send_keys(value)
        self.by_id("eq-save").click()
        m = self.wait_text("audio-output", r"previous file is kept as (\S+)\.")
        backup = m.group(1)
        with open(backup, encoding="utf-8") as f:
            self.assertEqual(f.read(), before)
        with open(self.stack.vesk_conf, encoding="utf-8") as f:
            after = f.read()
        bravo = after.split("[bravo]", 1)[1].split("\n[", 1)[0]
        self.assertRegex(bravo, r"(?m)^tx_eq_on\s*=\s*(1|yes)")
        self.assertRegex(bravo, r"(?m)^tx_gain\s*=\s*3(\.0*)?\s*$")
        self.assertRegex(bravo, r"(?m)^tx_lim_ceil_db\s*=\s*-2(\.0*)?\s*$")
        self.assertRegex(bravo, r"(?m)^tx_eq\s*=\s*4(\.0*)?,0")
        self.assertIn(ps.COMMENTED_OUT, after)  # comments elsewhere untouched
        self.assertEqual(after.split("[bravo]", 1)[0], before.split("[bravo]", 1)[0])

        self.stack.ensure_call("bravo", 1002)
        self.assertIn("tx[gain=3dB ", self.stack.vesk_show("bravo"))
        self.tx_eq_shown("bravo", "on")

    def test_zz_a_lost_manager_link_shows_one_banner_until_it_returns(self):
        # Named to run last in its class: it restarts vesk-node.
        self.assertFalse(self.by_id("ami-banner").is_displayed())
        self.stack.stop_node()
        self.wait_text("ami-banner", r"^Lost the link to the PBX manager; retrying\.$")
        banners = [e for e in self.driver.find_elements(By.CSS_SELECTOR, "[role=alert]") if e.is_displayed()]
        self.assertEqual(len(banners), 1)
        self.driver.refresh()  # a page loaded meanwhile gets no sections or plug-ins
        self.ensure_logged_in()
        self.wait_text("ami-banner", r"^Lost the link to the PBX manager; retrying\.$")
        self.stack.start_node()
        wait_for(lambda: not self.by_id("ami-banner").is_displayed(), "the banner to go once vesk-node is back")
        self.wait_link("lobby", "connected")
        self.show("audio")  # ... and has them once the link is back
        self.pick_section("alpha")
        wait_for(lambda: self.by_id("rx-ladspa-add-select").find_elements(By.TAG_NAME, "option"),
                 "the plug-in catalogue after the link came back")
        self.assertFalse(self.by_id("audio-error").is_displayed())
        self.show("status")
        self.stack.ensure_call("alpha", 1001)
        self.wait_link("alpha", "connected")


class TalkerTests(BrowserCase):
    """A parent that talks on the call's TG once the call links."""
    TALK_SECONDS = 12

    @classmethod
    def setUpClass(cls):
        def programs(stack):
            stack.start_parent(talk=f"2620:{cls.TALK_SECONDS}", satellites=("demo-alpha", "demo-bravo"))
            stack.start_node()
            stack.start_panel()
        cls.start_stack(ps.Stack(), programs)

    def test_talkers_are_shown_while_they_talk_and_cleared_after(self):
        self.ensure_logged_in()
        wait_for(lambda: self.cell("alpha", "link") is not None, "the status view's sections")
        self.assertEqual(talker_rows(self.driver), [])
        # The lobby is not among the parent's satellites here, so the
        # parent's one talk waits for alpha's call.
        self.stack.ensure_call("alpha", 1001)
        wait_for(lambda: talker_rows(self.driver) == [("alpha", "2620", "rx", True)],
                 f"alpha's rx talker (shows {talker_rows(self.driver)})")
        self.assertIn("talking", self.row("alpha").get_attribute("class"))
        self.assertFalse(self.by_id("no-talkers").is_displayed())
        wait_for(lambda: talker_rows(self.driver) == [], "the talker to clear after the talk",
                 timeout=ps.LONG + self.TALK_SECONDS)
        self.assertNotIn("talking", self.row("alpha").get_attribute("class"))
        self.assertTrue(self.by_id("no-talkers").is_displayed())


class UnwritableConfTests(BrowserCase):
    """A vesk.conf the panel cannot write: Save says so once and the file
    stays as it was.  The panel runs as an unprivileged user when the tests
    run as root, as root may write anything."""

    @classmethod
    def setUpClass(cls):
        def programs(stack):
            stack.start_parent()
            stack.write_node_config()
            ps.read_only(stack.vesk_conf)
            os.chmod(stack.node_dir, 0o555)
            stack.start_node()
            www = os.path.join(stack.dir, "www")  # readable by that user wherever the tree lives
            ps.shutil.copytree(ps.WWW, www)
            for base, dirs, files in os.walk(www):
                for n in dirs + files:
                    os.chmod(os.path.join(base, n), 0o755 if n in dirs else 0o644)
            os.chmod(www, 0o755)
            stack.start_panel(www=www)
        cls.start_stack(ps.Stack(panel_user=ps.unprivileged_user()), programs)

    def test_save_to_an_unwritable_vesk_conf_gives_one_clear_message(self):
        self.ensure_logged_in()
        with open(self.stack.vesk_conf, encoding="utf-8") as f:
            before = f.read()
        self.show("audio")
        self.pick_section("alpha")
        self.by_id("rx-gain").clear()
        self.by_id("rx-gain").send_keys("4")
        self.by_id("eq-save").click()
        self.wait_text("audio-error", r"(?i)vesk\.conf")
        errors = [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "[role=alert]") if e.is_displayed()
                  and e.get_attribute("id") != "ami-banner"]
        self.assertEqual(len(errors), 1, errors)
        self.assertEqual(self.text_of("audio-output"), "")
        self.assertEqual(self.by_id("rx-gain").get_attribute("value"), "4")  # the form keeps what was typed
        with open(self.stack.vesk_conf, encoding="utf-8") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(sorted(os.listdir(self.stack.node_dir)), ["dialplan.conf", "manager.conf", "vesk.conf"])


if __name__ == "__main__":
    unittest.main()
