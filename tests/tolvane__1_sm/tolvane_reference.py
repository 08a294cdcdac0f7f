#!/usr/bin/python3
"""Reference trace of the second model's signals, step by step, computed with numpy from the
model's equations and initial parameter values alone (nothing of the model's code is read).

    tolvane_reference.py [--steps N] [--received A,B,C] [--out FILE]

Writes one CSV row per step (a header names the columns): the step number, the model time and
the signals the model computes at that step's outputs, vector signals as name_index. The
receive block is taken to answer the same three values at every step.
Run with Debian's Python (/usr/bin/python3), where python3-numpy lives.
"""
import argparse
import math
import sys

import numpy as np

TS = 7.5e-05
FREQ = 60.0
AMPLITUDE = 179.62924780409975
STEP_SIN = 0.02827056677027325
STEP_COS = 0.9996003076502565
# (phase sine, phase cosine) of the three phases 0, -120 and +120 degrees, as the model's data
# holds them: sin and cos of (phase - step angle).
PHASES = [
    (-0.02827056677027325, 0.9996003076502565),
    (-0.851543976670726, -0.5242831828275689),
    (0.8798145434409993, -0.47531712482268723),
]
INITIAL_STATE = [-525.1305344631803, -34.81186734422745, -31895.260305061936, 17.83228653130432,
                 32420.390839528292, 16.979580812923114]
PULSE_AMPLITUDE, PULSE_PERIOD, PULSE_WIDTH = 1.0, 2.0, 2.0


def check_constants():
    """The stored sine constants are what their roles say (guards a mistyped digit here)."""
    delta = 2 * math.pi * FREQ * TS
    assert abs(STEP_SIN - math.sin(delta)) < 1e-15 and abs(STEP_COS - math.cos(delta)) < 1e-15
    for (ps, pc), phi in zip(PHASES, (0.0, -2 * math.pi / 3, 2 * math.pi / 3)):
        assert abs(ps - math.sin(phi - delta)) < 1e-15 and abs(pc - math.cos(phi - delta)) < 1e-15


def first_network():
    m = np.zeros((6, 6))
    for i in range(3):
        m[i, i] = -2.0
        m[i, i + 3] = 1.0
        m[i + 3, i] = 1.0
    return m


def second_network():
    a, b, c, d = np.zeros((6, 6)), np.zeros((6, 3)), np.zeros((6, 6)), np.zeros((6, 3))
    for k in range(3):
        s, t = 2 * k, 2 * k + 1
        a[s, s], a[s, t] = -0.9972620666215755, -0.030965296996410596
        a[t, s], a[t, t] = 3.6287457415854746e-08, 0.9999995895985252
        b[s, k], b[t, k] = 412.87062661880805, 0.005472019662621617
        c[k, s], c[k, t] = -2.0534500338184004e-07, 2.3223972747307947e-06
        c[k + 3, s], c[k + 3, t] = 1.0267250169092002e-07, -1.1611986373653973e-06
        d[k, k], d[k + 3, k] = 0.9690347030035894, 0.0154826484982053
    return a, b, c, d


class Sines:
    """Three sine sources of one group: memories rotated by the step angle every step."""

    def __init__(self):
        self.s = np.zeros(3)
        self.c = np.zeros(3)
        self.first = True

    def output(self, t):
        if self.first:
            self.s[:] = math.sin(2 * math.pi * FREQ * t)
            self.c[:] = math.cos(2 * math.pi * FREQ * t)
            self.first = False
        ps = np.array([p[0] for p in PHASES])
        pc = np.array([p[1] for p in PHASES])
        s, c = self.s, self.c
        return ((s * pc + c * ps) * STEP_COS + (c * pc - s * ps) * STEP_SIN) * AMPLITUDE + 0.0

    def update(self):
        s, c = self.s.copy(), self.c.copy()
        self.s = s * STEP_COS + c * STEP_SIN
        self.c = c * STEP_COS - s * STEP_SIN


def columns():
    names = ["step", "time", "s0", "s1"]
    names += ["s5_%d" % i for i in range(3)] + ["s6", "s7", "s8"]
    names += ["s9_%d" % i for i in range(6)] + ["s13_%d" % i for i in range(3)]
    names += ["s14", "s15", "s16"] + ["s17_%d" % i for i in range(6)]
    names += ["s21_%d" % i for i in range(3)] + ["s25_%d" % i for i in range(3)]
    names += ["s29_%d" % i for i in range(3)] + ["s30"]
    return names


def run(steps, received, out):
    check_constants()
    m1 = first_network()
    a, b, c, d = second_network()
    x = np.array(INITIAL_STATE)
    first, second = Sines(), Sines()
    delay, increment = 0.0, 0.0
    counter = 0
    r = np.array(received, dtype=float)
    out.write(",".join(columns()) + "\n")
    for k in range(steps):
        t = k * TS
        s0 = delay
        s1 = increment + s0
        u1 = first.output(t)
        s9 = m1 @ np.concatenate((r, u1))
        s13 = s9[:3] * 1.0 * 1.0
        u2 = second.output(t)
        s17 = c @ x + d @ u2
        s21 = s17[:3] * 1.0 * 1.0
        s25 = s17[3:] * 1.0 * 1.0
        s29 = s9[3:] * 1.0 * 1.0
        s30 = PULSE_AMPLITUDE if 0 <= counter < PULSE_WIDTH else 0.0
        counter = counter + 1 if counter < PULSE_PERIOD - 1 else 0
        row = [k, t, s0, s1, *r, *u1, *s9, *s13, *u2, *s17, *s21, *s25, *s29, s30]
        out.write(",".join(repr(float(v)) if i else str(v) for i, v in enumerate(row)) + "\n")
        # update
        delay = s1
        first.update()
        second.update()
        x = a @ x + b @ u2


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--steps", type=int, default=4000)
    ap.add_argument("--received", default="1,2,3")
    ap.add_argument("--out")
    args = ap.parse_args()
    received = [float(v) for v in args.received.split(",")]
    if len(received) != 3 or args.steps < 0:
        ap.error("three received values and a step count >= 0")
    if args.out:
        with open(args.out, "w") as f:
            run(args.steps, received, f)
    else:
        run(args.steps, received, sys.stdout)


if __name__ == "__main__":
    main()
