#!/usr/bin/env python3
"""simcore_slave_check.py VX_SIMCORE: vx_simcore --slave, judged from outside.

While the lock-step run goes, one of the process's threads has a system name starting with
"SimCoreSlave"; at the end every counter value came back once (no repeat, no skip) but for the
link's start-up lag. The asynchronous link may repeat and skip values, but a block of copies of
one counter never comes back mixed. A wrong mode is refused with the usage.
"""
import os
import re
import subprocess
import sys
import time

BIN = sys.argv[1]
LINE = re.compile(r"^slave steps (\d+) exchanged (\d+) repeats (\d+) skips (\d+)$", re.M)


def thread_names(pid):
    names = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                    names.append(f.read().strip())
            except OSError:
                pass
    except OSError:
        pass
    return names


def run(mode, watch):
    args = [BIN, "--clock", "non-vyn", "--sync", "hardsync", "--period-us", "1000", "--steps", "3000", "--slave", mode]
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = []
    try:
        # Until the thread shows or the run ends; the timeout of communicate guards a hang.
        while watch and p.poll() is None and not any(n.startswith("SimCoreSlave") for n in seen):
            seen = thread_names(p.pid)
            time.sleep(0.01)
        out, err = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == 0, (mode, p.returncode, err)
    m = LINE.search(out)
    assert m, (mode, out, err)
    torn = re.search(r"^slave torn (\d+)$", out, re.M)
    assert torn and int(torn.group(1)) == 0, (mode, out)
    return [int(g) for g in m.groups()], seen


def main():
    (steps, exchanged, repeats, skips), seen = run("sync", True)
    assert any(n.startswith("SimCoreSlave") for n in seen), seen
    assert steps == 3000 and exchanged >= 2990 and repeats == 0 and skips == 0, (steps, exchanged, repeats, skips)

    (steps, exchanged, repeats, skips), _ = run("async", False)
    assert steps == 3000 and exchanged > 0, (steps, exchanged, repeats, skips)

    r = subprocess.run([BIN, "--clock", "vyn", "--sync", "hardsync", "--period-us", "1000", "--steps", "1", "--slave",
                        "Sync"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 2 and r.stdout == "" and "--help' for more information." in r.stderr, (r.returncode, r.stderr)
    print("simcore_slave_check: ok")


if __name__ == "__main__":
    main()
