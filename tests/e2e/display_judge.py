#!/usr/bin/env python3
"""display_judge.py BIN: a display of another process fed over HTTP, judged from outside.

vx_acqdemo --serve runs its steps every P us (the double source "acqdemo/F64" holds 0.5 k at
time P k us); vx_display asks its service for a connection of that source and configures
12.5 P us per pixel on 800 pixels, 12.5 samples per pixel. P is 1000: the plug-in's 1024 buffers
then give its consumer a second, which a loaded machine cannot take for a loss (at 100 us the
same run is the README's; a machine busy with other work may stall the consumer past 0.1 s). The source process holds a display of its own on the same
source with the same configuration (a push connection inside the process), and its first step
waits until both displays are configured, so that both see the same batches. Checked:
  - one "deltaT <12.5 P>" line, then pairs stamped t0, t0 + 12.5 P, ... whose values are those of an
    independent computation of the display decimation over the same samples (below);
  - the display inside the source process receives exactly the same pairs;
  - kill -9 of the display while the steps run: the source process logs the send warning once
    and its service is asked to disconnect the sink, the steps lose nothing, and no /dev/shm
    object is left.
Each run lives in a folder of its own with hard links of the programs and Services/; the
processes are ended by their pid and the folder removed, pass or fail.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

from port_window import free_port

BIN = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def place(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


PERIOD = 1000
PIXEL = PERIOD * 25 // 2


def decimate(first_k, time_per_pixel, timestep, count):
    """The pairs of the first `count` groups for samples (timestep k, 0.5 k) from k = first_k: groups
    of time_per_pixel / timestep samples, the fraction carried from group to group, each group
    stamped with its first time plus the carried fraction of a step, its extremes ordered so
    that the one nearer the previous group's last emitted value comes first (ties: maximum)."""
    exact = time_per_pixel / timestep
    remainder = 0.0
    reference = 0.0
    k = first_k
    out = []
    for _ in range(count):
        with_remainder = exact + remainder
        size = int(with_remainder)
        values = [0.5 * j for j in range(k, k + size)]
        time = int(timestep) * k + int(remainder * timestep)
        lo, hi = min(values), max(values)
        if abs(hi - reference) > abs(lo - reference):
            out += [(time, lo), (time, hi)]
            reference = hi
        else:
            out += [(time, hi), (time, lo)]
            reference = lo
        k += size
        remainder = with_remainder - size
    return out


class Proc:
    """A program whose standard output is read by a thread of its own, so that a program that
    prints much never waits on a full pipe; line() gives the next line, None at the end."""

    def __init__(self, folder, args):
        env = dict(os.environ, VX_BIND_ADDRESS="127.0.0.1", VX_PUBLIC_IPS="127.0.0.1")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     stdin=subprocess.DEVNULL, env=env, cwd=folder)
        self.lines = []
        self.read = 0
        self.done = False
        self.ready = threading.Condition()
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def _drain(self):
        for line in self.proc.stdout:
            with self.ready:
                self.lines.append(line.rstrip("\n"))
                self.ready.notify_all()
        with self.ready:
            self.done = True
            self.ready.notify_all()

    def line(self):
        with self.ready:
            self.ready.wait_for(lambda: self.read < len(self.lines) or self.done, timeout=600)
            if self.read >= len(self.lines):
                return None
            self.read += 1
            return self.lines[self.read - 1]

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


def port_of(proc):
    line = proc.line()
    m = re.match(r"port (\d+)$", line or "")
    return m.group(1) if m else None


def shm_held(pid):
    """The /dev/shm names a process maps or holds open: the ones this run made. Other tests of
    the machine make names of their own meanwhile, so /dev/shm as a whole is no judge."""
    names = set()
    try:
        with open("/proc/%d/maps" % pid) as maps:
            for line in maps:
                at = line.find("/dev/shm/")
                if at >= 0:
                    names.add(line[at + len("/dev/shm/"):].split()[0])
        fds = "/proc/%d/fd" % pid
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
            except OSError:
                continue
            if target.startswith("/dev/shm/"):
                names.add(target[len("/dev/shm/"):].split()[0])
    except OSError:
        pass
    return names


