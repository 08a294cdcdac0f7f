#!/usr/bin/python3
"""An independent pusher judges the server's push streams.

Usage: objserver_push_judge.py HOST PORT. The server publishes the demo tree, whose
"recorder" counts the values its field "value" receives. The pusher opens receiving
connections with PATCH push_connections_manager!openConnection, switches raw sockets into
push mode with PUT /push/ and writes messages built with struct.pack('<III', type, id, size)
followed by the payload. What the server applied is read by curl and jq. Prints one line per
failed check and exits 1 when there was any.
"""
import json
import socket
import struct
import subprocess
import threading
import time

import objserver_judge as j

check = j.check
PUSH_REPLY = f"HTTP/1.1 200 OK\r\n{j.SERVER_LINE}Content-Length: 0\r\n\r\n".encode()
RAW_DATA, DELTAT_UPDATE, CLOSE_PUSH_MODE = 1, 2, 3
PREVIOUS = 0xFFFFFFFF
PROBE = object()


def message(kind, push_id, payload=b""):
    return struct.pack("<III", kind, push_id, len(payload)) + payload


def raw(push_id, *values):
    return struct.pack("<III", RAW_DATA, push_id, 8 * len(values)) + struct.pack(f"<{len(values)}d", *values)


CLOSE = message(CLOSE_PUSH_MODE, 0)


def jq_of(url, program):
    """The JSON document at url (protocol 3) through curl, then jq's answer to program."""
    got = subprocess.run(["curl", "-sS", "--max-time", str(j.TIMEOUT), "-H", "Requested-Format: json", "-H",
                          "RodiZO-Protocol: 3", j.BASE + url], capture_output=True, timeout=j.TIMEOUT + 10)
    check(got.returncode == 0, f"curl {url}: {got.stderr[:200]!r}")
    answer = subprocess.run(["jq", "-c", program], input=got.stdout, capture_output=True, timeout=j.TIMEOUT)
    check(answer.returncode == 0, f"jq on {url}: {answer.stderr[:200]!r}")
    return json.loads(answer.stdout)


def recorder():
    """count, sum, last and outOfOrder of the recorder."""
    return tuple(jq_of("/resources/root/recorder", '.[1]["ObjServer::Recorder"] | [.count, .sum, .last, .outOfOrder]'))


def gain():
    return jq_of("/resources/root/pump", '.[1]["ObjServer::Pump"].gain')


def open_connection(obj, field):
    """(push id, connection name) of a new receiving connection for F64 values."""
    arguments = json.dumps({"List<String>": [f"{j.ROOT}/{obj}", field, "F64", "__output__", "__output__"]})
    _, body, _ = j.curl("PATCH", "/resources/root/push_connections_manager!openConnection",
                        body=b"json:" + arguments.encode())
    lines = body.decode("latin-1").splitlines()
    check(len(lines) == 3 and lines[0] == "0", f"openConnection {obj}&{field}: {body!r}")
    return int(lines[2].split(">", 1)[1]), lines[1].split(">", 1)[1]


class Pusher:
    """A socket switched into push mode; early bytes go right behind the request."""

    def __init__(self, early=b""):
        self.sock = socket.create_connection((j.HOST, j.PORT), timeout=j.TIMEOUT)
        self.sock.sendall(b"PUT /push/ HTTP/1.1\r\n\r\n" + early)
        got = b""
        while len(got) < len(PUSH_REPLY):
            chunk = self.sock.recv(len(PUSH_REPLY) - len(got))
            if not chunk:
                break
            got += chunk
        check(got == PUSH_REPLY, f"push mode reply: {got!r}")

    def send(self, data):
        self.sock.sendall(data)

    def ended_by_server(self):
        """Whether the server ends the stream within the time-out (it never writes on it)."""
        try:
            while True:
                data = self.sock.recv(4096)
                if not data:
                    return True
                check(False, f"the server wrote on a push stream: {data!r}")
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
        finally:
            self.sock.close()


def wait_for(condition, what):
    """A bounded poll of the server's state."""
    deadline = time.monotonic() + j.TIMEOUT
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return check(False, f"{what}: not within {j.TIMEOUT} s")


def applied(before, values, what):
    """The recorder received exactly values since the state before."""
    after = recorder()
    check(after[0] - before[0] == len(values), f"{what}: {after[0] - before[0]} values applied, not {len(values)}")
    check(after[1] - before[1] == sum(values), f"{what}: sum grew by {after[1] - before[1]}, not {sum(values)}")
    check(after[2] == (values[-1] if values else before[2]), f"{what}: last {after[2]}")


