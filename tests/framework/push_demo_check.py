#!/usr/bin/env python3
"""Feeds push_demo frames that Python's struct module builds, as an outside producer writes
them (the 12-byte header "<III": message type, connection id, payload size; then the
values "<Qd"), and checks the connection the text command opened and the field afterwards.
Usage: push_demo_check.py PUSH_DEMO"""
import re
import struct
import subprocess
import sys

RAW_DATA, CLOSE_PUSH_MODE = 1, 3


def frame(pairs, ident=1, kind=RAW_DATA, size=None, extra=b""):
    payload = b"".join(struct.pack("<Qd", k, v) for k, v in pairs) + extra
    return struct.pack("<III", kind, ident, len(payload) if size is None else size) + payload


# (what, field, input bytes, lines expected after the reply, in order; the last is the field)
CASES = [
    ("two pairs", "sample", frame([(5, 1.5), (7, 2.5)]), ["7 2.5"]),
    ("two frames", "sample", frame([(5, 1.5), (7, 2.5)]) + frame([(9, -0.125), (11, 1e300)]), ["11 1e+300"]),
    ("through the setter", "level", frame([(1, 0.5), (2, 1.5)]) + frame([(3, 2.5)]), ["setter calls 3", "3 2.5"]),
    ("unknown id", "sample", frame([(5, 1.5)], ident=2), ["stream ended at frame 1", "0 0"]),
    ("payload shorter than its size", "sample", frame([(5, 1.5)]) + frame([(7, 2.5)], size=32),
     ["stream ended: frame 2 is shorter than its size", "5 1.5"]),
    ("a value and stray bytes", "sample", frame([(5, 1.5)], extra=b"\x01\x02\x03\x04") + frame([(7, 2.5)]),
     ["stream ended at frame 1", "5 1.5"]),
    ("short header", "sample", frame([(5, 1.5)]) + b"\x01\x00\x00", ["stream ended: frame 2 has a short header", "5 1.5"]),
    ("end of push mode", "sample", frame([(5, 1.5)]) + frame([], kind=CLOSE_PUSH_MODE) + frame([(7, 2.5)]),
     ["stream ended at frame 2", "5 1.5"]),
]


def main():
    failures = 0
    for what, field, data, expected in CASES:
        run = subprocess.run([sys.argv[1], field], input=data, capture_output=True, timeout=60)
        lines = run.stdout.decode().splitlines()
        problems = []
        if run.returncode != 0:
            problems.append("exit %d: %s" % (run.returncode, run.stderr.decode()))
        # The reply of "run": the call's status, the connection's name (output 3), its id (output 4).
        if lines[1:5] != ["status 0", "0", lines[3], "4>1"] or not re.fullmatch(r"3>r/push_connections_manager/_\d+_", lines[3]):
            problems.append("reply %r" % lines[1:5])
        if lines[5:] != expected:
            problems.append("after the reply %r, expected %r" % (lines[5:], expected))
        if problems:
            failures += 1
            print("%s: %s" % (what, "; ".join(problems)))
    print("push_demo: %d of %d cases as expected" % (len(CASES) - failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
