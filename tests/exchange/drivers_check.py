"""vx_drivers judged from outside: the listed test driver, its property tree read by jq, the
checksum against one computed here with zlib by the tree rule, the companion's output levels,
the failures (one exit code, the registry object left cleanly), and the trace of the checksum
query and of the companion start."""
import json
import os
import shutil
import subprocess
import sys
import zlib

BIN = sys.argv[1]


def run(*args, trace=None):
    cmd = [BIN, *args]
    if trace:
        cmd = ["strace", "-f", "-qq", "-e", "trace=" + trace, "-o", "/dev/stderr"] + cmd
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    return p


def crc_of(text):
    """CRC-32 of the tree: keys ascending, each followed by its value when not empty, depth
    first in child order."""
    pairs = json.loads(text, object_pairs_hook=lambda p: p)
    nodes = {}
    for item in pairs:
        for key, value in item:
            if key == "Vexa::Memento":
                node = dict(value)
                data = [dict(dict(entry)["item"]) for entry in node.get("data", [])]
                nodes[node["name"]] = ([(d["key"], d["value"]) for d in data], node.get("children", []))
    root = [n for n in nodes if "/" not in n][0]
    crc = 0

    def feed(name):
        nonlocal crc
        data, children = nodes[name]
        for key, value in sorted(data):
            crc = zlib.crc32(key.encode(), crc)
            if value:
                crc = zlib.crc32(value.encode(), crc)
        for child in children:
            feed(child)

    feed(root)
    return crc


failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


p = run("list")
check(p.returncode == 0 and "driver TestDrv" in p.stdout.splitlines(), "list: " + p.stdout)

p = run("tree", "TestDrv", "--set", "channels=3")
tree = p.stdout.splitlines()[-1] if p.stdout else ""
# Standard output is the tree alone (the log goes to standard error): it pipes into a JSON reader.
try:
    json.loads(p.stdout)
except ValueError:
    failures.append("tree: standard output is not one JSON document: " + p.stdout[:300])
check(p.stderr.startswith("debug: TestDrv library loaded"), "tree: the log on standard error: " + p.stderr[:300])
jq = subprocess.run(["jq", "-c", "--stream", 'select(length == 2 and .[0][-1] == "key" and .[1] == "direction")'],
                    input=tree, capture_output=True, text=True)
check(p.returncode == 0 and jq.returncode == 0, "tree parses with jq")
check(len(jq.stdout.splitlines()) == 3, "three data-point nodes: " + jq.stdout)

crcs = {}
for label, args in {"plain": [], "reverse": ["--reverse"], "three": ["--set", "channels=3"]}.items():
    p = run("crc", "TestDrv", *args)
    lines = [l for l in p.stdout.splitlines() if l.startswith("crc ")]
    check(p.returncode == 0 and len(lines) == 1, "crc " + label)
    crcs[label] = int(lines[0].split()[1]) if lines else None
check(crcs["plain"] == crcs["reverse"], "the key order does not change the checksum")
check(crcs["plain"] != crcs["three"], "another configuration gives another checksum")
check(crc_of(tree) == crcs["three"], "zlib by the tree rule: %s vs %s" % (crc_of(tree), crcs["three"]))

p = run("companion", "TestDrv")
out = p.stderr.splitlines()
check(p.returncode == 0, "companion exit")
check(any(l.startswith("error:") and "an ERROR occurred" in l for l in out), "ERROR line at error level")
check(any(l.startswith("info:") and "all fine" in l for l in out), "plain line at info level")

p = run("pmu", "/nowhere/config")
check(p.returncode == 1 and "Failed to load C37.118 Master library on the target." in p.stdout, "pmu load failure")

# Every way to fail ends with exit code 1 and an error, and takes the registry object out of the
# tree before it goes.
for args in (["crc", "Absent"], ["companion", "Absent"], ["tree", "Bad/Name"], ["tree", "TestDrv", "--set", "nofield=1"],
             ["crc", "TestDrv", "--set", "nofield=1"]):
    p = run(*args)
    both = p.stdout + p.stderr
    check(p.returncode == 1, "%s exits 1: %d" % (args, p.returncode))
    check(any(l.startswith("error:") for l in p.stderr.splitlines()) and p.stdout == "", "%s says why" % args)
    check("without safeDelete()" not in both, "%s leaves no registered object: %s" % (args, both[-300:]))

# With --no-load the checksum of a driver that is not registered fails, in one line.
p = run("crc", "TestDrv", "--no-load")
check(p.returncode == 1 and p.stderr.splitlines() ==
      ["error: crc: no driver TestDrv is registered, and with --no-load nothing loads it"] and p.stdout == "",
      "crc of a driver not registered: " + p.stdout + p.stderr)

if shutil.which("strace"):
    # The checksum query of a driver whose library is there but not loaded fails without
    # opening the library.
    library = os.path.join(os.path.dirname(os.path.abspath(BIN)), "Drivers", "libTestDrv.so")
    check(os.path.exists(library), "the test driver's library is there: " + library)
    # (The exit code is judged above: a leak checker under the tracer may change it.)
    p = run("crc", "TestDrv", "--no-load", trace="openat,open,openat2")
    check("no driver TestDrv is registered" in p.stderr, "crc of a driver that is not loaded fails")
    check("libTestDrv" not in p.stderr, "no open of the library: " + p.stderr[-300:])
    p = run("crc", "TestDrv", trace="openat,open,openat2")
    check("libTestDrv" in p.stderr, "the trace sees the library open when crc loads it")
    p = run("companion", "TestDrv", trace="execve")
    execs = [l for l in p.stderr.splitlines() if "execve(" in l and BIN not in l]
    check(len(execs) == 1 and "testdrv_companion" in execs[0], "one execve of the companion: %s" % execs)
    check("/bin/sh" not in p.stderr, "no shell")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
