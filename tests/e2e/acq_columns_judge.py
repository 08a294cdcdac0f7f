#!/usr/bin/env python3
"""acq_columns_judge.py BIN README: what README's table of the first model's acquisition group 1
says of each column is what that column holds in a run.

The first model runs under vx_hostpeer in a folder of its own, with the balanced 120 V source
settings the README names (the phases told apart by their angles), with the five constants set
through `params set` before the run, and group 1 acquired at every step (frames of 1000 rows,
of which the host may drop some). For each
row of the README's table, the column range and a phrase of its text must be there, and the
columns must hold what the phrase says. Exits 1 on a fault, naming it.
"""
import csv
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

BIN, README = sys.argv[1], sys.argv[2]
EXE = os.path.join(BIN, "karvel_1_sm_master")
AMPLITUDES, ANGLES = (120.0, 120.0, 120.0), (0.0, -120.0, 120.0)
CONSTANTS = (1.5, -2.0, 3.25, 4.0, -5.5)  # parameters 147 to 151
SETTLED = 0.2                            # s of model time after which the rows are judged

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def readme_rows():
    """{(first, last): text} of the README's table of group 1's columns."""
    rows = {}
    for m in re.finditer(r"^\| `signal (\d+)` … `signal (\d+)` \| [^|]* \| ([^|]*) \|$", open(README).read(), re.M):
        rows[(int(m.group(1)), int(m.group(2)))] = m.group(3)
    return rows


def fit60(t, v):
    """Amplitude, phase (degrees) and the residual's largest size of v fitted by a 60 Hz sine
    and an offset (least squares)."""
    w = 2 * math.pi * 60
    basis = [[math.cos(w * x), math.sin(w * x), 1.0] for x in t]
    m = [[sum(b[i] * b[j] for b in basis) for j in range(3)] + [sum(b[i] * y for b, y in zip(basis, v))]
         for i in range(3)]
    for i in range(3):  # Gauss-Jordan on the normal equations
        p = max(range(i, 3), key=lambda r: abs(m[r][i]))
        m[i], m[p] = m[p], m[i]
        for r in range(3):
            if r != i:
                f = m[r][i] / m[i][i]
                m[r] = [a - f * b for a, b in zip(m[r], m[i])]
    c, s, o = (m[i][3] / m[i][i] for i in range(3))
    residual = max(abs(c * b[0] + s * b[1] + o - y) for b, y in zip(basis, v))
    return math.hypot(c, s), math.degrees(math.atan2(-s, c)), residual


def mean(values):
    return sum(values) / len(values)


def apart(phase, other):
    """other's phase minus phase, in (-180, 180]."""
    d = (other - phase) % 360
    return d - 360 if d > 180 else d


def near(x, want, tolerance):
    return abs(x - want) <= tolerance


def constant_at(values, want):
    return all(v == want for v in values)


def three_phase(t, cols, amplitudes, tolerance, quality):
    """The three columns are 60 Hz sines of these amplitudes, b 120° behind a and c 120° ahead."""
    fits = [fit60(t, c) for c in cols]
    ok = all(near(f[0], a, tolerance * a) and f[2] <= quality * a for f, a in zip(fits, amplitudes))
    ok = ok and near(apart(fits[0][1], fits[1][1]), -120, 3) and near(apart(fits[0][1], fits[2][1]), 120, 3)
    return ok, ["%.1f V/A at %.1f°, residual %.1f" % f for f in fits]


# Columns, a phrase the README's row must hold, and what the columns must hold in the run.
def source_amplitudes(t, cols):
    return all(constant_at(c, a) for c, a in zip(cols, AMPLITUDES)), [c[-1] for c in cols]


def source_angles(t, cols):
    return all(constant_at(c, a) for c, a in zip(cols, ANGLES)), [c[-1] for c in cols]


def phasor_magnitudes(t, cols):
    means = [mean(c) for c in cols]
    return all(near(m, a, 0.02 * a) for m, a in zip(means, AMPLITUDES)), means


def phasor_angles(t, cols):
    means = [mean(c) for c in cols]
    return all(near(m, a, 2) for m, a in zip(means, ANGLES)), means


def spectrum(values, step, frequencies):
    """Amplitude of each frequency in values sampled every step (a Hann-windowed DFT)."""
    n = len(values)
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)) for i in range(n)]
    mean_value = sum(values) / n
    x = [(v - mean_value) * w for v, w in zip(values, window)]
    out = []
    for f in frequencies:
        w = 2 * math.pi * f * step
        re_part = sum(v * math.cos(w * i) for i, v in enumerate(x))
        im_part = sum(v * math.sin(w * i) for i, v in enumerate(x))
        out.append(math.hypot(re_part, im_part) / (n / 4))
    return out


