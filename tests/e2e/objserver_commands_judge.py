#!/usr/bin/python3
"""Outside clients judge the type, file and command folders of the object server.

Usage: objserver_commands_judge.py HOST PORT. The server publishes the demo tree (pump,
calc, spare) under HOST:PORT/resources/root. Replies are read by a raw socket, curl,
http.client and requests with their status lines and headers compared byte for byte;
type descriptions go through jq and Python's json, the HTML fragments through Python's
html.parser. Requests that create objects are sent once, by one client each. Prints one
line per failed check and exits 1 when there was any.
"""
import html
import html.parser
import json

import objserver_judge as j

check, OK, MISSING = j.check, j.OK, j.MISSING
ROOT = j.ROOT
FORBIDDEN = (f"HTTP/1.1 403 Forbidden\r\n{j.SERVER_LINE}Content-Type: text/html\r\nContent-Length: 0\r\n"
             "Connection: close\r\n\r\n").encode()
EVIL = "Origin: http://evil.example"


def cacheable(status, n):
    """The new-instance forms: HTML fragments, cached a day."""
    return (f"HTTP/1.1 {status}\r\n{j.SERVER_LINE}{j.type_line(j.HTML if n else None)}Content-Length: {n}\r\n"
            "Cache-Control:max-age=86400\r\n\r\n").encode()


class Fragment(html.parser.HTMLParser):
    """The inputs (by id), the selections (by id: option texts and the selected one) of a fragment."""

    def __init__(self, text):
        super().__init__()
        self.inputs, self.selects = {}, {}
        self.select, self.option = None, None
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "input":
            self.inputs[attrs.get("id")] = attrs
        elif tag == "select":
            self.select = self.selects.setdefault(attrs.get("id"), {"options": [], "selected": []})
        elif tag == "option" and self.select is not None:
            self.option = ""
            if "selected" in attrs:
                self.select["selected"].append(len(self.select["options"]))

    def handle_data(self, data):
        if self.option is not None:
            self.option += data

    def handle_endtag(self, tag):
        if tag == "option" and self.option is not None:
            self.select["options"].append(self.option)
            self.option = None
        elif tag == "select":
            self.select = None


def reply_of(method, url, headers=(), body=b""):
    """(head, body) read by the raw client; the other clients must then agree byte for byte."""
    return j.raw_once(method, url, headers, body)


def edit(client, document, headers=()):
    """(status line and headers as one block of bytes, body) of a POST /commands/edit by one client."""
    body = document if isinstance(document, bytes) else document.encode("latin-1")
    if client == "curl":
        head, data, _ = j.curl("POST", "/commands/edit/resources/root", headers, body)
        return head, data
    if client == "http.client":
        status, reason, pairs, data = j.via_http_client("POST", "/commands/edit/", headers, body)
        head = f"HTTP/1.1 {status} {reason}\r\n" + "".join(f"{n}: {v}\r\n" for n, v in pairs) + "\r\n"
        # http.client gives the names and values trimmed: put the template's own spelling back.
        return head.replace("Cache-Control: no-cache", "Cache-Control:no-cache").encode("latin-1"), data
    return reply_of("POST", "/commands/edit/x", headers, body)


def get_json(url):
    head, body = reply_of("GET", url + ("&" if "?" in url else "?") + "format=json")
    if not check(head.startswith(b"HTTP/1.1 200 OK\r\n"), f"GET {url}: {head!r} {body[:100]!r}"):
        return None
    return j.parse_json(body, f"GET {url}")


def types():
    _, description = reply_of("GET", "/types/ObjServer::Pump?format=json")
    for url in ("/types/ObjServer::Pump?format=json", "/types/ObjServer%3A%3APump?format=json"):
        body = j.all_clients("GET", url, (), None, j.plain(OK, len(description), j.JSON), description, url)
        doc = j.parse_json(body, url)
        if doc is not None:
            check(doc.get("Descriptor", {}).get("name") == "ObjServer::Pump", f"{url}: names {doc!r:.200}")
    missing = b"object not found: Nope\n"
    j.all_clients("GET", "/types/Nope?format=json", (), None, j.plain(MISSING, len(missing)), missing, "unknown type")
    for url, head in (("/types", j.NOT_HANDLED), ("/types/", j.NOT_HANDLED), ("/", j.NO_FILE), ("/files/x", j.NO_FILE),
                      ("/types/F%0A64", j.NO_FILE)):
        j.all_clients("GET", url, (), None, head, b"", f"GET {url}")


