#!/usr/bin/env python3
"""Runs the demo installer and, without a person at the display, clicks
through it: the location page, the install location typed in, confirm; then
one PNG per stage the window shows until it closes, and a last picture of
the installed application running.

    drive_demo.py --installer PATH --home DIR --location DIR --pictures DIR
                  [--watch-only]

Started as root, the installer runs as the unprivileged test account (it
refuses root). With --watch-only nothing is clicked: a person drives the
window and the script only waits for the installer to end. Exits with the
installer's exit code.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window-driver"))
import window_driver  # noqa: E402

LOCATION_FIELD = (162, 296, 386, 40)
CLOSE_BUTTON = (704, 16, 24, 24)
# Where the stage shows: the footer status line on the working pages, the
# title on the result pages. A picture is kept whenever either changes.
STAGE_REGIONS = ((16, 452, 112, 26), (162, 270, 420, 32))


def product_window(target, display):
    """The window of the product started from `target`, if one shows."""
    env = dict(os.environ, DISPLAY=display)
    for pid in window_driver.processes_inside(target):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        if r.stdout.split():
            return r.stdout.split()[0]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--location", required=True)
    parser.add_argument("--pictures", required=True)
    parser.add_argument("--watch-only", action="store_true")
    args = parser.parse_args()
    display = os.environ["DISPLAY"]
    os.makedirs(args.pictures, exist_ok=True)
    for name in os.listdir(args.pictures):
        if name.endswith(".png"):
            os.remove(os.path.join(args.pictures, name))

    window = window_driver.InstallerWindow(args.installer, args.home, display,
                                           os.path.join(args.pictures, "installer.log"))
    saved = []

    def keep(picture, stage):
        path = os.path.join(args.pictures, "%02d-%s.png" % (len(saved) + 1, stage))
        picture.save_png(path)
        saved.append(path)
        print("picture: " + path, flush=True)

    try:
        window.find()
        if args.watch_only:
            code = window.process.wait()
        else:
            time.sleep(0.5)
            keep(window.capture(), "location")
            window.click(LOCATION_FIELD)
            time.sleep(0.3)
            window.key("ctrl+a")
            window.type_text(args.location)
            keep(window.capture(), "location-typed")
            window.key("Return")
            last = None
            unchanged_since = time.monotonic()
            while window.process.poll() is None:
                try:
                    picture = window.capture()
                except subprocess.CalledProcessError:
                    break  # the window has gone
                if last is None or any(picture.region_differs(last, r) > r[2] * r[3] // 100
                                       for r in STAGE_REGIONS):
                    keep(picture, "stage")
                    last = picture
                    unchanged_since = time.monotonic()
                elif time.monotonic() - unchanged_since > 15:
                    # A result page waits for a person (an error, or a
                    # finished install without a launch): nobody is here,
                    # so close the window as a person would.
                    print("the window waits for a person: closing it", flush=True)
                    window.click(CLOSE_BUTTON)
                    unchanged_since = time.monotonic()
                time.sleep(0.15)
            code = window.wait_exit(timeout=600)
    finally:
        window.stop()

    target = os.path.join(args.location, "澄岚绘境.app")
    if code in (0, 3010) and not args.watch_only:
        deadline = time.monotonic() + 20
        app_window = None
        while app_window is None and time.monotonic() < deadline:
            app_window = product_window(target, display)
            time.sleep(0.2)
        if app_window:
            time.sleep(1.0)  # let it paint
            r = subprocess.run(["xwd", "-silent", "-id", app_window], stdout=subprocess.PIPE,
                               env=dict(os.environ, DISPLAY=display), check=False)
            if r.returncode == 0:
                keep(window_driver.parse_xwd(r.stdout), "installed-application")
        else:
            print("the installed application shows no window", flush=True)
    print("installer exit code: %d" % code, flush=True)
    if os.path.isdir(target):
        print("installed application: " + target, flush=True)
    print("pictures: %d in %s" % (len(saved), args.pictures), flush=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
