#!/usr/bin/python3
"""Outside clients judge the object server: a raw socket, curl, http.client and requests.

Usage: objserver_judge.py HOST PORT. The server publishes the demo tree (pump, calc) under
HOST:PORT/resources/root. Every reply head is compared byte for byte (raw socket and curl's
header dump) or field by field (http.client, requests); every JSON body goes through jq and
through Python's json with a hook that refuses duplicate keys. Prints one line per failed
check and exits 1 when there was any.
"""
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile

import requests

HOST, PORT = sys.argv[1], int(sys.argv[2])
SERVER = f"{HOST}:{PORT}"
BASE = f"http://{SERVER}"
ROOT = f"{SERVER}/resources/root"
PUMP = f"{ROOT}/pump"
TIMEOUT = 20
# Loopback only: no proxy of the environment stands between the clients and the server.
for variable in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(variable, None)

SERVER_LINE = "Server: VexaHttpServer/1.0\r\n"
PROTOCOL_BODY = "Supported protocol versions\nminimum:1\nmaximum:3"
PROTOCOL_REPLY = (f"HTTP/1.1 200 OK\r\n{SERVER_LINE}Content-Type: text/html\r\nContent-Length: 47\r\n\r\n"
                  f"{PROTOCOL_BODY}\r\n").encode()
CONTINUE = f"HTTP/1.1 100\r\n{SERVER_LINE}Content-Length: 0\r\n\r\n".encode()
NO_FILE = f"HTTP/1.1 404 Not Found\r\n{SERVER_LINE}Content-Type: text/html\r\nContent-Length: 0\r\n\r\n".encode()
NOT_HANDLED = (f"HTTP/1.1 501 Method Not Implemented\r\n{SERVER_LINE}Content-Type: text/html\r\n"
               "Content-Length: 0\r\n\r\n").encode()
UPGRADE = f"HTTP/1.1 426 Upgrade Required\r\n{SERVER_LINE}Content-Type: text/html\r\nContent-Length: 0\r\n\r\n".encode()
OK, MISSING = "200 OK", "404 Not Found"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


# The types of the documents a GET asks for by format word.
JSON, TEXT, HTML = "application/json", "text/plain; charset=utf-8", "text/html; charset=utf-8"


def type_line(ctype):
    return f"Content-Type: {ctype}\r\n" if ctype else ""


# A body without a type of its own (a reason, a name, a call's outputs) is a text.
def uncached(status, n, ctype=None):
    ctype = ctype or (TEXT if n else None)
    return f"HTTP/1.1 {status}\r\n{SERVER_LINE}{type_line(ctype)}Content-Length: {n}\r\nCache-Control:no-cache\r\n\r\n".encode()


def plain(status, n, ctype=None):
    ctype = ctype or (TEXT if n else None)
    return f"HTTP/1.1 {status}\r\n{SERVER_LINE}{type_line(ctype)}Content-Length: {n}\r\n\r\n".encode()


def head_lines(head):
    """The header lines of a head, as (name, value) pairs in order."""
    lines = head.decode("latin-1").split("\r\n")[1:]
    return [tuple(part.strip() for part in line.split(":", 1)) for line in lines if line]


# ---- JSON judges ----

def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"duplicate keys {keys}")
    return dict(pairs)


def parse_json(body, what):
    """The document, judged by Python (duplicate keys refused) and by jq; None when refused."""
    text = body.decode("latin-1")
    try:
        doc = json.loads(text, object_pairs_hook=no_duplicates)
    except ValueError as e:
        check(False, f"{what}: python json refuses the body: {e}: {text[:200]!r}")
        return None
    jq = subprocess.run(["jq", "-e", "type"], input=body, capture_output=True, timeout=TIMEOUT)
    check(jq.returncode == 0, f"{what}: jq refuses the body: {jq.stderr[:200]!r}")
    return doc


