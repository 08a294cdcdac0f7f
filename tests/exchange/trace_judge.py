#!/usr/bin/env python3
"""Judges the output of `vx_dataex trace`: one wait before each group's first transfer and one
ready after its last in every step, groups back to count 0, the order of an
exchanger-to-exchanger transfer, the 13 monitoring values, the virtual-I/O skip, and the
exchanger initialised from a configuration file.
Usage: trace_judge.py VX_DATAEX"""
import os
import re
import subprocess
import sys
import tempfile

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

NAMES = [
    "BeginNextStep", "WaitUntilReceiveDone", "TransferExchangerToModel", "ReadyToReceive",
    "WaitUntilSendDone", "TransferModelToExchanger", "ReadyToSend", "AfterIO", "WaitUntilNextStep",
    "BeginNextStep (L)", "TransferExchangerToModel (L)", "TransferModelToExchanger (L)",
    "WaitUntilNextStep (L)",
]
OPERATIONS = {"beginNextStep", "waitUntilReceiveDone in", "readyToReceive in", "waitUntilSendDone out",
              "readyToSend out", "afterIO"}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(program, *args, status=0):
    p = subprocess.run([program, "trace", *args], capture_output=True, text=True, timeout=60)
    check(p.returncode == status, f"trace {' '.join(args)}: exit {p.returncode}, expected {status}: {p.stderr}")
    return p.stdout.splitlines()


def steps_of(lines):
    """{step: [entry, ...]} of the numbered lines, with "peer " kept in the entry."""
    steps = {}
    for line in lines:
        m = re.fullmatch(r"(\d+) (.+)", line)
        if m:
            steps.setdefault(int(m.group(1)), []).append(m.group(2))
    return steps


def groups_line(lines):
    found = [l for l in lines if l.startswith("groups ")]
    return found[0] if len(found) == 1 else None


def check_group(entries, label, wait, ready, transfers):
    """Exactly one wait right before the group's first transfer and one ready right after its
    last, the group's transfers in order (another group's may stand between them)."""
    waits = [i for i, e in enumerate(entries) if e == wait]
    readies = [i for i, e in enumerate(entries) if e == ready]
    mine = [i for i, e in enumerate(entries) if e in transfers]
    if not transfers:
        return check(not waits and not readies, f"{label}: no group operation without transfers")
    if not check(len(waits) == 1 and len(readies) == 1, f"{label}: one wait and one ready, got {entries}"):
        return False
    check([entries[i] for i in mine] == transfers, f"{label}: transfers {transfers} in order, got {entries}")
    return check(waits[0] + 1 == mine[0] and readies[0] - 1 == mine[-1],
                 f"{label}: the wait right before the first transfer, the ready right after the last, got {entries}")


def judge_groups(program, n, m, e2e=False):
    args = ["--in", str(n), "--out", str(m), "--steps", "3"] + (["--e2e"] if e2e else [])
    lines = run(program, *args)
    steps = steps_of(lines)
    check(sorted(steps) == [1, 2, 3], f"{args}: steps 1 to 3, got {sorted(steps)}")
    ins = [f"transfer in {k}" for k in range(n)] + (["transfer e2e"] if e2e else [])
    outs = [f"transfer out {k}" for k in range(m)]
    for step, entries in steps.items():
        label = f"{args} step {step}"
        own = [e for e in entries if not e.startswith("peer ")]
        check_group(own, label + " in", "waitUntilReceiveDone in", "readyToReceive in", ins)
        check_group([e for e in own if e != "transfer e2e"], label + " out", "waitUntilSendDone out",
                    "readyToSend out", outs)
        check(own[0] == "beginNextStep" and own[-1] == "afterIO", f"{label}: begins and ends the step, got {own}")
        ops = [e for e in own if e in OPERATIONS]
        check(ops.index("afterIO") == len(ops) - 1, f"{label}: afterIO last")
    expected = f"groups in size={n + (1 if e2e else 0)} count=0 out size={m} count=0"
    check(groups_line(lines) == expected, f"{args}: {groups_line(lines)!r}, expected {expected!r}")


def judge_e2e_order(program):
    lines = run(program, "--in", "0", "--out", "0", "--e2e", "--steps", "3")
    order = ["peer waitUntilSendDone out", "waitUntilReceiveDone in", "transfer e2e", "peer readyToSend out",
             "readyToReceive in"]
    for step, entries in steps_of(lines).items():
        picked = [e for e in entries if e in order]
        check(picked == order, f"e2e step {step}: {picked}")


