#!/usr/bin/env python3
"""http_holders.py MODE ...: clients and peers that hold an object server, for the tests of its
bounds. Each prints one line once it holds what it came for, then holds it until SIGTERM or
until its parent goes.

  nonreading HOST PORT CLIENTS COUNT PATH
      CLIENTS connections, each with a 4 KiB receive buffer, pipelining COUNT GETs of PATH and
      never reading a reply. Prints "holding" once the server's side of every connection has
      been seen with its send buffer full at the system's limit and still, as the kernel lists
      it (ss): a send of the server then waits for the client.
  idle HOST PORT COUNT PATH
      COUNT keep-alive connections, each sending one GET of PATH and reading its reply, then
      staying idle. Prints "idle SERVED REFUSED" (replies of 200, other replies or none).
  sparse HOST PORT COUNT PATH PERIOD_MS
      COUNT keep-alive connections, each sending one GET of PATH every PERIOD_MS and reading
      its reply; a connection the server closed is opened again for its next GET. Prints
      "sparse SERVED REFUSED" once each has had its first reply (or none).
  pushheads HOST PORT COUNT
      COUNT connections, each sending the head of a switch into push mode ("PUT /push/") once
      and nothing else, reading nothing. Prints "pushheads SENT".
  display BACKEND_PORT silent|accepting|gated K
      A display's process in front of the object server at BACKEND_PORT of loopback: every
      connection is passed to that server, except one that asks for push mode ("PUT /push/"),
      which is never answered (silent), is answered and drained (accepting), or, gated, is
      answered at once for the first K and held past them until SIGUSR1 comes, which answers
      the held ones and every later one. Prints "port P"; then "push N" for the N-th push
      connection it holds.
"""
import os
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time


def hold_until_parent_goes(parent=None):
    if parent is None:
        signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
        parent = os.getppid()
    while os.getppid() == parent:
        select.select([], [], [], 1.0)
    os._exit(0)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def server_sends(port):
    """{peer port: (queued bytes, send buffer)} of the sockets of local port `port`."""
    out = subprocess.run(["ss", "-tnmH", "state", "established", "( sport = :%d )" % port],
                         capture_output=True, text=True).stdout
    sends = {}
    for peer, memory in re.findall(r":%d\s+\S+:(\d+)[^\n]*\n\s*skmem:\(([^)]*)\)" % port, out):
        fields = dict((m.group(1), int(m.group(2))) for m in re.finditer(r"([a-z]+)(\d+)", memory))
        sends[int(peer)] = (fields.get("w", 0), fields.get("tb", 0))
    return sends


def full_server_sends(port, before):
    """The peer ports whose server side has its send buffer full and still (the same bytes
    queued as in `before`, the last look): the server's send waits for its client. A send waits
    once the bytes queued reach the buffer's size; a buffer the kernel grew to the system's
    limit counts from nine tenths. How far the kernel grows a buffer before the client's window
    closes depends on the machine's load, so a smaller buffer can be the full one."""
    with open("/proc/sys/net/ipv4/tcp_wmem") as f:
        limit = int(f.read().split()[2])
    now = server_sends(port)
    full = set(peer for peer, (queued, size) in now.items()
               if size > 0 and (queued >= size or (size >= limit and queued >= 0.9 * size))
               and before.get(peer, (None,))[0] == queued)
    return full, now


def nonreading(host, port, clients, count, path):
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    parent = os.getppid()
    request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode()
    sockets = []
    for _ in range(clients):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((host, port))
        s.setblocking(False)
        sockets.append([s, request * count])
    # Each connection sends until all is out or the server stops taking it (its window full).
    for entry in sockets:
        s, rest = entry
        while rest:
            try:
                rest = rest[s.send(rest):]
            except BlockingIOError:
                break
        entry[1] = rest
    # The rest goes as the server takes it; the replies are never read.
    # A connection counts once it was seen full: the server may drop it later.
    mine = set(s.getsockname()[1] for s, _ in sockets)
    seen = set()
    last = {}
    looked = 0.0
    told = time.monotonic()
    holding = False
    while True:
        # Looks a fifth of a second apart: a buffer that did not move meanwhile waits.
        if not holding and time.monotonic() - looked >= 0.2:
            looked = time.monotonic()
            full, last = full_server_sends(port, last)
            seen |= full & mine
            holding = len(seen) == clients
            if holding:
                say("holding")
            elif looked - told >= 10:
                # What it waits for, should it never come: each connection's bytes queued and
                # send buffer on the server's side.
                told = looked
                sys.stderr.write("not holding yet: %d of %d seen full; server side (queued, buffer): %s\n"
                                 % (len(seen), clients, {p: last[p] for p in sorted(mine) if p in last}))
                sys.stderr.flush()
        if holding and not any(rest for _, rest in sockets):
            break
        pending = [s for s, rest in sockets if rest]
        _, writable, _ = select.select([], pending, [], 0.1)
        for entry in sockets:
            if entry[0] in writable:
                try:
                    entry[1] = entry[1][entry[0].send(entry[1]):]
                except BlockingIOError:
                    pass
                except OSError:
                    entry[1] = b""
        if os.getppid() != parent:
            os._exit(0)
    hold_until_parent_goes(parent)


