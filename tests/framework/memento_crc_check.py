#!/usr/bin/env python3
"""Judges the CRC-32 of the System library with Python's zlib.crc32 on the same bytes: files
of awkward lengths, each summed in one call and in uneven pieces, then the checksum of
memento_print's tree, which is the CRC-32 of its keys and values walked in key order, parents
before children. Usage: memento_crc_check.py MEMENTO_PRINT"""
import os
import random
import subprocess
import sys
import tempfile
import zlib

LENGTHS = [0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 1000, 4099, (1 << 20) + 5]

# memento_print's tree: each node's pairs in key order, nodes in walk order; the child
# destroyed before the checksum adds nothing.
TREE = [
    [("name", "plant"), ("path", "/p"), ("type", "model")],
    [("direction", "in"), ("name", "pump"), ("type", "driver")],
    [("name", "motor"), ("speed", "1500")],
    [("rating", "5"), ("unit", "kW")],
    [("name", "valve")],
    [("level", "3"), ("name", "tank")],
]


def main():
    program = sys.argv[1]
    rng = random.Random(22)
    with tempfile.TemporaryDirectory(prefix="vx_crc_") as folder:
        files, blobs = [], []
        for i, n in enumerate(LENGTHS):
            blob = bytes(rng.getrandbits(8) for _ in range(n)) if n < 5000 else os.urandom(n)
            path = os.path.join(folder, "b%d" % i)
            with open(path, "wb") as f:
                f.write(blob)
            files.append(path)
            blobs.append(blob)
        out = subprocess.run([program, "crc"] + files, capture_output=True, text=True, timeout=120, check=True).stdout
    lines = out.splitlines()
    failures = []
    if len(lines) != len(blobs) + 1:
        failures.append("expected %d lines, got %d" % (len(blobs) + 1, len(lines)))
    for blob, line in zip(blobs, lines):
        want = "%d %08x %08x" % (len(blob), zlib.crc32(blob), zlib.crc32(blob))
        if line != want:
            failures.append("%d bytes: got %r, want %r" % (len(blob), line, want))
    walk = b"".join((k + v).encode() for node in TREE for k, v in node)
    want = "tree %08x" % zlib.crc32(walk)
    if not lines or lines[-1] != want:
        failures.append("tree: got %r, want %r" % (lines[-1] if lines else None, want))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
