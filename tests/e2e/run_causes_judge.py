#!/usr/bin/env python3
"""run_causes_judge.py BIN: a run that cannot start says why in one line, naming the setting,
its value and what holds a port, and leaves nothing running; a run cut short says how.

Real programs of BIN: the host-controller stand-in with settings that cannot work (a listening
or published address that is not this machine's, a listening address the node's processes do not
reach, a root port held by a program that is no node root), the node's programs on a port held by
a program that accepts connections and never answers, a second node root on a root port, and a
model executable copied out of BIN (the stand-ins it needs are beside vx_hostpeer, not beside it),
a second run of a model in the folder a run of it works in, and runs stopped by the user (SIGINT)
or by a killed model.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from port_window import free_port  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
GUARD = 120  # seconds: against a hang only
failures = []
owned = []  # processes this judge started and ends


def fail(what):
    failures.append(what)
    print("FAIL", what, flush=True)


def run(args, env=None, cwd=None):
    """(status, stdout, stderr) of a program of BIN in a process group of its own."""
    proc = subprocess.Popen([os.path.join(BIN, args[0]) if "/" not in args[0] else args[0], *args[1:]], cwd=cwd,
                            env=dict(BASE_ENV, **(env or {})), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    status, out, err = finish(proc)
    if status is None:
        return None, out, err
    try:
        os.killpg(proc.pid, 0)
        fail(f"{args[0]}: processes of its group still run after it ended")
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return proc.returncode, out, err


def silent_holder():
    """A port held by a listener that accepts connections and never answers them."""
    port = free_port()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    held = []

    def accept():
        while True:
            try:
                held.append(listener.accept()[0])
            except OSError:
                return

    threading.Thread(target=accept, daemon=True).start()
    return port, listener


def serving(program, *args):
    """A server of BIN started in the background: (process, the port it says it serves on)."""
    proc = subprocess.Popen([os.path.join(BIN, program), *args], env=BASE_ENV, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    owned.append(proc)
    line = proc.stdout.readline()
    if not line.startswith("port "):
        raise RuntimeError(f"{program} did not say its port: {line!r}")
    return proc, int(line.split()[1])


def started(args, env=None):
    """vx_hostpeer with args in the background, once its model runs (after the demo's start
    command was answered): (process, the model's pid)."""
    proc = subprocess.Popen([os.path.join(BIN, args[0]), *args[1:]], env=dict(BASE_ENV, **(env or {})),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    owned.append(proc)
    model, seen = None, []
    for line in proc.stdout:
        seen.append(line)
        m = re.search(r"^\[host\] started .* \(pid (\d+)\)", line)
        if m:
            model = int(m.group(1))
        if ": RUN mode" in line:
            return proc, model
    raise RuntimeError("the run ended before its model's loop started: " + "".join(seen)[-800:])


def finish(proc):
    """(status, stdout, stderr) of a process started() gave."""
    try:
        out, err = proc.communicate(timeout=GUARD)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        return None, out, err
    return proc.returncode, out, err


def one_line(err):
    lines = [line for line in err.splitlines() if line.strip()]
    return lines[-1] if lines else ""


# The models and node daemon use a node memory of this run's own.
BASE_ENV = dict(os.environ, VX_RODIZO_NAME=f"RODIZO_causes_{os.getpid()}")
for name in ("VX_BIND_ADDRESS", "VX_PUBLIC_IPS", "VX_NODE_ROOT_PORT"):
    BASE_ENV.pop(name, None)
work = tempfile.mkdtemp(prefix="run_causes_")
shm_before = set(os.listdir("/dev/shm"))
try:
    model = os.path.join(BIN, "tmodel_1_sm_master")
    # Each run works in a folder of its own: the model's default one is every run's on the machine.
    own = os.path.join(work, "own")
    os.mkdir(own)
    demo = ["vx_hostpeer", "--run-demo", model, "--cwd", own, "--demo-time", "0.2"]

    # The host stand-in's address settings: (environment, status, what its last line must hold).
    silent, listener = silent_holder()
    objserver, object_port = serving("vx_objserver", "--port", "0")
    cases = [
        # What the README advises for reaching the model from another machine runs, with a second
        # loop-back address standing for the LAN's.
        ({"VX_PUBLIC_IPS": "127.0.0.2", "VX_BIND_ADDRESS": "0.0.0.0"}, 0, None),
        ({"VX_PUBLIC_IPS": "127.0.0.2", "VX_BIND_ADDRESS": "127.0.0.2"}, 1,
         ["VX_BIND_ADDRESS=127.0.0.2", "0.0.0.0"]),
        ({"VX_BIND_ADDRESS": "10.9.9.9"}, 1, ["VX_BIND_ADDRESS=10.9.9.9", "no address of this machine"]),
        ({"VX_PUBLIC_IPS": "10.9.9.9"}, 1, ["VX_PUBLIC_IPS=10.9.9.9", "no address of this machine"]),
        ({"VX_NODE_ROOT_PORT": str(silent)}, 1,
         [f"VX_NODE_ROOT_PORT={silent}", "gives no HTTP answer", f"(pid {os.getpid()})"]),
        ({"VX_NODE_ROOT_PORT": str(object_port)}, 1,
         [f"VX_NODE_ROOT_PORT={object_port}", "not a node root", f"vx_objserver (pid {objserver.pid})"]),
    ]
    for env, want, said in cases:
        label = "vx_hostpeer --run-demo with " + " ".join(f"{k}={v}" for k, v in env.items())
        status, out, err = run(demo, env)
        if status != want:
            fail(f"{label}: status {status}, not {want}: {err.strip()[-600:]}")
        elif said and not all(s in one_line(err) for s in said):
            fail(f"{label}: its last line {one_line(err)!r} does not hold {said}")
        elif want == 0 and "steps run:" not in out:
            fail(f"{label}: no summary: {out[-600:]}")

    # The node's programs on the silent port: one line naming what holds it.
    display_source = ["--source", "127.0.0.1:1", "x", "--configure", "1", "10"]
    for args, env in [(["vx_noderoot", "--port", str(silent)], {}),
                      (["vx_session", "--port", str(silent)], {}),
                      (["vx_acqdemo"], {"VX_NODE_ROOT_PORT": str(silent)}),
                      (["vx_adapterdemo"], {"VX_NODE_ROOT_PORT": str(silent)}),
                      (["vx_display", *display_source, "--port", str(silent)], {})]:
        label = " ".join(args[:1] + args[-2:] if "--port" in args else args) + " on a silent port"
        status, out, err = run(args, env, cwd=work)
        line = one_line(err)
        if status in (0, None) or f"port {silent} is held by" not in line or f"(pid {os.getpid()})" not in line:
            fail(f"{label}: status {status}, last line {line!r}: not the port and the process holding it")
    listener.close()

    # A second node root on a port where one serves is refused, and does not serve elsewhere.
    root, root_port = serving("vx_noderoot", "--port", "0")
    status, out, err = run(["vx_noderoot", "--port", str(root_port)])
    if status != 1 or out or "held by a node root already" not in one_line(err) or f"(pid {root.pid})" not in err:
        fail(f"a second vx_noderoot --port {root_port}: status {status}, stdout {out!r}, last line {one_line(err)!r}")

    # A model copied out of the build's folder runs: the node daemon is found beside the stand-in.
    copied = os.path.join(work, "copied")
    os.mkdir(copied)
    shutil.copy2(model, copied)
    # With the plug-ins a model loads from its own folder; the node's stand-ins stay behind.
    for name in ("Services", "Drivers", "libPreCompiledConnectionFactoryLib.so"):
        os.symlink(os.path.join(BIN, name), os.path.join(copied, name))
    status, out, err = run(["vx_hostpeer", "--run-demo", os.path.join(copied, "tmodel_1_sm_master"), "--demo-time",
                            "0.2"])
    if status != 0 or "steps run:" not in out:
        fail(f"a model copied to {copied}: status {status}: {err.strip()[-800:]}")
    # A stand-in copied without the node daemon beside it says so in one line, and starts nothing.
    alone = os.path.join(work, "alone")
    os.mkdir(alone)
    for name in ("vx_hostpeer", "vx_noderoot"):
        shutil.copy2(os.path.join(BIN, name), alone)
    status, out, err = run([os.path.join(alone, "vx_hostpeer"), "--run-demo", model, "--cwd", own, "--demo-time",
                            "0.2"])
    if status != 1 or os.path.join(alone, "vx_noded") not in one_line(err) or "node memory" not in one_line(err):
        fail(f"vx_hostpeer without vx_noded beside it: status {status}, last line {one_line(err)!r}")

    # --quiet prints the summary only, the end of the model's data connection included.
    status, out, err = run(["vx_hostpeer", "--quiet", "--run-demo", model, "--cwd", own, "--demo-time", "0.2"])
    notes = [line for line in out.splitlines() if line.startswith("[host]")]
    if status != 0 or notes:
        fail(f"vx_hostpeer --quiet: status {status}, notes {notes}")

    # A second run of the model in the folder its first run works in is refused, naming the run
    # that holds it; the first goes on and ends in order.
    first, _ = started(["vx_hostpeer", "--run-demo", model, "--cwd", own, "--demo-time", "3"])
    status, out, err = run(demo)
    if status != 1 or "is the working folder of another run" not in one_line(err) or \
            f"(vx_hostpeer pid {first.pid})" not in one_line(err):
        fail(f"a second run in the first's folder: status {status}, last line {one_line(err)!r}")
    status, out, err = finish(first)
    if status != 0 or "steps run:" not in out:
        fail(f"the first run, beside the refused second: status {status}: {err[-600:]}")

    # The log of a run started in the second another run of the model started in, in the same
    # folder (that run's log stands for it here: one for each of the next seconds), is a file of
    # its own: the other's is left as it was.
    shared = os.path.join(work, "shared")
    os.mkdir(shared)
    now = time.time()
    taken = {}
    for ahead in range(-1, 30):
        stamp = time.localtime(now + ahead)
        name = "tmodel_1_sm_master_%03d_%02d%02d%02d.log" % (stamp.tm_yday - 1, stamp.tm_hour, stamp.tm_min,
                                                            stamp.tm_sec)
        taken[name] = "the other run's line\n"
        with open(os.path.join(shared, name), "w") as f:
            f.write(taken[name])
    status, out, err = run(["vx_hostpeer", "--run-demo", model, "--cwd", shared, "--demo-time", "0.2"])
    kept = all(open(os.path.join(shared, name)).read() == text for name, text in taken.items())
    fresh = [name for name in os.listdir(shared) if name.endswith(".log") and name not in taken]
    if status != 0 or not kept or len(fresh) != 1:
        fail(f"a run whose log name another run's log has: status {status}, the other's kept {kept}, its own {fresh}")

    # What a stopped run says: the user's SIGINT ends the stand-in by that signal, as a shell
    # counts it (130), saying it was interrupted; a killed model is said killed by its signal.
    for how, want_status, said in [("SIGINT to vx_hostpeer", -signal.SIGINT, "interrupted by SIGINT"),
                                   ("SIGKILL to the model", 1, "the model ended (killed by signal 9")]:
        proc, pid = started(["vx_hostpeer", "--run-demo", model, "--cwd", own, "--demo-time", "600"])
        os.kill(proc.pid if how.endswith("vx_hostpeer") else pid, signal.SIGINT if how.startswith("SIGINT")
                else signal.SIGKILL)
        status, out, err = finish(proc)
        if status != want_status or said not in err or "(status " in err:
            fail(f"a run stopped by {how}: status {status}, not {want_status}; stderr {err.strip()[-600:]!r}")
finally:
    for proc in owned:
        proc.terminate()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    shutil.rmtree(work, ignore_errors=True)
    for name in set(os.listdir("/dev/shm")) - shm_before:
        if "causes_%d" % os.getpid() in name:
            fail(f"left /dev/shm/{name}")
            os.remove(os.path.join("/dev/shm", name))

print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
