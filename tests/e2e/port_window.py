"""Free ports for the judges' programs, held as the judge's own until it ends.

A port the kernel hands out for port 0 and that is closed again can be taken by any outgoing
connection before the program the judge starts binds it. These come from the same windows the
programs and the C++ tests choose from instead: below the kernel's ephemeral range, on a grid of
16 ports, each slot claimed by binding the abstract local socket "vexa-port-window-<port>". Only
one process can bind a name, and the kernel drops the claim when the process ends.
"""

import os
import socket
import time

GRID = 16
_claims = []  # held until this process ends


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
        return low if 1024 < low <= 65535 else 32768
    except (OSError, ValueError, IndexError):
        return 32768


def _port_free(port):
    # As servers bind: address reuse on, so that an earlier holder's TIME_WAIT does not count.
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("0.0.0.0", port))
            s.listen(1)
            return True
        except OSError:
            return False


def free_port(width=1):
    """The first port of `width` free ports, held for this process; raises when there is none."""
    slots = (width + GRID - 1) // GRID
    first, end = 20000, _ephemeral_low()
    if end - first < 4 * slots * GRID:
        end = 65536  # an ephemeral range that starts low
    count = (end - first) // GRID - slots + 1
    offset = (os.getpid() * 7919 ^ time.monotonic_ns() * 2654435761) % max(count, 1)
    for k in range(max(count, 0)):
        base = first + ((offset + k) % count) * GRID
        held = []
        for s in range(slots):
            claim = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            try:
                claim.bind("\0vexa-port-window-%d" % (base + s * GRID))
            except OSError:
                claim.close()
                break
            held.append(claim)
        if len(held) == slots and all(_port_free(p) for p in range(base, base + width)):
            _claims.extend(held)
            return base
        for claim in held:
            claim.close()
    raise RuntimeError("no free window of %d port(s) below port %d" % (width, end))