def versions_agree(v0, v1, v2, what):
    """V1 is V2 with the other version number; V0 is V2's document, unwrapped and one level less indented."""
    check(v1 == v2.replace(b'{"version":2}', b'{"version":1}', 1), f"{what}: V1 body is not V2's with version 1")
    eol = b"\r\n" if b"\r\n" in v2 else b"\n"
    if v2.endswith(eol):
        check(v0.endswith(eol), f"{what}: V0 body lacks V2's last line end")
        v0, v2 = v0[:-len(eol)], v2[:-len(eol)]
    lines = v2.split(eol)
    if not check(len(lines) >= 4 and lines[0] == b"[" and lines[1] == b'  {"version":2},' and lines[-1] == b"]",
                 f"{what}: V2 body is not wrapped: {v2[:80]!r}"):
        return
    inner = lines[2:-1]
    check(all(line.startswith(b"  ") for line in inner), f"{what}: V2 document not indented")
    check(v0 == eol.join(line[2:] for line in inner), f"{what}: V0 body is not V2's document: {v0[:80]!r}")


def single_value(doc, what):
    """The value of a one-member document {"Type": value}."""
    if check(isinstance(doc, dict) and len(doc) == 1, f"{what}: not a one-member document: {doc!r}"):
        return next(iter(doc.values()))
    return None


# ---- clients ----

class Raw:
    """One connection written and read byte by byte."""

    def __init__(self):
        self.sock = socket.create_connection((HOST, PORT), timeout=TIMEOUT)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.pending += chunk

    def take(self, n):
        while len(self.pending) < n:
            self.fill()
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def reply(self):
        """(head, body) of the next reply; the head includes its blank line."""
        while b"\r\n\r\n" not in self.pending:
            self.fill()
        end = self.pending.index(b"\r\n\r\n") + 4
        head = self.take(end)
        length = 0
        for name, value in head_lines(head):
            if name.lower() == "content-length":
                length = int(value)
        return head, self.take(length)

    def request(self, method, url, headers=(), body=b""):
        lines = [f"{method} {url} HTTP/1.1", f"Host: {SERVER}"] + list(headers)
        if body or method in ("PUT", "POST", "PATCH"):
            lines.append(f"Content-Length: {len(body)}")
        self.send(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        return self.reply()

    def close(self):
        self.sock.close()


def raw_once(method, url, headers=(), body=b""):
    conn = Raw()
    try:
        return conn.request(method, url, headers, body)
    finally:
        conn.close()


def headers_for(protocol, fmt):
    h = []
    if fmt:
        h.append(f"Requested-Format: {fmt}")
    if protocol:
        h.append(f"RodiZO-Protocol: {protocol}")
    return h


def curl(method, url, headers=(), body=None, extra=()):
    """(head bytes as curl dumps them, body, curl's stderr)."""
    with tempfile.TemporaryDirectory() as tmp:
        head_file, body_file = os.path.join(tmp, "head"), os.path.join(tmp, "body")
        cmd = ["curl", "-sS", "-X", method, "-D", head_file, "-o", body_file, "--max-time", str(TIMEOUT)]
        for h in headers:
            cmd += ["-H", h]
        if body is not None:
            data_file = os.path.join(tmp, "data")
            with open(data_file, "wb") as f:
                f.write(body)
            cmd += ["--data-binary", "@" + data_file]
        cmd += list(extra) + [BASE + url]
        run = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT + 10)
        check(run.returncode == 0, f"curl {method} {url}: exit {run.returncode}: {run.stderr[:200]!r}")
        head = open(head_file, "rb").read() if os.path.exists(head_file) else b""
        data = open(body_file, "rb").read() if os.path.exists(body_file) else b""
        return head, data, run.stderr


def via_http_client(method, url, headers=(), body=None):
    """(status, reason, header pairs, body) through http.client on a fresh connection."""
    conn = http.client.HTTPConnection(HOST, PORT, timeout=TIMEOUT)
    try:
        conn.putrequest(method, url, skip_accept_encoding=True)
        for h in headers:
            name, value = h.split(": ", 1)
            conn.putheader(name, value)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        r = conn.getresponse()
        return r.status, r.reason, r.getheaders(), r.read()
    finally:
        conn.close()


def via_requests(method, url, headers=(), body=None):
    """(status, reason, header pairs, body) through requests on a fresh session."""
    with requests.Session() as s:
        s.trust_env = False
        r = s.request(method, BASE + url, headers=dict(h.split(": ", 1) for h in headers), data=body,
                      timeout=TIMEOUT)
        return r.status_code, r.reason, list(r.raw.headers.items()), r.content


