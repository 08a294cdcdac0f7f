"""Judges mat_save's file with scipy (and Octave when present) and reads it back with vx_doc.

Usage: mat_save_check.py MAT_SAVE VX_DOC. Must run under the system Python 3, where Debian's
python3-scipy is installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io


def check(cond, what):
    if not cond:
        print("FAIL:", what)
        sys.exit(1)


def main():
    mat_save, vx_doc = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "pump.mat")
        subprocess.run([mat_save, path], check=True, stdout=subprocess.DEVNULL)

        raw = scipy.io.loadmat(path, squeeze_me=False)
        names = [k for k in raw if not k.startswith("__")]
        check(names == ["pump"], "one variable named pump, got %r" % names)
        pump = raw["pump"]
        check(pump.shape == (1, 1) and pump.dtype.names is not None, "pump is a 1x1 struct")
        fields = pump.dtype.names
        check(fields[0] == "type__class", "type__class comes first: %r" % (fields,))
        top = pump[0, 0]
        check(top["type__class"][0] == "MatPump", "type__class holds the class export name")
        for numeric in ("speed", "running"):
            v = top[numeric]
            check(v.dtype == np.float64 and v.shape == (1, 1), "%s is a 1x1 double" % numeric)
        check(top["speed"][0, 0] == 1450.5 and top["running"][0, 0] == 1.0, "speed and running values")
        check(top["label"].dtype.kind == "U" and top["label"][0] == 'main, "inlet"', "label is char")
        check(top["mode"].dtype.kind == "U" and top["mode"][0] == "VYN", "mode is char with the item's text")
        check(top["name"][0] == "r/pump", "name holds the full name")
        # The format writes linked objects in place: a struct naming its class first.
        peer = top["peer"]
        check(peer.shape == (1, 1) and peer.dtype.names[0] == "type__class", "peer is an object in place")
        check(peer[0, 0]["type__class"][0] == "Object" and peer[0, 0]["name"][0] == "r/valve", "peer's values")
        limits = top["limits"]
        check(limits.shape == (1, 1) and limits.dtype.names == ("high", "low"), "limits is a nested struct")
        check(limits[0, 0]["low"][0, 0] == -2.5, "limits' values")
        stages = top["stages"]
        check(stages.shape == (1, 2) and stages.dtype.names == ("flow", "id"), "stages is a 1x2 struct array")
        check([s["id"][0] for s in stages[0]] == ["s1", "s2"], "stage ids")
        levels = top["levels"]
        check(levels.dtype == object and levels.shape == (1, 3), "levels is a 1x3 cell")
        check([c[0, 0] for c in levels[0]] == [0.1, 0.2, 0.3] and all(c.dtype == np.float64 for c in levels[0]),
              "levels hold 1x1 doubles")
        tags = top["tags"]
        check(tags.dtype == object and tags.shape == (1, 2), "tags is a 1x2 cell")
        check([c[0] for c in tags[0]] == ["north", "east"], "tags hold char arrays")

        if shutil.which("octave-cli"):
            out = subprocess.run(["octave-cli", "--no-gui", "--eval",
                                  "s = load('%s'); disp(class(s.pump)); disp(fieldnames(s.pump){1}); "
                                  "disp(size(s.pump.stages)); disp(class(s.pump.levels))" % path],
                                 check=True, capture_output=True, text=True).stdout.split()
            check(out[:5] == ["struct", "type__class", "1", "2", "cell"], "octave sees %r" % out)

        events = subprocess.run([vx_doc, "events", "mat", path], check=True, capture_output=True,
                                text=True).stdout
        expected = """begin MatPump
value label=main, "inlet"
value mode=VYN
value running=1.000000
value speed=1450.500000
value name=r/pump
begin levels
value 0.1
value 0.2
value 0.3
end
begin limits
value high=7.000000
value low=-2.500000
end
begin peer
begin Object
value name=r/valve
value parent=
end
end
begin stages
begin stages
value flow=0.500000
value id=s1
end
begin stages
value flow=1.250000
value id=s2
end
end
begin tags
value north
value east
end
value parent=
end
completed
"""
        check(events == expected, "vx_doc events:\n" + events)

        # Texts beyond ASCII: UTF-8 is saved as UTF-16 characters, as MATLAB keeps them, and
        # comes back byte for byte.
        texts = ["caf\u00e9", "\u4e2d\u6587", "plain"]
        subprocess.run([mat_save, path] + texts, check=True, stdout=subprocess.DEVNULL)
        top = scipy.io.loadmat(path, uint16_codec="utf-16-le")["pump"][0, 0]
        check(top["label"][0] == texts[0], "label read by scipy: %r" % top["label"])
        check([c[0] for c in top["tags"][0]] == texts, "tags read by scipy: %r" % top["tags"])
        events = subprocess.run([vx_doc, "events", "mat", path], check=True, capture_output=True).stdout
        check(("begin tags\n" + "".join("value %s\n" % t for t in texts) + "end\n").encode() in events,
              "tags read back: %r" % events)
        # A character beyond the 16-bit plane is two units, as MATLAB counts them; bytes that are
        # no UTF-8 stay bytes. Either way the file stays one that scipy reads.
        odd = ["a\U0001f600".encode(), bytes(range(0x80, 0x100))]
        subprocess.run([mat_save, path] + odd, check=True, stdout=subprocess.DEVNULL)
        top = scipy.io.loadmat(path)["pump"][0, 0]
        check([c.dtype.str for c in top["tags"][0]] == ["<U3", "<U128"], "odd tags read by scipy: %r" % top["tags"])
        events = subprocess.run([vx_doc, "events", "mat", path], check=True, capture_output=True).stdout
        check(b"begin tags\nvalue " + odd[0] + b"\nvalue " + odd[1] + b"\nend\n" in events,
              "odd tags read back: %r" % events)
    print("ok")


main()
