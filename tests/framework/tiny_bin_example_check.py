"""tiny_bin_example's bytes against the record sequence of the format's example, then read
back through vx_doc."""
import struct
import subprocess
import sys
import tempfile

example, vx_doc = sys.argv[1:3]


def text(s):
    return struct.pack('<H', len(s)) + s


expected = (b'\x7b' + text(b'T') + b'\x4e' + text(b'a') + text(b'1') + b'\x7b' + text(b'L') +
            b'\x55' + text(b'x') + b'\x55' + text(b'y') + b'\x7d' + b'\x7d')
out = subprocess.run([example], check=True, capture_output=True).stdout
failures = []
if out != expected:
    failures.append('bytes %s, expected %s' % (out.hex(' '), expected.hex(' ')))
with tempfile.NamedTemporaryFile(suffix='.bin') as f:
    f.write(out)
    f.flush()
    events = subprocess.run([vx_doc, 'events', 'tiny_bin', f.name], capture_output=True).stdout
if events != b'begin T\nvalue a=1\nbegin L\nvalue x\nvalue y\nend\nend\ncompleted\n':
    failures.append('events %r' % events)
for line in failures:
    print(line)
sys.exit(1 if failures else 0)