def all_clients(method, url, headers, body, expected_head, expected_body, what):
    """The reply as every client sees it agrees with the expected bytes; the raw body."""
    head, data = raw_once(method, url, headers, body or b"")
    if expected_head is None:
        expected_head = head
    check(head == expected_head, f"{what} [raw]: head {head!r} != {expected_head!r}")
    if expected_body is not None:
        check(data == expected_body, f"{what} [raw]: body {data[:200]!r} != {expected_body[:200]!r}")
    c_head, c_data, _ = curl(method, url, headers, body)
    check(c_head == head, f"{what} [curl]: head {c_head!r}")
    check(c_data == data, f"{what} [curl]: body differs")
    status_line = expected_head.decode("latin-1").split("\r\n", 1)[0].split(" ", 2)
    want = (int(status_line[1]), status_line[2] if len(status_line) > 2 else "", head_lines(expected_head))
    for name, client in (("http.client", via_http_client), ("requests", via_requests)):
        status, reason, pairs, got = client(method, url, headers, body)
        check((status, reason, pairs) == want, f"{what} [{name}]: {(status, reason, pairs)} != {want}")
        check(got == data, f"{what} [{name}]: body differs")
    return data


# ---- checks ----

def protocol_info():
    conn = Raw()
    conn.send(b"GET /protocol HTTP/1.1\r\n\r\n")
    check(conn.take(len(PROTOCOL_REPLY)) == PROTOCOL_REPLY, "GET /protocol is not the 141-byte reply")
    # Nothing was negotiated: this request fixes version 2, the next one cannot change it.
    for protocol in ("2", "3"):
        head, body = conn.request("GET", "/resources/root/pump&gain", headers_for(protocol, "json"))
        check(head == uncached(OK, len(body), JSON), f"after /protocol, protocol {protocol}: head {head!r}")
        check(body.startswith(b'[\r\n  {"version":1}') or body.startswith(b'[\n  {"version":1}'),
              f"after /protocol, protocol {protocol}: not a V1 body: {body[:40]!r}")
    conn.close()
    for name, client in (("http.client", via_http_client), ("requests", via_requests)):
        status, reason, pairs, got = client("GET", "/protocol")
        check((status, reason, got) == (200, "OK", PROTOCOL_BODY.encode()),
              f"GET /protocol [{name}]: {(status, reason, got)}")
        check(pairs == [("Server", "VexaHttpServer/1.0"), ("Content-Type", "text/html"), ("Content-Length", "47")],
              f"GET /protocol [{name}]: headers {pairs}")


def reads():
    """GET of the root, an object, a field, a list item and the name, under the three protocols."""
    cases = [
        ("root", "/resources", lambda d: check(isinstance(d, dict) and "RootObjects" in d, f"root document {d!r}"[:200])),
        ("object", "/resources/root/pump", check_pump),
        ("field", "/resources/root/pump&gain", lambda d: check(single_value(d, "gain") == 1.5, f"gain {d!r}")),
        ("list item", "/resources/root/pump&ports/1", lambda d: check(single_value(d, "ports/1") == 2, f"ports/1 {d!r}")),
        ("name", "/resources/root/pump&name", lambda d: check(single_value(d, "name") == PUMP, f"name {d!r}")),
    ]
    for what, url, judge in cases:
        bodies = {}
        for protocol, version in (("1", 0), ("2", 1), ("3", 2)):
            label = f"GET {url} protocol {protocol}"
            body = all_clients("GET", url, headers_for(protocol, "json"), None, None, None, label)
            head, _ = raw_once("GET", url, headers_for(protocol, "json"))
            check(head == uncached(OK, len(body), JSON), f"{label}: head {head!r}")
            doc = parse_json(body, label)
            if version:
                if check(isinstance(doc, list) and len(doc) == 2 and doc[0] == {"version": version},
                         f"{label}: not a version {version} document"):
                    judge(doc[1])
            elif check(isinstance(doc, dict), f"{label}: not a bare document"):
                judge(doc)
            bodies[version] = body
        versions_agree(bodies[0], bodies[1], bodies[2], f"GET {url}")
        # The URL parameter overrides the requested format.
        text = all_clients("GET", url + "?format=text", headers_for("3", "json"), None, None, None, f"GET {url}?format=text")
        check(text.startswith(b"VEXA-1.0 Object"), f"GET {url}?format=text: not the text format: {text[:40]!r}")
    # Linked objects exported as a list or inline: still one document without duplicate keys.
    for url in ("/resources", "/resources/root/pump"):
        for mode in ("1", "2"):
            label = f"GET {url} linked-objects mode {mode}"
            head, body = raw_once("GET", url, headers_for("3", "json") + [f"Requested-LinkedObjectsMode: {mode}"])
            check(head == uncached(OK, len(body), JSON), f"{label}: head {head!r}")
            parse_json(body, label)


