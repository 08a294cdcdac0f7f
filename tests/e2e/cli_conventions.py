#!/usr/bin/env python3
"""cli_conventions.py BIN [RELEASE_BIN]: the command-line conventions of the programs in BIN, and
of the benchmark programs in RELEASE_BIN (the Release tree's, where `make bench` builds them).
Every program of RELEASE_BIN is one this test knows.

"--help" and "-h" print the usage on standard output, nothing on standard error, status 0.
A wrong command line prints one line saying what is wrong, then "Try 'NAME --help' for more
information." (NAME the program its usage names), on standard error, status 2. A probe of a port where nothing listens fails with a non-zero status, and
failures show no internal log lines (the clients' connection attempts, the framework's traces
of source file and line) unless VX_LOG_MASK asks for them.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

from port_window import free_port

BIN = sys.argv[1]
RELEASE_BIN = sys.argv[2] if len(sys.argv) > 2 else None
# A node memory of this run's own for every program it starts, should one reach it: the machine's
# default one belongs to the model runs of the machine.
os.environ["VX_RODIZO_NAME"] = "RODIZO_cli_%d" % os.getpid()

# Program, and one wrong command line (None: the program's own start-up decides, see below).
PROGRAMS = [
    ("ssn_tool", ["frobnicate", "x"]),
    ("ssn_run", ["net.ssn", "--bogus"]),
    ("block_harness", ["warp"]),
    ("mrate_dump", ["a/b"]),
    ("vx_pcitool", ["frobnicate"]),
    ("vx_httpclient", ["probe", "127.0.0.1", "notaport"]),
    ("vx_doc", ["frobnicate", "json", "x"]),
    ("vx_objptr", ["--frobnicate", "a", "kind"]),
    ("vx_objserver", ["--port", "notaport"]),
    ("vx_rootdemo", ["frobnicate"]),
    ("vx_session", ["--port"]),
    ("vx_subsys", ["--name", "ssA", "--mode", "sideways"]),
    ("vx_noderoot", ["--sweep", "0"]),
    ("vx_shmclient", ["--threads", "2"]),
    ("vx_shmring", ["sideways", "guid", "read", "1"]),
    ("vx_dataex", ["frobnicate"]),
    ("vx_syncmgr", ["frobnicate"]),
    ("vx_drivers", ["frobnicate"]),
    ("vx_simcore", ["--clock", "Vyn", "--sync", "hardsync", "--period-us", "1000", "--steps", "1"]),
    ("vx_acqdemo", ["--steps", "0"]),
    ("vx_display", ["--configure", "-5", "800"]),
    ("vx_adapterdemo", ["--port", "0"]),
    ("vx_creatorfiles_karvel_1_sm", ["folder", "--frobnicate"]),
    ("vx_creatorfiles_tolvane__1_sm", ["folder", "--frobnicate"]),
    ("vx_noded", ["frobnicate"]),
    ("vx_child", ["--adopted", "--wait", "0"]),
    ("async_echo", ["memory"]),
    # The programs the model starts, where the model looks for them in the build tree.
    ("../rodizo_root/common/bin/modules/asyncserial_load_module", ["x"]),
    ("../rodizo_root/common/bin/modules/asyncserial_unload_module", ["x"]),
    ("../rodizo/common/bin/watchdog", ["a/b", "100"]),
    # The demo programs; their working command lines are those of their own checks.
    ("cmdshell", ["--raw", "x"]),
    ("calc_demo", ["x"]),
    ("link_lists", ["x"]),
    ("memento_print", ["frobnicate"]),
    ("settings_demo", []),
    ("push_demo", []),
    ("pair_bin", ["--frobnicate"]),
    ("descriptor_text", ["x"]),
    ("testdrv_companion", ["--bogus"]),
    ("vx_hostpeer", ["--spawn", "x", "--args", "0.001 one 1 0 1 2"]),
    # The models: their wrong command lines are below, run in a folder of their own.
    ("karvel_1_sm_master", None),
    ("tmodel_1_sm_master", None),
    ("tmodel_1_ss_slave", None),
    ("tolvane__1_sm_master", None),
]
MODELS = ["karvel_1_sm_master", "tmodel_1_sm_master", "tmodel_1_ss_slave", "tolvane__1_sm_master"]


def run(program, args, env=None, cwd=None):
    return subprocess.run([os.path.join(BIN, program)] + args, capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL, env=env, cwd=cwd)


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def check_wrong(program, wrong, usage, cwd=None):
    r = run(program, wrong, cwd=cwd)
    check(r.returncode == 2, "%s %s: status %d" % (program, wrong, r.returncode))
    first, _, rest = r.stderr.partition("\n")
    name = os.path.basename(program)
    check(first.startswith(name + ": ") and len(first) > len(name) + 2,
          "%s %s: first stderr line %r" % (program, wrong, first))
    named = usage.split()[1] if usage.startswith("usage: ") else name
    pointer = "Try '%s --help' for more information.\n" % named
    check(rest == pointer, "%s %s: the line is not followed by %r alone: %r" % (program, wrong, pointer, rest[:200]))
    check(r.stdout == "", "%s %s: stdout %r" % (program, wrong, r.stdout[:200]))
    return r


usages = {}
for program, wrong in PROGRAMS:
    if not os.path.exists(os.path.join(BIN, program)):
        failures.append(program + ": not built")
        continue
    usage = None
    for flag in ("--help", "-h"):
        r = run(program, [flag])
        check(r.returncode == 0, "%s %s: status %d" % (program, flag, r.returncode))
        check(r.stdout.startswith("usage: "), "%s %s: no usage on stdout: %r" % (program, flag, r.stdout[:200]))
        check(r.stderr == "", "%s %s: stderr %r" % (program, flag, r.stderr[:200]))
        usage = usage or r.stdout
        check(r.stdout == usage, "%s: -h and --help differ" % program)
    usages[program] = usage
    if wrong is not None:
        check_wrong(program, wrong, usage)

# Further wrong command lines of the host-controller stand-in: every number it takes, and an
# executable that is not there, which must leave nothing behind (no working folder for it).
work = tempfile.mkdtemp(prefix="cli_conventions_")
missing = os.path.join(work, "none")
MORE_WRONG = [
    ("vx_hostpeer", ["--attach", "x"]),
    ("vx_hostpeer", ["--attach", "2", "--port", "abc"]),
    ("vx_hostpeer", ["--attach", "--port", "99999"]),
    ("vx_hostpeer", ["--attach", "--master", "x"]),
    ("vx_hostpeer", ["--attach", "--master", "0"]),
    ("vx_hostpeer", ["--run-demo", "x", "--demo-time", "soon"]),
    ("vx_hostpeer", ["--attach", "--env", "0:A=b"]),
    ("vx_hostpeer", ["--spawn", missing]),
    # A working folder that is not there is named, before anything of the run is made.
    ("vx_hostpeer", ["--spawn", os.path.join(BIN, "tmodel_1_sm_master"), "--cwd", missing]),
    ("vx_hostpeer", ["--spawn", os.path.join(BIN, "tmodel_1_sm_master"), "--args", "0.001 1 1 0 1 9"]),
    ("vx_creatorfiles_karvel_1_sm", ["--bogus-option"]),
    ("vx_creatorfiles_tolvane__1_sm", ["--bogus-option"]),
    ("vx_httpclient", ["cmd", "127.0.0.1", "1", "GET", "/resources/root", "--bogus"]),
    # An option a program does not know is refused, never taken as its data or a value's name.
    ("push_demo", ["--bogus"]),
    ("settings_demo", ["--bogus"]),
    ("vx_simcore", ["--bogus"]),
]
for program, wrong in MORE_WRONG:
    if program in usages:
        check_wrong(program, wrong, usages[program])
# A wrong script command is refused with what is wrong with it: a misspelt kind of wait is named,
# not counted as an argument too many.
SCRIPT_WRONG = [
    ("waitfor notifcation 20 60", 'waitfor takes notification, reply or feedback before its code, not "notifcation"'),
    ("waitfor notification 20 60 7", 'wrong number of arguments for "waitfor"'),
]
if "vx_hostpeer" in usages:
    for commands, said in SCRIPT_WRONG:
        r = check_wrong("vx_hostpeer", ["--attach", "--commands", commands], usages["vx_hostpeer"])
        check(said in r.stderr.partition("\n")[0], "vx_hostpeer --commands %r: %r does not say %r" %
              (commands, r.stderr[:300], said))
# A model given a wrong command line refuses it before anything of its start-up: the first line
# is the command line's error (not its blocks' reports of the files missing from the folder it was
# started in) and that folder stays empty (no dump).
MODEL_WRONG = [
    (["5e-05", "1", "1"], "Invalid number of arguments received: 3 fields, 7 expected"),
    (["5e-05x", "1", "1", "0", "1", "2", "127.0.0.1:1"],
     'Invalid argument: calc step = 5.000000e-05 (field 1, STEP, is "5e-05x": it must be a number of seconds above 0)'),
    (["5e-05", "0", "1", "0", "1", "2", "127.0.0.1:1"],
     'Invalid argument: Logical node = 0 (field 2, NODE, is "0": it must be a whole number from 1 to 65535)'),
    (["5e-05", "1", "1", "0", "1", "two", "127.0.0.1:1"],
     'Invalid argument: simulation mode= 0 (field 6, MODE, is "two": it must be one of the modes 0 to 4)'),
    # A field that does not read as a number names the text given, not only the value it read as.
    (["abc", "1", "1", "0", "1", "2", "127.0.0.1:1"],
     'Invalid argument: calc step = 0.000000e+00 (field 1, STEP, is "abc": it must be a number of seconds above 0)'),
    # A mode the executive does not know would run as hardware synchronized and fail in the start-up.
    (["5e-05", "1", "1", "0", "1", "9", "127.0.0.1:1"],
     'Invalid argument: simulation mode= 9 (field 6, MODE, is "9": it must be one of the modes 0 to 4)'),
    (["5e-05", "1", "1", "0", "1", "2", "127.0.0.1"],
     'Invalid argument: host controller address (field 7, HOST:PORT, is "127.0.0.1": it must be a host name, a colon'
     ' and a port from 1 to 65535)'),
    # The first mode past the range.
    (["5e-05", "1", "1", "0", "1", "5", "127.0.0.1:1"],
     'Invalid argument: simulation mode= 5 (field 6, MODE, is "5": it must be one of the modes 0 to 4)'),
]
# Host addresses that connect nowhere: each is field 7, with the text given.
for address in ["127.0.0.1:0", ":5000", "127.0.0.1:4000:5", "127.0.0.1 :4000", "127.0.0.1:", "127.0.0.1:65536"]:
    MODEL_WRONG.append((["5e-05", "1", "1", "0", "1", "2", address],
                        'Invalid argument: host controller address (field 7, HOST:PORT, is "%s": it must be a host'
                        ' name, a colon and a port from 1 to 65535)' % address))
for program in MODELS:
    if program not in usages:
        continue
    for wrong, line in MODEL_WRONG:
        scratch = tempfile.mkdtemp(prefix="cli_conventions_model_")
        r = check_wrong(program, wrong, usages[program], cwd=scratch)
        first = r.stderr.partition("\n")[0]
        check(first == "%s: %s" % (program, line), "%s %s: first line %r" % (program, wrong, first))
        check(os.listdir(scratch) == [], "%s %s: left %s in the folder it ran in" % (program, wrong, os.listdir(scratch)))
        shutil.rmtree(scratch, ignore_errors=True)

# The first line names what is wrong: the option, the field and its text.
SAYS_WRONG = [
    ("push_demo", ["--bogus"], "unknown option --bogus"),
    ("settings_demo", ["--bogus"], "unknown option --bogus"),
    ("vx_simcore", ["--bogus"], "unknown option --bogus"),
    ("vx_creatorfiles_karvel_1_sm", ["--bogus-option"], "unknown option --bogus-option"),
    ("vx_httpclient", ["probe", "127.0.0.1", "abc"], 'PORT must be a number from 1 to 65535, not "abc"'),
    ("vx_httpclient", ["cmd", "127.0.0.1", "1", "GET", "/resources/root", "--bogus"], "unknown option --bogus"),
    ("vx_hostpeer", ["--spawn", os.path.join(BIN, "tmodel_1_sm_master"), "--cwd", missing],
     "--cwd %s: No such file or directory" % missing),
    ("vx_hostpeer", ["--spawn", os.path.join(BIN, "tmodel_1_sm_master"), "--args", "abc 1 1 0 1 2"],
     '--args field 1, STEP, is "abc": it must be a number of seconds above 0'),
    ("vx_hostpeer", ["--spawn", os.path.join(BIN, "tmodel_1_sm_master"), "--args", "0.001 1 1 0 1 9"],
     '--args field 6, MODE, is "9": it must be one of the modes 0 to 4'),
    ("vx_hostpeer", ["--spawn", os.path.join(BIN, "tmodel_1_sm_master"), "--args", "0.001 1 1 0 1 5"],
     '--args field 6, MODE, is "5": it must be one of the modes 0 to 4'),
]
for program, wrong, says in SAYS_WRONG:
    if program not in usages:
        continue
    r = run(program, wrong)
    check(says in r.stderr.partition("\n")[0] and r.returncode == 2, "%s %s: %d %r" % (program, wrong, r.returncode,
                                                                                       r.stderr[:200]))

# A failure says what failed and why, with the path it concerns, on standard error; no success
# line goes with it. Program, arguments, the first line of standard error (a pattern), whether
# standard output may hold the part done before the failure.
own = tempfile.mkdtemp(prefix="cli_conventions_reasons_")
existing = os.path.join(own, "existing.bin")
with open(existing, "wb") as f:
    f.write(b"keep")
bad_json = os.path.join(own, "bad.json")
with open(bad_json, "w") as f:
    f.write("xyz\n")
REASONS = [
    ("pair_bin", [existing], re.escape("pair_bin: cannot create %s: it exists" % existing), False),
    ("pair_bin", ["--check", missing], re.escape("pair_bin: cannot open %s: No such file" % missing), False),
    ("ssn_tool", ["print", missing + ".ssn"], re.escape("ssn_tool: cannot open %s.ssn: No such file" % missing), False),
    ("ssn_tool", ["print", "--groups", missing + ".ssn"], re.escape("ssn_tool: cannot open %s.ssn: No such" % missing),
     False),
    ("ssn_run", [missing + ".ssn", "--inputs", missing + ".csv", "--out", missing + ".out"],
     re.escape("ssn_run: cannot open %s.ssn: No such file" % missing), False),
    ("vx_doc", ["events", "json", missing], re.escape("vx_doc: cannot open %s: No such file" % missing), False),
    ("vx_doc", ["events", "json", bad_json], re.escape("vx_doc: %s is not a json document" % bad_json), True),
    # A folder that is not there is named with the reason, before anything is printed or written.
    ("settings_demo", [missing], re.escape("settings_demo: cannot write the settings into %s: No such file" % missing),
     False),
    ("vx_creatorfiles_karvel_1_sm", [missing],
     re.escape("vx_creatorfiles_karvel_1_sm: cannot write into %s: No such file" % missing), False),
]
for program, args, first, partial in REASONS:
    r = run(program, args)
    # What a failed document leaves on standard output are its events, never a word that reads as one more.
    check(not r.stdout.endswith("failed\n"), "%s %s: standard output ends with 'failed': %r" % (program, args, r.stdout[-200:]))
    line = r.stderr.partition("\n")[0]
    check(r.returncode == 1 and re.match(first, line), "%s %s: status %d, %r" % (program, args, r.returncode, r.stderr[:300]))
    check(partial or r.stdout == "", "%s %s: standard output %r" % (program, args, r.stdout[:200]))
check(open(existing, "rb").read() == b"keep", "pair_bin replaced an existing file")
shutil.rmtree(own)
check(os.listdir(work) == [], "vx_hostpeer --spawn of a missing executable left %r" % os.listdir(work))

# ssn_run that cannot start (no input file, no structure file) fails and makes no output file.
inputs = os.path.join(work, "in.csv")
with open(inputs, "w") as f:
    f.write("time,u1\n0,1\n")
out = os.path.join(work, "out.csv")
for what, args in [("missing inputs", [missing + ".ssn", "--inputs", missing + ".csv", "--out", out]),
                   ("missing structure file", [missing + ".ssn", "--inputs", inputs, "--out", out])]:
    r = run("ssn_run", args)
    check(r.returncode == 1 and r.stderr.startswith("ssn_run: "), "ssn_run, %s: %d %r" % (what, r.returncode, r.stderr))
    check(not os.path.exists(out), "ssn_run, %s: made %s" % (what, out))
shutil.rmtree(work)

# A port of our own that nothing listens on.
port = free_port()
r = run("vx_httpclient", ["probe", "127.0.0.1", str(port), "--timeout", "2000"])
check(r.returncode != 0, "vx_httpclient probe of a closed port: status %d, %r" % (r.returncode, r.stdout))
check(r.stdout.startswith("NO_HOST "), "vx_httpclient probe of a closed port: %r" % r.stdout)

# A failed operation says so in the program's own words; the internal log lines behind it (source
# files, function names, connection attempts) reach standard error only when VX_LOG_MASK asks.
# Program, arguments, lines of its own on standard error, whether the failure logs anything.
FAILED = [
    ("vx_httpclient", ["probe", "127.0.0.1", str(port), "--timeout", "2000"], 0, False),
    ("vx_objptr", ["127.0.0.1:%d/resources/root/calc" % port, "kind"], 1, True),
    ("vx_shmclient", ["--port", str(port)], 1, True),
]
for program, args, own_lines, logs in FAILED:
    r = run(program, args)
    check(r.returncode == 1, "%s %s: status %d" % (program, args, r.returncode))
    lines = r.stderr.splitlines()
    check(len(lines) == own_lines and all(l.startswith(program + ": ") for l in lines),
          "%s %s: stderr holds more than its own message: %r" % (program, args, r.stderr[:300]))
    if not logs:
        continue
    env = dict(os.environ, VX_LOG_MASK="31")
    r = subprocess.run([os.path.join(BIN, program)] + args, capture_output=True, text=True, timeout=60,
                       stdin=subprocess.DEVNULL, env=env)
    check(len(r.stderr.splitlines()) > own_lines, "%s %s with VX_LOG_MASK=31: no log lines: %r" % (program, args, r.stderr[:300]))

# The trace of a failing step inside the framework (source file, line, function signature) is
# a developer's: a user sees the plain error lines, the trace only with VX_LOG_MASK.
TRACE = re.compile(r"\(\d+\): .* failed")


def traced(text):
    return [l for l in text.splitlines() if TRACE.search(l)]


def doc_stderr(env):
    return run("vx_doc", ["events", "json", cut_document], env).stderr


def objserver_stderr(env):
    """vx_objserver's standard error after it answered the GET of a field the object lacks."""
    server = subprocess.Popen([os.path.join(BIN, "vx_objserver")], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, text=True, env=env)
    try:
        line = server.stdout.readline()
        check(line.startswith("port "), "vx_objserver: %r" % line)
        if line.startswith("port "):
            try:
                urllib.request.urlopen("http://127.0.0.1:%s/resources/root/pump&nofield" % line.split()[1], timeout=30)
                failures.append("vx_objserver: the GET of a missing field succeeded")
            except urllib.error.HTTPError:
                pass
    finally:
        server.terminate()
        _, err = server.communicate(timeout=60)
    return err