def link_candidates():
    names = ["zeta", 'a<b&c"d', "alpha"]
    for name in names:
        head, body = edit("raw", "json:" + json.dumps({"Shell::Part": {"name": name}}))
        check(head == j.uncached(OK, len(body)) and body == f"{ROOT}/{name}".encode(), f"making {name}: {head!r} {body!r}")
    full = sorted(set(f"{ROOT}/{n}" for n in names + ["spare"]))
    expected = ('<SELECT name="link_id" id="link_id">' + "".join(f"<OPTION>{html.escape(n)}</OPTION>" for n in full)
                + "</SELECT>").encode("latin-1")
    for url in ("/commands/linkcandidates/Shell::Part", "/commands/linkcandidates/Shell%3A%3APart/rest"):
        body = j.all_clients("GET", url, (), None, j.uncached(OK, len(expected), j.HTML), expected, url)
        got = Fragment(body.decode("latin-1")).selects.get("link_id", {}).get("options")
        check(got == full, f"{url}: the browser reads the options {got}")
    j.all_clients("GET", "/commands/linkcandidates/Nope", (), None, j.uncached(MISSING, 0), b"", "no such type")


def new_instance():
    for type_name, size in (("List<F64>", "8"), ("List%3CString%3E", "64")):
        url = f"/commands/newinstance/{type_name}"
        _, body = reply_of("GET", url)
        j.all_clients("GET", url, (), None, cacheable(OK, len(body)), body, url)
        form = Fragment(body.decode("latin-1"))
        check(form.inputs.get("new_data_format", {}).get("value") == "native:??0?", f"{url}: {form.inputs}")
        check(form.inputs.get("new_data_0", {}).get("size") == size, f"{url}: size is not {size}: {form.inputs}")
    for type_name in ("Shell::Part", "Link%3CShell::Part%3E", "List<Link<Shell::Part>>"):
        url = f"/commands/newinstance/{type_name}"
        _, body = reply_of("GET", url)
        j.all_clients("GET", url, (), None, cacheable(OK, len(body)), body, url)
        form = Fragment(body.decode("latin-1"))
        choice = form.selects.get("type_id", {})
        check(choice.get("options") == ["Shell::Gear", "Shell::Part"] and choice.get("selected") == [1],
              f"{url}: the choice of types {choice}")
        check(form.inputs.get("new_data_1", {}).get("value") == "Shell::Part", f"{url}: {form.inputs}")
        check(form.inputs.get("new_data_format", {}).get("value") == 'json:{ "??1?": { "name":"??0?" }}',
              f"{url}: template {form.inputs}")
    j.all_clients("GET", "/commands/newinstance/Nope", (), None, cacheable(MISSING, 0), b"", "unregistered type")


def edits():
    made = {
        "curl": ("text:VEXA-1.0 Object\nObjServer::Pump {\n  name=texted\n  label=typed\n}\n", "texted"),
        "http.client": (b'json:{"ObjServer::Pump":{"name":"zeroed","label":"sent"}}\0\0\0', "zeroed"),
        "raw": ('json:{"Shell::Part":{"name":"plain","size":7}}', "plain"),
    }
    for client, (document, name) in made.items():
        head, body = edit(client, document)
        want = f"{ROOT}/{name}".encode()
        check(head == j.uncached(OK, len(want)) and body == want, f"edit [{client}]: {head!r} {body!r}")
    pump_label = get_json("/resources/root/texted&label")
    check(pump_label == {"String": "typed"}, f"the text document's label: {pump_label}")
    check(get_json("/resources/root/zeroed&label") == {"String": "sent"}, "the zero-ended document's label")

    tree = get_json("/resources")
    for client in ("curl", "http.client", "raw"):
        head, body = edit(client, "native:1")
        check(head + body == j.uncached(MISSING, 0), f"native:1 [{client}]: {head + body!r}")
    # The process's own objects keep their names; outside documents replace only their own kind.
    for document in ('json:{"ObjServer::Pump":{"name":"calc"}}', 'json:{"ObjServer::Pump":{"name":"pump","gain":9}}',
                     'json:{"Shell::Part":{"name":"texted"}}', 'json:{"RootObjects":{"name":"second"}}'):
        head, _ = edit("raw", document)
        check(head.startswith(b"HTTP/1.1 404 Not Found\r\n"), f"{document}: {head!r}")
    calc = get_json("/resources/root/calc")
    check(calc is not None and "Shell::Calc" in calc, f"calc after the refused replacement: {calc!r:.200}")
    check(get_json("/resources/root/pump&gain") == {"F64": 1.5}, "pump's gain after the refused replacement")
    check(get_json("/resources") == tree, "the refused documents changed the root")


