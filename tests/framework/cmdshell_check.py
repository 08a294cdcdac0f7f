#!/usr/bin/env python3
"""Runs the command script through cmdshell, compares the transcript with its golden file
byte for byte, then runs every command whose reply is JSON on its own (--raw) and reads the
reply with Python's json module."""
import json
import subprocess
import sys

shell, script, golden = sys.argv[1:4]

with open(script, "rb") as f:
    lines = f.read()
out = subprocess.run([shell], input=lines, capture_output=True, check=True).stdout
with open(golden, "rb") as f:
    expected = f.read()
if out != expected:
    got = out.decode(errors="replace").splitlines()
    want = expected.decode(errors="replace").splitlines()
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            print(f"line {i + 1} differs:\n  got:  {a!r}\n  want: {b!r}")
            break
    else:
        print(f"lengths differ: {len(got)} lines, golden {len(want)}")
    sys.exit(1)

# Every reply of root, get and type in a JSON format (none named, or a JSON one) that
# succeeded is read by the json module. Blocks: "> line", "status N", then the reply.
JSON_WORDS = {"json", "json_v1", "json_noversion"}
checked = 0
for block in ("\n" + out.decode()).split("\n> ")[1:]:
    line, status, reply = (block.split("\n", 2) + ["", ""])[:3]
    words = line.split()
    fmt_at = {"root": 1, "get": 3, "type": 2}.get(words[0] if words else "")
    if fmt_at is None or status != "status 0":
        continue
    if len(words) > fmt_at and words[fmt_at] not in JSON_WORDS:
        continue
    try:
        json.loads(reply)
    except json.JSONDecodeError as e:
        print(f"{line!r}: reply is not JSON: {e}\n{reply}")
        sys.exit(1)
    checked += 1
if checked < 25:
    print(f"only {checked} JSON replies were read")
    sys.exit(1)

# The raw form prints the reply alone.
raw = subprocess.run([shell, "--raw"], input=b"run r/calc sum 2 3 __output__\n", capture_output=True, check=True).stdout
if raw != b"0\n2>5\n":
    print(f"raw reply of run: {raw!r}")
    sys.exit(1)
print(f"transcript equal; {checked} JSON replies read")
