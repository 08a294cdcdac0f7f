#!/usr/bin/env python3
"""dataex_serve_check.py VX_DATAEX: the exchanger translator that vx_dataex serve publishes, judged
with curl and jq: its memento, data points restored through it and their mementos, and a
data-point translator in a second process whose handler is that translator, before and after
the server is killed."""
import json
import os
import signal
import subprocess
import sys
import urllib.parse

BIN = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def no_sanitizer(stderr, what):
    check("Sanitizer" not in stderr, "%s: sanitizer report:\n%s" % (what, stderr[-3000:]))


def start_server():
    server = subprocess.Popen([BIN, "serve", "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, VX_LOG_MASK="15"))
    port = server.stdout.readline().split()
    path = server.stdout.readline().rstrip("\n")
    if len(port) != 2 or port[0] != "port" or not path.startswith("translator "):
        server.kill()
        sys.exit("serve did not start: %r %r %r" % (port, path, server.stderr.read()))
    return server, int(port[1]), path[len("translator "):]


def curl(method, url, data=None):
    args = ["curl", "-sS", "--path-as-is", "-X", method, "-w", "\n%{http_code}", url]
    if data is not None:
        args += ["--data-binary", data]
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    body, _, code = r.stdout.rpartition("\n")
    return code, body


def jq(expression, text):
    r = subprocess.run(["jq", "-c", "-S", expression], input=text, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "jq %s failed on %r: %s" % (expression, text, r.stderr))
    return r.stdout.strip()


# A sorted map as the object server writes it (with or without the version wrapper), as one
# JSON object.
AS_OBJECT = ('(if type == "array" then .[1] else . end) | .["ListMap<String,String>"]'
             ' | map({key: .item.key, value: .item.value}) | from_entries')


def memento(base, path, field="memento"):
    code, body = curl("GET", "%s/%s&%s" % (base, path, field))
    check(code == "200", "GET %s&%s: %s %r" % (path, field, code, body))
    return json.loads(jq(AS_OBJECT, body) or "null") if code == "200" else None


def restore_all(base, translator, ids):
    items = " ".join("[id %s]" % i for i in ids)
    document = json.dumps({"List<String>": ["[%s]" % items, "__output__"]})
    return curl("PATCH", "%s/%s!restoreAllObjects" % (base, translator), "json:" + document)


def dp_memento(name):
    r = subprocess.run([BIN, "dp-memento", name], capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    no_sanitizer(r.stderr, "dp-memento " + name)
    lines = r.stdout.splitlines()
    return r.returncode, lines


def as_object(line, label):
    check(line.startswith(label + " "), "%r does not start with %s" % (line, label))
    return json.loads(jq(AS_OBJECT, line[len(label) + 1:]) or "null")


# ---- one server through its whole life: requests, then SIGTERM
server, port, translator = start_server()
base = "http://127.0.0.1:%d/resources/root" % port
encoded = urllib.parse.quote(translator, safe="/")
try:
    check(translator == "sync_exchanger_manager/loop;l1;Loop 1/translator", "translator path %r" % translator)
    exchanger = memento(base, encoded)
    full = exchanger.get("path", "") if exchanger else ""
    check(full.endswith("/resources/root/" + translator), "memento path %r" % full)
    check(exchanger == {"id": "loop;l1;Loop 1", "type": "driver", "path": full, "driverType": "loop", "driverName": "l1",
                        "uiName": "Loop 1"}, "exchanger memento %r" % exchanger)

    code, body = restore_all(base, encoded, ["AnalogIn", "status", "nosuch"])
    check(code == "200" and body == "0\n1>[%s/AnalogIn %s/status ]\n" % (full, full), "restoreAllObjects: %s %r" % (code, body))
    point = memento(base, encoded + "/AnalogIn")
    check(point == {"type": "acquisition source", "direction": "out", "path": "AnalogIn", "id": "AnalogIn", "uiName": ""},
          "AnalogIn memento %r" % point)
    status = memento(base, encoded + "/status")
    check(status and status.get("direction") == "in_out", "status memento %r" % status)
    # The same data point again, and through an index range: the same child.
    code, body = restore_all(base, encoded, ["AnalogIn", "AnalogIn[1:2]"])
    check(code == "200" and body == "0\n1>[%s/AnalogIn %s/AnalogIn]\n" % (full, full), "restoring again: %r" % body)
    check(memento(base, encoded + "/status", "handlerMemento") == exchanger, "status handlerMemento")
    # Names from a peer stay below the translator: refused ones come back empty.
    code, body = restore_all(base, encoded, ["../escape", "a//b"])
    check(code == "200" and body == "0\n1>[ ]\n", "refused keys: %r" % body)
    code, body = curl("GET", "%s/sync_exchanger_manager/escape&memento" % base)
    check(code == "404", "an escaped child: %s %r" % (code, body))

    # A data-point translator of another process whose handler is the served translator.
    rc, lines = dp_memento("127.0.0.1:%d/resources/root/%s" % (port, translator))
    check(rc == 0 and len(lines) == 2, "dp-memento: %d %r" % (rc, lines))
    if len(lines) == 2:
        check(as_object(lines[0], "memento") ==
              {"type": "parameter", "path": "probe", "id": "probe", "direction": "in", "uiName": "Probe"},
              "dp-memento memento %r" % lines[0])
        check(as_object(lines[1], "handlerMemento") == exchanger, "dp-memento handlerMemento %r" % lines[1])
finally:
    server.send_signal(signal.SIGTERM)
    try:
        _, err = server.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        server.kill()
        _, err = server.communicate()
        check(False, "serve did not end on SIGTERM")
check(server.returncode == 0, "serve exit status %d" % server.returncode)
no_sanitizer(err, "serve")
# The manager says so at the debug level, which the run asks for.
check("I/O Manager: Loop 1 created" in err, "serve log %r" % err)

# ---- a server that dies: a handle taken before answers -1 (within the connect bound, no
# hang), a new look-up too, and nothing stays behind
server, port, translator = start_server()
name = "127.0.0.1:%d/resources/root/%s" % (port, translator)
reader = subprocess.Popen([BIN, "dp-memento", name, "--reread"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
before = [reader.stdout.readline().rstrip("\n") for _ in range(3)]
check(before[2:] == ["waiting"] and before[1].startswith("handlerMemento ["), "before the kill: %r" % before)
server.kill()
server.communicate()
try:
    after, err = reader.communicate("\n", timeout=60)
except subprocess.TimeoutExpired:
    reader.kill()
    after, err = reader.communicate()
    check(False, "the reader hangs after the server was killed")
no_sanitizer(err, "dp-memento --reread")
check(reader.returncode == 1 and after.splitlines() == ["handlerMemento -1"],
      "after kill -9, through the old handle: %d %r" % (reader.returncode, after))
rc, lines = dp_memento(name)
check(rc == 1 and lines[-1:] == ["handlerMemento -1"], "after kill -9: %d %r" % (rc, lines))
code, _ = curl("GET", "http://127.0.0.1:%d/resources/root" % port)
check(code == "000", "something still answers at port %d" % port)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