def read_reply(s):
    """The status code of one reply (its head and counted body), or 0 when none came."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return 0
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            return 0
        body += chunk
    return int(lines[0].split()[1])


def idle(host, port, count, path):
    request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode()
    held, served, refused = [], 0, 0
    for _ in range(count):
        s = socket.create_connection((host, port))
        s.settimeout(120)
        try:
            s.sendall(request)
            code = read_reply(s)
        except OSError:
            code = 0
        if code == 200:
            served += 1
        else:
            refused += 1
        held.append(s)
    say("idle %d %d" % (served, refused))
    hold_until_parent_goes()


def sparse(host, port, count, path, period_ms):
    request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode()
    period = period_ms / 1000.0
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    parent = os.getppid()
    socks, due, served, refused = [], [], 0, 0

    def ask_once(i):
        if socks[i] is None:
            try:
                socks[i] = socket.create_connection((host, port), timeout=30)
            except OSError:
                return 0
        try:
            socks[i].sendall(request)
            return read_reply(socks[i])
        except OSError:
            return 0

    def ask(i):
        reused = socks[i] is not None
        code = ask_once(i)
        if code == 0 and reused:
            # Closed by the server since the last GET: this GET goes on a new connection.
            socks[i].close()
            socks[i] = None
            code = ask_once(i)
        return code

    for i in range(count):
        socks.append(None)
        code = ask(i)
        if code == 200:
            served += 1
        else:
            refused += 1
        if code == 0 and socks[i] is not None:
            socks[i].close()
            socks[i] = None
        due.append(time.monotonic() + period)
    say("sparse %d %d" % (served, refused))
    while os.getppid() == parent:
        now = time.monotonic()
        for i in range(count):
            if due[i] > now:
                continue
            if ask(i) == 0 and socks[i] is not None:
                socks[i].close()
                socks[i] = None
            due[i] = now + period
        # Connections the server closed meanwhile are noticed at their next GET.
        time.sleep(max(0.0, min(due) - time.monotonic()))
    os._exit(0)


def pushheads(host, port, count):
    held, sent = [], 0
    for _ in range(count):
        try:
            s = socket.create_connection((host, port))
            s.sendall(b"PUT /push/ HTTP/1.1\r\n\r\n")
            sent += 1
            held.append(s)
        except OSError:
            pass
    say("pushheads %d" % sent)
    hold_until_parent_goes()


def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


PUSH_MODE = b"HTTP/1.1 200 OK\r\nServer: VexaHttpServer/1.0\r\nContent-Length: 0\r\n\r\n"
pushes = [0]
lock = threading.Lock()
held_sockets = []
# Gated: push connections answered at once, and the gate's opening.
gate = [None]
opened = threading.Event()


def serve(client, backend_port, mode):
    first = b""
    while b"\r\n\r\n" not in first:
        chunk = client.recv(65536)
        if not chunk:
            client.close()
            return
        first += chunk
    if first.startswith(b"PUT /push/"):
        with lock:
            pushes[0] += 1
            held_sockets.append(client)
            say("push %d" % pushes[0])
            gated = mode == "gated" and pushes[0] > gate[0]
        if gated:
            opened.wait()
        if mode in ("accepting", "gated"):
            client.sendall(PUSH_MODE)
            while client.recv(65536):
                pass
        return
    backend = socket.create_connection(("127.0.0.1", backend_port))
    backend.sendall(first)
    threading.Thread(target=pipe, args=(backend, client), daemon=True).start()
    pipe(client, backend)


def display(backend_port, mode):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # A root names a display of this machine by the machine's public address, as a display's
    # process listens on every interface; only this machine's own clients are served.
    listener.bind(("0.0.0.0", 0))
    listener.listen(64)
    say("port %d" % listener.getsockname()[1])
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGUSR1, lambda *_: opened.set())
    threading.Thread(target=hold_until_parent_goes, args=(os.getppid(),), daemon=True).start()
    while True:
        client, peer = listener.accept()
        if peer[0] != client.getsockname()[0]:
            client.close()
            continue
        threading.Thread(target=serve, args=(client, backend_port, mode), daemon=True).start()


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "nonreading" and len(sys.argv) == 7:
        nonreading(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
    elif mode == "idle" and len(sys.argv) == 6:
        idle(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    elif mode == "sparse" and len(sys.argv) == 7:
        sparse(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6]))
    elif mode == "pushheads" and len(sys.argv) == 5:
        pushheads(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "display" and len(sys.argv) == 4 and sys.argv[3] in ("silent", "accepting"):
        display(int(sys.argv[2]), sys.argv[3])
    elif mode == "display" and len(sys.argv) == 5 and sys.argv[3] == "gated" and sys.argv[4].isdigit():
        gate[0] = int(sys.argv[4])
        display(int(sys.argv[2]), "gated")
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
