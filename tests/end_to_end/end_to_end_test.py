#!/usr/bin/env python3
"""The installer end to end: the real program in its real window.

The installer of the end-to-end build runs as the unprivileged test account
on the test display, against the local release server serving a real signed
release (the demo product's bundle in a squashfs image). The window is
driven with synthesized input; each step checks what the user sees (regions
of a capture of the window compared with the screenshot builds' pictures of
the same stage) and what is on disk. One PNG per stage is kept in
E2E_OUTPUT_DIR.
"""

import glob
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "window-driver"))
import window_driver  # noqa: E402

ENV = os.environ
INSTALLER = ENV.get("E2E_INSTALLER", "")
PORT = int(ENV.get("E2E_PORT", "0"))
SOURCE_DIR = ENV.get("E2E_SOURCE_DIR", "")
OUTPUT_DIR = ENV.get("E2E_OUTPUT_DIR", "")
SHOTS_DIR = ENV.get("E2E_SHOTS_DIR", "")
VERSION = "2.1.0"
ARCH = "arm64" if os.uname().machine in ("aarch64", "arm64") else os.uname().machine
PACKAGE = "ChenglanHuijing-%s.dmg" % VERSION
PACKAGE_PATH = "/packages/macos/%s/%s/%s" % (ARCH, VERSION, PACKAGE)
APP_NAME = "TQCindralPelmarkInstaller"

# Regions of the 744 x 500 surface, (x, y, width, height).
FOOTER_LABEL = (16, 452, 112, 26)   # the first words of the footer status line
RESULT_TITLE = (162, 270, 420, 32)  # the result page's title
HELP_LINK = (243, 436, 258, 28)     # "安装帮助与完整包"
MAIN_BUTTON = (252, 380, 240, 48)   # "立即安装" / "重试" / ...
EXIT_QUESTION = (250, 225, 240, 40)  # the text of the exit confirmation

LOCATION_FIELD = (162, 296, 386, 40)
INSTALL_BUTTON = MAIN_BUTTON
CLOSE_BUTTON = (704, 16, 24, 24)
CONFIRM_EXIT_BUTTON = (364, 271, 68, 28)


def as_account():
    return os.geteuid() == 0


def chown_to_account(path):
    if as_account():
        account = pwd.getpwnam(window_driver.TEST_ACCOUNT)
        os.chown(path, account.pw_uid, account.pw_gid)


class ReleaseServer:
    """tools/release-server on the port compiled into the installer."""

    def __init__(self, files_dir, log_path):
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE_DIR, "tools/release-server/release_server.py"),
             "--files", files_dir, "--port", str(PORT), "--version", VERSION,
             "--exit-with-stdin"],
            stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                self.get("/installer/tq-pelmark/stable.json")
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.1)
        raise RuntimeError("the release server did not come up on port %d" % PORT)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (PORT, path)

    def get(self, path):
        with urllib.request.urlopen(self.url(path), timeout=5) as answer:
            return answer.read()

    def control(self, **command):
        request = urllib.request.Request(self.url("/_control"), data=json.dumps(command).encode(),
                                         method="POST")
        with urllib.request.urlopen(request, timeout=5) as answer:
            return json.loads(answer.read())

    def requests(self, path=None):
        log = json.loads(self.get("/_control/log"))["requests"]
        return [r for r in log if path is None or r["path"] == path]

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def reference(state):
    return window_driver.read_png(os.path.join(SHOTS_DIR, state + ".png"))


class EndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not ENV.get("DISPLAY"):
            raise unittest.SkipTest("no display (run under scripts/test-env)")
        if not os.path.isfile(INSTALLER):
            raise unittest.SkipTest("the end-to-end installer is not built: " + INSTALLER)
        if as_account():
            try:
                pwd.getpwnam(window_driver.TEST_ACCOUNT)
            except KeyError:
                raise unittest.SkipTest("no test account (scripts/test-env creates it)")
        os.makedirs(OUTPUT_DIR, exist_ok=True)
        cls.work = tempfile.mkdtemp(prefix="installer-e2e-")
        os.chmod(cls.work, 0o755)
        cls.files = os.path.join(cls.work, "release")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools/release/make_release.py"),
                        "--make-bundle", ENV["E2E_MAKE_BUNDLE"],
                        "--program", ENV["E2E_PRODUCT_PROGRAM"],
                        "--identity", os.path.join(ENV["E2E_SIGNING_DIR"], "publisher"),
                        "--files", cls.files, "--version", VERSION,
                        "--resource-bytes", str(6 << 20)],
                       check=True, stdout=subprocess.DEVNULL)
        cls.package_bytes = os.path.getsize(os.path.join(cls.files, "macos", ARCH, PACKAGE))
        cls.server = ReleaseServer(cls.files, os.path.join(OUTPUT_DIR, "release-server.log"))
        cls.references = {}
        for state in ("location", "skin", "exit", "error", "success", "cancelled"):
            path = os.path.join(SHOTS_DIR, "InstallerScreenshots.app/Contents/MacOS/shot-" + state)
            # The screenshot build writes its picture to SHOTS_DIR/<state>.png.
            subprocess.run([path], check=True, timeout=60)
            cls.references[state] = reference(state)

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "server"):
            cls.server.stop()
        if hasattr(cls, "work"):
            shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.server.control(action="clear_faults")
        self.server.control(action="clear_log")
        self.case = tempfile.mkdtemp(prefix=self.id().rsplit(".", 1)[-1] + "-", dir=self.work)
        os.chmod(self.case, 0o755)
        self.home = os.path.join(self.case, "home")
        self.location = os.path.join(self.case, "Applications")
        for path in (self.home, self.location):
            os.mkdir(path, 0o755)
            chown_to_account(path)
        self.windows = []
        self.pictures = 0

    def tearDown(self):
        for window in self.windows:
            window.stop()
        self.stop_installed_application()
        shutil.rmtree(self.case, ignore_errors=True)

    # Helpers.

    def data_dir(self):
        return os.path.join(self.home, ".local", "share", APP_NAME)

    def target(self):
        return os.path.join(self.location, "澄岚绘境.app")

    def picture_path(self, stage):
        self.pictures += 1
        name = "%s-%02d-%s.png" % (self.id().rsplit(".", 1)[-1], self.pictures, stage)
        return os.path.join(OUTPUT_DIR, name)

    def start_installer(self):
        window = window_driver.InstallerWindow(
            INSTALLER, self.home, ENV["DISPLAY"],
            os.path.join(OUTPUT_DIR, self.id().rsplit(".", 1)[-1] + ".log"))
        self.windows.append(window)
        window.find()
        return window

    def shows(self, state, region, tolerance=0.01):
        ref = self.references[state]
        limit = region[2] * region[3] * tolerance
        return lambda picture: picture.region_differs(ref, region) <= limit

    def wait_stage(self, window, what, predicate, timeout=60):
        return window.wait_for(predicate, what, timeout=timeout, save_to=self.picture_path(what))

    def confirm_location(self, window):
        self.wait_stage(window, "location", self.shows("location", MAIN_BUTTON))
        window.click(LOCATION_FIELD)
        time.sleep(0.3)
        window.key("ctrl+a")
        window.type_text(self.location)
        window.key("Return")

    def partials(self):
        return [p for p in glob.glob(os.path.join(self.data_dir(), "installer-cache", "**", "*"),
                                     recursive=True)
                if os.path.isfile(p) and os.path.getsize(p) > 0 and not p.endswith(".json")]

    def stop_installed_application(self):
        """Ends the copy of the product the installer launched, if any."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                exe = os.readlink("/proc/%s/exe" % pid)
            except OSError:
                continue
            if exe.startswith(self.case + "/"):
                try:
                    os.kill(int(pid), 15)
                except ProcessLookupError:
                    pass

    # The cases.

    def test_closing_while_downloading_cancels_keeps_the_data_and_the_next_run_resumes(self):
        # Slow enough that the download is still running when the window closes.
        self.server.control(action="fault", path=PACKAGE_PATH, rate=400000, count=0)
        window = self.start_installer()
        self.confirm_location(window)
        self.wait_stage(window, "downloading", self.shows("skin", FOOTER_LABEL))
        deadline = time.monotonic() + 30
        while not self.partials() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertTrue(self.partials(), "no downloaded data in the cache")

        window.click(CLOSE_BUTTON)
        self.wait_stage(window, "exit-question", self.shows("exit", EXIT_QUESTION))
        window.click(CONFIRM_EXIT_BUTTON)
        self.assertEqual(window.wait_exit(), 1, window.output())
        kept = {p: os.path.getsize(p) for p in self.partials()}
        self.assertTrue(kept, "the downloaded data was not kept")
        self.assertLess(sum(kept.values()), self.package_bytes)

        # The next run asks only for what is missing.
        self.server.control(action="clear_faults")
        self.server.control(action="clear_log")
        self.server.control(action="fault", path=PACKAGE_PATH, rate=400000, count=0)
        window = self.start_installer()
        self.confirm_location(window)
        self.wait_stage(window, "downloading-again", self.shows("skin", FOOTER_LABEL))
        deadline = time.monotonic() + 30
        gets = []
        while not gets and time.monotonic() < deadline:
            gets = [r for r in self.server.requests(PACKAGE_PATH) if r["method"] == "GET"]
            time.sleep(0.2)
        self.assertTrue(gets, "the second run fetched nothing")
        first = gets[0]["headers"].get("range", "")
        self.assertTrue(first.startswith("bytes=") and first != "bytes=0-",
                        "the second run did not resume: range %r" % first)
        self.assertGreaterEqual(int(first[len("bytes="):].rstrip("-")), min(kept.values()))
        window.click(CLOSE_BUTTON)
        self.wait_stage(window, "exit-question-again", self.shows("exit", EXIT_QUESTION))
        window.click(CONFIRM_EXIT_BUTTON)
        self.assertEqual(window.wait_exit(), 1, window.output())

    def test_a_broken_download_shows_the_error_with_help_and_retry_resumes_it(self):
        # Every automatic attempt breaks off: the last failure reaches the user.
        self.server.control(action="fault", path=PACKAGE_PATH, drop_after=1 << 20, count=3)
        window = self.start_installer()
        self.confirm_location(window)
        self.wait_stage(window, "download-error",
                        lambda p: self.shows("error", RESULT_TITLE)(p) and
                        self.shows("error", HELP_LINK)(p), timeout=90)
        gets = [r for r in self.server.requests(PACKAGE_PATH) if r["method"] == "GET"]
        self.assertEqual(len(gets), 3, "three attempts before the failure is shown")

        window.click(MAIN_BUTTON)  # "重试"
        deadline = time.monotonic() + 60
        gets = []
        while len(gets) < 4 and time.monotonic() < deadline:
            gets = [r for r in self.server.requests(PACKAGE_PATH) if r["method"] == "GET"]
            time.sleep(0.2)
        self.assertEqual(len(gets), 4, "the retry did not fetch again")
        resumed = gets[3]["headers"].get("range", "")
        self.assertTrue(resumed.startswith("bytes=") and resumed != "bytes=0-",
                        "the retry started over instead of resuming: %r" % resumed)
        self.wait_stage(window, "downloaded", lambda p: not self.shows("skin", FOOTER_LABEL)(p))

if __name__ == "__main__":
    unittest.main()
