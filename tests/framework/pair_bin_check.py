#!/usr/bin/env python3
"""Judges pair_bin's file with Python's struct module, independently of the reflection code,
then lets pair_bin read its own file back. Usage: pair_bin_check.py PAIR_BIN"""
import os
import struct
import subprocess
import sys
import tempfile

# The samples in pair_bin's order, as little-endian struct formats and values.
EXPECTED = [
    ("<Qd", (5, 1.5)),
    ("<i2si0s", (2, b"ab", 0, b"")),
    ("<i2sI", (2, b"ab", 7)),
    ("<ii", (-3, 4)),
    ("<Qf", (6, 2.5)),
    ("<Qq", (7, -8)),
    ("<Qi", (8, -9)),
    ("<Qh", (9, -10)),
    ("<Qb", (10, -11)),
    ("<QQ", (11, 0x8000000000000001)),
    ("<QI", (12, 4000000000)),
    ("<QH", (13, 65535)),
    ("<QB", (14, 255)),
    ("<Qc", (15, b"z")),
    ("<Q?", (16, True)),
]


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "pairs.bin")
        subprocess.run([program, path], check=True)
        data = open(path, "rb").read()
        assert struct.unpack_from("<Qd", data, 0) == (5, 1.5), data[:16].hex()
        assert data[16:26] == bytes.fromhex("02000000616200000000"), data[16:26].hex()
        offset = 0
        for fmt, values in EXPECTED:
            got = struct.unpack_from(fmt, data, offset)
            assert got == values, (fmt, got, values)
            offset += struct.calcsize(fmt)
        assert offset == len(data), (offset, len(data))
        print("struct: %d samples, %d bytes" % (len(EXPECTED), len(data)))
        subprocess.run([program, "--check", path], check=True)
        # What cannot be done is refused in one line, and changes nothing: an existing file is
        # not replaced, a missing one is not read as a file of differences.
        for args, says in [([path], "pair_bin: cannot create %s: it exists" % path),
                           (["--check", path + ".none"], "pair_bin: cannot open %s.none: " % path)]:
            r = subprocess.run([program] + args, capture_output=True, text=True)
            assert r.returncode == 1 and r.stdout == "" and r.stderr.startswith(says) and r.stderr.count("\n") == 1, \
                (args, r.returncode, r.stdout, r.stderr)
        assert open(path, "rb").read() == data, "the existing file changed"


if __name__ == "__main__":
    main()
