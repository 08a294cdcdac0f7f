#!/usr/bin/env python3
"""syncmgr_check.py VX_SYNCMGR: the exchanger manager judged from outside: the priority order of
created types, creation refusals with their messages, the driver folder the fallback looks in
(and that a type holding ".." names no path, judged with strace when it is installed), and the
manager's translator over HTTP with curl."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

BIN = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(*args):
    return subprocess.run([BIN, *args], capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)


r = run("order", "DataLogger", "IEC61850", "Spectracom", "C37118Master", "myio")
check(r.returncode == 0 and r.stdout == "order: Spectracom IEC61850 C37118Master myio DataLogger\n",
      "order: %d %r %r" % (r.returncode, r.stdout, r.stderr))

for args, message in [(["NoSuch"], "I/O Manager: I/O of type NoSuch not available on this platform"),
                      (["../../x"], "I/O Manager: I/O of type ../../x not available on this platform"),
                      ([], "I/O Manager: No ID provided during Exchanger creation")]:
    r = run("create", *args)
    check(r.returncode == 1 and r.stdout == "" and message in r.stderr, "create %r: %d %r %r" % (args, r.returncode, r.stdout, r.stderr))
r = run("create", "myio", "a", "A")
check(r.returncode == 0 and r.stdout == "created myio;a;A\n", "create myio: %d %r" % (r.returncode, r.stdout))

# The fallback's file-system calls, traced.
if shutil.which("strace"):
    folder = os.path.dirname(os.path.realpath(BIN))
    with tempfile.TemporaryDirectory(prefix="vx_syncmgr_strace_") as scratch:
        for item, expect_lib in [("NoSuch", True), ("../../x", False)]:
            trace = os.path.join(scratch, "trace.txt")
            r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace, BIN, "create", item],
                               capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
            with open(trace) as f:
                lines = f.read().splitlines()
            check(r.returncode == 1, "strace create %s: %d %r" % (item, r.returncode, r.stderr))
            wanted = '"%s/Drivers/libNoSuch.so"' % folder
            looked = any(wanted in line for line in lines)
            if expect_lib:
                check(looked, "no system call names %s" % wanted)
            else:
                # The program's own argument list is not a path the program used.
                dotted = [line for line in lines if "execve(" not in line and
                          any('..' in part for part in line.split('"')[1::2])]
                check(not dotted, "system calls naming '..' for %s: %r" % (item, dotted[:5]))
else:
    print("strace is not installed: the driver-folder trace is skipped")


def curl(method, url, data=None):
    args = ["curl", "-sS", "--path-as-is", "-X", method, "-w", "\n%{http_code}", url]
    if data is not None:
        args += ["--data-binary", data]
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    body, _, code = r.stdout.rpartition("\n")
    return code, body


server = subprocess.Popen([BIN, "serve", "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          stdin=subprocess.DEVNULL)
try:
    first = server.stdout.readline().split()
    if len(first) != 2 or first[0] != "port":
        sys.exit("serve did not start: %r" % first)
    base = "http://127.0.0.1:%s/resources/root/sync_exchanger_manager/translator" % first[1]
    code, body = curl("PATCH", base + "!preInitSyncExchanger",
                      'json:{"List<String>":["[NoSuch n N]","t","true","1","2","[]"]}')
    check(code == "200" and body.strip() == "-1", "preInitSyncExchanger of an unknown id: %s %r" % (code, body))
    # initSyncExchanger on an exchanger a remote caller asked for: a configuration instance of
    # another class does not convert, so the call fails with the reason before the method runs;
    # a configuration is taken.
    manager = base.rsplit("/", 1)[0]
    code, body = curl("PATCH", manager + "!requestSyncExchanger", 'json:{"List<String>":["[myio s S]"]}')
    check(code == "200" and body.strip() == "0", "requestSyncExchanger: %s %r" % (code, body))
    exchanger = "127.0.0.1:%s/resources/root/sync_exchanger_manager/myio;s;S/translator" % first[1]

    def init(instance):
        document = json.dumps({"List<String>": [exchanger, json.dumps(instance), "__output__"]})
        return curl("PATCH", base + "!initSyncExchanger", "json:" + document)

    code, body = init([{"version": 2}, {"ThreadMode": {}}])
    check(code == "404" and "does not convert to SerializableInstance" in body,
          "initSyncExchanger, another class: %s %r" % (code, body))
    code, body = init([{"version": 2}, {"Vexa::SyncExchangerConfig": {}}])
    lines = body.splitlines()
    check(code == "200" and lines[:1] == ["0"] and len(lines) == 2 and lines[1].startswith("2>") and
          lines[1].endswith("/resources/root/sync_exchanger_manager/myio;s;S/translator"),
          "initSyncExchanger, a configuration: %s %r" % (code, body))
    code, body = curl("PATCH", base + "!setSyncExchangersInitialized", 'json:{"List<String>":[]}')
    check(code == "200" and body.strip() == "0", "setSyncExchangersInitialized: %s %r" % (code, body))
    check(server.stdout.readline() == "connections done\n", "the program did not see the flag")
finally:
    server.send_signal(signal.SIGTERM)
    try:
        _, err = server.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        server.kill()
        _, err = server.communicate()
        check(False, "serve did not end on SIGTERM")
check(server.returncode == 0 and "Sanitizer" not in err, "serve: %d %r" % (server.returncode, err[-2000:]))
# The instance of another class never reached the manager: it has no error line to write.
check(err.count("I/O Manager: Unable to initialize I/O (invalid argument)") == 0, "serve's errors: %r" % err[-2000:])

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
