#!/usr/bin/python3
"""Judges a write-to-file group's MAT file with SciPy: one double matrix VARIABLE of
1 + SIGNALS rows, whose first row is the step end times and whose row i is i times the
first; its column count a multiple of SAMPLES and at least MIN_COLUMNS. Within a block of
SAMPLES columns the times are STEP apart; a later block starts later (steps pass while the
file writer stores a full buffer).

usage: acq_mat_judge.py FILE VARIABLE SIGNALS STEP SAMPLES MIN_COLUMNS
Prints "ok ROWS COLUMNS" or the first fault, and exits 1 on a fault."""
import sys

import scipy.io


def main():
    path, variable, signals, step, samples, min_columns = sys.argv[1:7]
    signals, step, samples, min_columns = int(signals), float(step), int(samples), int(min_columns)
    m = scipy.io.loadmat(path)[variable]
    rows, cols = m.shape
    if rows != signals + 1:
        return fail(f"{rows} rows where {signals + 1} were due")
    if cols < min_columns or cols % samples:
        return fail(f"{cols} columns: not a multiple of {samples} of at least {min_columns}")
    for k in range(cols):
        t = m[0][k]
        if k % samples and abs(t - m[0][k - 1] - step) > 1e-9:
            return fail(f"column {k}: time {t!r} after {m[0][k - 1]!r}, not {step} later")
        if k and k % samples == 0 and t < m[0][k - 1] + step - 1e-9:
            return fail(f"column {k}: block starts at {t!r}, not after {m[0][k - 1]!r}")
        for i in range(1, rows):
            if abs(m[i][k] - i * t) > 1e-9 * max(1.0, abs(i * t)):
                return fail(f"column {k} row {i}: {m[i][k]!r} where {i * t!r} was due")
    print(f"ok {rows} {cols}")
    return 0


def fail(text):
    print(text)
    return 1


if __name__ == "__main__":
    sys.exit(main())
