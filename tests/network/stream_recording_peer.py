#!/usr/bin/python3
"""A stand-in object server that records whole byte streams, for the push channel and the
queued-command tests: requests and, once a connection is in push mode, every byte after them,
with the opening and closing of each connection, in the order the peer saw them.

Usage: stream_recording_peer.py LOG [--push CODE,...] [--status URL=CODE ...] [--drop URL] [--unread]
                               [--trickle BYTES,MS]

Listens on 127.0.0.1 (a free port), prints "port P" once it accepts. Connections are numbered
from 1 in accepting order. Every event goes to LOG as one line, in the order the peer saw them:
  open N | request N <hex of head and body> | push N <hex of bytes> | close N
Replies:
  PUT /push/          the next code of --push (200 when none is left); after 200 the connection
                      carries the push stream: every byte is recorded, nothing is answered.
                      Code 0 never answers (a server that holds the switch); with --unread the
                      push stream is never read (a display that takes no data); with --trickle
                      BYTES,MS it is read BYTES at a time, MS milliseconds apart (a display slower
                      than the data)
  GET /closeConnection  no reply, the connection is closed
  --drop URL          the connection is closed without a reply
  --status URL=CODE   that code, body "reply to URL"
  anything else       200, body "reply to URL"
A body is never sent with a NUL, so the client reads it as text.
"""
import os
import signal
import socket
import socketserver
import sys
import threading
import time

LOG = sys.argv[1]
pushCodes, statuses, drops, trickle = [], {}, set(), None
args = sys.argv[2:]
unread = "--unread" in args
args = [a for a in args if a != "--unread"]
while args:
    option, value = args[0], args[1]
    args = args[2:]
    if option == "--push":
        pushCodes = [int(code) for code in value.split(",")]
    elif option == "--status":
        url, code = value.rsplit("=", 1)
        statuses[url] = int(code)
    elif option == "--drop":
        drops.add(value)
    elif option == "--trickle":
        trickle = [int(v) for v in value.split(",")]
    else:
        sys.exit(f"unknown option {option}")

REASONS = {200: "OK", 404: "Not Found", 426: "Upgrade Required", 501: "Method Not Implemented"}
lock = threading.Lock()
counter = [0]


def record(line):
    with lock:
        with open(LOG, "a") as log:
            log.write(line + "\n")


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        with lock:
            counter[0] += 1
            self.number = counter[0]
        record(f"open {self.number}")
        self.pending = b""

    def receive(self):
        data = self.request.recv(65536)
        self.pending += data
        return bool(data)

    # One request, head and body; None once the client has closed.
    def request_bytes(self):
        while b"\r\n\r\n" not in self.pending:
            if not self.receive():
                return None
        end = self.pending.index(b"\r\n\r\n") + 4
        length = 0
        for line in self.pending[:end].split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(self.pending) < end + length:
            if not self.receive():
                return None
        request, self.pending = self.pending[:end + length], self.pending[end + length:]
        return request

    def reply(self, code, body=b""):
        head = f"HTTP/1.1 {code} {REASONS.get(code, 'Other')}\r\nContent-Length: {len(body)}\r\n\r\n"
        self.request.sendall(head.encode() + body)

    def handle(self):
        while True:
            request = self.request_bytes()
            if request is None:
                break
            record(f"request {self.number} {request.hex()}")
            method, url = request.split(b" ")[:2]
            url = url.decode()
            if method == b"PUT" and url == "/push/":
                with lock:
                    code = pushCodes.pop(0) if pushCodes else 200
                if code == 0:
                    continue
                self.reply(code)
                if code == 200:
                    self.stream()
                    break
            elif url.endswith("closeConnection") or url in drops:
                break
            else:
                self.reply(statuses.get(url, 200), f"reply to {url}".encode())

    def stream(self):
        if unread:
            threading.Event().wait()
        if self.pending:
            record(f"push {self.number} {self.pending.hex()}")
        while True:
            if trickle:
                time.sleep(trickle[1] / 1000)
                data = self.request.recv(trickle[0], socket.MSG_WAITALL)
            else:
                data = self.request.recv(65536)
            if not data:
                return
            record(f"push {self.number} {data.hex()}")

    def finish(self):
        record(f"close {self.number}")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # A slow display keeps a small window (set before listening, so that the kernel does
        # not grow it): what waits in the connection stays a few hundred kilobytes.
        if trickle:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 131072)
        super().server_bind()


signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
with Server(("127.0.0.1", 0), Handler) as server:
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()
