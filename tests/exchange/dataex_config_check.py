#!/usr/bin/env python3
"""dataex_config_check.py VX_DATAEX DATA_DIR: exchanger configurations read by vx_dataex config,
judged by jq; damaged documents and documents of another class are refused."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

BIN, DATA = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def config(path):
    r = subprocess.run([BIN, "config", path], capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    check("Sanitizer" not in r.stderr, "%s: sanitizer report:\n%s" % (os.path.basename(path), r.stderr[-2000:]))
    return r


def jq(expression, text):
    r = subprocess.run(["jq", "-c", expression], input=text, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "jq %s failed on %r" % (expression, text))
    return r.stdout.strip()


samples = [os.path.join(DATA, "monitoring_config.json"), os.path.join(DATA, "monitoring_config.vexa")]
records = []
for sample in samples:
    r = config(sample)
    lines = r.stdout.splitlines()
    check(r.returncode == 0 and len(lines) == 4, "%s: status %d, %r" % (sample, r.returncode, r.stdout))
    if len(lines) != 4:
        continue
    check(jq('.[0].version', lines[0]) == "2", "%s: JSON version" % sample)
    check(jq('.[1]["Vexa::SyncExchangerConfig"].syncExchangerMonitoring', lines[0]) == "true",
          "%s: syncExchangerMonitoring not true in %r" % (sample, lines[0]))
    check(lines[1:] == ["mode 1 0 0 0", "help no_help", "errors 0"], "%s: %r" % (sample, lines[1:]))
    records.append(json.loads(lines[0]))
check(len(records) == 2 and records[0] == records[1], "the two samples give different records: %r" % records)

work = tempfile.mkdtemp(prefix="vx_dataex_config_")
try:
    def write(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    # Only the class name: the defaults.
    for name, data in [("empty.json", b'[{"version":2},{"Vexa::SyncExchangerConfig":{}}]\n'),
                       ("empty.vexa", b"VEXA-1.0 Object\nVexa::SyncExchangerConfig {\n}\n")]:
        r = config(write(name, data))
        lines = r.stdout.splitlines()
        check(r.returncode == 0 and lines[1:] == ["mode 1 0 0 0", "help no_help", "errors 0"], "%s: %r" % (name, r.stdout))
        if lines:
            check(jq('.[1]["Vexa::SyncExchangerConfig"].syncExchangerMonitoring', lines[0]) == "false", "%s: monitoring" % name)

    refused = [
        ("other_class.json", b'[{"version":2},{"StepTimings":{"stepTime":5}}]\n'),
        ("misspelt_class.json", b'[{"version":2},{"Vexa::SyncExchangerConfjg":{"syncExchangerMonitoring":true}}]\n'),
        ("other_class.vexa", b"VEXA-1.0 Object\nOverrunStats {\n  overrun=true\n}\n"),
        ("binary.json", bytes(range(256))),
        ("binary.vexa", bytes(range(255, -1, -1))),
        ("no_brace.vexa", b"VEXA-1.0 Object\nVexa::SyncExchangerConfig \n  syncExchangerMonitoring=true\n}\n"),
        ("sample.txt", open(samples[0], "rb").read()),
        ("sample", open(samples[0], "rb").read()),
    ]
    # Cuts of each sample short of its final bracket, through every part of it.
    for sample in samples:
        data = open(sample, "rb").read()
        ext = os.path.splitext(sample)[1]
        for n in sorted(set(range(0, len(data) - 2, 6)) | {len(data) - 3}):
            refused.append(("cut%d%s" % (n, ext), data[:n]))
    for name, data in refused:
        r = config(write(name, data))
        check(r.returncode == 1 and r.stdout == "", "%s: status %d, %r" % (name, r.returncode, r.stdout))
        check(r.stderr.strip() != "", "%s: refused without a message" % name)
    check(config(os.path.join(work, "missing.json")).returncode == 1, "missing file not refused")
finally:
    shutil.rmtree(work)

r = subprocess.run([BIN, "config"], capture_output=True, text=True, timeout=60)
check(r.returncode == 2, "no file: status %d" % r.returncode)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
