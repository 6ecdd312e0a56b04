"""The programs behind the panel's browser tests, started in a temp dir:
vesk-parent (the reflector side), vesk-node (the module in the stand-in
PBX, with its manager interface on loopback) and vesk-panel, plus a headless
chromium driven by selenium.  Everything listens on 127.0.0.1."""
import os
import pwd
import re
import shutil
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("VESK_BUILD_DIR", os.path.join(ROOT, "build"))
TOOLS = os.path.join(BUILD, "bin")
WWW = os.path.join(ROOT, "programs", "vesk-panel", "www")
# Screenshots go to the build dir; VESK_PANEL_SHOTS_DIR=docs refreshes the
# README's pictures.
SHOTS = os.environ.get("VESK_PANEL_SHOTS_DIR", os.path.join(BUILD, "panel-shots"))

PASSWORD = "correct horse battery"
AMI_USER, AMI_SECRET = "panel", "panel-secret"
SATELLITES = ("demo-alpha", "demo-bravo", "demo-lobby")
# A section commented out with two semicolons: vesk status lists it disabled.
COMMENTED_OUT = ";; an old relay, kept for when it comes back\n;;[old]\n;; host = relay4.example\n;; port = 5301\n"
LONG = 60  # seconds; generous, the machine is shared


def program(name):
    return os.path.join(TOOLS, name)