def check_pump(doc):
    value = single_value(doc, "pump")
    if check(isinstance(value, dict), f"pump document {doc!r}"):
        check(value.get("gain") == 1.5 and value.get("label") == "abc" and value.get("ports") == [1, 2],
              f"pump fields {value!r}")
        check(value.get("name") == PUMP, f"pump name {value.get('name')!r}")
        check(str(value.get("peer", "")).endswith("/calc"), f"pump peer {value.get('peer')!r}")


def get_value(field):
    head, body = raw_once("GET", f"/resources/root/pump&{field}", headers_for("3", "json"))
    check(head == uncached(OK, len(body), JSON), f"GET pump&{field}: head {head!r}")
    if not head.startswith(b"HTTP/1.1 200"):
        return None
    doc = parse_json(body, f"GET pump&{field}")
    return single_value(doc[1], field) if isinstance(doc, list) and len(doc) == 2 else None


def writes():
    empty_ok = plain(OK, 0)
    # PUT, through each client, and the value read back.
    for value, client in ((b"2.5", "raw"), (b"3.25", "curl"), (b"4", "http.client"), (b"1.5", "requests")):
        url = "/resources/root/pump&gain"
        if client == "raw":
            head, body = raw_once("PUT", url, (), value)
            check(head + body == empty_ok, f"PUT gain [raw]: {head + body!r}")
        elif client == "curl":
            head, body, _ = curl("PUT", url, (), value)
            check(head + body == empty_ok, f"PUT gain [curl]: {head + body!r}")
        else:
            fn = via_http_client if client == "http.client" else via_requests
            status, reason, pairs, body = fn("PUT", url, (), value)
            check((status, reason, pairs, body) == (200, "OK", head_lines(empty_ok), b""), f"PUT gain [{client}]")
        check(get_value("gain") == float(value), f"GET after PUT {value!r} [{client}]: {get_value('gain')!r}")

    # POST native:5 adds an item, DELETE &ports/0 removes the first; each of the four clients
    # sends each request once.
    all_clients("POST", "/resources/root/pump&ports", (), b"native:5", empty_ok, b"", "POST native:5")
    check(get_value("ports") == [1, 2, 5, 5, 5, 5], f"ports after POST native:5: {get_value('ports')!r}")
    all_clients("DELETE", "/resources/root/pump&ports/0", (), None, empty_ok, b"", "DELETE &ports/0")
    check(get_value("ports") == [5, 5], f"ports after DELETE: {get_value('ports')!r}")

    # POST json: an object document under root creates an object; the reply is its full name.
    head, body = raw_once("GET", "/resources/root/pump", headers_for("1", "json"))
    pump_class = next(iter(json.loads(body.decode("latin-1")))) if head.startswith(b"HTTP/1.1 200") else "?"
    document = json.dumps({pump_class: {"name": "made", "label": "new"}}).encode()
    name = f"{ROOT}/made".encode()
    head, body = raw_once("POST", "/resources/root", (), b"json:" + document)
    check(head + body == plain(OK, len(name)) + name, f"POST json: object: {head + body!r}")
    h, made_label = raw_once("GET", "/resources/root/made&label", headers_for("1", "json"))
    check(h.startswith(b"HTTP/1.1 200 OK") and json.loads(made_label.decode("latin-1")) == {"String": "new"},
          f"created object's label: {made_label!r}")

    # PATCH calls a method with a list of strings; pointer arguments come back numbered.
    for kind, args in (("V0", b'json:{"List<String>":["2","3","__output__"]}'),
                       ("V2", b'json:[{"version":2},{"List<String>":["2","3","__output__"]}]')):
        all_clients("PATCH", "/resources/root/calc!sum", (), args, plain(OK, 6), b"0\n2>5\n", f"PATCH calc!sum {kind}")


