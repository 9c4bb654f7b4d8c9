"""Drives the real installer window on an X display, as a person would.

The installer is started as the unprivileged test account (it refuses
root), its window is found by the process id the toolkit records on it,
controls are clicked at window-relative coordinates taken from the window's
own geometry, and the window is captured with xwd. Pictures are written as
PNG by the small encoder below, so nothing beyond xdotool and xwd is needed.
"""

import os
import pwd
import struct
import subprocess
import time
import zlib

TEST_ACCOUNT = "installer-test"


class Picture:
    """An RGB picture: width, height and rows of (r, g, b) bytes."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb  # bytes, 3 per pixel, row after row

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def near(self, x, y, colour, tolerance=12):
        return all(abs(a - b) <= tolerance for a, b in zip(self.pixel(x, y), colour))

    def region_differs(self, other, rect, threshold=24):
        """How many pixels of `rect` (x, y, w, h) differ clearly from `other`."""
        x0, y0, w, h = rect
        count = 0
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                a, b = self.pixel(x, y), other.pixel(x, y)
                if max(abs(p - q) for p, q in zip(a, b)) > threshold:
                    count += 1
        return count

    def save_png(self, path):
        raw = b"".join(b"\x00" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 6))
        png += chunk(b"IEND", b"")
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(png)
        os.replace(tmp, path)


def read_png(path):
    """Reads the 8-bit RGB or RGBA, non-interlaced PNGs this project writes."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG")
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError(path + ": unsupported PNG layout")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    out = bytearray()
    prev = bytearray(stride)
    i = 0
    for _ in range(height):
        kind = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
        prev = line
        if channels == 3:
            out += line
        else:
            for x in range(width):
                out += line[x * 4:x * 4 + 3]
    return Picture(width, height, bytes(out))


def parse_xwd(data):
    """A ZPixmap XWD dump of a TrueColor window, 24 or 32 bits per pixel."""
    fields = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("unsupported window dump (format %d, %d bpp)" % (pixmap_format,
                                                                            bits_per_pixel))
    pixels = data[header_size + 12 * ncolors:]

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    if (bits_per_pixel == 32 and byte_order == 0 and bytes_per_line == width * 4 and
            (red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF)):
        # The usual layout: B, G, R, pad in memory. Sliced, not looped.
        body = pixels[:width * height * 4]
        out = bytearray(width * height * 3)
        out[0::3], out[1::3], out[2::3] = body[2::4], body[1::4], body[0::4]
        return Picture(width, height, bytes(out))
    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    out = bytearray()
    for y in range(height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        for x in range(width):
            v = int.from_bytes(row[x * step:x * step + step], order)
            out += bytes(((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs))
    return Picture(width, height, bytes(out))


def run(argv, check=True, **kwargs):
    return subprocess.run(argv, check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs)


def processes_inside(directory):
    """The ids of the processes whose executable lies inside `directory`
    (an application started from a bundle there); ones that end while this
    looks are passed over."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % pid)
        except OSError:
            continue
        if exe.startswith(directory + "/"):
            yield int(pid)


def reap(process, timeout=10):
    """Waits for `process` to end, killing it when it has not after
    `timeout` seconds, so that no test leaves it behind."""
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class InstallerWindow:
    """The running installer, its window and what it printed."""

    def __init__(self, executable, home, display, log_path, extra_env=None):
        self.home = home
        self.display = display
        self.log_path = log_path
        account = pwd.getpwnam(TEST_ACCOUNT) if os.geteuid() == 0 else None
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": home,
            "DISPLAY": display,
            "LANG": "C.UTF-8",
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
        }
        env.update(extra_env or {})
        self.log = open(log_path, "wb")

        def drop():
            if account is not None:
                os.setgroups([])
                os.setgid(account.pw_gid)
                os.setuid(account.pw_uid)
            os.setsid()

        self.process = subprocess.Popen([executable], env=env, cwd=home, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        preexec_fn=drop)
        self.window = None

    # Finding the window and its place.

    def find(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("the installer ended before showing its window (exit %d):\n%s"
                                     % (self.process.returncode, self.output()))
            r = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                    check=False, env=self._xenv())
            for wid in r.stdout.split():
                x, y, w, h = self.geometry(wid)
                if (w, h) == (744, 500):
                    self.window = wid
                    return wid
            time.sleep(0.1)
        raise AssertionError("no installer window appeared:\n" + self.output())

    def _xenv(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def geometry(self, wid=None):
        r = run(["xdotool", "getwindowgeometry", "--shell", wid or self.window], env=self._xenv())
        values = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def dialogs(self):
        """The program's other visible windows (its modal dialogs)."""
        r = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                check=False, env=self._xenv())
        return [w for w in r.stdout.split() if w != self.window]

    def wait_dialogs(self, present, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if bool(self.dialogs()) == present:
                time.sleep(0.3)  # let it take the keyboard, or let the page repaint
                return True
            time.sleep(0.1)
        return False

    def visible(self):
        if self.window is None:
            return False
        r = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                check=False, env=self._xenv())
        return self.window in r.stdout.split()

    # Input.

    def click(self, rect):
        """Clicks the centre of `rect` (x, y, w, h), relative to the window."""
        x, y, _, _ = self.geometry()
        cx, cy = x + rect[0] + rect[2] // 2, y + rect[1] + rect[3] // 2
        run(["xdotool", "mousemove", "--sync", str(cx), str(cy)], env=self._xenv())
        time.sleep(0.05)
        run(["xdotool", "click", "1"], env=self._xenv())

    def type_text(self, text, delay_ms=5):
        run(["xdotool", "type", "--delay", str(delay_ms), text], env=self._xenv())

    def key(self, *keys):
        run(["xdotool", "key"] + list(keys), env=self._xenv())

    # Pictures.

    def capture(self):
        r = subprocess.run(["xwd", "-silent", "-id", self.window], check=True,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self._xenv())
        return parse_xwd(r.stdout)

    def capture_screen(self):
        """The whole display: dialogs are windows of their own."""
        r = subprocess.run(["xwd", "-silent", "-root"], check=True, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=self._xenv())
        return parse_xwd(r.stdout)

    def wait_for(self, predicate, what, timeout=60, save_to=None):
        """Captures until `predicate(picture)` holds; saves the last picture."""
        deadline = time.monotonic() + timeout
        picture = None
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                picture = self.capture()
            except subprocess.CalledProcessError:
                picture = None
            if picture is not None and predicate(picture):
                if save_to:
                    picture.save_png(save_to)
                return picture
            time.sleep(0.2)
        if picture is not None and save_to:
            picture.save_png(save_to)
        raise AssertionError("the window never showed %s (picture: %s)\n%s"
                             % (what, save_to, self.output()))

    # The end.

    def wait_exit(self, timeout=60):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the installer did not end:\n" + self.output())

    def output(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")[-4000:]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            reap(self.process)
        self.log.close()
