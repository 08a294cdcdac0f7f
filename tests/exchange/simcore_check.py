#!/usr/bin/env python3
"""simcore_check.py VX_SIMCORE: the monitoring report of vx_simcore, judged from outside.

The report's lines are compared byte for byte except the measured figures. The stall at step
500 is always an overrun; a loaded machine may add others (the clock is not real-time
scheduled here), so the count is at least 1 and the first counted overrun lies between the
start step and the stall.
"""
import re
import subprocess
import sys

BIN = sys.argv[1]
BANNER = "#" * 89
NUMBER = r"(-?[0-9.e+]+)"


def run(args):
    return subprocess.run([BIN] + args, capture_output=True, text=True, timeout=120)


def main():
    r = run(["--clock", "vyn", "--sync", "hardsync", "--period-us", "2000", "--steps", "1000", "--monitoring",
             "--overrun-start", "400", "--stall-at", "500", "--stall-periods", "2.5"])
    assert r.returncode == 0, r.stderr
    lines = r.stdout.split("\n")
    start = lines.index(BANNER)
    report = lines[start:]
    assert report[1] == "####                                  Monitoring Results                             ####"
    assert report[2] == BANNER
    i = 3
    for name in ["STEP", "WAIT", "INPUTS", "OUTPUTS", "STEP_MODEL"]:
        assert report[i] == "#     %s timer  " % name, report[i]
        for k, label in enumerate(["Average    ", "Max        ", "Min        "]):
            if name == "STEP":
                continue  # below: the STEP timer never runs
            assert re.fullmatch(r"#            %s: %s us" % (label, NUMBER), report[i + 1 + k]), report[i + 1 + k]
        assert report[i + 4] == "# -----------------------------------------"
        i += 5
    # STEP is never stopped: it shows no figures (not zeros, nor its starting minimum, the largest
    # double), and says why once.
    assert report[4:7] == ["#            Average    : none (the timer did not run)", "#            Max        : none",
                           "#            Min        : none"], report[4:7]
    assert report[i] == "#     Overrun Stats :"
    total = re.fullmatch(r"#            Total      : (\d+) ", report[i + 1])
    first = re.fullmatch(r"#            First      : (\d+) ", report[i + 2])
    assert re.fullmatch(r"#            Last       : (\d+) ", report[i + 3]), report[i + 3]
    assert re.fullmatch(r"#            Average    : %s " % NUMBER, report[i + 4]), report[i + 4]
    assert report[i + 5] == BANNER and report[i + 6] == ""
    assert total and int(total.group(1)) >= 1, report[i + 1]
    assert first and 400 <= int(first.group(1)) <= 500, report[i + 2]

    # Wrong clock words never give a default clock.
    for words in [["--clock", "Vyn", "--sync", "hardsync"], ["--clock", "vyn", "--sync", "SoftSync"]]:
        r = run(words + ["--period-us", "1000", "--steps", "1"])
        assert r.returncode == 2 and r.stdout == "" and "--help' for more information." in r.stderr, (words, r.returncode, r.stderr)
    print("simcore_check: ok")


if __name__ == "__main__":
    main()