def cross_site():
    saved = b"command not found: saveAll\n"
    j.all_clients("GET", "/commands/saveall", (), None, j.uncached(MISSING, len(saved)), saved, "save all")
    own = f"Referer: {j.BASE}/resources/root/pump"
    j.all_clients("GET", "/commands/saveall", (own,), None, j.uncached(MISSING, len(saved)), saved, "save all, same site")
    head, body, _ = j.curl("GET", "/commands/saveall", (EVIL,))
    check(head + body == FORBIDDEN, f"save all from another site: {head + body!r}")
    # A form of another site may post text without asking first: it is refused before it runs.
    for client in ("curl", "raw"):
        head, body = edit(client, 'text:VEXA-1.0 Object\nShell::Part {\n  name=crossed\n}\n',
                          (EVIL, "Content-Type: text/plain"))
        check(head + body == FORBIDDEN, f"edit from another site [{client}]: {head + body!r}")
    head, _ = reply_of("GET", "/resources/root/crossed?format=json")
    check(head.startswith(b"HTTP/1.1 404 Not Found\r\n"), f"the refused edit made its object: {head!r}")


def list_new_and_delete():
    """The requests of the edit page's controls of a list of links: the object that the list's
    "new" made for an entry goes with that entry's "delete", from the list, its parent and the
    registry; an entry whose object something else holds (the process, the root for a peer's
    object, another link) loses only its link."""
    _, form = reply_of("GET", "/commands/newinstance/Link<Shell::Part>")
    template = Fragment(form.decode("latin-1")).inputs.get("new_data_format", {}).get("value", "")
    lst = "/resources/root/calc&parts"

    def parts():
        return (get_json(lst) or {}).get("List<Link<Shell::Part>>", [])

    def send(method, url, body):
        head, reply = reply_of(method, url, (), body.encode("latin-1"))
        check(head.startswith(b"HTTP/1.1 200 OK\r\n"), f"{method} {url} {body}: {head!r} {reply!r}")

    def new(name):  # the list's "new": its dialog filled in as the page's script sends it
        send("POST", lst, template.replace("??0?", name).replace("??1?", "Shell::Part"))

    def linked(peer):  # pump's link "edit" set to the object
        send("PUT", "/resources/root/pump&peer", f"{ROOT}/{peer}")

    def relinked(entry, peer):  # the entry's "edit" set to another object
        send("PUT", f"{lst}/{parts().index(f'{ROOT}/{entry}')}", f"{ROOT}/{peer}")

    cases = (  # (what makes the entry, the object it designates, whether that object stays)
        (lambda: None, "spare", True),  # the process's own, listed from the start
        (lambda: new("made"), "calc/made", False),
        (lambda: (new("held"), linked("calc/held")), "calc/held", True),
        # zeta: a peer's object of the root (link_candidates made it); spot stays held by pump.
        (lambda: (new("spot"), linked("calc/spot"), relinked("calc/spot", "zeta")), "zeta", True),
    )
    for make, target, kept in cases:
        full = f"{ROOT}/{target}"
        make()
        if not check(full in parts(), f"{target}: no entry names it: {parts()}"):
            continue
        head, reply = reply_of("DELETE", f"{lst}/{parts().index(full)}")
        check(head + reply == j.plain(OK, 0), f"delete of {target}'s entry: {head + reply!r}")
        check(full not in parts(), f"{target}: the entry stays after its delete: {parts()}")
        head, _ = reply_of("GET", f"/resources/root/{target}?format=json")
        check(head.startswith(b"HTTP/1.1 200 OK\r\n") == kept, f"{target} kept is not {kept}: {head!r}")
        _, registry = reply_of("GET", "/resources?format=json")
        check((json.dumps(full).encode("latin-1") in registry) == kept, f"{target} in the registry is not {kept}")
        _, candidates = reply_of("GET", "/commands/linkcandidates/Shell::Part")
        check((f"<OPTION>{html.escape(full)}</OPTION>".encode("latin-1") in candidates) == kept,
              f"{target} among the link candidates is not {kept}")
    check(get_json("/resources/root/pump&peer") == {"Link<Object>": f"{ROOT}/calc/spot"},
          f"pump's link after the deletes: {get_json('/resources/root/pump&peer')}")
    check(get_json("/resources/root/calc/held&name") is not None, "calc/held went with pump's link off it")


if __name__ == "__main__":
    j.run_steps((types, link_candidates, new_instance, edits, cross_site, list_new_and_delete))
