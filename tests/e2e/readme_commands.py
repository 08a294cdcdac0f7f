#!/usr/bin/env python3
"""readme_commands.py ROOT: runs every command README.md shows, as written, from ROOT.

The commands are the README's ```sh blocks (other blocks, ```text, are not commands to run); each
block runs as one bash script with -e and pipefail, then again as a pasted block is read (line by
line, history expansion on), in README order, from the repository root, so
that a block may use what an earlier one left in build/. It needs the Release tree `make run`
builds. Each block must end with status 0 within its time, print what the README says it shows
(the checks of EXPECTED, for the blocks whose output the README describes), and leave nothing behind
(of the /dev/shm names, those its own processes mapped, held open or named by their pid): no file
outside build/ that git does not already know of or ignore (git status --porcelain --ignored), no
entry in /dev/shm of its own, no process of the build's programs still running, and no exported
setting that names a port where nothing listens once it has ended (a user pasting the next block
into the same shell would be sent to what the block ended). What a block leaves is removed
afterwards, so that one failure does not spoil the next block or the machine.

Other runs on the machine make and remove /dev/shm entries of their own meanwhile; a block is
judged only by what its own processes made. While it runs, its processes (its session, and the
children of every process seen in it) are sampled with the /dev/shm names they map or hold open;
a new entry is the block's when one of them mapped it or its name carries one of their pids.

The README tells the user to open an object's edit page in a browser at the address of its
server command: with BROWSER_JUDGE (the folder of the browser judge's node modules, as the build
installs them; the second argument), the server is started by the README's own command line and
headless chromium uses the page's controls ("set", a list's "add" and an item's "delete") at
http://127.0.0.1:P, whatever address the server names its objects by.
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

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
BROWSER_JUDGE = sys.argv[2] if len(sys.argv) > 2 else ""
README = os.path.join(ROOT, "README.md")
BIN = os.path.join(ROOT, "build", "release", "bin")
BLOCK_LIMIT = 600  # seconds: a guard against a hang, far above any block's run
NO_BROWSER = 77  # the judge's status when no browser can start here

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


def children(pid):
    """The pids of a process's children, empty once it is gone."""
    found = set()
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found.update(int(c) for c in f.read().split())
    except (OSError, ValueError):
        pass
    return found


def shm_held(pid):
    """The /dev/shm names a process maps or holds open, each with the inodes it has of it."""
    held = {}
    try:
        with open(f"/proc/{pid}/maps") as f:
            for line in f:
                fields = line.split(maxsplit=5)
                if len(fields) == 6 and fields[5].startswith("/dev/shm/"):
                    name = fields[5].rstrip("\n")[len("/dev/shm/"):].removesuffix(" (deleted)")
                    held.setdefault(name, set()).add(int(fields[4]))
    except (OSError, ValueError):
        pass
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("/dev/shm/"):
                    name = target[len("/dev/shm/"):].removesuffix(" (deleted)")
                    held.setdefault(name, set()).add(os.stat(f"/proc/{pid}/fd/{fd}").st_ino)
            except OSError:
                continue
    except OSError:
        pass
    return held


def held_elsewhere(name, ours):
    """Whether a live process outside `ours` maps or holds open /dev/shm/<name>."""
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in ours and name in shm_held(int(entry)):
            return True
    return False