# The object clients say the server's reason; a busy port says why it cannot be listened on.
server = subprocess.Popen([os.path.join(BIN, "vx_objserver")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL, text=True, env=dict(os.environ, VX_BIND_ADDRESS="127.0.0.1"))
try:
    line = server.stdout.readline()
    check(line.startswith("port "), "vx_objserver: %r" % line)
    busy = line.split()[1] if line.startswith("port ") else "0"
    pump = "127.0.0.1:%s/resources/root/pump" % busy
    # Program, arguments, status, standard output, the first line of standard error.
    SAYS = [
        ("vx_objptr", [pump, "set", "gain", "abc"], 1, "",
         '%s set failed: 404 invalid value for gain (F64): "abc"' % pump),
        ("vx_objptr", [pump, "get", "nosuch"], 1, "", "%s get failed: 404 object field not found: nosuch" % pump),
        ("vx_objptr", ["127.0.0.1:%s/resources/root/calc" % busy, "call", "sum", "2", "3", "__output__"], 0,
         "status 0 (done)\noutput 2: 5\n", ""),
        ("vx_httpclient", ["cmd", "127.0.0.1", busy, "GET", "/resources/root/pump&nosuch"], 1,
         "404\nobject field not found: nosuch\n\n", ""),
        ("vx_httpclient", ["cmd", "127.0.0.1", busy, "GET", "/resources/root/pump&gain?format=json_noversion"], 0,
         "200\n{\n  \"F64\":1.5\n}\n", ""),
        ("vx_objserver", ["--port", busy], 1, "", "cannot listen on port %s: Address already in use" % busy),
    ]
    # A node root's port held by a server that is no node root: said at once, in one line, instead
    # of registering there for half a minute.
    held = "port %s is held by a server that is not a node root (GET /resources/root&nodeSessions answered 404): " \
           "vx_objserver (pid %d)" % (busy, server.pid)
    SAYS += [(program, args, 1, "", held) for program, args in [
        ("vx_noderoot", ["--port", busy]),
        ("vx_session", ["--port", busy]),
        ("vx_display", ["--source", "127.0.0.1:%s" % busy, "x", "--configure", "1", "10", "--port", busy]),
        ("vx_acqdemo", ["--port", busy]),
        ("vx_adapterdemo", ["--port", busy]),
    ]]
    for program, args, status, out, err in SAYS:
        r = run(program, args, dict(os.environ, VX_BIND_ADDRESS="127.0.0.1"))
        first = r.stderr.partition("\n")[0]
        check(r.returncode == status and r.stdout == out and first == (program + ": " + err if err else ""),
              "%s %s: status %d, stdout %r, stderr %r" % (program, args, r.returncode, r.stdout, r.stderr[:300]))
        check(err != held or r.stderr == first + "\n", "%s %s: more than one line: %r" % (program, args, r.stderr[:300]))
finally:
    server.terminate()
    server.wait(60)

with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
    f.write('{"a":')
    cut_document = f.name
plain_env = {k: v for k, v in os.environ.items() if k != "VX_LOG_MASK"}
try:
    # Program, its standard error after a failure, the plain error line a user must still see.
    for program, stderr_of, plain in [("vx_doc", doc_stderr, "Unexpected end of document"),
                                      ("vx_objserver", objserver_stderr, None)]:
        err = stderr_of(plain_env)
        check(traced(err) == [], "%s: trace lines by default: %r" % (program, err[:300]))
        check(plain is None or plain in err, "%s: its error line is gone: %r" % (program, err[:300]))
        err = stderr_of(dict(plain_env, VX_LOG_MASK="31"))
        check(traced(err) != [], "%s with VX_LOG_MASK=31: no trace lines: %r" % (program, err[:300]))
finally:
    os.unlink(cut_document)

# The benchmark programs keep the conventions too: their own usage with --help and -h, one line
# and status 2 for an option neither they nor the benchmark library know, or a value it cannot
# read. Every other program of the Release tree is one of the programs above.
if RELEASE_BIN:
    names = sorted(os.listdir(RELEASE_BIN)) if os.path.isdir(RELEASE_BIN) else []
    benches = [n for n in names if n.startswith("bench_")]
    check(benches, "no benchmark programs in %s (cmake --build build/release --target vx_benchmarks builds them)"
          % RELEASE_BIN)
    known = {os.path.basename(p) for p, _ in PROGRAMS}
    for n in names:
        path = os.path.join(RELEASE_BIN, n)
        if os.path.isfile(path) and os.access(path, os.X_OK) and not n.endswith(".so") and not n.startswith("bench_"):
            check(n in known, "%s: a program of the Release tree this test does not check" % n)
    for bench in benches:
        program = os.path.join(RELEASE_BIN, bench)
        usage = None
        for flag in ("--help", "-h"):
            r = run(program, [flag])
            check(r.returncode == 0 and r.stdout.startswith("usage: %s " % bench) and r.stderr == "",
                  "%s %s: status %d, %r %r" % (bench, flag, r.returncode, r.stdout[:100], r.stderr[:200]))
            usage = usage or r.stdout
        for wrong, says in [(["--bogus"], "unknown option: --bogus"),
                            (["--benchmark_repetitions=abc"], "--benchmark_repetitions"),
                            (["--seconds", "soon"], '--seconds needs seconds above 0, not "soon"')]:
            r = check_wrong(program, wrong, usage)
            check(says in r.stderr.partition("\n")[0], "%s %s: %r" % (bench, wrong, r.stderr[:200]))

for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