def monitor_values(lines):
    values = [l for l in lines if l.startswith("monitor ")]
    check(len(values) == 13, f"13 monitor lines, got {len(values)}")
    got = {}
    for line, name in zip(values, NAMES):
        m = re.fullmatch(r"monitor (.+) (\d+)", line)
        if check(m and m.group(1) == name, f"monitor line {line!r}, expected the name {name!r}"):
            got[name] = int(m.group(2))
    return got


def judge_monitoring(program):
    lines = run(program, "--monitoring", "--wait-us", "2000")
    got = monitor_values(lines)
    for name in ("WaitUntilReceiveDone", "TransferExchangerToModel (L)"):
        check(got.get(name, 0) >= 2_000_000, f"{name} covers the 2000 us wait: {got.get(name)}")

    # In virtual-I/O mode the exchanger is never called, so the wait does not sleep. The value
    # is a measurement around a skipped call: a run preempted in that very window on a loaded
    # machine is retried.
    below = False
    for _ in range(3):
        lines = run(program, "--monitoring", "--wait-us", "2000", "--virtual-io")
        entries = [e for es in steps_of(lines).values() for e in es]
        check(not [e for e in entries if not e.startswith("transfer ")], f"virtual-I/O: only transfers, got {entries}")
        check(len(entries) == 3 * 5, f"virtual-I/O: 15 transfers, got {len(entries)}")
        check(groups_line(lines) == "groups in size=3 count=0 out size=2 count=0", "virtual-I/O: groups at 0")
        if monitor_values(lines).get("WaitUntilReceiveDone", 2_000_000) < 2_000_000:
            below = True
            break
    check(below, "virtual-I/O: WaitUntilReceiveDone below 2,000,000 ns")


def judge_config(program):
    """syncExchangerMonitoring in the file turns the monitor lines on without --monitoring; a
    file that asks for none leaves them off unless --monitoring adds them; a file that cannot
    be read fails the command before any step."""
    for name in ("monitoring_config.json", "monitoring_config.vexa"):
        lines = run(program, "--config", os.path.join(DATA, name), "--steps", "2")
        monitor_values(lines)
        check(sorted(steps_of(lines)) == [1, 2], f"{name}: two steps")
    with tempfile.TemporaryDirectory() as folder:
        quiet = os.path.join(folder, "quiet.JSON")
        with open(quiet, "w") as f:
            f.write('[{"version":2},{"Vexa::SyncExchangerConfig":{"syncExchangerMonitoring":false}}]\n')
        lines = run(program, "--config", quiet)
        check(not [l for l in lines if l.startswith("monitor ")], "monitoring off in the file: no monitor lines")
        monitor_values(run(program, "--config", quiet, "--monitoring"))
        damaged = os.path.join(folder, "damaged.json")
        with open(damaged, "w") as f:
            f.write('[{"version":2},{"Vexa::SyncExchangerConfig":{"syncExchangerMonitoring":tr')
        for bad in (damaged, os.path.join(folder, "missing.json"), os.path.join(folder, "plain.txt")):
            p = subprocess.run([program, "trace", "--config", bad], capture_output=True, text=True, timeout=60)
            check(p.returncode == 1 and not p.stdout and f"vx_dataex trace: {bad}: " in p.stderr,
                  f"--config {bad}: exit 1, nothing run, the file named: {p.returncode} {p.stdout!r} {p.stderr!r}")


def judge_arguments(program):
    for args in (["--in", "-1"], ["--in"], ["--steps", "x"], ["--wait-us", "99999999999"], ["--bogus"], ["--config"]):
        run(program, *args, status=2)
    p = subprocess.run([program, "trace", "--help"], capture_output=True, text=True, timeout=60)
    check(p.returncode == 0 and "vx_dataex trace" in p.stdout, "trace --help prints the usage")


def main():
    program = sys.argv[1]
    for n, m in ((3, 2), (1, 1), (0, 2), (3, 0), (0, 0)):
        judge_groups(program, n, m)
    judge_groups(program, 3, 2, e2e=True)
    judge_e2e_order(program)
    judge_monitoring(program)
    judge_config(program)
    judge_arguments(program)
    for f in failures:
        print("FAIL:", f)
    print("trace judge:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
