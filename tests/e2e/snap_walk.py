#!/usr/bin/env python3
"""Walks a snapshot file by its layout, apart from the runtime's own code, and prints what it
finds, one "key value" a line. The sizes the file does not state itself (the model's sizes
record, state counts, model-data and timing blocks, regions) are arguments."""
import argparse
import struct
import sys


def main():
    a = argparse.ArgumentParser()
    a.add_argument("file")
    a.add_argument("--sizes-record", type=int, required=True)
    a.add_argument("--states", type=int, default=0)
    a.add_argument("--zero-crossings", type=int, default=0)
    a.add_argument("--flags", type=int, default=0)
    a.add_argument("--model-data", type=int, required=True)
    a.add_argument("--timing", type=int, required=True)
    a.add_argument("--regions", type=int, default=0)
    o = a.parse_args()
    data = open(o.file, "rb").read()
    at = 0

    def text():
        nonlocal at
        end = data.index(b"\0", at)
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