held = set()
folder = tempfile.mkdtemp(prefix="vx_display_")
acq = display = None
try:
    os.mkdir(os.path.join(folder, "Services"))
    for program in ("vx_acqdemo", "vx_display"):
        place(os.path.join(BIN, program), os.path.join(folder, program))
    for lib in ("libWeb.so", "libDataAcquisition.so"):
        place(os.path.join(BIN, "Services", lib), os.path.join(folder, "Services", lib))
    acq = Proc(folder, [os.path.join(folder, "vx_acqdemo"), "--port", str(free_port()), "--serve",
                        "--steps", "20000", "--period-us", str(PERIOD), "--display", str(PIXEL), "800",
                        "--wait-displays", "2"])
    acq_port = port_of(acq)
    check(acq_port is not None, "vx_acqdemo printed no port")
    if acq_port:
        display = Proc(folder, [os.path.join(folder, "vx_display"), "--port", str(free_port()), "--source",
                                "127.0.0.1:" + acq_port, "acqdemo/F64", "--configure", str(PIXEL), "800"])
        check(port_of(display) is not None, "vx_display printed no port")
        # Pairs before the deltaT line are the newest samples sent before the sink was configured.
        deltas, pairs = [], []
        while len(pairs) < 2000:
            line = display.line()
            if line is None:
                break
            if line.startswith("deltaT "):
                deltas.append(line)
            elif line.startswith("pair ") and deltas:
                _, t, v = line.split()
                pairs.append((int(t), float(v)))
        check(deltas == ["deltaT %d" % PIXEL], "deltaT lines: %r" % deltas)
        check(len(pairs) == 2000, "%d pairs after the deltaT line" % len(pairs))
        if pairs:
            t0 = pairs[0][0]
            check(t0 % PERIOD == 0, "the first group's time %d is not a sample's" % t0)
            expected = decimate(t0 // PERIOD, float(PIXEL), float(PERIOD), len(pairs) // 2)
            check(pairs == expected[:len(pairs)],
                  "pairs differ from the computation: first difference %r" %
                  next(((a, b) for a, b in zip(pairs, expected) if a != b), None))
            check(all(pairs[2 * g][0] == t0 + PIXEL * g for g in range(len(pairs) // 2)),
                  "group times are not t0 + %d k" % PIXEL)
        # The display inside the source process: the same pairs from the same batches.
        local = []
        while len(local) < len(pairs):
            line = acq.line()
            if line is None:
                break
            if line.startswith("pair "):
                _, t, v = line.split()
                local.append((int(t), float(v)))
        check(local == pairs, "the display in the source process got other pairs: first difference %r" %
              (next(((a, b) for a, b in zip(local, pairs) if a != b), (len(local), len(pairs))),))
        held |= shm_held(acq.proc.pid) | shm_held(display.proc.pid)
        # The display dies while the steps run.
        display.proc.kill()
        display.end()
        display = None
        summary = []
        while True:
            line = acq.line()
            if line is None:
                break
            summary.append(line)
            if line.startswith("lostValues"):
                break
        check("lostValues 0" in summary, "the steps lost values: %r" % summary[-1:])
        check(not any("mismatches 0" not in l for l in summary if l.startswith("source")),
              "samples mismatched after the kill: %r" % summary)
    err = acq.end()
    acq = None
    check(err.count("Unable to send data to acquisition sink. Disconnecting the source.") == 1,
          "send warnings after the kill: %r" % err[-600:])
    check(err.count("DataAcquisition: disconnecting the display of /resources/root/acquisitionSources/acqdemo/F64/sink_")
          == 1, "no disconnection asked of the service: %r" % err[-600:])
finally:
    for p in (display, acq):
        if p:
            p.end(signal.SIGKILL)
    shutil.rmtree(folder, ignore_errors=True)
left = sorted(name for name in held if os.path.exists(os.path.join("/dev/shm", name)))
check(not left, "left in /dev/shm: %r" % left)

for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
