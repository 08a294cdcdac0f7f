#!/usr/bin/env python3
"""dataex_connections_check.py VX_DATAEX DATA_DIR: connection files read by vx_dataex connections,
judged with jq: the samples, a text file and a JSON document of the same content, what the
output must keep, and files that must be refused."""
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


def connections(path, *extra):
    r = subprocess.run([BIN, "connections", path, *extra], capture_output=True, text=True, timeout=60,
                       stdin=subprocess.DEVNULL)
    check("Sanitizer" not in r.stderr, "%s: sanitizer report:\n%s" % (os.path.basename(path), r.stderr[-3000:]))
    check(r.returncode in (0, 1, 2), "%s: exit status %d" % (os.path.basename(path), r.returncode))
    return r


def jq(expression, text):
    r = subprocess.run(["jq", "-c", "-S", expression], input=text, capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "jq %s failed on %r" % (expression, text))
    return r.stdout.strip()


def read(path, *extra):
    """The records as jq -S writes them, and the counts line; None when refused."""
    r = connections(path, *extra)
    lines = r.stdout.splitlines()
    check(r.returncode == 0 and len(lines) == 2, "%s: status %d, %r %r" % (path, r.returncode, r.stdout, r.stderr))
    if r.returncode != 0 or len(lines) != 2:
        return None, None
    check(jq(".[0].version", lines[0]) == "2", "%s: not version 2" % path)
    return jq('.[1]["List<SyncExchangerConnections>"] | map(.item)', lines[0]), lines[1]


def records(path, *extra):
    body, _ = read(path, *extra)
    return json.loads(body) if body else []


# ---- the samples
expected_counts = {"connections.vexa": "records 1 inputs 1 outputs 0",
                   "connections_dib_ios1.vexa": "records 1 inputs 1 outputs 2",
                   "connections.json": "records 1 inputs 1 outputs 1"}
for name, counts in expected_counts.items():
    _, line = read(os.path.join(DATA, name))
    check(line == counts, "%s: %r" % (name, line))

board = records(os.path.join(DATA, "connections_dib_ios1.vexa"))
check(board == [{
    "configFile": "", "id": ["VexaBoards", "board0", "Test Board"],
    "inputs": [{"item": {"dataInExchanger": "AnalogIn[0:3]", "dataInProcess": "ZqInput:adc_blk", "modifier": ""}}],
    "outputs": [{"item": {"dataInExchanger": "AnalogOut[1]", "dataInProcess": "model/Sine/out",
                          "modifier": {"Vexa::Modifiers::Saturation": {"maximum": 10, "minimum": -10}}}},
                {"item": {"dataInExchanger": "status", "dataInProcess": "DriverInterface{VexaBoards;board0;Test Board}/status",
                          "modifier": ""}}]}], "board sample: %r" % board)

