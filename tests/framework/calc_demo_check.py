#!/usr/bin/env python3
"""Runs calc_demo and checks the lines that the method binding fixes: the reply and request
texts, the callers' log lines and the reference counts left after registration.
Usage: calc_demo_check.py CALC_DEMO"""
import subprocess
import sys

# Lines that must appear, in this order (other lines may stand between them).
EXPECTED = [
    'call sum "2" "3" "__output__" on CalcFixture::Calc',
    "  status 0",
    '  output 2: 5 (request "__output__")',
    'call sum "two" "4" "99" on CalcFixture::Calc',
    '  input 0: 0 (request "0")',
    '  output 2: 4 (request "__output__")',
    '  input 0: hey (request "hey")',
    '  output 2: hey! (request "__output__")',
    'call describe "pump" "plant/north" "true" "" on CalcFixture::Calc',
    "log: TypedMethodCaller - call: Object owner casting",
    "log: TypedMethodCaller - call: Execute method",
    "  output 3: pump at plant/north! (request \"__output__\")",
    '  input 0: [a b __output__] (request "[a b __output__]")',
    '  output 2: 3 (request "__output__")',
    '  output 5: 17 in /srv/calc (request "__output__")',
    'call root "-1" "" on CalcFixture::Calc',
    "  status -1",
    '  output 0: calc (request "__output__")',
    'call label "" on CalcFixture::CalcPlus',
    '  output 0: calc plus (request "__output__")',
    'call sum "2" "3" "" on CalcFixture::CalcPlus',
    '  output 2: 6 (request "__output__")',
    'call twice "5" "" on CalcFixture::CalcPlus',
    '  output 1: 10 (request "__output__")',
    # A Stone has no such name: refused before any caller runs.
    'call describe "pump" "x" "false" "" on CalcFixture::Stone',
    "  status -1",
    "log: TypedMethodCaller - call: Object owner casting",
    "log: TypedMethodCaller - call: Casting Failed!",
    "describe on a Stone -> -1",
    "calc ran 8 members",
    "  clear: signature builder gone, caller references 1",
    "  sum: signature builder gone, caller references 1",
    "  sum: signature builder gone, caller references 0",
    "  label: signature builder gone, caller references 1",
]


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True, timeout=60).stdout
    lines = out.splitlines()
    at = 0
    for want in EXPECTED:
        while at < len(lines) and lines[at] != want:
            at += 1
        if at == len(lines):
            print(out)
            print("missing, or out of order: %r" % want)
            return 1
        at += 1
    print("calc_demo: %d lines found in order" % len(EXPECTED))
    return 0


if __name__ == "__main__":
    sys.exit(main())