def refusals():
    missing = f"object not found: {ROOT}/nothing\n".encode()
    no_field = f"object field not found: nofield\n".encode()
    cases = [
        ("GET", "/resources/root/nothing", headers_for("3", "json"), None, uncached(MISSING, len(missing)), missing),
        ("GET", "/resources/root/pump&nofield", headers_for("3", "json"), None, uncached(MISSING, len(no_field)), no_field),
        ("PUT", "/resources", (), b"1", plain(MISSING, 0), b""),
        ("PUT", "/resources/", (), b"1", plain(MISSING, 0), b""),
        ("POST", "/resources", (), b"native:5", plain(MISSING, 0), b""),
        ("DELETE", "/resources", (), None, plain(MISSING, 0), b""),
        ("PATCH", "/resources", (), b'json:{"List<String>":[]}', plain(MISSING, 0), b""),
        ("POST", "/resources/root/pump&ports", (), b"text:5", plain(MISSING, 0), b""),
        ("POST", "/resources/root/pump&ports", (), b"5", plain(MISSING, 0), b""),
        ("PATCH", "/resources/root/calc!sum", (), b'{"List<String>":["2","3","__output__"]}', plain(MISSING, 0), b""),
        ("PATCH", "/resources/root/calc!sum", (), b"json:{not a document", NOT_HANDLED, b""),
        ("PATCH", "/resources/root/calc!sum", (), b"xml:<List/>", NOT_HANDLED, b""),
        ("POST", "/protocol", (), b"", NOT_HANDLED, b""),
        ("PUT", "/types/x", (), b"", NOT_HANDLED, b""),
        ("GET", "/", (), None, NO_FILE, b""),
        ("GET", "/files/x", (), None, NO_FILE, b""),
        ("GET", "/index.htm", (), None, NO_FILE, b""),
    ]
    for method, url, headers, body, head, data in cases:
        all_clients(method, url, headers, body, head, data, f"{method} {url} {body!r}"[:80])
    # Nothing of the refused writes ran.
    check(get_value("ports") == [5, 5], f"ports after refused writes: {get_value('ports')!r}")

    # A change carrying another site's origin is refused and runs nothing; the server's own
    # name as origin is served.
    for header in (f"Origin: http://evil.example:{PORT}", "Referer: http://evil.example/page"):
        head, _ = raw_once("PUT", "/resources/root/pump&gain", [header], b"9")
        check(head.startswith(b"HTTP/1.1 403 "), f"PUT with {header}: {head!r}")
    check(get_value("gain") == 1.5, f"gain after cross-site PUTs: {get_value('gain')!r}")
    head, _ = raw_once("PUT", "/resources/root/pump&gain", [f"Origin: http://{SERVER}"], b"1.5")
    check(head == plain(OK, 0), f"PUT with the server's own origin: {head!r}")

    # A refused request leaves the connection serving; a refused version leaves it unnegotiated.
    conn = Raw()
    head, _ = conn.request("PATCH", "/resources/root/calc!sum", (), b"json:{not a document")
    check(head == NOT_HANDLED, f"undecodable PATCH: {head!r}")
    head, body = conn.request("GET", "/resources/root/pump&gain", headers_for("3", "json"))
    check(head == uncached(OK, len(body), JSON), f"GET after the undecodable PATCH: {head!r}")
    conn.close()
    conn = Raw()
    head, body = conn.request("GET", "/resources/root/pump&gain", headers_for("4", "json"))
    check(head + body == UPGRADE, f"protocol 4: {head + body!r}")
    head, body = conn.request("GET", "/resources/root/pump&gain", headers_for(None, "json"))
    check(head == uncached(OK, len(body), JSON) and body.lstrip().startswith(b"{"),
          f"after 426, no protocol header: not a V0 reply: {head + body[:40]!r}")
    head, body = conn.request("GET", "/resources/root/pump&gain", headers_for("3", "json"))
    check(body.lstrip().startswith(b"{"), f"version 1 is kept on the connection: {body[:40]!r}")
    conn.close()

    # closeConnection: the connection ends and not one byte comes back.
    conn = Raw()
    conn.send(b"GET /resources/closeConnection HTTP/1.1\r\n\r\n")
    got = b""
    try:
        while True:
            chunk = conn.sock.recv(4096)
            if not chunk:
                break
            got += chunk
    except ConnectionResetError:
        pass
    except socket.timeout:
        check(False, "closeConnection: the connection stays open")
    check(got == b"", f"closeConnection: bytes came back: {got[:80]!r}")
    conn.close()


