#!/usr/bin/env python3
"""dataex_ids_check.py VX_DATAEX GOLDEN: vx_dataex ids against its golden transcript, then with
identifiers as a peer may send them."""
import subprocess
import sys

BIN, GOLDEN = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def ids(args):
    return subprocess.run([BIN, "ids"] + args, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)


with open(GOLDEN, "rb") as f:
    expected = f.read()
# Each golden line starts with the identifier it was made from.
inputs = [line.split(b"\t")[0][len(b"id="):].decode() for line in expected.splitlines()]
r = ids(inputs)
check(r.returncode == 0, "golden run: status %d, %r" % (r.returncode, r.stderr))
if r.stdout != expected:
    for want, got in zip(expected.splitlines(), r.stdout.splitlines()):
        check(want == got, "golden line differs:\n  want %r\n  got  %r" % (want, got))
    check(len(expected.splitlines()) == len(r.stdout.splitlines()), "golden run: line count differs")

# Identifiers a peer may send: any text parses, one line each, status 0.
for text in ["sig[99999999999]", "sig[", "]", "[", "[]", "sig[18446744073709551617:end]", "x[1:2:3]"]:
    r = ids([text])
    check(r.returncode == 0 and r.stdout.count(b"\n") == 1, "%r: status %d, %r" % (text, r.returncode, r.stdout))
    check(r.stdout.startswith(b"id=" + text.encode() + b"\t"), "%r: printed %r" % (text, r.stdout))

# A suffix of 15,000 items: every item read, in order.
items = ["%d:%d" % (i, i + 1) if i % 3 == 0 else str(i) for i in range(15000)]
text = "sig[" + ",".join(items[:7500]) + "," + " ".join(items[7500:]) + "]"
r = ids([text])
check(r.returncode == 0, "15,000 items: status %d" % r.returncode)
fields = dict(f.split("=", 1) for f in r.stdout.decode().rstrip("\n").split("\t"))
ranges = fields.get("ranges", "").split(",")
check(len(ranges) == 15000, "15,000 items: %d ranges" % len(ranges))
check(ranges[0] == "0:1" and ranges[1] == "1:1" and ranges[-1] == "14999:14999", "15,000 items: ends %r %r" % (ranges[:2], ranges[-1:]))
check(fields.get("first") == "0" and fields.get("last") == "14999", "15,000 items: first/last %r %r" % (fields.get("first"), fields.get("last")))
check(len(fields.get("subs", "").split("|")) == 15000, "15,000 items: sub-points")

# No identifier is a wrong command line.
r = ids([])
check(r.returncode == 2 and b"--help' for more information." in r.stderr, "no identifier: status %d" % r.returncode)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