class BlockWatch:
    """Samples, until stopped, the processes a block started: its shell and every descendant,
    including those that left its session or lost their parent after they were seen."""

    PERIOD = 0.02  # seconds between samples

    def __init__(self, shell):
        self.pids = {shell}
        self.live = {shell}
        self.mapped = {}  # name -> the inodes the block's processes had of it
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def sample(self):
        todo, seen = list(self.live), set()
        while todo:
            pid = todo.pop()
            if pid in seen:
                continue
            seen.add(pid)
            if not os.path.exists(f"/proc/{pid}"):
                continue
            for name, inodes in shm_held(pid).items():
                self.mapped.setdefault(name, set()).update(inodes)
            todo.extend(children(pid))
        self.live = {pid for pid in seen if os.path.exists(f"/proc/{pid}")}
        self.pids |= seen

    def run(self):
        while not self.done.is_set():
            self.sample()
            self.done.wait(self.PERIOD)

    def stop(self):
        self.done.set()
        self.thread.join()
        self.sample()

    def owns(self, name):
        """Whether a /dev/shm name is the block's: carrying a pid of its processes, or mapped by
        them and by no process of another run (the node memory's machine-wide name is mapped by
        every model run of the machine). A name another run made anew after the block's removed
        it (a model's rate memory is named after the model and its load id, which runs share) is
        another file: the block's processes never had its inode."""
        if name in self.mapped:
            try:
                inode = os.stat(os.path.join("/dev/shm", name)).st_ino
            except OSError:
                return False
            return inode in self.mapped[name] and not held_elsewhere(name, self.pids)
        numbers = {int(n) for n in re.findall(r"\d+", name)}
        hexes = {int(h, 16) for h in re.findall(r"[0-9A-Fa-f]{8}(?=-0000-4000-8000-)", name)}
        return bool(self.pids & (numbers | hexes))


def exported(path):
    """The variables an `export -p` listing in path exports, by name."""
    found = {}
    try:
        with open(path) as f:
            for line in f:
                m = re.match(r'declare -x ([A-Za-z_][A-Za-z0-9_]*)="(.*)"$', line.rstrip("\n"))
                if m:
                    found[m.group(1)] = m.group(2)
    except OSError:
        pass
    return found


def refused(port):
    """Whether nothing listens at 127.0.0.1:port."""
    with socket.socket() as s:
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            return False
        except ConnectionRefusedError:
            return True
        except OSError:
            return False


def numbers(pattern, out):
    """The numbers of every match of pattern's first group in out."""
    return [float(x) for m in re.finditer(pattern, out) for x in re.findall(r"-?[0-9.]+(?:e-?[0-9]+)?", m.group(1))]


def phase_peaks(out):
    peaks = numbers(r"peaks of the phase voltages of circuit 1 \(signal 13 to 15\): \[([^]]*)\]", out)
    return len(peaks) == 3 and all(115 <= p <= 125 for p in peaks), "peaks %s, not three near 120" % peaks


def looped_voltages(out):
    rows = [(float(v), float(c)) for v, c in re.findall(r"voltage (\S+) constant (\S+)", out)]
    volts = [v for v, _ in rows]
    # A live phase voltage: within its peaks and moving. Six rows may lie around a zero crossing
    # (about 2.3 V a step there), so they are not asked to reach far from zero; where the host
    # dropped frames, which rows they are is chance.
    ok = len(rows) == 6 and all(abs(v) <= 125 for v in volts) and len(set(volts)) > 1 and max(map(abs, volts)) > 1
    # Each row's constant is the voltage of the row before, but where frames were dropped.
    looped = sum(rows[k][1] == rows[k - 1][0] for k in range(1, len(rows)))
    return ok and looped >= 3, "rows (voltage, constant) %s" % rows


def refused_put(out):
    want = ['invalid value for gain (F64): "abc"\n404\n', "application/json\n"]
    return all(w in out for w in want), "not %r" % want


