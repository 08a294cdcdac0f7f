#!/usr/bin/env python3
"""delete_links_judge.py BASE: every object of a running model's tree deleted through every link
that names it, over HTTP with curl.

BASE is the model's object server (http://127.0.0.1:PORT). The objects are those the link
candidates of "Object" list; for each, its JSON document gives the link fields that name an
object of the tree (its "parent" among them), and each is sent a DELETE. The program made every
one of these objects and still holds them, so every DELETE of a link is refused and the tree
keeps every object (an item of a list of links may leave its list; the object it names stays). Before that, twenty connections asked for a display nobody serves each
leave nothing behind, a call whose arguments do not convert fails, and the switch that holds
the acquisition's consumer cannot be written. Prints one line per failure and "N failures".
"""
import json
import re
import subprocess
import sys
from urllib.parse import quote

BASE = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def curl(method, path, body=None):
    """(status code, body) of one request; the body is read as 8-bit text."""
    args = ["curl", "-s", "-g", "--max-time", "120", "-X", method, "-o", "-", "-w", "\n%{http_code}",
            "-H", "Requested-Format: json_noversion"]
    if body is not None:
        args += ["--data-binary", body]
    out = subprocess.run(args + [BASE + path], capture_output=True).stdout.decode("latin-1")
    text, _, code = out.rpartition("\n")
    return int(code or 0), text


def objects():
    code, body = curl("GET", "/commands/linkcandidates/Object")
    check(code == 200, "link candidates: %d" % code)
    names = [html_text(n) for n in re.findall(r"<OPTION>(.*?)</OPTION>", body)]
    return {n: n[n.index("/resources/"):] for n in names if "/resources/" in n}


def html_text(text):
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&#39;", "'").replace("&amp;", "&")


def url_of(path):
    return quote(path, safe="/:")


def links_naming(value, names, at=""):
    """The field paths of a document's texts that name an object of the tree."""
    if isinstance(value, dict):
        for k, v in value.items():
            yield from links_naming(v, names, at + "/" + k if at else k)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from links_naming(v, names, "%s/%d" % (at, i))
    elif isinstance(value, str) and value in names and at:
        yield at, value


def document(path, field=None):
    code, body = curl("GET", url_of(path) + ("&" + field if field else "") + "?format=json_noversion")
    if code != 200:
        return None
    try:
        doc = json.loads(body)
    except ValueError:
        check(False, "%s: no JSON document" % path)
        return None
    return next(iter(doc.values())) if isinstance(doc, dict) and len(doc) == 1 else doc


def count_sinks():
    code, body = curl("GET", "/commands/linkcandidates/Vexa::AcquisitionSink")
    return len(re.findall(r"<OPTION>", body)) if code == 200 else -1


SERVICE = "/resources/root/services/DataAcquisition/DataAcquisition"
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "karvel_1_sm/signals/0"


def call(path, method, texts):
    items = ",".join(json.dumps(t) for t in texts)
    return curl("PATCH", "%s!%s" % (url_of(path), method), 'json:{"List<String>":[%s]}' % items)


# A display nobody serves: each refused connection leaves no sink in the tree.
sinks = count_sinks()
for i in range(20):
    code, body = call(SERVICE, "connectDisplay",
                      [SOURCE, "127.0.0.1:1/resources/root/nobody", "samples", "127.0.0.1:1/resources/root/nobody", "1",
                       "__output__"])
    check(code != 200 or not body.startswith("0\n"), "connectDisplay to nobody %d: %d %r" % (i, code, body))
check(count_sinks() == sinks, "refused connections left sinks: %d, then %d" % (sinks, count_sinks()))

# Arguments that do not convert: the call fails with the reason.
for texts in ([SOURCE, "x", "samples", "", "not a number", "__output__"],):
    code, body = call(SERVICE, "connectDisplay", texts)
    check(code == 404 and "does not convert" in body, "connectDisplay %r: %d %r" % (texts, code, body))
check(count_sinks() == sinks, "a refused call left a sink")

# The consumer's hold is the process's own switch.
code, body = curl("PUT", SERVICE + "&consumerHeld", "true")
check(code != 200, "consumerHeld written from outside: %d %r" % (code, body))
held = document(SERVICE, "consumerHeld")
check(held is False, "consumerHeld reads %r" % held)

tree = objects()
check(len(tree) > 10, "the tree lists %d objects" % len(tree))
attempts = 0
for name, path in sorted(tree.items()):
    doc = document(path)
    if not isinstance(doc, dict):
        continue
    # The object's own name is a text, not a link.
    fields = {f: t for f, t in links_naming(doc, tree) if f != "name"}
    fields.setdefault("parent", None)
    for field, target in sorted(fields.items()):
        code, body = curl("DELETE", url_of(path) + "&" + quote(field, safe="/"))
        attempts += 1
        # A link field is refused with the reason; an item of a list of links may go from
        # the list, but the object it named stays.
        if target is None:
            continue
        if "/" not in field:
            check(code != 200, "DELETE %s&%s answered %d %r" % (path, field, code, body))
        if code == 200:
            check(curl("GET", url_of(tree[target]) + "&name")[0] == 200, "DELETE %s&%s destroyed %s" % (path, field, target))
after = objects()
check(set(tree) <= set(after), "objects gone: %r" % sorted(set(tree) - set(after))[:10])
code, _ = curl("GET", "/resources/root?format=json_noversion")
check(code == 200, "the model's root after the deletes: %d" % code)
print("%d objects, %d deletes" % (len(tree), attempts))
for f in failures:
    print("FAIL", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