def resonant(t, cols):
    """In every stretch of rows one step apart, each column has an amplitude above 50 A between
    0.9 and 1.5 kHz (the filter's resonance), where a 60 Hz set alone has none."""
    step = 5e-05
    frequencies = list(range(900, 1501, 20))
    stretches, start = [], 0
    for i in range(1, len(t) + 1):
        if i == len(t) or abs(t[i] - t[i - 1] - step) > 1e-7:
            if i - start >= 500:
                stretches.append((start, i))
            start = i
    seen, ok = [], bool(stretches)
    for a, b in stretches[:3]:
        for c in cols:
            amplitudes = spectrum(c[a:b], step, frequencies)
            peak = max(range(len(frequencies)), key=lambda k: amplitudes[k])
            seen.append("%d Hz %.0f A" % (frequencies[peak], amplitudes[peak]))
            ok = ok and 900 <= frequencies[peak] <= 1500 and amplitudes[peak] > 50
    return ok and all(max(c) - min(c) > 300 for c in cols), seen or ["no stretch of 500 rows one step apart"]


CASES = [
    ((1, 3), "source amplitudes of phases a, b, c", source_amplitudes),
    ((4, 6), "source angles of phases a, b, c, in degrees", source_angles),
    ((7, 9), "phase voltages a, b, c measured as phasors: their magnitudes", phasor_magnitudes),
    ((10, 12), "the angles of those phasors, in degrees", phasor_angles),
    ((13, 15), "circuit 1's phase voltages a, b, c (V; 60 Hz, 120° apart)",
     lambda t, cols: three_phase(t, cols, AMPLITUDES, 0.02, 0.05)),
    # The switched currents have no clean shape to fit: three columns of their own that swing by
    # hundreds of amperes, most of it, above the 60 Hz, at the filter's resonance.
    ((16, 18), "the second circuit's phase currents a, b, c (A): besides their 60 Hz part they swing by several "
               "hundred amperes at about 1 to 1.3 kHz, the resonance of that circuit's LCL filter",
     lambda t, cols: resonant(t, cols)),
    ((19, 21), "the second circuit's phase voltages a, b, c (V; 60 Hz, 359 V peak, 120° apart)",
     lambda t, cols: three_phase(t, cols, (359.26,) * 3, 0.01, 0.01)),
    ((22, 26), "five constants, the values of parameters 147 to 151",
     lambda t, cols: (all(constant_at(c, k) for c, k in zip(cols, CONSTANTS)), [c[-1] for c in cols])),
]


def run_model(work):
    """Runs the model in work; the rows of group 1 as (times, {column: values})."""
    run = EXE + ".run"
    for name in os.listdir(run):
        if name.endswith((".ssn", ".data")) or name == "Dravnet":
            shutil.copy(os.path.join(run, name), work)
    sets = "; ".join("params set %d 0 %r" % (147 + i, k) for i, k in enumerate(CONSTANTS))
    commands = ("waitfor notification 20 120; %s; params read 0; "
                "probe 1 samples 1000 decimation 1 lowwater 250 continuous 1 0 arm hostready; "
                "execute 0 0.5; waitfor notification 7 600; reset; waitexit 120" % sets)
    r = subprocess.run([os.path.join(BIN, "vx_hostpeer"), "--spawn", EXE, "--cwd", work, "--acq-out", work,
                        "--output", os.path.join(work, "console.txt"), "--args", "5e-05 1 1 0 1 2",
                        "--env", "VX_RODIZO_NAME=acqcols_%d" % os.getpid(),
                        "--env", "ASYNC_ECHO_SOURCES=%s" % " ".join("%g" % v for v in AMPLITUDES + ANGLES),
                        "--commands", commands],
                       capture_output=True, text=True, timeout=900, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        print(r.stdout[-3000:], r.stderr[-3000:])
        sys.exit("vx_hostpeer ended with status %d" % r.returncode)
    # params read shows the entries by name and, from the creator files, what they are.
    for i, k in enumerate(CONSTANTS):
        line = "param %d 0 %.17g karvel_1_sm/parameters/%d (send block constant %d, acquired as signal %d of group 1)" % (
            147 + i, k, 147 + i, i + 1, 22 + i)
        check(line in r.stdout.splitlines(), "params read: no line %r" % line)
    times, columns = [], {k: [] for k in range(1, 27)}
    with open(os.path.join(work, "group1.csv"), newline="") as f:
        for row in csv.DictReader(f):
            if float(row["time"]) < SETTLED:
                continue
            times.append(float(row["time"]))
            for k in columns:
                columns[k].append(float(row["signal %d" % k]))
    return times, columns


def main():
    rows = readme_rows()
    check(sorted(rows) == [c[0] for c in CASES], "README's table has the column ranges %s" % sorted(rows))
    work = tempfile.mkdtemp(prefix="acq_columns_")
    try:
        t, columns = run_model(work)
    finally:
        shutil.rmtree(work)
    check(len(t) >= 200, "%d rows after %g s of model time" % (len(t), SETTLED))
    for (first, last), phrase, holds in CASES:
        text = rows.get((first, last), "")
        check(phrase in text, "README's row for signal %d … %d says %r, not %r" % (first, last, text, phrase))
        if len(t) < 200:
            continue
        ok, seen = holds(t, [columns[k] for k in range(first, last + 1)])
        check(ok, "signal %d … %d (%s) hold %s" % (first, last, phrase, seen))
    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


sys.exit(main())