work = tempfile.mkdtemp(prefix="vx_dataex_connections_")
try:
    def write(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    # The board sample as a JSON document of the same content prints the same records.
    document = [{"version": 2}, {"List<SyncExchangerConnections>": [{"item": {
        "id": ["VexaBoards", "board0", "Test Board"], "configFile": "",
        "inputs": [{"item": {"dataInProcess": "ZqInput:adc_blk", "dataInExchanger": "AnalogIn[0:3]"}}],
        "outputs": [{"item": {"dataInProcess": "model/Sine/out", "dataInExchanger": "AnalogOut[1]",
                              "modifier": {"Vexa::Modifiers::Saturation": {"minimum": "-10", "maximum": 10}}}},
                    {"item": {"dataInProcess": "DriverInterface{VexaBoards;board0;Test Board}/status",
                              "dataInExchanger": "status"}}]}}]}]
    same, _ = read(write("board.json", json.dumps(document, indent=2)))
    text_form, _ = read(os.path.join(DATA, "connections_dib_ios1.vexa"))
    check(same is not None and same == text_form, "text and JSON of the same content differ:\n%s\n%s" % (text_form, same))
    # --format names the format whatever the file is called.
    check(records(write("board.txt", open(os.path.join(DATA, "connections_dib_ios1.vexa")).read()), "--format", "text")
          == board, "--format text")

    # What the output keeps: an empty identifier item, quoted values, a modifier field left out
    # (0.0), a definition without modifier, and a record with nothing to connect.
    kept = records(write("kept.vexa", """VEXA-1.0 Object
List<SyncExchangerConnections> {
  item {
    id {
      subsystem

      ssB
    }
    configFile="configs/a b.json"
    inputs {
      item {
        dataInProcess="model/x=1"
        dataInExchanger=sig[1,3:4 7]
        modifier=Vexa::Modifiers::Saturation {
          maximum=5
        }
      }
      item {
        dataInProcess=model/y
        dataInExchanger=sig[2:end]
      }
    }
    outputs {
    }
  }
  item {
    id {
      self
      empty
      Empty
    }
    inputs {
    }
    outputs {
    }
  }
}
"""))
    check(len(kept) == 2, "kept: %r" % kept)
    if len(kept) == 2:
        check(kept[0]["id"] == ["subsystem", "", "ssB"], "empty id item: %r" % kept[0]["id"])
        check(kept[0]["configFile"] == "configs/a b.json", "configFile: %r" % kept[0]["configFile"])
        first, second = [d["item"] for d in kept[0]["inputs"]]
        check(first["dataInProcess"] == "model/x=1" and first["dataInExchanger"] == "sig[1,3:4 7]", "points %r" % first)
        check(first["modifier"] == {"Vexa::Modifiers::Saturation": {"minimum": 0, "maximum": 5}}, "modifier %r" % first)
        check(second["modifier"] == "" and second["dataInExchanger"] == "sig[2:end]", "no modifier %r" % second)
        check(kept[1] == {"id": ["self", "empty", "Empty"], "configFile": "", "inputs": [], "outputs": []},
              "record without connections %r" % kept[1])

    # ---- refused, each with a message and exit status 1
    sample_json = open(os.path.join(DATA, "connections.json")).read()
    sample_text = open(os.path.join(DATA, "connections.vexa")).read()
    refused = [
        ("binary.json", bytes(range(256))),
        ("binary.vexa", bytes(range(255, -1, -1))),
        ("cut.json", sample_json[:len(sample_json) // 2]),
        ("cut.vexa", sample_text[:len(sample_text) // 2]),
        ("other_type.json", '[{"version":2},{"StepTimings":{"stepTime":5}}]'),
        ("other_type.vexa", "VEXA-1.0 Object\nOverrunStats {\n  overrun=true\n}\n"),
        ("config_modifier.json", sample_json.replace("Vexa::Modifiers::Copy", "Vexa::SyncExchangerConfig")),
        ("object_modifier.json", sample_json.replace("Vexa::Modifiers::Copy", "Object")),
        ("config_modifier.vexa", sample_text.replace("Vexa::Modifiers::Scale", "Vexa::SyncExchangerConfig")),
        ("object_modifier.vexa", sample_text.replace("Vexa::Modifiers::Scale", "Object")),
        ("no_format.txt", sample_text),
    ]
    for name, data in refused:
        r = connections(write(name, data))
        check(r.returncode == 1 and r.stdout == "" and "vx_dataex connections:" in r.stderr,
              "%s: status %d, %r %r" % (name, r.returncode, r.stdout, r.stderr[-500:]))
    r = connections(os.path.join(DATA, "connections.vexa"), "--format", "json")
    check(r.returncode == 1, "a text file read as JSON: %d" % r.returncode)
    r = connections(os.path.join(DATA, "connections.vexa"), "--format", "mat")
    check(r.returncode == 2, "an unknown format: %d" % r.returncode)
    r = connections(os.path.join(work, "missing.vexa"))
    check(r.returncode == 1, "a missing file: %d" % r.returncode)
finally:
    shutil.rmtree(work)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
