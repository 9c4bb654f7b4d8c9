#!/usr/bin/env python3
"""Local release server for the tests and the demo (Python standard library only).

Listens on 127.0.0.1 only, plain HTTP (or HTTPS with --tls-cert/--tls-key, used to
check that clients refuse a certificate they cannot verify). It serves:

  GET  /installer/tq-pelmark/stable.json       the release manifest, generated from
                                               the package files (test-mode URLs)
  POST /installer/v1/download-url              the download authorization API
  GET  /packages/<platform>/<arch>/<version>/<name>[?sign=...]
                                               the package files: strong ETag,
                                               Range "bytes=N-", If-Match, no
                                               content encoding
  GET  /installer/v1/full/<platform>/<arch>    the full-package page
  POST /_control, GET /_control/log            test control (faults, settings, log)

Package files are read from --files DIR laid out as DIR/<platform>/<arch>/<name>
(for example DIR/macos/arm64/Pelmark-2.1.0.dmg). The role follows the extension
(.dmg image, .exe installer, .7z data); the format follows the platform.

The chosen port is printed ("listening on http://127.0.0.1:PORT") and, with
--port-file, written to that file once the socket listens. With
--exit-with-stdin the server exits when its standard input reaches end of file,
so a crashed parent never leaves it behind.

Control commands (POST /_control, JSON object with "action"):

  {"action": "fault", "path": P, ...}   queue a fault for requests to path P
      "count": N        how many requests it applies to (default 1; 0 = always)
      "status": S       answer S instead (with "headers" and "body"); nothing is read
      "headers": {...}  headers to add or replace (a null value removes one)
      "drop_before_headers": true   close the connection without any answer
      "interim": [S, ...]   send these interim (1xx) header blocks first, each with a
                        Link header; with "drop_before_headers" the connection then
                        closes without a final answer
      "drop_after": N   close the connection after N bytes of the body
      "delay_seconds": T   wait T seconds before answering at all
      "stall_after": N, "stall_seconds": T   pause T seconds after N body bytes
      "rate": B         send the body at about B bytes per second
      "etag", "content_range", "content_length": replace that header's value
      "content_encoding": V   send the header; "gzip" also compresses the body
      "extra_bytes": N  append N bytes to the body (and count them in Content-Length)
      "pad_to": N       pad the body with spaces up to N bytes
      "body": TEXT      replace the body of the normal answer
      "flip_byte": N    package files: serve the file with the byte at offset N inverted
                        (headers, ETag and length unchanged: other bytes, same promise)
      "endless": true   after the body, keep sending zero bytes until the client goes
                        (no Content-Length; the connection closes afterwards); the log
                        entry's "endless_sent" counts those bytes as they are written
      "data": {...}     authorization only: members to add to or replace in the "data"
                        object of a granted answer (a null value removes one), after the
                        request itself has been checked as usual
  {"action": "clear_faults"}
  {"action": "clear_log"}
  {"action": "config", ...}   any of: "version", "product", "minimum_installer_version",
      "ttl_seconds", "require_signature", "preview_token", "rotate_secret" (true makes
      every signature issued so far invalid), "manifest_text" (serve exactly this text;
      null goes back to the generated manifest), "package_overrides"
      ({"macos/arm64": {"installed_bytes": N, ...}} merged into that package)

GET /_control/log answers {"requests": [...]}, each entry with "method", "path",
"query", "headers" (names in lower case), "body" (request body as text) and
"status" (the status sent; 0 when the connection was dropped before an answer).
"""

import argparse
import datetime
import gzip
import hashlib
import hmac
import json
import os
import re
import secrets
import socket
import ssl
import stat
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, urlsplit

FEED_PATH = "/installer/tq-pelmark/stable.json"
AUTH_PATH = "/installer/v1/download-url"
FULL_PREFIX = "/installer/v1/full/"
PACKAGE_PREFIX = "/packages/"
CONTROL_PATH = "/_control"
CONTROL_LOG_PATH = "/_control/log"

