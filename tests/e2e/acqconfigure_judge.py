#!/usr/bin/env python3
"""acqconfigure_judge.py BIN: a display's "configure" with bad values through the remote call.

vx_acqdemo --serve --display runs its steps every P us; this script asks its service over HTTP
(PATCH ...!connectDisplay) for one more connection of "acqdemo/F64" to the demo's own display,
then calls the new sink's "configure" over HTTP (PATCH <sink>!configure) with each row's texts
and reads the sink's "deltaT" back. A text that is no number of the
parameter's type (negative for an unsigned, garbage, out of range) fails the call with the
reason and changes nothing: the sink keeps the configuration it had, and the largest duration
is taken and clamped with a warning. Between rows a good configuration must publish its deltaT
again, and at the end the steps have lost nothing and every sample matches: no division by
zero, no endless loop, no stuck consumer. The run lives in a folder of its own; the process is
ended by its pid and the folder removed, pass or fail.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from port_window import free_port

BIN = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def place(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


PERIOD = 1000
CLAMPED = PERIOD * (1 << 20)


class Proc:
    """A program whose output lines are collected by a thread of their own."""

    def __init__(self, folder, args):
        env = dict(os.environ, VX_BIND_ADDRESS="127.0.0.1", VX_PUBLIC_IPS="127.0.0.1")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     stdin=subprocess.DEVNULL, env=env, cwd=folder)
        self.lines = []
        self.done = False
        self.ready = threading.Condition()
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def _drain(self):
        for line in self.proc.stdout:
            if line.startswith("pair "):
                continue
            with self.ready:
                self.lines.append(line.rstrip("\n"))
                self.ready.notify_all()
        with self.ready:
            self.done = True
            self.ready.notify_all()

    def wait_line(self, pattern, timeout=600):
        with self.ready:
            self.ready.wait_for(lambda: self.done or any(re.match(pattern, l) for l in self.lines), timeout=timeout)
            return next((l for l in self.lines if re.match(pattern, l)), None)

    def end(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            err = self.proc.communicate(timeout=120)[1]
        except subprocess.TimeoutExpired:
            self.proc.kill()
            err = self.proc.communicate()[1]
        self.reader.join()
        return err


def request(method, url, body=None):
    data = body.encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method, headers={"Requested-Format": "json_noversion"})
    with urllib.request.urlopen(req, timeout=60) as reply:
        return reply.read().decode("latin-1")


def call(base, path, method, texts):
    items = ",".join('"%s"' % t for t in texts)
    return request("PATCH", "%s%s!%s" % (base, path, method), 'json:{"List<String>":[%s]}' % items)


def delta_t(base, sink):
    m = re.search(r'"F64"\s*:\s*([-0-9.e+]+)', request("GET", "%s%s&deltaT" % (base, sink)))
    return float(m.group(1)) if m else None


def wait_delta_t(base, sink, expected, guard=120):
    """Waits (bounded only against a hang) until the sink's deltaT is the expected one."""
    end = time.monotonic() + guard
    got = None
    while time.monotonic() < end:
        got = delta_t(base, sink)
        if got == expected:
            return got
        time.sleep(0.01)
    return got


# (duration text, width text, the deltaT it publishes; REFUSED: the call fails and the sink
# keeps the configuration before it)
REFUSED = "refused"
ROWS = [
    ("-5", "2", REFUSED),
    ("abc", "2", REFUSED),
    ("", "2", REFUSED),
    ("1e6", "2", REFUSED),
    ("100000abc", "2", REFUSED),
    ("99999999999999999999999", "2", REFUSED),
    ("-18446744073709551615", "2", REFUSED),
    ("18446744073709551615", "2", CLAMPED),
    ("100000", "-2", REFUSED),
    ("100000", "x", REFUSED),
    ("100000", "4294967298", REFUSED),
    ("-1", "-1", REFUSED),
]
# Good configurations published between the rows, alternately, so that each is a change.
GOOD = [(("100000", "2"), 50000), (("200000", "2"), 100000)]

folder = tempfile.mkdtemp(prefix="vx_acqconfigure_")
acq = None
try:
    os.mkdir(os.path.join(folder, "Services"))
    place(os.path.join(BIN, "vx_acqdemo"), os.path.join(folder, "vx_acqdemo"))
    for lib in ("libWeb.so", "libDataAcquisition.so"):
        place(os.path.join(BIN, "Services", lib), os.path.join(folder, "Services", lib))
    acq = Proc(folder, [os.path.join(folder, "vx_acqdemo"), "--port", str(free_port()), "--serve", "--steps", "40000",
                        "--period-us", str(PERIOD), "--display", "1250", "800"])
    line = acq.wait_line(r"port \d+$")
    check(line is not None, "vx_acqdemo printed no port")
    if line:
        port = line.split()[1]
        base = "http://127.0.0.1:" + port
        reply = call(base, "/resources/root/services/DataAcquisition/DataAcquisition", "connectDisplay",
                     ["acqdemo/F64", "127.0.0.1:%s/resources/root/display" % port, "samples", "", "0", "__output__"])
        m = re.search(r"^5>(\S+)$", reply, re.M)
        check(reply.startswith("0\n") and m, "connectDisplay: %r" % reply)
        if m:
            sink = m.group(1)
            for i, (duration, width, expected) in enumerate(ROWS):
                (good, good_delta) = GOOD[i % 2]
                got = call(base, sink, "configure", list(good))
                check(got.startswith("0\n"), "good configure %r: %r" % (good, got))
                seen = wait_delta_t(base, sink, good_delta)
                check(seen == good_delta, "before row %d: deltaT %r, not %r" % (i, seen, good_delta))
                if expected == REFUSED:
                    try:
                        got = call(base, sink, "configure", [duration, width])
                        check(False, "row %r %r: taken: %r" % (duration, width, got))
                    except urllib.error.HTTPError as e:
                        reason = e.read().decode("latin-1")
                        check(e.code == 404 and "does not convert" in reason,
                              "row %r %r: %d %r" % (duration, width, e.code, reason))
                    # Nothing changed: a good configuration just published stays.
                    seen = delta_t(base, sink)
                    check(seen == good_delta, "row %r %r: deltaT %r, not %r" % (duration, width, seen, good_delta))
                else:
                    got = call(base, sink, "configure", [duration, width])
                    check(re.match(r"-?\d+\n", got), "row %r %r: no status line: %r" % (duration, width, got))
                    seen = wait_delta_t(base, sink, expected)
                    check(seen == expected, "row %r %r: deltaT %r, not %r" % (duration, width, seen, expected))
            # After every row a good configuration still publishes.
            got = call(base, sink, "configure", list(GOOD[len(ROWS) % 2][0]))
            seen = wait_delta_t(base, sink, GOOD[len(ROWS) % 2][1])
            check(seen == GOOD[len(ROWS) % 2][1], "after the rows: deltaT %r" % seen)
        summary = acq.wait_line(r"lostValues \d+$")
        check(summary == "lostValues 0", "the steps lost values: %r" % summary)
        with acq.ready:
            sources = [l for l in acq.lines if l.startswith("source ")]
        check(len(sources) == 12 and all(l.endswith("mismatches 0") for l in sources), "sources: %r" % sources)
    err = acq.end()
    acq = None
    check(err.count("samples per pixel") == 1, "clamp warnings: %r" % err[-600:])
finally:
    if acq:
        acq.end(signal.SIGKILL)
    shutil.rmtree(folder, ignore_errors=True)

for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
