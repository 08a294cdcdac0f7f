#!/usr/bin/env python3
"""Runs copies of settings_demo from scratch folders, with and without a settings.json beside
them, and checks the resolved settings, the path registry, the written file (read by jq) and
the round trip.
Usage: settings_demo_check.py SETTINGS_DEMO"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

DEMO = sys.argv[1]
failures = []


def document(fields):
    return json.dumps([{"version": 2}, {"Settings": fields}])


def run(case, layout, settings, expected, env=None):
    """layout: folders to make under the scratch root; the demo is copied into root/app/bin and
    run from root/work; expected and environment values may name {root}."""
    with tempfile.TemporaryDirectory(prefix="vx_settings_") as root:
        root = os.path.realpath(root)
        for folder in ["app/bin", "work", "out"] + layout:
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        exe = os.path.join(root, "app/bin/settings_demo")
        shutil.copy2(DEMO, exe)
        if settings is not None:
            with open(os.path.join(root, "app/bin/settings.json"), "w") as f:
                f.write(settings)
        full_env = dict(os.environ)
        full_env.update({k: v.format(root=root) for k, v in (env or {}).items()})
        out_dir = os.path.join(root, "out")
        proc = subprocess.run([exe, out_dir], cwd=os.path.join(root, "work"), env=full_env,
                              capture_output=True, text=True, timeout=60)
        lines = dict(line.split(": ", 1) for line in proc.stdout.splitlines() if ": " in line)
        for key, value in expected.items():
            value = value.format(root=root)
            if lines.get(key) != value:
                failures.append(f"{case}: {key} is {lines.get(key)!r}, expected {value!r}")
        if expected.get("initialize") == "0":
            if proc.returncode != 0 or lines.get("round trip") != "equal":
                failures.append(f"{case}: exit {proc.returncode}\n{proc.stdout}{proc.stderr}")
            port = subprocess.run(["jq", "-e", ".[1].Settings.masterNodeHttpPort",
                                   os.path.join(out_dir, "settings.json")],
                                  capture_output=True, text=True)
            if port.returncode != 0 or port.stdout.strip() != expected.get("masterNodeHttpPort", "17510"):
                failures.append(f"{case}: jq read {port.stdout.strip()!r} ({port.stderr.strip()})")
        return proc


AGAIN = "0, port kept: yes, registry kept: yes"

run("no settings file", [], None, {
    "initialize": "0",
    "libraryPath": "{root}/app/bin",
    "modulesPath": "{root}/app/bin",
    "outputPath": "{root}/work",
    "masterNodeHttpPort": "17510",
    "sessionNodesHttpPortFirst": "17511",
    "kernelModulePath": "{root}/app/bin/modules",
    "rootPath": "{root}/app/bin",
    "initialize again": AGAIN,
})

run("relative paths", ["app/lib"], document({"libraryPath": "../lib", "modulesPath": "./kernel/../mods",
                                             "outputPath": ""}), {
    "initialize": "0",
    "libraryPath": "{root}/app/lib",
    "modulesPath": "{root}/app/lib/mods",
    "outputPath": "{root}/work",
    "masterNodeHttpPort": "17510",
    "kernelModulePath": "{root}/app/lib/mods/modules",
    "initialize again": AGAIN,
})

run("only the ports", [], document({"masterNodeHttpPort": 18510, "sessionNodesHttpPortFirst": 18511}), {
    "initialize": "0",
    "libraryPath": "{root}/app/bin",
    "modulesPath": "/usr/rodizo",
    "outputPath": "{root}/work",
    "masterNodeHttpPort": "18510",
    "sessionNodesHttpPortFirst": "18511",
    "kernelModulePath": "/usr/rodizo/modules",
})

run("environment variables", ["shared/lib"], document({"libraryPath": "${VX_DEMO_ROOT}/shared/lib"}), {
    "initialize": "0",
    "libraryPath": "{root}/shared/lib",
    "modulesPath": "/usr/rodizo",
}, env={"VX_DEMO_ROOT": "{root}"})

# The library folder named by the file does not exist: the start fails, the registry unset.
run("library folder missing", [], document({"libraryPath": "../nowhere"}), {
    "initialize": "-1",
    "libraryPath": "{root}/app/nowhere",
    "kernelModulePath": "",
})

# A file that cannot be read is reported and the executable's folder stays the library path.
proc = run("malformed file", [], 'libraryPath = /etc', {
    "initialize": "0",
    "libraryPath": "{root}/app/bin",
    "modulesPath": "{root}/app/bin",
    "masterNodeHttpPort": "17510",
})
if "Unable to read settings from " not in proc.stderr or "/app/bin/settings.json" not in proc.stderr:
    failures.append(f"malformed file: no report in {proc.stderr!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("settings_demo: all cases as expected")
