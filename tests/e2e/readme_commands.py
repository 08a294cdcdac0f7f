#!/usr/bin/env python3
"""readme_commands.py ROOT: runs every command README.md shows, as written, from ROOT.

The commands are the README's ```sh blocks (other blocks, ```text, are not commands to run); each
block runs as one bash script with -e and pipefail, in README order, from the repository root, so
that a block may use what an earlier one left in build/. It needs the Release tree `make run`
builds. Each block must end with status 0 within its time, print what the README says it shows
(the checks of EXPECTED, for the blocks whose output the README describes), and leave nothing behind
(of the /dev/shm names, those its own processes mapped, held open or named by their pid): no file
outside build/ that git does not already know of or ignore (git status --porcelain --ignored), no
new entry in /dev/shm, no process of the build's programs still running. What a block leaves is
removed afterwards, so that one failure does not spoil the next block or the machine.
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
README = os.path.join(ROOT, "README.md")
BIN = os.path.join(ROOT, "build", "release", "bin")
BLOCK_LIMIT = 600  # seconds: a guard against a hang, far above any block's run

failures = []


def fail(what):
    failures.append(what)
    print("FAIL", what, flush=True)


def sh_blocks(text):
    """(line number, body) of each ```sh block."""
    blocks = []
    for m in re.finditer(r"^```sh\n(.*?)^```$", text, re.M | re.S):
        blocks.append((text.count("\n", 0, m.start()) + 1, m.group(1)))
    return blocks


def untracked():
    """git's untracked and ignored paths outside build/."""
    out = subprocess.run(["git", "status", "--porcelain", "--ignored", "--untracked-files=all"], cwd=ROOT,
                         capture_output=True, text=True, check=True).stdout
    return {line[3:] for line in out.splitlines() if not line[3:].startswith("build/")}


def shm():
    return set(os.listdir("/dev/shm"))


class SessionWatch:
    """The processes of one block's session and the /dev/shm names they map or hold open, seen
    by polling while the block runs: what the block made, apart from what other runs on this
    machine make at the same time."""

    def __init__(self, session):
        self.session, self.pids, self.names = session, set(), set()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.poll, daemon=True)
        self.thread.start()

    def poll(self):
        while not self.done.wait(0.02):
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    if os.getsid(int(pid)) != self.session:
                        continue
                    self.pids.add(int(pid))
                    with open(f"/proc/{pid}/maps") as f:
                        self.names.update(m.group(1) for m in re.finditer(r" /dev/shm/(\S+)", f.read()))
                    for fd in os.listdir(f"/proc/{pid}/fd"):
                        target = os.readlink(f"/proc/{pid}/fd/{fd}")
                        if target.startswith("/dev/shm/"):
                            self.names.add(target[9:].split(" ")[0])
                except OSError:
                    continue

    def stop(self):
        self.done.set()
        self.thread.join()

    def made(self, name):
        """Whether the block's processes made or used name: mapped or open, or named by a pid."""
        return name in self.names or any(re.search(r"(^|_)%d($|_)" % pid, name) for pid in self.pids)


def our_processes():
    """Processes running a program of the build tree, by pid."""
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if exe.startswith(BIN + os.sep):
            found[int(pid)] = exe
    return found


def numbers(pattern, out):
    """The numbers of every match of pattern's first group in out."""
    return [float(x) for m in re.finditer(pattern, out) for x in re.findall(r"-?[0-9.]+(?:e-?[0-9]+)?", m.group(1))]


def phase_peaks(out):
    peaks = numbers(r"peaks of the phase voltages of circuit 1 \(signal 13 to 15\): \[([^]]*)\]", out)
    return len(peaks) == 3 and all(115 <= p <= 125 for p in peaks), "peaks %s, not three near 120" % peaks


def looped_voltages(out):
    rows = [(float(v), float(c)) for v, c in re.findall(r"voltage (\S+) constant (\S+)", out)]
    volts = [v for v, _ in rows]
    ok = len(rows) == 6 and all(abs(v) <= 125 for v in volts) and max(map(abs, volts)) > 20
    # Each row's constant is the voltage of the row before, but where frames were dropped.
    looped = sum(rows[k][1] == rows[k - 1][0] for k in range(1, len(rows)))
    return ok and looped >= 3, "rows (voltage, constant) %s" % rows


def refused_put(out):
    want = ['invalid value for gain (F64): "abc"\n404\n', "application/json\n"]
    return all(w in out for w in want), "not %r" % want


# What a block must print: a text of the block that finds it, and a check of its output (ok,
# what was wrong). The README says what these blocks show; this holds it to that.
EXPECTED = [
    ("--acq-out build/acq", phase_peaks),
    ("models/karvel_1_sm/demo/connections.vexa", looped_voltages),
    ("--data abc", refused_put),
    ("--no-exchange-init", lambda out: ("steps run:" in out, "no steps run line")),
    ("vx_hostpeer --attach", lambda out: ("steps run:            10000" in out, "not 10000 steps run")),
]

if not os.path.isdir(BIN):
    print(f"FAIL {BIN} is missing: the README's commands run after `make run`")
    sys.exit(1)

blocks = sh_blocks(open(README).read())
if not blocks:
    fail("README.md shows no ```sh block")
for text, _ in EXPECTED:
    if sum(text in body for _, body in blocks) != 1:
        fail(f"not one README block holds {text!r}")

files_before, shm_before, procs_before = untracked(), shm(), our_processes()
for line, body in blocks:
    label = f"README.md:{line}"
    print(f"---- {label}\n{body}", end="", flush=True)
    started = time.monotonic()
    proc = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", body], cwd=ROOT, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    watch = SessionWatch(proc.pid)
    try:
        out, _ = proc.communicate(timeout=BLOCK_LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        fail(f"{label}: still running after {BLOCK_LIMIT} s")
    watch.stop()
    print(out[-4000:], end="" if out.endswith("\n") else "\n")
    print(f"---- status {proc.returncode} after {time.monotonic() - started:.1f} s", flush=True)
    if proc.returncode != 0:
        fail(f"{label}: status {proc.returncode}")
    for text, holds in EXPECTED:
        if text in body:
            ok, wrong = holds(out)
            if not ok:
                fail(f"{label}: the output does not show what the README says: {wrong}")
    # What the block left behind, then removed.
    try:
        os.killpg(proc.pid, 0)
        fail(f"{label}: processes of its session still run")
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for pid, exe in our_processes().items():
        if pid not in procs_before:
            fail(f"{label}: left {exe} running (pid {pid})")
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    for name in shm() - shm_before:
        if not watch.made(name):
            continue  # another run's, on this shared machine
        fail(f"{label}: left /dev/shm/{name}")
        try:
            os.remove(os.path.join("/dev/shm", name))
        except OSError:
            pass
    for path in untracked() - files_before:
        fail(f"{label}: left {path} in the source tree")

print(f"{len(blocks)} blocks, {len(failures)} failures")
sys.exit(1 if failures else 0)
