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
import hashlib
import json
import os
import plistlib
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "window-driver"))
import window_driver  # noqa: E402

ENV = os.environ
INSTALLER = ENV.get("E2E_INSTALLER", "")
INSTALLER_DIR = ENV.get("E2E_INSTALLER_DIR", "")
PORT = int(ENV.get("E2E_PORT", "0"))
SOURCE_DIR = ENV.get("E2E_SOURCE_DIR", "")
OUTPUT_DIR = ENV.get("E2E_OUTPUT_DIR", "")
SHOTS_DIR = ENV.get("E2E_SHOTS_DIR", "")
VERSION = "2.1.0"
UPGRADE_VERSION = "2.2.0"
ARCH = "arm64" if os.uname().machine in ("aarch64", "arm64") else os.uname().machine
PACKAGE = "ChenglanHuijing-%s.dmg" % VERSION
PACKAGE_PATH = "/packages/macos/%s/%s/%s" % (ARCH, VERSION, PACKAGE)
# The working stages told apart by the footer line, in the order they come.
WORKING_STAGES = ("skin", "verifying", "authorizing", "installing", "launching")
APP_NAME = "TQCindralPelmarkInstaller"

# Regions of the 744 x 500 surface, (x, y, width, height).
FOOTER_LABEL = (16, 452, 112, 26)   # the first words of the footer status line
RESULT_TITLE = (162, 270, 420, 32)  # the result page's title (errors, cancellation)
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

    def __init__(self, files_dir, log_path, version=VERSION):
        self.log = open(log_path, "ab")
        # The server writes the port file once its own socket listens; an
        # answer on the port proves nothing, since a server of another run
        # on this machine may hold it while this one failed to bind.
        port_dir = tempfile.mkdtemp(prefix="installer-e2e-port-")
        port_file = os.path.join(port_dir, "port")
        try:
            self.process = subprocess.Popen(
                [sys.executable, os.path.join(SOURCE_DIR, "tools/release-server/release_server.py"),
                 "--files", files_dir, "--port", str(PORT), "--version", version,
                 "--port-file", port_file, "--exit-with-stdin"],
                stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + 60
            while not os.path.exists(port_file):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("the release server did not listen on port %d (see %s)"
                                       % (PORT, log_path))
                time.sleep(0.05)
        finally:
            shutil.rmtree(port_dir, ignore_errors=True)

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
        window_driver.reap(self.process)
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
        cls.files = {}
        for version in (VERSION, UPGRADE_VERSION):
            cls.files[version] = os.path.join(cls.work, "release-" + version)
            subprocess.run([sys.executable,
                            os.path.join(SOURCE_DIR, "tools/release/make_release.py"),
                            "--make-bundle", ENV["E2E_MAKE_BUNDLE"],
                            "--program", ENV["E2E_PRODUCT_PROGRAM"],
                            "--identity", os.path.join(ENV["E2E_SIGNING_DIR"], "publisher"),
                            "--files", cls.files[version], "--version", version,
                            "--resource-bytes", str(6 << 20)],
                           check=True, stdout=subprocess.DEVNULL)
        cls.package_bytes = os.path.getsize(
            os.path.join(cls.files[VERSION], "macos", ARCH, PACKAGE))
        cls.server_log = os.path.join(OUTPUT_DIR, "release-server.log")
        if os.path.exists(cls.server_log):
            os.remove(cls.server_log)
        cls.server = ReleaseServer(cls.files[VERSION], cls.server_log)
        cls.references = {}
        for state in ("location", "exit", "error", "restart", "cancelled") + WORKING_STAGES:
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
        self.mounts_before = set(self.image_mounts())
        self.volumes = []  # small volumes mounted by the case
        self.addCleanup(self.serve_first_release)

    def serve_first_release(self):
        if self.server.process.poll() is not None or getattr(self, "upgraded", False):
            self.serve(VERSION)

    def tearDown(self):
        for window in self.windows:
            window.stop()
        self.stop_installed_application()
        left = [m for m in self.image_mounts() if m not in self.mounts_before]
        for mount in left:  # a failed case must not leave them behind either
            subprocess.run(["fusermount3", "-u", "-z", mount], check=False)
        for volume in self.volumes:
            subprocess.run(["umount", "-l", volume], check=False)
        self.remove_target_locks()
        shutil.rmtree(self.case, ignore_errors=True)
        self.assertEqual(left, [], "disk images left attached")

    # Helpers.

    def remove_target_locks(self):
        """The installer keeps a lock file in /tmp for every target it
        inspects or installs to, for good; the case's targets go with its
        directory, so their lock files go too: those of every folder in it,
        of the bundle a location there gets, and of the keys below a target
        that the disk image and the install executor lock."""
        targets = []
        for folder, _, files in os.walk(self.case):
            for target in [folder, os.path.join(folder, "澄岚绘境.app")] + \
                    [os.path.join(folder, name) for name in files]:
                targets += [target] + [os.path.join(target, key)
                                       for key in (".macos-image", ".macos-executor")]
        for target in targets:
            identity = unicodedata.normalize("NFC", target).lower().rstrip("/") or "/"
            digest = hashlib.sha256(identity.encode()).hexdigest()
            try:
                os.remove("/tmp/velora-cindral-pelmark-installer-%s.lock" % digest)
            except FileNotFoundError:
                pass

    def data_dir(self):
        return os.path.join(self.home, ".local", "share", APP_NAME)

    def target(self):
        return os.path.join(self.location, "澄岚绘境.app")

    def picture_path(self, stage):
        self.pictures += 1
        name = "%s-%02d-%s.png" % (self.id().rsplit(".", 1)[-1], self.pictures, stage)
        return os.path.join(OUTPUT_DIR, name)

    def start_installer(self, variant=None):
        program = os.path.join(INSTALLER_DIR, variant) if variant else INSTALLER
        window = window_driver.InstallerWindow(
            program, self.home, ENV["DISPLAY"],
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

    def confirm_location(self, window, location=None):
        self.wait_stage(window, "location", self.shows("location", MAIN_BUTTON))
        window.click(LOCATION_FIELD)
        time.sleep(0.3)
        window.key("ctrl+a")
        window.type_text(location or self.location)
        window.key("Return")

    def follow(self, window, until=None, timeout=60):
        """Watches the run: the working stages seen, in order, one picture
        each; returns them and the picture for which `until` held (None
        when the installer ended first)."""
        seen = []
        picture = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and window.process.poll() is None:
            try:
                picture = window.capture()
            except subprocess.CalledProcessError:
                time.sleep(0.05)
                continue
            for stage in WORKING_STAGES:
                if stage not in seen and self.shows(stage, FOOTER_LABEL)(picture):
                    seen.append(stage)
                    picture.save_png(self.picture_path(stage))
            if until is not None and until(picture):
                return seen, picture
            time.sleep(0.05)
        if window.process.poll() is None:
            if picture is not None:
                picture.save_png(self.picture_path("stuck"))
            raise AssertionError("the run did not reach its end (seen %s)\n%s"
                                 % (seen, window.output()))
        return seen, None

    def assert_in_order(self, seen, expected):
        positions = [seen.index(stage) for stage in expected if stage in seen]
        self.assertEqual([s for s in expected if s in seen], list(expected),
                         "stages not all seen: %s" % seen)
        self.assertEqual(positions, sorted(positions), "stages out of order: %s" % seen)

    def installed_version(self, target=None):
        with open(os.path.join(target or self.target(), "Contents", "Info.plist"), "rb") as f:
            return plistlib.load(f).get("TQReleaseVersion")

    def running_from(self, target):
        return list(window_driver.processes_inside(target))

    def wait_running(self, target, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pids = self.running_from(target)
            if pids:
                return pids
            time.sleep(0.1)
        return []

    @staticmethod
    def image_mounts():
        with open("/proc/mounts") as f:
            return [line.split()[1] for line in f if "velora-image" in line]

    def serve(self, version):
        type(self).server.stop()
        type(self).server = ReleaseServer(self.files[version], self.server_log, version)

    def partials(self):
        return [p for p in glob.glob(os.path.join(self.data_dir(), "installer-cache", "**", "*"),
                                     recursive=True)
                if os.path.isfile(p) and os.path.getsize(p) > 0 and not p.endswith(".json")]

    def stop_installed_application(self):
        """Ends the copy of the product the installer launched, if any."""
        for pid in window_driver.processes_inside(self.case):
            try:
                os.kill(pid, 15)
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

    def test_a_broken_download_shows_the_error_with_help_and_a_retry_resumes_and_installs(self):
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
        seen, _ = self.follow(window)
        self.assertEqual(window.wait_exit(), 0, window.output())
        self.assertIn("launching", seen)
        self.assertEqual(self.installed_version(), VERSION)
        self.assertTrue(self.wait_running(self.target()))

    def test_install_launch_and_then_upgrade(self):
        # A download slow enough to be seen; every stage of the run follows.
        self.server.control(action="fault", path=PACKAGE_PATH, rate=2000000, count=0)
        window = self.start_installer()
        self.confirm_location(window)
        seen, _ = self.follow(window)
        self.assertEqual(window.wait_exit(), 0, window.output())
        self.assert_in_order(seen, ("skin", "installing", "launching"))
        self.assertFalse(window.visible(), "the window is still shown")
        self.assertEqual(self.installed_version(), VERSION)
        first = self.wait_running(self.target())
        self.assertTrue(first, "the installed application is not running")
        self.assertFalse(self.partials(), "the installed package was left in the cache")
        self.assertFalse(os.path.exists(os.path.join(self.data_dir(), "installer-error.txt")),
                         "a run without a failure wrote an error report")

        # The upgrade: the running copy is asked to quit and the new one starts.
        self.upgraded = True
        self.serve(UPGRADE_VERSION)
        window = self.start_installer()
        self.confirm_location(window)
        seen, _ = self.follow(window)
        self.assertEqual(window.wait_exit(), 0, window.output())
        self.assert_in_order(seen, ("installing", "launching"))
        self.assertEqual(self.installed_version(), UPGRADE_VERSION)
        for pid in first:
            self.assertFalse(os.path.exists("/proc/%d" % pid) and pid in
                             self.running_from(self.target()), "the old copy still runs")
        self.assertTrue(self.wait_running(self.target()), "the upgraded application is not running")

    def test_a_preflight_failure_then_closing_the_window_exits_with_0_and_leaves_a_report(self):
        # The release feed is missing: the run fails before anything was
        # downloaded or installed, which is not an install outcome.
        self.server.control(action="fault", path="/installer/tq-pelmark/stable.json", status=404,
                            count=0)
        window = self.start_installer()
        self.confirm_location(window)
        self.wait_stage(window, "feed-missing", self.shows("error", MAIN_BUTTON))
        window.click(CLOSE_BUTTON)
        self.assertEqual(window.wait_exit(), 0, window.output())
        with open(os.path.join(self.data_dir(), "installer-error.txt"), encoding="utf-8") as f:
            report = f.read()
        self.assertTrue(report.startswith("小安装器 0.4.0  ·  错误 "), report)
        self.assertFalse(report.endswith("\n"), "the report ends with a line feed")
        self.assertFalse(os.path.exists(self.target()))

    def tiny_volume(self, path):
        """A 1 MiB tmpfs at `path`, far too small for the package, detached
        afterwards."""
        os.mkdir(path)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0777", "tmpfs", path],
                       check=True)
        self.volumes.append(path)
        return path

    def choose_new_cache_directory(self, window, directory):
        """The retry's next-step choice: "更换下载缓存目录" (the first choice,
        selected), then the directory dialog answered with `directory`, a
        name in the home folder. The names are short and share their first
        letter, so that the dialog's completion has nothing to add while
        they are typed."""
        window.click(MAIN_BUTTON)  # "重试"
        self.assertTrue(window.wait_dialogs(True), "no next-step choice")
        window.capture_screen().save_png(self.picture_path("next-step-choice"))
        window.key("Return")
        # The directory dialog follows the choice.
        time.sleep(1.0)
        self.assertTrue(window.wait_dialogs(True), "no directory dialog")
        # Out of the recent files into the home folder, then the location
        # entry, where a name is taken relative to that folder.
        window.key("alt+Home")
        time.sleep(0.5)
        window.key("ctrl+l")
        time.sleep(0.3)
        window.key("ctrl+a")
        # At once, so that the dialog's completion cannot fill in between.
        window.type_text(directory, delay_ms=20)
        time.sleep(0.5)
        window.capture_screen().save_png(self.picture_path("directory-dialog"))
        # Return enters the folder, the next one chooses it; the dialog may
        # need a moment between the two.
        for _ in range(5):
            window.key("Return")
            if window.wait_dialogs(False, timeout=1.5):
                return
        self.fail("the directory dialog did not take the directory")

    def test_a_full_cache_volume_offers_another_cache_directory_remembered_after_success(self):
        if not as_account():
            self.skipTest("needs root to mount the small volumes")
        full = self.tiny_volume(os.path.join(self.case, "full-cache"))
        self.tiny_volume(os.path.join(self.home, "c1"))
        data = self.data_dir()
        os.makedirs(data)
        for path in (os.path.join(self.home, ".local"), os.path.join(self.home, ".local", "share"),
                     data):
            chown_to_account(path)
        settings = os.path.join(data, "installer-cache-location.txt")
        with open(settings, "w") as f:
            f.write(full + "\n")
        chown_to_account(settings)

        def remembered():
            with open(settings) as f:
                return f.read().strip()

        window = self.start_installer()
        self.confirm_location(window)
        # A long message moves the title; the "重试" button stays in place.
        self.wait_stage(window, "cache-full", self.shows("error", MAIN_BUTTON))

        # Another directory that is just as full: the preflight fails again
        # and the choice is not remembered.
        self.choose_new_cache_directory(window, "c1")
        self.wait_stage(window, "cache-still-full", self.shows("error", MAIN_BUTTON))
        self.assertEqual(remembered(), full)

        good = os.path.join(self.home, "c2")
        os.mkdir(good, 0o755)
        chown_to_account(good)
        self.choose_new_cache_directory(window, "c2")
        self.follow(window)
        self.assertEqual(window.wait_exit(), 0, window.output())
        self.assertTrue(self.wait_running(self.target()), "the application is not running")
        self.assertEqual(remembered(), os.path.join(good, "velora-cindral-pelmark-installer-cache"))
        self.assertEqual(self.installed_version(), VERSION)

    def admin_location(self):
        """A location only the administrator may write."""
        location = os.path.join(self.case, "SystemApplications")
        os.mkdir(location, 0o755)
        return location

    def test_a_target_that_needs_administrator_rights_goes_through_the_helper(self):
        if not as_account():
            self.skipTest("needs root to make a location the test account cannot write")
        location = self.admin_location()
        window = self.start_installer()
        self.confirm_location(window, location)
        seen, _ = self.follow(window)
        self.assertEqual(window.wait_exit(), 0, window.output())
        self.assert_in_order(seen, ("authorizing", "launching"))
        target = os.path.join(location, "澄岚绘境.app")
        self.assertEqual(self.installed_version(target), VERSION)
        self.assertEqual(os.stat(target).st_uid, 0, "the helper did not install as root")
        self.assertTrue(self.wait_running(target))

    def test_a_refused_authorization_cancels_and_exits_with_1(self):
        if not as_account():
            self.skipTest("needs root to make a location the test account cannot write")
        location = self.admin_location()
        window = self.start_installer("installer-refused-authorization")
        self.confirm_location(window, location)
        seen, _ = self.follow(window, until=self.shows("cancelled", RESULT_TITLE))
        self.wait_stage(window, "authorization-refused", self.shows("cancelled", RESULT_TITLE))
        self.assertFalse(os.path.exists(os.path.join(location, "澄岚绘境.app")))
        window.click(CLOSE_BUTTON)
        self.assertEqual(window.wait_exit(), 1, window.output())

    # A POSIX parent sees the low 8 bits of an exit status: the program
    # returns 3010 and 3011, the test sees 194 and 195.
    def test_package_exit_codes_3010_and_3011_become_the_process_exit_code(self):
        # 3010: installed with temporary files left; launched as usual.
        window = self.start_installer("installer-exits-3010")
        self.confirm_location(window)
        seen, _ = self.follow(window)
        self.assertEqual(window.wait_exit(), 3010 & 0xFF, window.output())
        self.assertIn("launching", seen)
        self.assertTrue(self.wait_running(self.target()))
        self.stop_installed_application()

        # 3011: installed, but the computer must restart: no launch, the
        # success page stays until the user closes it.
        shutil.rmtree(self.target())
        window = self.start_installer("installer-exits-3011")
        self.confirm_location(window)
        # The result page titled "安装完成", as for temporary files left.
        seen, _ = self.follow(window, until=self.shows("restart", RESULT_TITLE))
        self.wait_stage(window, "restart-required", self.shows("restart", RESULT_TITLE))
        self.assertNotIn("launching", seen)
        self.assertEqual(self.installed_version(), VERSION)
        self.assertEqual(self.running_from(self.target()), [])
        window.click(CLOSE_BUTTON)
        self.assertEqual(window.wait_exit(), 3011 & 0xFF, window.output())


if __name__ == "__main__":
    unittest.main()
