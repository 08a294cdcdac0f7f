#!/usr/bin/python3
"""A recording HTTP peer for the object client's tests.

usage: http_recording_peer.py SCENARIO RECORD_DIR [PORT]

Listens on PORT of loopback (a free one by default) and prints "port P" once it accepts. Every request it reads
(the head up to the empty line, then Content-Length bytes of body) is stored as raw bytes in
RECORD_DIR/NNNN-cK.bin: NNNN counts requests over all connections, K numbers the connection.

SCENARIO is a JSON file {"replies": [...], "default": R}: request number N gets replies[N],
later ones the default. A reply is a string sent as it stands (Latin-1, so any byte can be
written), "DROP" to close the connection without a reply, or {"send": S, "close": true,
"delay_ms": D} to wait D ms before sending and close after. Ends on SIGTERM or when its
parent goes.
"""
import json
import os
import signal
import socketserver
import sys
import threading
import time

MAX_HEAD = 1 << 20

scenario = json.load(open(sys.argv[1], encoding="latin-1"))
record_dir = sys.argv[2]
lock = threading.Lock()
counters = {"request": 0, "connection": 0}


def next_numbers(kind):
    with lock:
        value = counters[kind]
        counters[kind] += 1
        return value


def read_request(sock, buffered):
    """One request (head and counted body) from buffered bytes and the socket, or None."""
    data = buffered
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            return None, b""
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    length = 0
    for line in data[:end].split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(data) < end + length:
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    return data[: end + length], data[end + length:]


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        connection = next_numbers("connection")
        rest = b""
        while True:
            request, rest = read_request(self.request, rest)
            if request is None:
                return
            number = next_numbers("request")
            with open(os.path.join(record_dir, "%04d-c%d.bin" % (number, connection)), "wb") as f:
                f.write(request)
            replies = scenario.get("replies", [])
            reply = replies[number] if number < len(replies) else scenario.get("default", "DROP")
            if reply == "DROP":
                return
            close = False
            if isinstance(reply, dict):
                close = reply.get("close", False)
                time.sleep(reply.get("delay_ms", 0) / 1000.0)
                reply = reply["send"]
            try:
                self.request.sendall(reply.encode("latin-1"))
            except OSError:
                return
            if close:
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def main():
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    server = Server(("127.0.0.1", int(sys.argv[3]) if len(sys.argv) > 3 else 0), Handler)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


main()
