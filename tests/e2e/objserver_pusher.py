#!/usr/bin/python3
"""An independent pusher of the doubles 1 to COUNT into the recorder, in messages of BATCH values.

Usage: objserver_pusher.py HOST PORT COUNT BATCH. Opens a receiving connection on the recorder's
field "value" with PATCH push_connections_manager!openConnection, switches a second socket with
PUT /push/, writes the RAW_DATA messages (struct.pack('<III', 1, id, 8*n) and the doubles), then
CLOSE_PUSH_MODE, and waits until the server ends the stream. Exits 1 when a step failed.
"""
import sys

import objserver_judge as j
import objserver_push_judge as p


def push_all():
    count, batch = int(sys.argv[3]), int(sys.argv[4])
    push_id, _ = p.open_connection("recorder", "value")
    pusher = p.Pusher()
    for first in range(1, count + 1, batch):
        pusher.send(p.raw(push_id, *map(float, range(first, min(first + batch, count + 1)))))
    pusher.send(p.CLOSE)
    j.check(pusher.ended_by_server(), "the server did not end the stream after CLOSE_PUSH_MODE")


if __name__ == "__main__":
    j.run_steps((push_all,))
