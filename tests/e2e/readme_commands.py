#!/usr/bin/env python3
"""readme_commands.py ROOT: runs every command README.md shows, as written, from ROOT.

The commands are the README's ```sh blocks (other blocks, ```text, are not commands to run); each
block runs as one bash script with -e and pipefail, in README order, from the repository root, so
that a block may use what an earlier one left in build/. It needs the Release tree `make run`
builds. Each block must end with status 0 within its time, and leave nothing behind: no file
outside build/ that git does not already know of or ignore (git status --porcelain --ignored), no
new entry in /dev/shm, no process of the build's programs still running. What a block leaves is
removed afterwards, so that one failure does not spoil the next block or the machine.
"""
import os
import re
import signal
import subprocess
import sys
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


if not os.path.isdir(BIN):
    print(f"FAIL {BIN} is missing: the README's commands run after `make run`")
    sys.exit(1)

blocks = sh_blocks(open(README).read())
if not blocks:
    fail("README.md shows no ```sh block")

files_before, shm_before, procs_before = untracked(), shm(), our_processes()
for line, body in blocks:
    label = f"README.md:{line}"
    print(f"---- {label}\n{body}", end="", flush=True)
    started = time.monotonic()
    proc = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", body], cwd=ROOT, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=BLOCK_LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        fail(f"{label}: still running after {BLOCK_LIMIT} s")
    print(out[-4000:], end="" if out.endswith("\n") else "\n")
    print(f"---- status {proc.returncode} after {time.monotonic() - started:.1f} s", flush=True)
    if proc.returncode != 0:
        fail(f"{label}: status {proc.returncode}")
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
        fail(f"{label}: left /dev/shm/{name}")
        try:
            os.remove(os.path.join("/dev/shm", name))
        except OSError:
            pass
    for path in untracked() - files_before:
        fail(f"{label}: left {path} in the source tree")

print(f"{len(blocks)} blocks, {len(failures)} failures")
sys.exit(1 if failures else 0)
