"""Every "type" reply body of the reflection demo parses as JSON (text-format replies and
refusals excepted), and the usage and not-found lines keep their fixed text."""
import json
import re
import subprocess
import sys

out = subprocess.run([sys.argv[1]], check=True, capture_output=True).stdout.decode('latin-1')
replies = re.findall(r'> type( [^\n]*)?\n(.*?)\nstatus (-?\d+)', out, re.S)
failures = []
parsed = 0
for args, body, status in replies:
    words = (args or '').split()
    if status == '0' and (len(words) == 1 or words[1:] in (['json'], ['json_v1'], ['json_noversion'])):
        try:
            json.loads(body)
            parsed += 1
        except ValueError as e:
            failures.append('type%s: %s' % (args, e))
    elif status != '0' and not (body == 'usage: type <name> [<format>]' or body.startswith('object not found: ')):
        failures.append('type%s: unexpected refusal %r' % (args, body))
if parsed == 0:
    failures.append('no JSON reply found')
print('\n'.join(failures))
sys.exit(1 if failures else 0)
