"""MAT files from an outside producer (scipy.io.savemat) read by our decoder through vx_doc.

Usage: mat_scipy_check.py VX_DOC. Must run under the system Python 3 (python3-scipy).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io
import scipy.sparse


def events(vx_doc, path):
    return subprocess.run([vx_doc, "events", "mat", path], capture_output=True, text=True)


def check(cond, what):
    if not cond:
        print("FAIL:", what)
        sys.exit(1)


def main():
    vx_doc = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "gauge.mat")
        points = np.array([(1.0, "a"), (2.0, "b")], dtype=[("x", object), ("tag", object)]).reshape(1, 2)
        gauge = {"type__class": "Gauge", "range": 12.5, "unit": "bar \u00e9", "points": points,
                 "pattern": scipy.sparse.csc_matrix(np.eye(2))}
        scipy.io.savemat(path, {"gauge": gauge})
        run = events(vx_doc, path)
        expected = """begin Gauge
value range=12.500000
value unit=bar \u00e9
begin points
begin points
value x=1.000000
value tag=a
end
begin points
value x=2.000000
value tag=b
end
end
end
completed
"""
        check(run.returncode == 0 and run.stdout == expected, "events of the scipy file:\n" + run.stdout)
        check('Unknown value type read for "pattern" variable' in run.stderr, "sparse warning: " + run.stderr)

        # A plain double at the top is no object: the load fails.
        plain = os.path.join(tmp, "plain.mat")
        scipy.io.savemat(plain, {"x": 2.0})
        run = events(vx_doc, plain)
        check(run.returncode == 1 and run.stdout == "" and "vx_doc: " in run.stderr,
              "plain double: %r %r %r" % (run.returncode, run.stdout, run.stderr))

        # A file cut short is refused, not read as a shorter one.
        with open(path, "rb") as f:
            data = f.read()
        cut = os.path.join(tmp, "cut.mat")
        with open(cut, "wb") as f:
            f.write(data[:-20])
        run = events(vx_doc, cut)
        check(run.returncode == 1 and run.stdout == "" and "vx_doc: " in run.stderr, "cut file: %r" % run.stdout)
    print("ok")


main()
