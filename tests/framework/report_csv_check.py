"""report_csv's table read by Python's csv module: the header and both item lines, cells with
commas, quotes and a line break intact; plain cells unquoted, lines ended by a line feed."""
import csv
import os
import subprocess
import sys
import tempfile

with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "meters.csv")
    subprocess.run([sys.argv[1], path], check=True)
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    with open(path, "rb") as f:
        raw = f.read()

assert rows == [
    ["computed", "note", "reading", "flow", "id"],
    ["", "plain", "1.5", "2", "m1"],
    ["", 'say "hi",\nthen go', "3", "-0.25", "m,2"],
], rows
assert raw.startswith(b"computed,note,reading,flow,id\n,plain,1.5,2,m1\n"), raw
assert b"\r" not in raw and raw.endswith(b',"m,2"\n'), raw
print("ok")