ROLES = {".dmg": "image", ".exe": "installer", ".7z": "data"}
FORMATS = {"macos": "dmg", "windows": "nsis"}
MINIMUM_OS = {"macos": "13.3", "windows": "10.0.17763"}
AUTH_BODY_KEYS = {"arch", "manifest_sha256", "name", "platform", "version"}
AUTH_BODY_LIMIT = 65536
SEGMENT = re.compile(r"^[A-Za-z0-9._-]+$")


class ReleaseState:
    """Everything the handlers share, guarded by one lock."""

    def __init__(self, files_dir, version, product, minimum_installer_version):
        self.lock = threading.Lock()
        self.files_dir = files_dir
        self.port = 0
        self.version = version
        self.product = product
        self.minimum_installer_version = minimum_installer_version
        self.ttl_seconds = 300
        self.require_signature = False
        self.preview_token = ""
        self.secret = secrets.token_bytes(32)
        self.manifest_text = None
        self.package_overrides = {}
        self.faults = {}
        self.log = []
        self.served_digests = set()
        self.digest_cache = {}

    # Package files and the manifest.

    def file_digest(self, path, st):
        key = (path, st.st_size, st.st_mtime_ns, st.st_ino)
        with self.lock:
            cached = self.digest_cache.get(key)
        if cached:
            return cached
        h = hashlib.sha256()
        with open(path, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                h.update(block)
        digest = h.hexdigest()
        with self.lock:
            self.digest_cache[key] = digest
        return digest

    def package_file(self, platform, arch, name):
        if not all(SEGMENT.match(s) and s not in (".", "..") for s in (platform, arch, name)):
            return None
        path = os.path.join(self.files_dir, platform, arch, name)
        try:
            st = os.lstat(path)
        except OSError:
            return None
        return path if stat.S_ISREG(st.st_mode) else None

    def file_url(self, platform, arch, version, name):
        return "http://127.0.0.1:%d%s%s/%s/%s/%s" % (self.port, PACKAGE_PREFIX, platform, arch,
                                                      version, name)

    def generated_manifest(self):
        with self.lock:
            version = self.version
            overrides = json.loads(json.dumps(self.package_overrides))
            top = {"schema_version": 1, "product": self.product, "version": version,
                   "minimum_installer_version": self.minimum_installer_version}
        packages = []
        root = self.files_dir
        for platform in sorted(os.listdir(root)) if os.path.isdir(root) else []:
            if platform not in FORMATS or not os.path.isdir(os.path.join(root, platform)):
                continue
            for arch in sorted(os.listdir(os.path.join(root, platform))):
                folder = os.path.join(root, platform, arch)
                if not SEGMENT.match(arch) or not os.path.isdir(folder):
                    continue
                files = []
                for name in sorted(os.listdir(folder)):
                    path = self.package_file(platform, arch, name)
                    role = ROLES.get(os.path.splitext(name)[1].lower())
                    if path is None or role is None:
                        continue
                    st = os.stat(path)
                    files.append({"name": name, "role": role,
                                  "url": self.file_url(platform, arch, version, name),
                                  "bytes": st.st_size, "sha256": self.file_digest(path, st)})
                if not files:
                    continue
                total = max(1, sum(f["bytes"] for f in files))
                package = {"platform": platform, "arch": arch,
                           "minimum_os_version": MINIMUM_OS[platform],
                           "format": FORMATS[platform], "installed_bytes": total,
                           "staging_bytes": total, "files": files}
                package.update(overrides.get(platform + "/" + arch, {}))
                packages.append(package)
        top["packages"] = packages
        return (json.dumps(top, indent=2, ensure_ascii=False) + "\n").encode("utf-8")

    def manifest(self):
        with self.lock:
            text = self.manifest_text
        return text if text is not None else self.generated_manifest()

    # Signatures: "<expiry>-<hmac>", the HMAC binding the file's path to the expiry.

    def sign(self, path, expires):
        with self.lock:
            secret = self.secret
        mac = hmac.new(secret, ("%s\n%d" % (path, expires)).encode(), hashlib.sha256)
        return "%d-%s" % (expires, mac.hexdigest())

    def signature_valid(self, path, sign):
        match = re.fullmatch(r"(\d{1,12})-([0-9a-f]{64})", sign or "")
        if not match:
            return False
        expires = int(match.group(1))
        if not hmac.compare_digest(self.sign(path, expires), sign):
            return False
        return time.time() < expires

    # Faults and the request log.

    def take_fault(self, path):
        with self.lock:
            queue = self.faults.get(path)
            if not queue:
                return None
            fault = queue[0]
            if fault.get("count", 1) > 0:
                fault["count"] = fault.get("count", 1) - 1
                if fault["count"] == 0:
                    queue.pop(0)
            return dict(fault)

    def record(self, entry):
        with self.lock:
            self.log.append(entry)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "tq-release-server"
    sys_version = ""

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("release-server: " + (fmt % args) + "\n")

    @property
    def state(self):
        return self.server.state

    def do_GET(self):
        self.dispatch("GET")

    def do_HEAD(self):
        self.dispatch("HEAD")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def read_body(self, limit):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        if not length.isdigit() or int(length) > limit:
            return None
        return self.rfile.read(int(length))

    def dispatch(self, method):
        parts = urlsplit(self.path)
        path, query = parts.path, parts.query
        if path in (CONTROL_PATH, CONTROL_LOG_PATH):
            self.control(method, path)
            return
        body = self.read_body(AUTH_BODY_LIMIT) if method in ("POST", "PUT") else b""
        self.entry = {"method": method, "path": path, "query": query,
                      "headers": {k.lower(): v for k, v in self.headers.items()},
                      "body": (body or b"").decode("utf-8", "replace"), "status": 0}
        self.state.record(self.entry)
        if body is None:
            self.answer(413, b"request body too large\n", fault=None)
            return
        fault = self.state.take_fault(path)
        if fault and fault.get("delay_seconds"):
            time.sleep(float(fault["delay_seconds"]))
        if fault and fault.get("interim"):
            self.send_interim([int(status) for status in fault["interim"]])
        if fault and fault.get("drop_before_headers"):
            self.drop()
            return
        if fault and "status" in fault:
            headers = [("Content-Type", "text/plain; charset=utf-8")]
            self.answer(int(fault["status"]), fault.get("body", "").encode("utf-8"),
                        headers=headers, fault=fault, head=method == "HEAD")
            return
        try:
            self.route(method, path, query, body, fault)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def route(self, method, path, query, body, fault):
        if path == FEED_PATH and method in ("GET", "HEAD"):
            text = self.state.manifest()
            if fault and "body" in fault:
                text = fault["body"].encode("utf-8")
            self.answer(200, text, headers=[("Content-Type", "application/json"),
                                            ("Cache-Control", "no-store")],
                        fault=fault, head=method == "HEAD", manifest=True)
        elif path == AUTH_PATH and method == "POST":
            status, answer = self.authorize(body)
            if status == 200 and fault and "data" in fault:
                for key, value in fault["data"].items():
                    if value is None:
                        answer["data"].pop(key, None)
                    else:
                        answer["data"][key] = value
            text = json.dumps(answer, ensure_ascii=False).encode("utf-8")
            if status == 200 and fault and "body" in fault:
                text = fault["body"].encode("utf-8")
            self.answer(status, text, headers=[("Content-Type", "application/json")],
                        fault=fault)
        elif path.startswith(PACKAGE_PREFIX) and method in ("GET", "HEAD"):
            self.package(method, path, parse_qs(query), fault)
        elif path.startswith(FULL_PREFIX) and method == "GET":
            self.full_page(path[len(FULL_PREFIX):], fault)
        else:
            self.answer(404, b"not found\n", fault=fault)

    # The authorization API.

    def authorize(self, body):
        content_type = self.headers.get("Content-Type", "")
        if content_type.split(";")[0].strip().lower() != "application/json":
            return 415, {"error": "content type must be application/json"}
        try:
            request = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return 400, {"error": "body is not JSON"}
        if (not isinstance(request, dict) or set(request) != AUTH_BODY_KEYS or
                not all(isinstance(v, str) for v in request.values())):
            return 400, {"error": "body must have exactly the five string members"}
        canonical = json.dumps(request, sort_keys=True, separators=(",", ":"),
                               ensure_ascii=False).encode("utf-8")
        if body != canonical:
            return 400, {"error": "body must be compact JSON with sorted keys"}
        manifest = self.state.manifest()
        with self.state.lock:
            known = request["manifest_sha256"] in self.state.served_digests
            version = self.state.version
            token = self.state.preview_token
        if not known and request["manifest_sha256"] != hashlib.sha256(manifest).hexdigest():
            return 409, {"error": "manifest digest is not a served manifest"}
        if request["version"] != version:
            return 409, {"error": "version is not the current release"}
        if "-" in version:
            sent = self.headers.get("X-TQ-Preview-Token", "")
            if not token or not hmac.compare_digest(sent.encode(), token.encode()):
                return 403, {"error": "preview token refused"}
        if self.state.package_file(request["platform"], request["arch"], request["name"]) is None:
            return 404, {"error": "no such package file"}
        return 200, {"data": self.signed(request["platform"], request["arch"], request["name"])}

    def signed(self, platform, arch, name):
        with self.state.lock:
            ttl = self.state.ttl_seconds
            version = self.state.version
        url = self.state.file_url(platform, arch, version, name)
        expires = int(time.time()) + ttl
        path = "%s%s/%s/%s/%s" % (PACKAGE_PREFIX, platform, arch, version, name)
        expires_at = datetime.datetime.fromtimestamp(expires, datetime.timezone.utc)
        return {"url": url + "?sign=" + self.state.sign(path, expires),
                "expires_at": expires_at.strftime("%Y-%m-%dT%H:%M:%SZ"),
                "ttl_seconds": ttl}

    # Package files.

    def package(self, method, path, query, fault):
        segments = path[len(PACKAGE_PREFIX):].split("/")
        if len(segments) != 4:
            self.answer(404, b"not found\n", fault=fault)
            return
        platform, arch, version, name = segments
        with self.state.lock:
            current = self.state.version
            require = self.state.require_signature
        file_path = self.state.package_file(platform, arch, name)
        if version != current or file_path is None:
            self.answer(404, b"not found\n", fault=fault)
            return
        signs = query.get("sign", [])
        if (signs or require) and (len(signs) != 1 or
                                   not self.state.signature_valid(path, signs[0])):
            self.answer(403, b"signature missing, wrong or expired\n", fault=fault)
            return
        st = os.stat(file_path)
        size = st.st_size
        etag = '"%x-%x-%x"' % (st.st_size, st.st_mtime_ns, st.st_ino)
        headers = [("ETag", etag), ("Accept-Ranges", "bytes"),
                   ("Content-Type", "application/octet-stream"), ("Cache-Control", "no-store")]
        if_match = self.headers.get("If-Match")
        if if_match is not None:
            tags = [t.strip() for t in if_match.split(",")]
            if "*" not in tags and etag not in tags:
                self.answer(412, b"validator changed\n", headers=headers, fault=fault)
                return
        start, end, status = 0, size - 1, 200
        requested = self.headers.get("Range")
        if requested is not None:
            match = re.fullmatch(r"bytes=(\d+)-(\d*)", requested.strip())
            first = int(match.group(1)) if match else -1
            last = int(match.group(2)) if match and match.group(2) else size - 1
            if not match or first >= size or last < first:
                self.answer(416, b"range not satisfiable\n",
                            headers=headers + [("Content-Range", "bytes */%d" % size)],
                            fault=fault)
                return
            start, end, status = first, min(last, size - 1), 206
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
        self.answer(status, (file_path, start, end - start + 1), headers=headers, fault=fault,
                    head=method == "HEAD")

    def full_page(self, rest, fault):
        segments = rest.split("/")
        manifest = json.loads(self.state.generated_manifest())
        package = None
        if len(segments) == 2:
            package = next((p for p in manifest["packages"]
                            if [p["platform"], p["arch"]] == segments), None)
        if package is None:
            self.answer(404, b"no full package for this platform\n", fault=fault)
            return
        rows = []
        for f in package["files"]:
            link = self.signed(package["platform"], package["arch"], f["name"])["url"]
            rows.append('<li><a href="%s" download="%s">%s</a> (%d bytes, SHA-256 %s)</li>' %
                        (link, quote(f["name"]), f["name"], f["bytes"], f["sha256"]))
        page = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s %s</title></head>"
                "<body><h1>%s %s/%s</h1><ul>%s</ul></body></html>\n" %
                (manifest["product"], manifest["version"], manifest["version"],
                 package["platform"], package["arch"], "".join(rows)))
        self.answer(200, page.encode("utf-8"),
                    headers=[("Content-Type", "text/html; charset=utf-8")], fault=fault)

    # Sending, with the faults applied.

    def answer(self, status, body, headers=(), fault=None, head=False, manifest=False):
        fault = fault or {}
        headers = list(headers)
        if isinstance(body, tuple) and any(k in fault for k in ("content_encoding", "extra_bytes",
                                                                "pad_to", "flip_byte")):
            path, offset, count = body
            with open(path, "rb") as f:
                f.seek(offset)
                body = f.read(count)
            flip = int(fault.get("flip_byte", -1)) - offset
            if 0 <= flip < len(body):
                body = body[:flip] + bytes([body[flip] ^ 0xFF]) + body[flip + 1:]
        if isinstance(body, bytes):
            if "pad_to" in fault and len(body) < int(fault["pad_to"]):
                body += b" " * (int(fault["pad_to"]) - len(body))
            if fault.get("extra_bytes"):
                body += b"\x00" * int(fault["extra_bytes"])
            if fault.get("content_encoding") == "gzip":
                body = gzip.compress(body)
            if manifest:
                with self.state.lock:
                    self.state.served_digests.add(hashlib.sha256(body).hexdigest())
        if status in (204, 304) or status < 200:
            body = b""  # these answers never carry a body
        length = body[2] if isinstance(body, tuple) else len(body)
        if status not in (204, 304) and status >= 200:
            headers.append(("Content-Length", str(length)))
        replacements = {"etag": "ETag", "content_range": "Content-Range",
                        "content_length": "Content-Length", "content_encoding": "Content-Encoding"}
        for key, name in replacements.items():
            if key in fault:
                headers = [(k, v) for k, v in headers if k.lower() != name.lower()]
                if fault[key] is not None:
                    headers.append((name, str(fault[key])))
        for name, value in (fault.get("headers") or {}).items():
            headers = [(k, v) for k, v in headers if k.lower() != name.lower()]
            if value is not None:
                headers.append((name, str(value)))
        if fault.get("endless"):
            headers = [(k, v) for k, v in headers if k.lower() != "content-length"]
        framing_changed = any(k in fault for k in ("content_length", "drop_after", "endless"))
        if framing_changed:
            headers.append(("Connection", "close"))
            self.close_connection = True

        self.entry["status"] = status
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if head:
            return
        limit = int(fault["drop_after"]) if "drop_after" in fault else None
        stall_at = int(fault.get("stall_after", 0)) if "stall_seconds" in fault else None
        if limit is not None:
            length = min(length, limit)
        sent = 0
        if stall_at is not None:
            sent = self.send_part(body, 0, min(stall_at, length), fault.get("rate"))
            time.sleep(float(fault["stall_seconds"]))
        self.send_part(body, sent, length - sent, fault.get("rate"))
        if fault.get("endless"):
            zeros = b"\0" * 65536
            # Set before the loop so that the log, read by another thread, never
            # sees the entry change size while it is written out.
            self.entry["endless_sent"] = 0
            try:
                while True:
                    self.wfile.write(zeros)
                    self.entry["endless_sent"] += len(zeros)
            except OSError:
                pass  # the client gave up, as it should
            self.close_connection = True
        if limit is not None:
            self.drop()

    def send_part(self, body, start, count, rate=None):
        if count <= 0:
            return start
        if rate:
            # Paced in pieces of a tenth of a second each.
            piece = max(1, int(rate) // 10)
            end = start + count
            while start < end:
                n = min(piece, end - start)
                self.send_part(body, start, n)
                start += n
                time.sleep(n / float(rate))
            return end
        if isinstance(body, tuple):
            path, offset, _ = body
            with open(path, "rb") as f:
                self.connection.sendfile(f, offset + start, count)
        else:
            self.wfile.write(body[start:start + count])
        return start + count

    def send_interim(self, statuses):
        # Written raw: BaseHTTPRequestHandler has no notion of 1xx answers
        # other than its own 100 Continue.
        reasons = {100: "Continue", 102: "Processing", 103: "Early Hints"}
        for status in statuses:
            self.wfile.write(("HTTP/1.1 %d %s\r\nLink: </interim-%d>; rel=preload\r\n\r\n"
                              % (status, reasons.get(status, "Interim"), status)).encode("ascii"))
        self.wfile.flush()

    def drop(self):
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # Control.

    def control(self, method, path):
        if method == "GET" and path == CONTROL_LOG_PATH:
            with self.state.lock:
                text = json.dumps({"requests": self.state.log}, ensure_ascii=False)
            self.reply_json(200, text)
            return
        if method != "POST" or path != CONTROL_PATH:
            self.reply_json(404, '{"error":"unknown control"}')
            return
        try:
            command = json.loads(self.read_body(1 << 24) or b"{}")
            self.apply(command)
        except (ValueError, KeyError, TypeError) as error:
            self.reply_json(400, json.dumps({"error": str(error)}))
            return
        self.reply_json(200, '{"ok":true}')

    def apply(self, command):
        state = self.state
        action = command["action"]
        with state.lock:
            if action == "fault":
                fault = {k: v for k, v in command.items() if k not in ("action", "path")}
                state.faults.setdefault(command["path"], []).append(fault)
            elif action == "clear_faults":
                state.faults.clear()
            elif action == "clear_log":
                state.log.clear()
            elif action == "config":
                for key in ("version", "product", "minimum_installer_version", "preview_token"):
                    if key in command:
                        setattr(state, key, str(command[key]))
                if "ttl_seconds" in command:
                    state.ttl_seconds = int(command["ttl_seconds"])
                if "require_signature" in command:
                    state.require_signature = bool(command["require_signature"])
                if command.get("rotate_secret"):
                    state.secret = secrets.token_bytes(32)
                if "manifest_text" in command:
                    text = command["manifest_text"]
                    state.manifest_text = None if text is None else text.encode("utf-8")
                if "package_overrides" in command:
                    state.package_overrides = dict(command["package_overrides"])
            else:
                raise ValueError("unknown action " + action)

    def reply_json(self, status, text):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        # Clients that cancel or drop their connection are part of the tests.
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", required=True, help="package files: DIR/<platform>/<arch>/<name>")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--port-file", help="file that receives the port once listening")
    parser.add_argument("--version", default="2.1.0", help="release version")
    parser.add_argument("--product", default="velora-cindral-pelmark")
    parser.add_argument("--minimum-installer-version", default="0.1.0")
    parser.add_argument("--exit-with-stdin", action="store_true",
                        help="exit when standard input reaches end of file")
    parser.add_argument("--tls-cert", help="serve HTTPS with this PEM certificate (and --tls-key)")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    state = ReleaseState(os.path.abspath(args.files), args.version, args.product,
                         args.minimum_installer_version)
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = state
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.verbose = args.verbose
    state.port = server.server_address[1]

    if args.exit_with_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()

    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("%d\n" % state.port)
        os.replace(temporary, args.port_file)
    print("listening on http://127.0.0.1:%d" % state.port, flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
