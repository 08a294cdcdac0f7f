#!/usr/bin/env python3
"""Judges the acquisition frames the host stand-in wrote as CSV (start pass, frame, row,
values...): every value of signal i (from 1) must be i times the end time of the step its
row comes from, (pass + 1) x STEP, the row's pass being the frame's start pass plus the row
index times DECIMATION; frames arrive in order, each one later than the one before.

usage: acq_judge.py FILE STEP DECIMATION SAMPLES SIGNALS MIN_FRAMES
Prints "ok N frames" or the first fault, and exits 1 on a fault."""
import csv
import sys


def main():
    path, step, decimation, samples, signals, min_frames = sys.argv[1:7]
    step, decimation, samples, signals, min_frames = (float(step), int(decimation), int(samples), int(signals),
                                                      int(min_frames))
    frames = {}
    with open(path, newline="") as f:
        for line, row in enumerate(csv.reader(f), 1):
            if len(row) != 3 + signals:
                return fail(f"line {line}: {len(row)} fields where {3 + signals} were due")
            start, frame, index = float(row[0]), int(row[1]), int(row[2])
            values = [float(v) for v in row[3:]]
            frames.setdefault(frame, []).append((start, index, values))
    if len(frames) < min_frames:
        return fail(f"{len(frames)} frames, at least {min_frames} were due")
    previous_end = None
    for n in sorted(frames):
        rows = frames[n]
        if n != len([k for k in frames if k <= n]) - 1:
            return fail(f"frame numbers are not 0, 1, 2, ...: {sorted(frames)[:10]}")
        if len(rows) != samples:
            return fail(f"frame {n}: {len(rows)} rows where {samples} were due")
        start = rows[0][0]
        for index, (s, r, values) in enumerate(rows):
            if s != start or r != index:
                return fail(f"frame {n} row {index}: start pass {s} row {r}")
            end_time = (start + r * decimation + 1) * step
            for i, v in enumerate(values, 1):
                if abs(v - i * end_time) > 1e-9 * max(1.0, abs(i * end_time)):
                    return fail(f"frame {n} row {r} signal {i}: {v!r} where {i * end_time!r} was due")
        if previous_end is not None and start <= previous_end:
            return fail(f"frame {n} starts at pass {start}, not after the previous frame's last row {previous_end}")
        previous_end = start + (samples - 1) * decimation
    print(f"ok {len(frames)} frames")
    return 0


def fail(text):
    print(text)
    return 1


if __name__ == "__main__":
    sys.exit(main())