def run_script(label, arguments, env, started=lambda pid: None, stdin=None):
    """(the finished process, its output) of bash with arguments, in a session of its own, from
    ROOT; started(pid) is called once it runs. With stdin, bash reads that text as its input.
    One past BLOCK_LIMIT is killed and failed."""
    proc = subprocess.Popen(["bash", *arguments], cwd=ROOT, env=env,
                            stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, start_new_session=True)
    started(proc.pid)
    try:
        out, _ = proc.communicate(input=stdin, timeout=BLOCK_LIMIT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        fail(f"{label}: still running after {BLOCK_LIMIT} s")
    return proc, out


def paired(out):
    # Both sides of the pair, every value of every step from the second the peer's of the step before.
    lines = re.findall(r"^exchange: steps (\d+) checked (\d+) mismatches (\d+)$", out, re.M)
    wrong = "exchange lines %s, not two of 2000 steps, 1999 checked, 0 mismatches" % lines
    return lines == [("2000", "1999", "0")] * 2, wrong


# What a block must print: a text of the block that finds it, and a check of its output (ok,
# what was wrong). The README says what these blocks show; this holds it to that.
EXPECTED = [
    ("--acq-out build/acq", phase_peaks),
    ("models/karvel_1_sm/demo/connections.vexa", looped_voltages),
    ("--data abc", refused_put),
    ("--no-exchange-init --run-demo", lambda out: ("steps run:" in out, "no steps run line")),
    ("VX_PUBLIC_IPS=$lan VX_BIND_ADDRESS=0.0.0.0", lambda out: ("steps run:" in out, "no steps run line")),
    ("tmodel_1_ss_slave", paired),
    # A model started by hand with the settings the README gives acquires as one the stand-in starts.
    ("vx_hostpeer --attach", lambda out: ("steps run:            10000" in out and re.search(r"^500 rows$", out, re.M),
                                          "not 10000 steps run and 500 rows of group 1")),
]

def judge_leftovers(label, proc, watch, shm_before, tmp=None):
    """Fails what the block of proc left behind, then removes it: processes of its session or of
    the build's programs, /dev/shm names of its own, files in the source tree, and with tmp,
    anything in that folder (the block's TMPDIR). Returns /dev/shm as it is then, the next
    block's measure."""
    # What the block's programs started themselves ends with them, a moment after the shell
    # (a node root follows the stand-in that started it when that one ends): waited for, with
    # a guard against a hang.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            os.killpg(proc.pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.05)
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
    foreign = set()
    for name in shm() - shm_before:
        if not watch.owns(name):
            foreign.add(name)
            continue
        fail(f"{label}: left /dev/shm/{name}")
        try:
            os.remove(os.path.join("/dev/shm", name))
        except OSError:
            pass
    if foreign:
        print(f"---- not the block's (another run's): {' '.join(sorted('/dev/shm/' + n for n in foreign))}")
    for path in untracked() - files_before:
        fail(f"{label}: left {path} in the source tree")
    if tmp is not None:
        for name in os.listdir(tmp):
            fail(f"{label}: left the temporary {os.path.join(tmp, name)}")
        shutil.rmtree(tmp, ignore_errors=True)
    # The next block is judged against what is there now, foreign entries included.
    return shm()


if not os.path.isdir(BIN):
    print(f"FAIL {BIN} is missing: the README's commands run after `make run`")
    sys.exit(1)

blocks = sh_blocks(open(README).read())
if not blocks:
    fail("README.md shows no ```sh block")
for text, _ in EXPECTED:
    if sum(text in body for _, body in blocks) != 1:
        fail(f"not one README block holds {text!r}")

# The blocks' models and node daemon use a node memory of this run's own instead of the
# machine-wide one, which another run on the machine may create or remove meanwhile.
BLOCK_ENV = dict(os.environ, VX_RODIZO_NAME=f"RODIZO_readme_{os.getpid()}")

# Each block runs twice: as a script (bash -c), and as a block pasted into an interactive shell
# is read, line by line with history expansion on, where a "!" that is not quoted from it
# expands (or fails with "event not found") and the line runs changed or not at all.
PASTED_PREFIX = "set -e -o pipefail -o history -H\n"
runs = [(line, body, mode) for line, body in blocks for mode in ("script", "pasted")]
# The advice for reaching a model from another machine runs as well with a LAN address of the
# test's choosing, a second loop-back address, whatever address this machine has or lacks.
LAN_LINE = "lan=$(hostname -I | cut -d' ' -f1)\n"
for line, body in blocks:
    if body.startswith(LAN_LINE):
        runs.append((line, "lan=127.0.0.2\n" + body[len(LAN_LINE):], "script, lan=127.0.0.2"))
files_before, shm_before, procs_before = untracked(), shm(), our_processes()
for line, body, mode in runs:
    label = f"README.md:{line} ({mode})"
    print(f"---- {label}\n{body}", end="", flush=True)
    started = time.monotonic()
    settings = tempfile.NamedTemporaryFile(prefix="readme_env_", delete=False)
    settings.close()
    script = body + 'export -p > "%s"\n' % settings.name
    watches = []
    if mode.startswith("script"):
        proc, out = run_script(label, ["-e", "-o", "pipefail", "-c", script], BLOCK_ENV,
                               lambda pid: watches.append(BlockWatch(pid)))
    else:
        proc, out = run_script(label, ["--norc", "--noprofile", "-s"], BLOCK_ENV,
                               lambda pid: watches.append(BlockWatch(pid)), stdin=PASTED_PREFIX + script)
    watch = watches[0]
    watch.stop()
    print(out[-4000:], end="" if out.endswith("\n") else "\n")
    print(f"---- status {proc.returncode} after {time.monotonic() - started:.1f} s", flush=True)
    if proc.returncode != 0:
        fail(f"{label}: status {proc.returncode}")
    if "event not found" in out:
        fail(f"{label}: a line of it fails history expansion (an unquoted \"!\"): "
             + next(l for l in out.splitlines() if "event not found" in l))
    for text, holds in EXPECTED:
        if text in body:
            ok, wrong = holds(out)
            if not ok:
                fail(f"{label}: the output does not show what the README says: {wrong}")
    # A setting the block exported that names a port: something must still listen there.
    for name, value in exported(settings.name).items():
        if name.endswith("PORT") and value.isdigit() and BLOCK_ENV.get(name) != value and refused(int(value)):
            fail(f"{label}: leaves {name}={value} set, naming a port where nothing listens now")
    os.remove(settings.name)
    shm_before = judge_leftovers(label, proc, watch, shm_before)



# Ctrl-C in a block that starts programs in the background: the terminal sends SIGINT to the
# block's process group (a pasted subshell is one job) while it runs some line. At each line
# where something the block started runs, it must end what it started and leave nothing. The
# line is seen in the shell's trace as it starts.
INTERRUPT_AT = re.compile(r"^\s*(host=\$!|read -r _|  kill -0 |wait \$host|curl -s -w)")
TRACED = re.compile(r"^\++(\d+): ", re.M)


def text_of(body, k):
    return body.splitlines()[k]


def interrupt_at(line, body, k):
    label = f"README.md:{line}, SIGINT at its line {k + 1} ({body.splitlines()[k].strip()})"
    print(f"---- {label}", flush=True)
    work = tempfile.mkdtemp(prefix="readme_interrupt_")
    trace, tmp = os.path.join(work, "trace"), os.path.join(work, "tmp")
    os.mkdir(tmp)
    # Line 1 sets the trace up; the block's line k + 1 is the script's k + 2.
    script = f"exec 9> '{trace}'; BASH_XTRACEFD=9; PS4='+${{LINENO}}: '; set -x\n" + body
    proc = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", script], cwd=ROOT, env=dict(BLOCK_ENV, TMPDIR=tmp),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            start_new_session=True)
    watch = BlockWatch(proc.pid)
    reached, deadline = False, time.monotonic() + BLOCK_LIMIT
    while not reached and proc.poll() is None and time.monotonic() < deadline:
        try:
            with open(trace) as f:
                reached = any(int(n) == k + 2 for n in TRACED.findall(f.read()))
        except OSError:
            pass
        if not reached:
            time.sleep(0.01)
    if reached:
        try:
            os.killpg(proc.pid, signal.SIGINT)
        except ProcessLookupError:
            pass
    try:
        out, _ = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        fail(f"{label}: still running 120 s after SIGINT")
    watch.stop()
    print(out[-2000:], end="" if out.endswith("\n") else "\n")
    print(f"---- status {proc.returncode}", flush=True)
    if not reached and proc.returncode == 0 and text_of(body, k).startswith("  "):
        # A loop whose condition held at once never ran its body: nothing to interrupt there.
        print(f"---- {label}: the loop's body did not run this time", flush=True)
    elif not reached:
        fail(f"{label}: the block never reached that line (status {proc.returncode})")
    elif proc.returncode == 0:
        fail(f"{label}: the interrupted block ended with status 0")
    global shm_before
    shm_before = judge_leftovers(label, proc, watch, shm_before, tmp)
    shutil.rmtree(work, ignore_errors=True)


for line, body in blocks:
    lines = body.splitlines()
    if any(l.rstrip().endswith("&") or l.startswith("coproc ") for l in lines):
        for k, text in enumerate(lines):
            if INTERRUPT_AT.match(text):
                interrupt_at(line, body, k)


def server_command(blocks):
    """The README's first object-server start and its read of the port, as written."""
    for _, body in blocks:
        lines = body.splitlines()
        for k, line in enumerate(lines):
            if line.startswith("coproc SERVER") and "vx_objserver --port 0" in line and k + 1 < len(lines) \
                    and lines[k + 1].startswith("read -r _ port"):
                stop = next((l for l in lines[k + 2:] if l.startswith('kill "$SERVER_PID"')), None)
                return lines[k], lines[k + 1], stop
    return None


def judge_page_controls(blocks):
    """Each scenario of the browser judge against a server the README's command started."""
    command = server_command(blocks)
    if not command or not command[2]:
        fail("README.md shows no `coproc SERVER { ... vx_objserver --port 0 ... }` block with its read and kill")
        return
    start, read, stop = command
    script = os.path.join(ROOT, "tests", "e2e", "browser", "objserver_pages.js")
    modules = os.path.join(BROWSER_JUDGE, "node_modules")
    if not os.path.isdir(os.path.join(modules, "playwright-core")):
        print(f"---- the edit page's controls not judged: no browser judge modules in {modules!r}", flush=True)
        return
    for scenario in ("field-controls-set-values", "list-controls-add-and-delete"):
        work = tempfile.mkdtemp(prefix="readme_browser_")
        # The port is read as the README reads it; the judge learns the published name from the
        # server and is told it, so that it knows the names it sees.
        body = "\n".join([
            start, read,
            "named=$(curl -s --noproxy '*' \"http://127.0.0.1:$port/resources/root/pump&name?format=json\" | "
            "python3 -c 'import json, sys; print(json.load(sys.stdin)[\"Name\"].rsplit(\"/resources/\", 1)[0])')",
            'echo "server named $named, reached at 127.0.0.1:$port"',
            "status=0",
            f"node '{script}' 127.0.0.1 \"$port\" '{work}' {scenario} \"$named\" || status=$?",
            stop,
            'exit "$status"',
        ])
        label = f"README.md's server command, edit page in chromium ({scenario})"
        print(f"---- {label}", flush=True)
        env = dict(BLOCK_ENV, NODE_PATH=modules, VX_ARTEFACTS=work)
        for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(proxy, None)
        proc, out = run_script(label, ["-o", "pipefail", "-c", body], env)
        print(out[-4000:], end="" if out.endswith("\n") else "\n", flush=True)
        # The browser leads a group of its own; the judge wrote its pids.
        try:
            with open(os.path.join(work, "browser.pids")) as f:
                for pid in (int(p) for p in f.read().split()):
                    try:
                        with open(f"/proc/{pid}/cmdline", "rb") as c:
                            if b"chromium" in c.read():
                                os.killpg(pid, signal.SIGKILL)
                    except OSError:
                        pass
        except (OSError, ValueError):
            pass
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        shutil.rmtree(work, ignore_errors=True)
        if proc.returncode == NO_BROWSER:
            print(f"---- {label}: not judged, no headless browser can start here", flush=True)
            return
        if proc.returncode != 0:
            fail(f"{label}: status {proc.returncode}")


judge_page_controls(blocks)
print(f"{len(blocks)} blocks, {len(failures)} failures")
sys.exit(1 if failures else 0)
