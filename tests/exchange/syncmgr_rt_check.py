#!/usr/bin/env python3
"""vx_syncmgr trace, queue and events judged from outside: the exact step trace, the 34th
command waiting for a drain, and the callback order of priorities 5, 7, 5, -1, 0."""
import subprocess
import sys

program = sys.argv[1]
failures = []


def run(*args):
    done = subprocess.run([program, *args], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout.splitlines(), done.stderr


OUTPUT_HALF = "wait(A) A1 A2 ready(A) afterIO(A) wait(B) B1* ready(B) afterIO(B)"
code, lines, err = run("trace", "--steps", "2")
expected = [f"step {k}: begin(A) begin(B) {OUTPUT_HALF}" for k in (1, 2)]
if code != 0 or lines != expected:
    failures.append(f"trace: exit {code}, lines {lines!r}, stderr {err!r}")

code, lines, err = run("trace", "--steps", "0")
if code != 0 or lines:
    failures.append(f"trace --steps 0: exit {code}, lines {lines!r}")

code, lines, err = run("queue")
if code != 0 or lines != ["in flight: 33", "34th waited for a drain"]:
    failures.append(f"queue: exit {code}, lines {lines!r}, stderr {err!r}")

code, lines, err = run("events")
if code != 0 or lines != ["order: 7 5b 5a 0 -1"]:
    failures.append(f"events: exit {code}, lines {lines!r}, stderr {err!r}")

for args in (["trace", "--steps"], ["trace", "--steps", "-1"], ["queue", "x"], ["events", "x"]):
    code, lines, err = run(*args)
    if code != 2 or lines or "--help' for more information." not in err:
        failures.append(f"{' '.join(args)}: exit {code}, stdout {lines!r}, stderr {err!r}")

for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
