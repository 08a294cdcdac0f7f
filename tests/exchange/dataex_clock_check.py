#!/usr/bin/env python3
"""dataex_clock_check.py VX_DATAEX: the clock factory through vx_dataex clock, without and with
a synchronisation memory that this script writes as the node's writer would."""
import os
import struct
import subprocess
import sys
import time
import uuid

BIN = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def clock(args):
    return subprocess.run([BIN, "clock"] + args, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)


# A name of this run's own; the clock upper-cases it.
name = "vxclk_%d_%s" % (os.getpid(), uuid.uuid4().hex[:8])
path = "/dev/shm/" + name.upper()
made = []


def make_segment(size):
    with open(path, "wb") as f:
        f.write(bytes(size))
    os.chmod(path, 0o600)
    made.append(path)


try:
    # Without the segment: the system clock, after the opening error.
    before = time.time_ns()
    r = clock(["--type", "any", "--shm-name", name, "--reads", "5"])
    words = r.stdout.split()
    check(r.returncode == 0 and words[:2] == ["clock", "system"], "any without segment: %r" % r.stdout)
    check("Error while opening shared memory for shared synchronization" in r.stderr, "opening error not logged: %r" % r.stderr)
    check("Using absolute timestamp from system" in r.stderr, "system clock not logged: %r" % r.stderr)
    readings = [int(w) for w in words[2:]]
    check(len(readings) == 5, "five readings: %r" % readings)
    if readings:
        check(abs(readings[0] - before) < 2_000_000_000, "first reading %d is not near %d" % (readings[0], before))
        check(readings == sorted(readings), "readings decrease: %r" % readings)

    for args, want in [(["--type", "shared"], "clock none"), (["--type", "3"], "clock none"),
                       (["--type", "-1"], "clock none"), (["--type", "system"], "clock system")]:
        r = clock(args + ["--shm-name", name])
        check(r.returncode == 0 and r.stdout.startswith(want), "%r: %r" % (args, r.stdout))

    # A segment of 16 bytes is not mapped: the system clock, and nothing read past it.
    make_segment(16)
    r = clock(["--type", "any", "--shm-name", name])
    check(r.returncode == 0 and r.stdout.startswith("clock system "), "16-byte segment: %r" % r.stdout)
    check(os.path.getsize(path) == 16, "the 16-byte segment changed size")
    os.unlink(path)
    made.remove(path)

    # The 32-byte segment: the writer's value at offset 4, and this process marks byte 16.
    make_segment(32)
    with open(path, "r+b") as f:
        f.seek(4)
        f.write(struct.pack("<I", 0xFFFFFFFF))
        f.seek(16)
        f.write(b"\xaa\x55")
    r = clock(["--type", "any", "--shm-name", name, "--reads", "2"])
    check(r.returncode == 0 and r.stdout.strip() == "clock shared 4294967295 4294967295", "32-byte segment: %r" % r.stdout)
    check("Using absolute timestamp from SHM" in r.stderr, "shared clock not logged: %r" % r.stderr)
    with open(path, "rb") as f:
        data = f.read()
    check(data[16] == 0 and data[17] == 0x55, "byte 16 after attaching: %r" % data[16:18])
    check(data[4:8] == b"\xff\xff\xff\xff", "the time value was written: %r" % data[4:8])
    r = clock(["--type", "3", "--shm-name", name])
    check(r.stdout.strip() == "clock none", "type 3 with the segment: %r" % r.stdout)

    r = clock(["--reads", "0"])
    check(r.returncode == 2, "--reads 0: status %d" % r.returncode)
finally:
    for p in made:
        if os.path.exists(p):
            os.unlink(p)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
