#!/usr/bin/env python3
"""Makes a real signed release for the local release server.

    make_release.py --make-bundle TOOL --program FILE --identity PREFIX
                    --files DIR [--version 2.1.0] [--arch ARCH]
                    [--resource-bytes N] [--identifier ID]

The product bundle ("澄岚绘境.app", the program as its main executable,
signed with the identity PREFIX by the fixture maker) is packed into a
squashfs disk image, named as the manifest wants a macOS image, at
DIR/macos/<ARCH>/ChenglanHuijing-<VERSION>.dmg, which is where the release
server looks for package files. ARCH defaults to this machine's. An image
already there for the same inputs is kept (the inputs are recorded beside
it), so a second run costs nothing. Prints the image's path.
"""

import argparse
import hashlib
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile

BUNDLE_NAME = "澄岚绘境.app"
IDENTIFIER = "com.velora-cindral.pelmark"


def machine_arch():
    arch = platform.machine()
    return "arm64" if arch in ("aarch64", "arm64") else arch


def file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("--make-bundle", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--identity", required=True)
    parser.add_argument("--files", required=True)
    parser.add_argument("--version", default="2.1.0")
    parser.add_argument("--arch", default=machine_arch())
    parser.add_argument("--identifier", default=IDENTIFIER)
    parser.add_argument("--resource-bytes", type=int, default=0)
    args = parser.parse_args()

    directory = os.path.join(args.files, "macos", args.arch)
    image = os.path.join(directory, "ChenglanHuijing-%s.dmg" % args.version)
    inputs = {
        "program": file_sha256(args.program),
        "identity": file_sha256(args.identity + ".pem"),
        "version": args.version,
        "identifier": args.identifier,
        "resource_bytes": args.resource_bytes,
    }
    record = os.path.join(args.files, ".release-inputs-%s.json" % args.arch)
    try:
        with open(record) as f:
            if json.load(f) == inputs and os.path.isfile(image):
                print(image)
                return 0
    except (OSError, ValueError):
        pass

    os.makedirs(directory, exist_ok=True)
    # Anything else in the folder would become a second package file.
    for name in os.listdir(directory):
        if name.endswith(".dmg"):
            os.remove(os.path.join(directory, name))
    stage = tempfile.mkdtemp(prefix="release-stage-")
    try:
        command = [args.make_bundle, "--output", os.path.join(stage, "volume", BUNDLE_NAME),
                   "--program", args.program, "--identity", args.identity,
                   "--identifier", args.identifier, "--version", args.version,
                   "--release-version", "--executable", "Pelmark"]
        if args.resource_bytes > 0:
            command += ["--resource-files", "8", "--resource-bytes", str(args.resource_bytes)]
        subprocess.run(command, check=True)
        partial = image + ".partial"
        subprocess.run(["mksquashfs", os.path.join(stage, "volume"), partial, "-quiet",
                        "-no-progress", "-noappend", "-xattrs", "-all-root"], check=True,
                       stdout=subprocess.DEVNULL)
        os.chmod(partial, 0o644)
        os.replace(partial, image)
    finally:
        shutil.rmtree(stage, ignore_errors=True)
    with open(record, "w") as f:
        json.dump(inputs, f)
    print(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
