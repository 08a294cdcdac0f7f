#!/usr/bin/env python3
"""syncmgr_translator_check.py VX_SYNCMGR: the manager's translator as a new user meets it, against
"vx_syncmgr serve --run": the model's memento read with curl and jq, a remote caller's wrong
arguments refused, and "vx_syncmgr remote" connecting the model's counter to its input through
the loop-back exchanger (the input then trails the counter by one step) and disconnecting them
(the input then keeps its value while the counter goes on). Every wait is for a line the server
prints; the time limits only guard against a hang."""
import json
import os
import re
import signal
import subprocess
import sys

BIN = sys.argv[1]
failures = []
LINE = re.compile(r"^m/in (-?\d+) m/counter (\d+)$")
GUARD_LINES = 600  # 60 s of model lines at most before a wait is given up


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def curl(method, url, data=None):
    args = ["curl", "-sS", "--path-as-is", "-X", method, url]
    if data is not None:
        args += ["--data-binary", data]
    return subprocess.run(args, capture_output=True, text=True, timeout=60).stdout


def memento_pairs(body):
    r = subprocess.run(["jq", "-r", '."ListMap<String,String>"[].item | "\\(.key)=\\(.value)"'], input=body,
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "jq does not parse the memento: %r %r" % (body, r.stderr))
    return r.stdout.splitlines()


env = dict(os.environ, OriginalModelFile="demo/x.mdl", OriginalSubsysName="sm_top  ")
server = subprocess.Popen([BIN, "serve", "--run", "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, stdin=subprocess.DEVNULL, env=env)


def model_line():
    """The next "m/in V m/counter C" line as (V, C)."""
    while True:
        line = server.stdout.readline()
        if not line:
            raise RuntimeError("serve ended")
        m = LINE.match(line.strip())
        if m:
            return int(m.group(1)), int(m.group(2))


def remote(action):
    r = subprocess.run([BIN, "remote", port, action], capture_output=True, text=True, timeout=120,
                       stdin=subprocess.DEVNULL)
    check(r.returncode == 0, "remote %s: %d %r %r" % (action, r.returncode, r.stdout, r.stderr))
    check(r.stdout.splitlines()[-1:] == ["%s 0" % action], "remote %s replies: %r" % (action, r.stdout))
    return r


try:
    first = server.stdout.readline().split()
    if len(first) != 2 or first[0] != "port":
        sys.exit("serve did not start: %r" % first)
    port = first[1]
    base = "http://127.0.0.1:%s/resources/root/sync_exchanger_manager/translator" % port

    pairs = memento_pairs(curl("GET", base + "&memento"))
    for wanted in ("type=model", "file=demo/x.mdl", "subsystem=sm_top",
                   "path=/resources/root/sync_exchanger_manager/translator"):
        check(wanted in pairs, "memento lacks %s: %r" % (wanted, pairs))

    # A remote caller's wrong arguments: refused, nothing connected.
    me = "127.0.0.1:%s/resources/root/sync_exchanger_manager/translator" % port
    for method, args in [("connect", [me, me, "[]"]),
                         ("connectAll", ["[a b]", "[a]", "[]", "__output__"]),
                         ("restoreObject", ["[]", "__output__"])]:
        body = curl("PATCH", base + "!" + method, "json:" + json.dumps({"List<String>": args}))
        check(body.splitlines()[:1] == ["-1"], "%s with wrong arguments: %r" % (method, body))

    # Before any connection the input stays 0.
    check(model_line()[0] == 0, "m/in moved before any connection")

    remote("connect")
    # The connection reaches the step thread at its next drain: wait for the first line that
    # shows it, then every line shows the input one step behind the counter.
    for _ in range(GUARD_LINES):
        v, c = model_line()
        if v == c - 1:
            break
    check(v == c - 1, "m/in never trailed m/counter by one step: %d %d" % (v, c))
    for _ in range(5):
        v, c = model_line()
        check(v == c - 1, "connected: m/in %d m/counter %d" % (v, c))

    remote("disconnect")
    # Lines printed before the removal was drained may still be waiting in the pipe; while
    # connected no two lines show one input value, so the first two that do show the removal.
    # From then on the input keeps its value while the counter goes on.
    previous = model_line()
    for _ in range(GUARD_LINES):
        v, c = model_line()
        if v == previous[0]:
            break
        previous = (v, c)
    held, last_c = v, c
    check(previous[0] == held, "m/in never stopped changing after disconnect")
    for _ in range(5):
        v, c = model_line()
        check(v == held and c > last_c, "disconnected: m/in %d (held %d) m/counter %d after %d" % (v, held, c, last_c))
        last_c = c
except RuntimeError as e:
    check(False, str(e))
finally:
    server.send_signal(signal.SIGTERM)
    try:
        _, err = server.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        server.kill()
        _, err = server.communicate()
        check(False, "serve did not end on SIGTERM")
check(server.returncode == 0 and "Sanitizer" not in err and "runtime error" not in err,
      "serve: %d %r" % (server.returncode, err[-2000:]))

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
