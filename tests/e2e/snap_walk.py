#!/usr/bin/env python3
"""Walks a snapshot file by its layout, apart from the runtime's own code, and prints what it
finds, one "key value" a line.

With the file alone it prints the header the file describes itself: the comment, the step, the
time the snapshot applies to and the solver. The sections after it are raw records of the
model's generated code whose sizes the file does not state; give them all (the sizes record,
model-data and timing blocks in bytes, as sizeof of the model's rtModel Sizes, ModelData and
Timing records; the counts of states, zero crossings, flags and regions) to walk the rest:
parameters, outputs, states, the work area and the regions."""
import argparse
import struct
import sys

SIZES = ("sizes_record", "model_data", "timing")


def main():
    a = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[1].replace("\n", " "))
    a.add_argument("file", help="a snapshot file (.snap) written by a model run")
    a.add_argument("--sizes-record", type=int, metavar="BYTES", help="size of the model's sizes record")
    a.add_argument("--states", type=int, default=0, metavar="N", help="continuous states (8 bytes each)")
    a.add_argument("--zero-crossings", type=int, default=0, metavar="N", help="zero-crossing signals (8 bytes each)")
    a.add_argument("--flags", type=int, default=0, metavar="N", help="state-derivative flags (8 bytes each)")
    a.add_argument("--model-data", type=int, metavar="BYTES", help="size of the model's model-data record")
    a.add_argument("--timing", type=int, metavar="BYTES", help="size of the model's timing record")
    a.add_argument("--regions", type=int, default=0, metavar="N", help="named regions after the work area")
    o = a.parse_args()
    given = [getattr(o, k) is not None for k in SIZES]
    if any(given) and not all(given):
        a.error("--sizes-record, --model-data and --timing go together")
    try:
        data = open(o.file, "rb").read()
    except OSError as e:
        sys.exit("snap_walk.py: %s: %s" % (o.file, e.strerror))
    data = open(o.file, "rb").read()
    at = 0

    def text():
        nonlocal at
        end = data.find(b"\0", at)
        if end < 0:
            sys.exit("file ends inside a section")
        s = data[at:end].decode("latin-1")
        at = end + 1
        return s

    def take(n):
        nonlocal at
        if at + n > len(data):
            sys.exit("file ends inside a section")
        b = data[at:at + n]
        at += n
        return b

    print("comment", text())
    step, applied = struct.unpack("<dd", take(16))
    print("step", repr(step))
    print("applied", repr(applied))
    print("solver", text())
    if not all(given):
        print("the sections after the header need the model's record sizes: see --help", file=sys.stderr)
        return
    take(o.sizes_record)
    block_io, dwork, rtp = struct.unpack("<iii", take(12))
    print("sizes", block_io, dwork, rtp)
    print("params", take(rtp).hex())
    print("outputs", take(block_io).hex())
    print("states", take(8 * o.states).hex())
    take(8 * o.zero_crossings + 8 * o.flags + o.model_data + o.timing)
    print("work", take(dwork).hex())
    for _ in range(o.regions):
        name = text()
        (size,) = struct.unpack("<i", take(4))
        print("region", name, size, take(size).hex())
    print("end", at, "of", len(data))


if __name__ == "__main__":
    main()
