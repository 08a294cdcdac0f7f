#!/usr/bin/env python3
"""sigterm_judge.py BIN: every long-running program of BIN ends promptly on SIGTERM and SIGINT,
and leaves nothing behind.

Each program starts in a process group and a folder of its own; once it says it is ready (its
first line, or a line it prints once it serves), it gets the signal. It must end within a few
seconds, with no process of its group left, and the /dev/shm names it (or its children) had
open or mapped while running must be gone. Exits 1 on a fault, naming it.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from port_window import free_port

BIN = os.path.abspath(sys.argv[1])
READY_LIMIT = 120  # s: a guard against a program that never gets ready
END_LIMIT = 5      # s a program may take to end after the signal

failures = []


def group_pids(pgid):
    pids = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.getpgid(int(pid)) == pgid:
                    pids.append(int(pid))
            except (ProcessLookupError, PermissionError):
                pass
    return pids


def shm_names(pids):
    """The /dev/shm files the processes have open or mapped, each with the inodes they have of it."""
    names = {}
    for pid in pids:
        try:
            with open("/proc/%d/maps" % pid) as f:
                for line in f:
                    fields = line.split(maxsplit=5)
                    if len(fields) == 6 and fields[5].startswith("/dev/shm/"):
                        name = fields[5].rstrip("\n").split(" (deleted)")[0]
                        names.setdefault(name, set()).add(int(fields[4]))
            for fd in os.listdir("/proc/%d/fd" % pid):
                try:
                    target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                    if target.startswith("/dev/shm/"):
                        name = target.split(" (deleted)")[0]
                        names.setdefault(name, set()).add(os.stat("/proc/%d/fd/%s" % (pid, fd)).st_ino)
                except OSError:
                    continue
        except (FileNotFoundError, ProcessLookupError, PermissionError, ValueError):
            pass
    return names


def same_file(name, inodes):
    """Whether /dev/shm/<name> is still one of the files with those inodes (not made anew by
    another run since)."""
    try:
        return os.stat(name).st_ino in inodes
    except OSError:
        return False


def mapped_elsewhere(name):
    """Whether a running process maps name or holds it open."""
    for pid in os.listdir("/proc"):
        if pid.isdigit() and name in shm_names([int(pid)]):
            return True
    return False


def serving(work, program, args, env=None):
    """A program of ours the others need, once it printed "port P": (process, P)."""
    p = subprocess.Popen([os.path.join(BIN, program)] + args, cwd=work, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True, start_new_session=True,
                         env=env)
    line = p.stdout.readline()
    if not line.startswith("port "):
        failures.append("%s for the others: %r" % (program, line))
        return p, 0
    return p, int(line.split()[1])


def stop(p):
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    p.wait()


RING = "%08X-0000-4000-8000-%012X" % (os.getpid(), 1)

# Name, command line ({port}: a free port, {root}: the port of a node root of our own, {silent}: a
# port where a listener accepts and never answers), the text of the line that says it is ready
# (on standard error when it starts with "stderr:"), and optionally what else the run needs:
# "env", more environment; "gone", /dev/shm names the program made that must be gone after the
# signal (besides those it was seen to hold).
PROGRAMS = [
    ("vx_objserver", ["--port", "0"], r"^port \d+"),
    ("vx_objserver --shm", ["--port", "0", "--shm"], r"^port \d+"),
    ("vx_noderoot", ["--port", "0"], r"^port [1-9]\d*"),
    ("vx_session", ["--port", "{root}"], r"^port \d+"),
    ("vx_acqdemo --serve", ["--port", "{root}", "--serve", "--steps", "1000000", "--period-us", "1000"],
     r"^port \d+"),
    ("vx_acqdemo --wait-displays", ["--port", "{root}", "--serve", "--wait-displays", "1"], r"^port \d+"),
    ("vx_adapterdemo --serve", ["--port", "{root}", "--serve"], r"^port \d+"),
    ("vx_display", ["--source", "127.0.0.1:{source}", "acqdemo/F64", "--configure", "10", "100", "--port", "0"],
     r"^port [1-9]\d*"),
    ("vx_subsys", ["--name", "ssA", "--mode", "non-vyn", "--steps", "0"], r"^owner "),
    ("vx_syncmgr serve", ["serve", "--port", "{port}", "--run"], r"port \d+"),
    ("vx_dataex serve", ["serve", "--port", "{port}"], r"port \d+"),
    ("vx_simcore", ["--clock", "non-vyn", "--sync", "softsync", "--period-us", "1000", "--steps", "100000000"], None),
    ("vx_hostpeer --attach", ["--attach"], r"^\[host\] waiting for"),
    # The stand-in takes the model it started, its node root and its node memory with it.
    # A load id of its own: the model's rate memory is named after it, and other runs of this
    # model (load id 0) make and remove a name of their own meanwhile.
    ("vx_hostpeer --spawn", ["--spawn", os.path.join(BIN, "tmodel_1_sm_master"), "--cwd", "{work}",
                             "--args", "0.001 1 1 %d 1 2" % (os.getpid() * 100 + 1), "--env",
                             "VX_RODIZO_NAME=sigterm_judge_%d" % os.getpid(), "--commands",
                             "waitfor notification 20 120; execute; wait 600"], r"notification 9 \(running\)"),
    # Waiting for a node root that is slow to answer, before any model started: the node memory
    # it made goes.
    ("vx_hostpeer --spawn, waiting for its node root",
     ["--spawn", os.path.join(BIN, "tmodel_1_sm_master"), "--cwd", "{work}", "--args",
      "0.001 1 1 %d 1 2" % (os.getpid() * 100 + 2), "--env", "VX_RODIZO_NAME=sigterm_judge_%d_w" % os.getpid(),
      "--env", "VX_NODE_ROOT_PORT={silent}", "--commands", "waitexit 600"], r"stderr:waiting .*node root",
     {"env": {"VX_NODE_ROOT_PORT": "{silent}"}, "gone": ["sigterm_judge_%d_w" % os.getpid()]}),
    ("vx_shmring create hold", ["create", RING, "hold"], r"^ready",
     {"gone": [RING, "sem.%s__avail" % RING, "sem.%s__ready" % RING]}),
    ("block_harness async", ["async", "--steps", "1000000000", "--exe", os.path.join(BIN, "async_echo")], r"^memory ",
     {"env": {"REDHAWK_RODIZO_ROOT": os.path.join(os.path.dirname(BIN), "rodizo_root")}}),
]


def judge(name, args, ready, sig, ports, more):
    work = tempfile.mkdtemp(prefix="sigterm_judge_")

    def fill(a):
        for key, value in dict(ports, port=free_port(), work=work).items():
            a = a.replace("{%s}" % key, str(value))
        return a

    args = [fill(a) for a in args]
    env = dict(os.environ, VX_NODE_ROOT_PORT=str(ports["root"]), VX_BIND_ADDRESS="127.0.0.1",
               VX_PUBLIC_IPS="127.0.0.1")
    env.update({k: fill(v) for k, v in more.get("env", {}).items()})
    program = os.path.join(BIN, name.split()[0].rstrip(","))
    label = "%s %s" % (name, signal.Signals(sig).name)
    p = subprocess.Popen([program] + args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, text=True, start_new_session=True, env=env)
    seen, said = [], []
    got_ready = threading.Event()
    on_stderr = ready is not None and ready.startswith("stderr:")
    pattern = ready[len("stderr:"):] if on_stderr else ready

    def read(stream, lines, watched):
        for line in stream:
            lines.append(line)
            if watched and (pattern is None or re.search(pattern, line)):
                got_ready.set()
        if watched:
            got_ready.set()

    reader = threading.Thread(target=read, args=(p.stdout, seen, not on_stderr), daemon=True)
    reader.start()
    errors = threading.Thread(target=read, args=(p.stderr, said, on_stderr), daemon=True)
    errors.start()
    try:
        if ready is None:
            time.sleep(1)  # nothing to wait for: it runs from its start
        elif not got_ready.wait(READY_LIMIT) or p.poll() is not None:
            failures.append("%s: not ready: %r %r" % (label, "".join(seen)[-500:], "".join(said)[-500:]))
            return
        names = shm_names(group_pids(p.pid))
        made = [n for n in more.get("gone", []) if os.path.exists(os.path.join("/dev/shm", n))]
        if len(made) != len(more.get("gone", [])):
            failures.append("%s: did not make all of %s before the signal" % (label, more["gone"]))
        os.kill(p.pid, sig)
        try:
            p.wait(END_LIMIT)
        except subprocess.TimeoutExpired:
            failures.append("%s: still running %d s after the signal" % (label, END_LIMIT))
            return
        errors.join(5)
        out, err = "".join(seen), "".join(said)
        left = group_pids(p.pid)
        if left:
            failures.append("%s: left processes %s" % (label, left))
        # A name a process of another run still maps (a fixed name two runs of one model share)
        # is theirs to remove.
        kept = [n for n, inodes in names.items() if same_file(n, inodes) and not mapped_elsewhere(n)]
        kept += [n for n in made if os.path.exists(os.path.join("/dev/shm", n)) and "/dev/shm/" + n not in names]
        if kept:
            failures.append("%s: left %s" % (label, kept))
        if left or kept:
            print("---- %s:\n%s%s" % (label, out[-3000:], err[-3000:]))
    finally:
        stop(p)
        reader.join(5)
        errors.join(5)
        p.stdout.close()
        p.stderr.close()
        shutil.rmtree(work, ignore_errors=True)
        for n in more.get("gone", []):
            try:
                os.remove(os.path.join("/dev/shm", n))
            except OSError:
                pass


def main():
    work = tempfile.mkdtemp(prefix="sigterm_judge_root_")
    root, root_port = serving(work, "vx_noderoot", ["--port", str(free_port())])
    # The source vx_display shows, served for the whole judge.
    source, source_port = serving(work, "vx_acqdemo", ["--port", str(root_port), "--serve", "--steps", "100000000",
                                                       "--period-us", "1000"],
                                  dict(os.environ, VX_BIND_ADDRESS="127.0.0.1", VX_PUBLIC_IPS="127.0.0.1"))
    # Accepts (the kernel completes the connections) and never answers.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(64)
    ports = {"root": root_port, "source": source_port, "silent": silent.getsockname()[1]}
    try:
        for entry in PROGRAMS:
            name, args, ready = entry[:3]
            for sig in (signal.SIGTERM, signal.SIGINT):
                judge(name, args, ready, sig, ports, entry[3] if len(entry) > 3 else {})
    finally:
        silent.close()
        stop(source)
        stop(root)
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