def keep_alive():
    # Three requests in one send are answered in order on that connection.
    conn = Raw()
    urls = ["/resources/root/pump&gain", "/resources/root/pump&label", "/resources/root/pump&name"]
    conn.send(b"".join(f"GET {u} HTTP/1.1\r\nRequested-Format: json\r\nRodiZO-Protocol: 3\r\n\r\n".encode() for u in urls))
    got = []
    for u in urls:
        head, body = conn.reply()
        check(head == uncached(OK, len(body), JSON), f"pipelined {u}: head {head!r}")
        doc = parse_json(body, f"pipelined {u}")
        got.append(single_value(doc[1], u) if isinstance(doc, list) and len(doc) == 2 else None)
    check(got == [1.5, "abc", PUMP], f"pipelined replies out of order: {got!r}")
    conn.close()

    # A thousand requests in sequence on one http.client connection.
    c = http.client.HTTPConnection(HOST, PORT, timeout=TIMEOUT)
    sock = None
    wrong = 0
    for i in range(1000):
        url, want = (("/resources/root/pump&gain", 1.5), ("/resources/root/pump&name", PUMP))[i % 2]
        c.request("GET", url, headers={"Requested-Format": "json", "RodiZO-Protocol": "3"})
        r = c.getresponse()
        body = r.read()
        if sock is None:
            sock = c.sock
        try:
            value = json.loads(body.decode("latin-1"), object_pairs_hook=no_duplicates)[1]
            ok = r.status == 200 and c.sock is sock and single_value(value, url) == want
        except (ValueError, IndexError, KeyError, TypeError):
            ok = False
        wrong += not ok
    c.close()
    check(wrong == 0, f"1000 requests on one connection: {wrong} wrong or on another connection")

    # curl sends a 1 MiB body after the server's interim reply.
    big = b"x" * (1 << 20)
    head, body, trace = curl("PUT", "/resources/root/pump&label", ["Expect: 100-continue"], big, ["-v"])
    check(b"< HTTP/1.1 100" in trace, "1 MiB PUT: curl saw no interim reply")
    check(head.startswith(CONTINUE) and head[len(CONTINUE):] + body == plain(OK, 0),
          f"1 MiB PUT: replies {head!r} {body[:80]!r}")
    check(get_value("label") == big.decode(), "1 MiB PUT: the label read back differs")
    # The raw interim reply comes before the body is sent.
    conn = Raw()
    conn.send(f"PUT /resources/root/pump&label HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n".encode())
    check(conn.take(len(CONTINUE)) == CONTINUE, "interim reply bytes")
    conn.send(b"abc")
    head, body = conn.reply()
    check(head + body == plain(OK, 0), f"reply after the interim one: {head + body!r}")
    conn.close()
    check(get_value("label") == "abc", "label restored")


def run_steps(steps):
    """Runs each check step, then exits 0 when no check failed, else 1."""
    for step in steps:
        try:
            step()
        except Exception as e:  # a broken connection or a crashed server ends the step, not the run
            check(False, f"{step.__name__}: {type(e).__name__}: {e}")
    print(f"{len(failures)} failed checks" if failures else "all checks passed")
    sys.exit(1 if failures else 0)


def main():
    run_steps((protocol_info, reads, writes, refusals, keep_alive))


# Other judges of this server import the clients and checks above.
if __name__ == "__main__":
    main()
