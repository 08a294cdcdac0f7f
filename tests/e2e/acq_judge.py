#!/usr/bin/env python3
"""Judges the acquisition frames the host stand-in wrote as CSV: a header naming the
columns time, start pass, frame, row and the send block's signals "signal 1" ... "signal
SIGNALS", then one line per row. Every value of signal i (from 1) must be i times the end
time of the step its row comes from, (pass + 1) x STEP, the row's pass being the frame's
start pass plus the row index times DECIMATION, and the time column must be that end time;
frames arrive in order, each one later than the one before.

usage: acq_judge.py FILE STEP DECIMATION SAMPLES SIGNALS MIN_FRAMES
Prints "ok N frames" or the first fault, and exits 1 on a fault."""
import csv
import sys


def main():
    path, step, decimation, samples, signals, min_frames = sys.argv[1:7]
    step, decimation, samples, signals, min_frames = (float(step), int(decimation), int(samples), int(signals),
                                                      int(min_frames))
    frames = {}
    names = ["signal %d" % i for i in range(1, signals + 1)]
    with open(path, newline="") as f:
        reader = csv.DictReader(f)
        if reader.fieldnames != ["time", "start pass", "frame", "row"] + names:
            return fail(f"header {reader.fieldnames}")
        for line, row in enumerate(reader, 2):
            if None in row or None in row.values():
                return fail(f"line {line}: not {4 + signals} fields")
            start, frame, index = float(row["start pass"]), int(row["frame"]), int(row["row"])
            values = [float(row[n]) for n in names]
            frames.setdefault(frame, []).append((start, index, float(row["time"]), values))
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
        for index, (s, r, time, values) in enumerate(rows):
            if s != start or r != index:
                return fail(f"frame {n} row {index}: start pass {s} row {r}")
            end_time = (start + r * decimation + 1) * step
            if abs(time - end_time) > 1e-9 * max(1.0, end_time):
                return fail(f"frame {n} row {r}: time {time!r} where {end_time!r} was due")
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