def stream_cases():
    a, _ = open_connection("recorder", "value")
    b, _ = open_connection("pump", "gain")
    closed, closed_name = open_connection("recorder", "value")
    _, body, _ = j.curl("PATCH", f"/resources/root/push_connections_manager/{closed_name.rsplit('/', 1)[1]}!close",
                        body=b'json:{"List<String>":[]}')
    check(body.startswith(b"0\n"), f"closing a connection: {body!r}")
    # (case, bytes after the switch, values the recorder receives, pump's gain afterwards or
    # None). The probe behind each case (PROBE among the values) shows whether the stream went
    # on after it.
    cases = [
        ("an unknown push id", raw(999999, 1.0), [], None),
        ("a closed connection", raw(closed, 1.0), [], None),
        ("RAW_DATA of size 0", message(RAW_DATA, a), [], None),
        ("a payload shorter than one value", message(RAW_DATA, a, b"\0" * 4), [], None),
        ("a payload the values overrun", message(RAW_DATA, a, struct.pack("<d", 5.0) + b"\0" * 4), [5.0], None),
        ("CLOSE_PUSH_MODE", CLOSE, [], None),
        ("a payload above the limit", struct.pack("<III", RAW_DATA, a, 0xFFFFFFF0) + b"\0" * 8, [], None),
        ("push id 0xFFFFFFFF before any connection", raw(PREVIOUS, 1.0), [], None),
        ("push id 0xFFFFFFFF goes to the previous connection", raw(b, 7.0) + raw(a, 10.0) + raw(PREVIOUS, 11.0),
         [10.0, 11.0, PROBE], 7.0),
        ("DELTAT_UPDATE of size 0 in the middle", raw(a, 20.0) + message(DELTAT_UPDATE, a) + raw(PREVIOUS, 21.0),
         [20.0, 21.0, PROBE], None),
        ("DELTAT_UPDATE of size 0 first", message(DELTAT_UPDATE, a) + raw(PREVIOUS, 22.0), [], None),
        ("DELTAT_UPDATE with a payload after RAW_DATA",
         raw(a, 30.0) + message(DELTAT_UPDATE, a, struct.pack("<d", 31.0)), [30.0, 31.0, PROBE], None),
    ]
    probe = 1000.0
    for what, data, values, expected_gain in cases:
        values = [probe if v is PROBE else v for v in values]
        before = recorder()
        pusher = Pusher()
        pusher.send(data + raw(a, probe) + CLOSE)
        check(pusher.ended_by_server(), f"{what}: the stream stays open")
        applied(before, values, what)
        if expected_gain is not None:
            check(gain() == expected_gain, f"{what}: pump's gain {gain()}")
        probe += 1

    # Messages sent right behind the switching request, before its reply is read.
    before = recorder()
    early = Pusher(early=raw(a, probe) + CLOSE)
    check(early.ended_by_server(), "messages behind the request: the stream stays open")
    applied(before, [probe], "messages behind the request")


def concurrent_pushers():
    """Two pushers at once never interleave within one message: each message holds 1..256,
    so every message but none of its values is out of order."""
    ids = [open_connection("recorder", "value")[0] for _ in range(2)]
    messages, run = 50, list(range(1, 257))
    before = recorder()
    pushers = [Pusher() for _ in ids]
    threads = [threading.Thread(target=p.send, args=(b"".join(raw(i, *run) for _ in range(messages)) + CLOSE,))
               for p, i in zip(pushers, ids)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for p in pushers:
        check(p.ended_by_server(), "concurrent pushers: a stream stays open")
    after = recorder()
    check(after[0] - before[0] == 2 * messages * len(run), f"concurrent pushers: {after[0] - before[0]} values")
    check(after[3] - before[3] == 2 * messages, f"concurrent pushers: {after[3] - before[3]} out of order")


def stalled_pusher():
    """A pusher that stops in the middle of a message holds up no other stream."""
    a, _ = open_connection("recorder", "value")
    b, _ = open_connection("recorder", "value")
    first, second = [float(v) for v in range(1, 6)], [float(v) for v in range(6, 11)]
    before = recorder()
    stalled, other = Pusher(), Pusher()
    whole = raw(a, *(first + second))
    stalled.send(whole[:12 + 8 * len(first)])
    other.send(raw(b, *first))
    wait_for(lambda: recorder()[0] - before[0] == len(first), "the other pusher's values behind a stalled one")
    # The stalled message completes later and is applied whole.
    stalled.send(whole[12 + 8 * len(first):] + CLOSE)
    other.send(CLOSE)
    check(stalled.ended_by_server() and other.ended_by_server(), "stalled pusher: a stream stays open")
    applied(before, first + first + second, "stalled pusher")


if __name__ == "__main__":
    j.run_steps((stream_cases, concurrent_pushers, stalled_pusher))
