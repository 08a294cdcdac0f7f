"""json_pump's documents against their goldens, judged by jq and Python's json module (no
duplicate keys), then read back through vx_doc."""
import json
import os
import subprocess
import sys
import tempfile

pump, vx_doc, golden = sys.argv[1:4]
failures = []

EVENTS = 'begin Pump\nvalue name=A"1\nvalue speed=1.5\nbegin tags\nvalue x\nvalue \nend\nend\ncompleted\n'


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate keys %r" % keys)
    return dict(pairs)


for args, name in (([], 'none'), (['2'], 'v2'), (['1'], 'v1'), (['0'], 'v0')):
    out = subprocess.run([pump] + args, check=True, capture_output=True).stdout
    expected = open(os.path.join(golden, 'json_pump_%s.json' % name), 'rb').read()
    if out != expected:
        failures.append('%s: %r differs from golden %r' % (name, out, expected))
    try:
        tree = json.loads(out.decode('latin-1'), object_pairs_hook=no_duplicates)
        body = tree if name == 'v0' else tree[1]
        if body != {'Pump': {'name': 'A"1', 'speed': 1.5, 'tags': ['x', '']}}:
            failures.append('%s: python reads %r' % (name, tree))
    except ValueError as e:
        failures.append('%s: python rejects: %s' % (name, e))
    jq = subprocess.run(['jq', '-c', '.'], input=out, capture_output=True)
    if jq.returncode != 0:
        failures.append('%s: jq rejects: %s' % (name, jq.stderr.decode()))
    with tempfile.NamedTemporaryFile(suffix='.json') as f:
        f.write(out)
        f.flush()
        events = subprocess.run([vx_doc, 'events', 'json', f.name], capture_output=True)
    if events.stdout.decode('latin-1') != EVENTS:
        failures.append('%s: events %r' % (name, events.stdout))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