def require_programs():
    """Skips (with the reason) when a program is not built yet."""
    for name in ("vesk-panel", "vesk-node", "vesk-parent"):
        if not os.access(program(name), os.X_OK):
            raise unittest.SkipTest(f"{program(name)} is not built (cmake --build build --target {name})")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, what, timeout=LONG, step=0.2):
    """Polls predicate until it returns something true; fails naming what."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(step)


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Process:
    """A child whose output lines are kept (and copied to a log file)."""

    def __init__(self, name, argv, cwd, log_path, stdin=False, user=None, nudge=None):
        self.name = name
        self.nudge = nudge  # a line that makes it print what it has queued
        self.lines = []
        self.lock = threading.Lock()
        self.log = open(log_path, "a", encoding="utf-8", errors="replace")
        if user is not None:
            argv = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--"] + argv
        self.proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     text=True, errors="replace", bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))
            self.log.write(line)
            self.log.flush()

    def mark(self):
        with self.lock:
            return len(self.lines)

    def output(self, since=0):
        with self.lock:
            return list(self.lines[since:])

    def wait_line(self, pattern, since=0, timeout=LONG):
        rx = re.compile(pattern)

        def found():
            if self.nudge and self.proc.poll() is None:
                try:
                    self.send(self.nudge)
                except (BrokenPipeError, ValueError):
                    pass
            if self.proc.poll() is not None and not self.reader.is_alive():
                raise AssertionError(f"{self.name} ended (status {self.proc.returncode}) before printing "
                                     f"/{pattern}/; its log: {self.log.name}")
            for line in self.output(since):
                m = rx.search(line)
                if m:
                    return m
            return None
        return wait_for(found, f"{self.name} to print /{pattern}/ (log {self.log.name})", timeout)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(timeout=5)
        for pipe in (self.proc.stdin, self.proc.stdout):
            if pipe:
                try:
                    pipe.close()
                except OSError:
                    pass
        self.log.close()


class Stack:
    """vesk-parent, vesk-node and vesk-panel over one temp dir."""

    def __init__(self, panel_user=None):
        require_programs()
        self.dir = tempfile.mkdtemp(prefix="vesk-panel-ui-")
        os.chmod(self.dir, 0o755)  # the panel may run as another user
        self.node_dir = os.path.join(self.dir, "node")
        os.mkdir(self.node_dir)
        os.chmod(self.node_dir, 0o755)
        self.parent = self.node = self.panel = None
        self.parent_port = 0
        self.ami_port = free_port()
        self.panel_port = free_port()
        self.panel_user = panel_user
        self.calls = set()

    @property
    def vesk_conf(self):
        return os.path.join(self.node_dir, "vesk.conf")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.panel_port}/"

    def log_path(self, name):
        return os.path.join(self.dir, name + ".log")

    # ---- the parent ----------------------------------------------------
    def start_parent(self, talk=None, satellites=SATELLITES):
        """talk: "TG:SECONDS", said once one of the satellites is up."""
        argv = [program("vesk-parent"), "--port", str(self.parent_port)]
        for sat in satellites:
            argv += ["--sat", f"{sat}:demo-secret"]
        if talk:
            argv += ["--talk", talk]
        self.parent = Process("vesk-parent", argv, self.dir, self.log_path("parent"))
        self.parent_port = int(self.parent.wait_line(r"^listening on 127\.0\.0\.1:(\d+)$").group(1))

    def stop_parent(self):
        if self.parent:
            self.parent.stop()
            self.parent = None

    # ---- the node --------------------------------------------------------
    def write_node_config(self):
        with open(os.path.join(ROOT, "configs", "demo", "vesk.conf.in"), encoding="utf-8") as f:
            conf = f.read().replace("@PORT@", str(self.parent_port))
        with open(self.vesk_conf, "w", encoding="utf-8") as f:
            f.write(conf + "\n" + COMMENTED_OUT)
        os.chmod(self.vesk_conf, 0o644)
        shutil.copy(os.path.join(ROOT, "configs", "demo", "dialplan.conf"), self.node_dir)
        with open(os.path.join(self.node_dir, "manager.conf"), "w", encoding="utf-8") as f:
            f.write(f"[general]\nenabled = yes\nport = {self.ami_port}\ndebug = yes\n\n"
                    f"[{AMI_USER}]\nsecret = {AMI_SECRET}\nread = system,command\nwrite = system,command\n")

    def start_node(self):
        if not os.path.exists(self.vesk_conf):
            self.write_node_config()
        self.node = Process("vesk-node", [program("vesk-node"), "-c", self.node_dir], self.node_dir,
                            self.log_path("node"), stdin=True, nudge="sleep 0")
        self.node.wait_line(r"^manager listening on 127\.0\.0\.1:\d+$")
        self.calls = set()

    def stop_node(self):
        if self.node:
            try:
                self.node.send("quit")
            except (BrokenPipeError, ValueError):
                pass
            try:
                self.node.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                pass
            self.node.stop()
            self.node = None
            self.calls = set()

    def console(self, command, expect, timeout=LONG):
        """Runs a vesk-node console command; returns the first output line
        after it matching expect."""
        since = self.node.mark()
        self.node.send(command)
        return self.node.wait_line(expect, since, timeout)

    def ensure_call(self, section, number):
        if section not in self.calls:
            m = self.console(f"dial VESK/{section} as {number}",
                             r"^call \d+: VESK/%s-\S+ is up|refused|did not start" % re.escape(section))
            if "is up" not in m.group(0):
                raise AssertionError(f"vesk-node could not call {section}: {m.string}")
            self.calls.add(section)

    def hangup(self, section):
        if section in self.calls:
            self.console(f"hangup {section}", r"^VESK/%s-\S+: hung up" % re.escape(section))
            self.calls.discard(section)

    def vesk_show(self, section):
        """The rx and tx eq/gain line of the section's channel in vesk show."""
        since = self.node.mark()
        self.node.send("vesk show")

        def audio_line():
            out = self.node.output(since)
            for i, line in enumerate(out):
                if line.startswith(f"VESK/{section}: "):
                    for later in out[i + 1:i + 4]:
                        if "rx[gain=" in later:
                            return later.strip()
            return None
        return wait_for(audio_line, f"vesk show's audio line of {section}")

    # ---- the panel -------------------------------------------------------
    def hash_password(self, password):
        r = subprocess.run([program("vesk-panel"), "--hash-password"], input=password + "\n",
                           capture_output=True, text=True, timeout=LONG)
        if r.returncode != 0:
            raise AssertionError(f"vesk-panel --hash-password failed: {r.stderr.strip()}")
        m = re.search(r"pbkdf2-sha256\$\S+", r.stdout)
        if not m:
            raise AssertionError(f"vesk-panel --hash-password printed no hash: {r.stdout!r}")
        return m.group(0)

    def start_panel(self, www=WWW):
        conf = os.path.join(self.dir, "vesk-panel.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(f"[panel]\nlisten = 127.0.0.1\nport = {self.panel_port}\n"
                    f"password_hash = {self.hash_password(PASSWORD)}\n"
                    f"vesk_conf = {self.vesk_conf}\nwww = {www}\n\n"
                    f"[ami]\nhost = 127.0.0.1\nport = {self.ami_port}\n"
                    f"username = {AMI_USER}\nsecret = {AMI_SECRET}\n")
        # It holds the manager's secret: readable by the panel's user only.
        if self.panel_user is not None:
            os.chown(conf, self.panel_user.pw_uid, self.panel_user.pw_gid)
        os.chmod(conf, 0o600)
        self.panel = Process("vesk-panel", [program("vesk-panel"), "-c", conf], self.dir,
                             self.log_path("panel"), user=self.panel_user)
        wait_for(lambda: self.panel.proc.poll() is not None or port_open(self.panel_port),
                 f"vesk-panel to listen on {self.panel_port} (log {self.panel.log.name})")
        if self.panel.proc.poll() is not None:
            self.panel.stop()
            raise AssertionError(f"vesk-panel ended at start: {open(self.log_path('panel')).read()}")

    def stop(self):
        for stop in (self.stop_panel, self.stop_node, self.stop_parent):
            try:
                stop()
            except Exception:  # pylint: disable=broad-except
                pass
        if os.environ.get("VESK_KEEP_PANEL_UI"):
            print(f"kept {self.dir}")
        else:
            make_writable(self.dir)
            shutil.rmtree(self.dir, ignore_errors=True)

    def stop_panel(self):
        if self.panel:
            self.panel.stop()
            self.panel = None


def make_writable(path):
    for base, dirs, _ in os.walk(path):
        for d in dirs:
            os.chmod(os.path.join(base, d), 0o755)
    os.chmod(path, 0o755)


def unprivileged_user():
    """A user the root-run tests can drop the panel to, so a read-only
    file really is read-only for it."""
    if os.geteuid() != 0:
        return None
    for name in ("nobody", "daemon"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            continue
    raise unittest.SkipTest("running as root and there is no unprivileged user to drop the panel to")


def read_only(path):
    mode = os.stat(path).st_mode
    os.chmod(path, stat.S_IMODE(mode) & ~0o222)


# ---- the browser ----------------------------------------------------------

def start_browser():
    """Headless chromium through Debian's chromedriver; SkipTest when it
    cannot start (the test phase reports that separately)."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        raise unittest.SkipTest(f"python3-selenium is not installed ({e})")
    options = Options()
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--window-size=1400,1000", "--lang=en-GB"):
        options.add_argument(arg)
    if os.path.exists("/usr/bin/chromium"):
        options.binary_location = "/usr/bin/chromium"
    try:
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                  options=options)
    except Exception as e:  # pylint: disable=broad-except
        raise unittest.SkipTest(f"headless chromium does not start: {e}".splitlines()[0])
    driver.set_page_load_timeout(LONG)
    return driver
