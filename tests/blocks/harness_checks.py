#!/usr/bin/env python3
"""Judges of block_harness runs, independent of the blocks' code.

qev HARNESS: runs the SVPWM/conversion pair with held duties and a carrier of a whole number
of steps; the gate values averaged over each carrier period must equal the duties within
1e-12 and each complementary gate must be 1 - its main gate.

noshell HARNESS ECHO ROOT: runs the asynchronous trio under strace; the only programs executed
are the harness, the two module scripts and the echo process, never a shell, and a root or an
executable path carrying "$(touch FILE)" creates no file.

missing HARNESS: an executable that does not exist or cannot run makes the harness fail and
leaves none of the memory it made under /dev/shm.
"""
import csv
import os
import subprocess
import sys
import tempfile

TS = 5e-05


def check_qev(harness):
    failures = 0
    for carrier, duties in ((5000.0, (0.3, 0.5, 0.85)), (2500.0, (0.05, 0.95, 0.5)), (1000.0, (0.0, 1.0, 0.123))):
        period = round(1.0 / (carrier * TS))
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "qev.csv")
            subprocess.run([harness, "qev", "--carrier", repr(carrier), "--duty", ",".join(map(repr, duties)),
                            "--steps", str(1 + 5 * period), "--csv", path], check=True, stdout=subprocess.DEVNULL)
            with open(path, newline="") as f:
                rows = [[float(v) for v in r] for r in list(csv.reader(f))[1:]]
        for r in rows:
            for p in range(3):
                if abs(r[5 + p] - (1.0 - r[2 + p])) > 1e-12:
                    print(f"step {int(r[0])}: complementary {r[5 + p]} is not 1 - {r[2 + p]}")
                    failures += 1
        # Step 0 is the initial step; carrier periods start with step 1.
        for start in range(1, len(rows) - period + 1, period):
            for p in range(3):
                mean = sum(rows[k][2 + p] for k in range(start, start + period)) / period
                if abs(mean - duties[p]) > 1e-12:
                    print(f"{carrier} Hz, steps {start}..{start + period - 1}, phase {p}: mean {mean!r} != {duties[p]}")
                    failures += 1
    return failures


def execs(trace):
    out = []
    with open(trace) as f:
        for line in f:
            if "execve(" in line and "= 0" in line.split(")")[-1]:
                out.append(line.split('execve("', 1)[1].split('"', 1)[0])
    return out


def check_noshell(harness, echo, root):
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        # LeakSanitizer cannot run under ptrace.
        base = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        env = dict(base, REDHAWK_RODIZO_ROOT=root)
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-o", trace, harness, "async", "--steps", "20",
                        "--exe", echo], check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        modules = os.path.join(root, "common/bin/modules")
        want = [harness, os.path.join(modules, "asyncserial_load_module"), echo]
        got = execs(trace)
        if got != want:
            print(f"executed {got}, expected {want}")
            failures += 1
        marker = os.path.join(tmp, "marker")
        hostile = f"/tmp$(touch {marker})"
        env = dict(base, REDHAWK_RODIZO_ROOT=hostile)
        run = subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-o", trace, harness, "async", "--steps",
                              "3", "--exe", f"{echo}$(touch {marker})"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=120, text=True)
        # No process started, so the harness keeps the memory as the model would: remove it.
        for line in run.stdout.splitlines():
            if line.startswith("memory "):
                name = line.split()[1]
                if "/" not in name and os.path.exists("/dev/shm/" + name):
                    os.unlink("/dev/shm/" + name)
        shells = [p for p in execs(trace) if os.path.basename(p) in ("sh", "bash", "dash", "touch")]
        if shells or os.path.exists(marker):
            print(f"a shell or touch ran: {shells}, marker exists: {os.path.exists(marker)}")
            failures += 1
    return failures


def check_missing(harness):
    """An executable that does not exist: the harness fails and leaves none of its memory."""
    failures = 0
    base = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    for exe in ("/nonexistent", "/dev/null"):
        run = subprocess.Popen([harness, "async", "--steps", "3", "--exe", exe], env=base, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        out, err = run.communicate(timeout=120)
        left = [n for n in os.listdir("/dev/shm") if n.startswith("AsyncP_") and f"_{run.pid}_" in n]
        for n in left:
            os.unlink("/dev/shm/" + n)
        if run.returncode == 0:
            print(f"{exe}: exit status 0\n{out}{err}")
            failures += 1
        if left:
            print(f"{exe}: left {left}")
            failures += 1
    return failures


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "qev":
        failures = check_qev(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "missing":
        failures = check_missing(sys.argv[2])
    elif len(sys.argv) >= 5 and sys.argv[1] == "noshell":
        failures = check_noshell(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        print(__doc__)
        return 2
    print("ok" if failures == 0 else f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
