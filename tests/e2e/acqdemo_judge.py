#!/usr/bin/env python3
"""acqdemo_judge.py BIN: vx_acqdemo judged from outside.

Each run lives in a folder of its own holding a hard link (or copy) of the program and
Services/ with libWeb.so and libDataAcquisition.so, so that nothing is written into the build
tree, and its root takes a port picked free on loopback. Checked:
  - a consumer that keeps up: every one of the twelve sources has N samples and 0 mismatches,
    and lostValues is 0;
  - --pause-consumer K: lostValues is K, every source kept N - K samples, still in order
    (0 mismatches);
  - --serve: curl GETs resources/root/acquisitionSources/<path> through the root's HTTP server;
    jq parses the JSON and finds the source's memento, its handlerMemento (from the plug-in)
    and its value.
The runs' processes are ended by their pid and their folders removed, pass or fail.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from port_window import free_port

BIN = sys.argv[1]
TYPES = ["F64", "F32", "I64", "I32", "I16", "I8", "U64", "U32", "U16", "U8", "Char", "Boolean"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def place(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


class Run:
    def __init__(self, args):
        self.folder = tempfile.mkdtemp(prefix="vx_acqdemo_")
        os.mkdir(os.path.join(self.folder, "Services"))
        place(os.path.join(BIN, "vx_acqdemo"), os.path.join(self.folder, "vx_acqdemo"))
        for lib in ("libWeb.so", "libDataAcquisition.so"):
            place(os.path.join(BIN, "Services", lib), os.path.join(self.folder, "Services", lib))
        port = free_port()
        env = dict(os.environ, VX_BIND_ADDRESS="127.0.0.1", VX_PUBLIC_IPS="127.0.0.1")
        self.proc = subprocess.Popen([os.path.join(self.folder, "vx_acqdemo"), "--port", str(port)] + args,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     stdin=subprocess.DEVNULL, env=env, cwd=self.folder)

    def lines_until(self, pattern):
        lines = []
        for line in self.proc.stdout:
            lines.append(line.rstrip("\n"))
            if re.match(pattern, line):
                break
        return lines

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        err = self.proc.stderr.read()
        shutil.rmtree(self.folder, ignore_errors=True)
        return err


def parse(lines):
    sources, lost = {}, None
    for line in lines:
        m = re.match(r"source (\S+) samples (\d+) mismatches (\d+)$", line)
        if m:
            sources[m.group(1)] = (int(m.group(2)), int(m.group(3)))
        m = re.match(r"lostValues (\d+)$", line)
        if m:
            lost = int(m.group(1))
    return sources, lost


def judge(args, steps, lost_expected):
    run = Run(["--steps", str(steps)] + args)
    try:
        lines = run.lines_until(r"lostValues ")
    finally:
        err = run.close()
    sources, lost = parse(lines)
    check(run.proc.returncode == 0, "%s: status %s, %s" % (args, run.proc.returncode, err[-500:]))
    check(sorted(sources) == sorted("acqdemo/" + t for t in TYPES), "%s: sources %r" % (args, sorted(sources)))
    for path, (samples, mismatches) in sources.items():
        check(samples == steps - lost_expected and mismatches == 0,
              "%s: %s samples %d mismatches %d" % (args, path, samples, mismatches))
    check(lost == lost_expected, "%s: lostValues %r, expected %d" % (args, lost, lost_expected))


# Steps of 1 ms give the consumer a second of buffers: a loaded machine may hold its thread
# back for tens of milliseconds, which must not count as a loss the product made.
judge(["--period-us", "1000"], 5000, 0)
judge(["--period-us", "1000", "--pause-consumer", "700"], 5000, 700)

# The sources over HTTP, judged by curl and jq.
run = Run(["--steps", "2000", "--serve"])
try:
    lines = run.lines_until(r"port \d+")
    m = re.match(r"port (\d+)$", lines[-1]) if lines else None
    check(m is not None, "--serve: no port line in %r" % lines)
    # The port comes before the steps: the value is the last step's once the run is reported.
    run.lines_until(r"lostValues")
    if m:
        url = "http://127.0.0.1:%s/resources/root/acquisitionSources/acqdemo/I32" % m.group(1)
        got = subprocess.run(["curl", "-sS", "--max-time", "60", "-H", "Requested-Format: json_noversion", url],
                             capture_output=True, text=True, timeout=120)
        check(got.returncode == 0, "curl %s: %s" % (url, got.stderr))
        q = subprocess.run(["jq", "-c", "[.. | objects | select(has(\"memento\")) | .memento, .handlerMemento, .value]"],
                           input=got.stdout, capture_output=True, text=True, timeout=60)
        check(q.returncode == 0, "jq cannot parse %r: %s" % (got.stdout[:300], q.stderr))
        if q.returncode == 0:
            memento, handler, value = (json.loads(q.stdout) + [None, None, None])[:3]
            text = json.dumps([memento, handler])
            check("acquisition source" in text and "acqdemo/I32" in text, "memento: %r" % got.stdout[:500])
            check("acquisition service" in text, "handlerMemento: %r" % got.stdout[:500])
            check(value == -7 * 2000, "value %r (the last step's)" % value)
finally:
    run.close()

for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
