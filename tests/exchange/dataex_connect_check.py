#!/usr/bin/env python3
"""Judges vx_dataex connect and handler from outside.

connect: every case's expected destination values are computed here, by the conversion and
modifier rules the creator library documents, and compared with what one transfer left in the
destination storage. Identifiers that a peer could send out of range must resolve to nothing.
A hard link of the program in a folder without the creator library must say once that the
library is missing, then fail to connect.

handler: every exported entry is read back from the printed block with struct at its offset,
by the type the entry was given, and must be the value k + 1 that entry k delivered.
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

BINARY = sys.argv[1]
FAILURES = []

# Element class name -> (struct code, size, kind, low, high)
TYPES = {
    "F64": ("d", 8, "real", None, None),
    "F32": ("f", 4, "real", None, None),
    "I64": ("q", 8, "int", -2**63, 2**63 - 1),
    "U64": ("Q", 8, "int", 0, 2**64 - 1),
    "I32": ("i", 4, "int", -2**31, 2**31 - 1),
    "U32": ("I", 4, "int", 0, 2**32 - 1),
    "I16": ("h", 2, "int", -2**15, 2**15 - 1),
    "U16": ("H", 2, "int", 0, 2**16 - 1),
    "I8": ("b", 1, "int", -2**7, 2**7 - 1),
    "U8": ("B", 1, "int", 0, 2**8 - 1),
    "Char": ("b", 1, "int", -2**7, 2**7 - 1),
    "Boolean": ("?", 1, "bool", 0, 1),
}
FLOAT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


def run(args, cwd=None, binary=BINARY):
    result = subprocess.run([binary] + args, capture_output=True, text=True, timeout=120, cwd=cwd)
    return result.returncode, result.stdout, result.stderr


def to_type(x, name):
    """The documented conversion of a real value into an element type."""
    kind = TYPES[name][2]
    if kind == "bool":
        return 0 if (math.isnan(x) or x == 0) else 1
    if kind == "real":
        if name == "F32":
            if math.isfinite(x):
                x = max(-FLOAT_MAX, min(FLOAT_MAX, x))
            return struct.unpack("<f", struct.pack("<f", x))[0]
        return x
    low, high = TYPES[name][3], TYPES[name][4]
    if math.isnan(x):
        return 0
    if x >= high:
        return high
    if x <= low:
        return low
    return int(x)  # toward zero


def modify(x, modifier):
    if modifier.startswith("scale:"):
        return x * float(modifier.split(":")[1])
    if modifier.startswith("threshold:"):
        return 1.0 if x >= float(modifier.split(":")[1]) else 0.0
    if modifier.startswith("saturation:"):
        low, high = sorted(float(v) for v in modifier.split(":")[1:])
        return min(max(x, low), high)
    return x


def parse_value(text):
    if text.lower().startswith(("0x", "-0x")):
        return float(int(text, 16))
    return float(text)


def same(a, b):
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return a == b


def connect_case(name, src, dst, values, modifier="none", dst_init=None, expect_src=None, expect_dst=None,
                 expect=None, dst_offset=0):
    """expect: the whole destination storage, or None to compute it from the documented rules
    for an element-to-element connection of the source's selected values."""
    args = ["connect", "--src", src, "--dst", dst, "--modifier", modifier]
    if values:
        args += ["--values", values]
    if dst_init:
        args += ["--dst-init", dst_init]
    code, out, err = run(args)
    lines = out.splitlines()
    check(code == 0, f"{name}: exit {code}: {err.strip()}")
    if expect_src:
        check(lines[:1] == [expect_src], f"{name}: source line {lines[:1]} != {expect_src!r}")
    if expect_dst:
        check(lines[1:2] == [expect_dst], f"{name}: destination line {lines[1:2]} != {expect_dst!r}")
    check(lines[2:3] == ["connection"], f"{name}: no connection: {out} {err}")
    got = lines[3].split()[1:] if len(lines) > 3 and lines[3].startswith("dst-values") else None
    if expect is None:
        dst_type, dst_count = dst.split(":")[0], int(dst.split(":")[1])
        first = int(src.split("[")[1].split(":")[0].rstrip("]")) if "[" in src else 0
        selected = [parse_value(v) for v in values.split(",")][first:]
        converted = [to_type(modify(x, modifier), dst_type) for x in selected]
        expect = [0] * dst_count
        expect[dst_offset:dst_offset + len(converted)] = converted[:dst_count - dst_offset]
        expect = [str(v) for v in expect]
        # The program prints reals by their shortest text: compare them as numbers.
        if got is not None and TYPES[dst_type][2] == "real":
            narrow = (lambda v: struct.unpack("<f", struct.pack("<f", v))[0]) if dst_type == "F32" else float
            got = [narrow(float(v)) for v in got]
            expect = [float(v) for v in expect]
    check(got is not None and len(got) == len(expect) and all(same(a, b) for a, b in zip(got, expect)),
          f"{name}: values {got} != {expect}")


def refused_case(name, src, dst, values=None):
    args = ["connect", "--src", src, "--dst", dst]
    if values:
        args += ["--values", values]
    code, out, err = run(args)
    lines = out.splitlines()
    check(code == 1, f"{name}: exit {code} (expected 1)")
    check("src null" in lines or "dst null" in lines, f"{name}: a point resolved: {lines}")
    check(lines[-1:] == ["no-connection"], f"{name}: {lines}")
    check("AddressSanitizer" not in err and "runtime error" not in err, f"{name}: sanitizer: {err}")


def test_connect():
    ten = "0,1,2,3,4,5,6,7,8,9"
    connect_case("scaled vector", "F64:10:sig[2:5]", "F32:4:out", ten, "scale:2",
                 expect_src="src Vector<F64,4> count=1 offset=16", expect_dst="dst Vector<F32,4> count=1 offset=0",
                 expect=["4", "6", "8", "10"])
    connect_case("whole signal", "F64:10:sig", "F64:10:out", ten,
                 expect_src="src Vexa::LargeArray<F64> count=10 offset=0")
    connect_case("one element", "F64:10:sig[9]", "F64:1:out", ten, expect_src="src F64 count=1 offset=72")
    connect_case("to the end", "F64:10:sig[8:end]", "F64:2:out", ten,
                 expect_src="src Vector<F64,2> count=1 offset=64")
    connect_case("bits written through the mask", "U8:1:b", "bits32:1:w[4:11]", "0", dst_init="0xFFFFFFFF",
                 expect_dst="dst TypedBitArray<BitArray::Partial,U16> count=1 offset=0",
                 expect=[f"0x{(0xFFFFFFFF & ~(0xFF << 4)):08X}"])
    connect_case("bits read shifted down", "bits32:1:w[8:15]", "U8:1:x", "0x12345678",
                 expect_src="src TypedBitArray<BitArray::Full,U8> count=1 offset=1",
                 expect=[str((0x12345678 >> 8) & 0xFF)])
    connect_case("one bit into a boolean", "bits16:1:w[3]", "Boolean:1:x", "0x0008", expect=["1"])
    connect_case("value beyond a bit field saturates", "U16:1:v", "bits8:1:w[2:4]", "300", dst_init="0x00",
                 expect=[f"0x{(7 << 2):02X}"])
    connect_case("reals into shorts", "F64:4:a", "I16:4:b", "nan,1e9,-1e9,3.7")
    connect_case("saturation", "F64:1:a", "F64:1:b", "25", "saturation:-10:10", expect=["10"])
    connect_case("saturation given the wrong way round", "F64:3:a", "F64:3:b", "25,-25,3", "saturation:10:-10")
    connect_case("threshold", "F32:4:a", "U8:4:b", "0.5,1,1.5,nan", "threshold:1")
    connect_case("reals into a boolean", "F64:4:a", "Boolean:4:b", "nan,0,-0.5,inf")
    connect_case("doubles beyond float", "F64:3:a", "F32:3:b", "1e300,-1e300,inf")
    connect_case("unsigned into signed", "U64:2:a", "I8:2:b", "0xFFFFFFFFFFFFFFFF,5")
    connect_case("signed into unsigned", "I32:2:a", "U16:2:b", "-5,70000")
    connect_case("large array copy", "I32:6:a", "I32:6:b", "1,2,3,4,5,6", "copy")
    connect_case("large array scaled", "U16:6:a", "F64:6:b", "1,2,3,4,5,65535", "scale:0.5")

    # Unequal large arrays: the creator refuses with a line of its own.
    code, out, err = run(["connect", "--src", "F64:6:a", "--dst", "F64:7:b"])
    check(code == 1 and out.splitlines()[-1:] == ["no-connection"] and "cannot connect 6 elements" in err,
          f"unequal arrays: {code} {out} {err}")

    # Identifiers from a peer that reach past the point: nothing resolves, nothing is written.
    for name, src in [("index at the count", "F64:4:sig[4]"), ("far index", "F64:4:sig[100]"),
                      ("first after last", "F64:4:sig[3:1]"), ("range past the end", "F64:4:sig[2:4]"),
                      ("bit at the width", "bits8:1:w[8]"), ("bits past the width", "bits16:1:w[8:16]"),
                      ("bits to the end marker", "bits32:1:w[4:end]")]:
        refused_case(name, src, "F64:1:x" if src.startswith("F64") else "U8:1:x")


def test_missing_library():
    """A hard link of the program in a folder of our own (same file system as the program),
    with no library, with a file that does not load, and with a library that registers no
    factory: each says so once, and no connection is made."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(BINARY)))
    plugin = os.path.join(build, "lib", "libvx_test_config_mode_plugin.so")
    cases = [("no library", None, "ConnectionFactory::initCustomConnectionFactory - library file not found -> "),
             ("not a library", b"not an ELF file", "ConnectionFactory::initCustomConnectionFactory - Unable to load library -> ")]
    if os.path.exists(plugin):
        cases.append(("registers nothing", plugin, "initCustomConnectionFactory() failed"))
    for name, content, message in cases:
        folder = tempfile.mkdtemp(prefix="dataex_nolib_", dir=build)
        try:
            linked = os.path.join(folder, "vx_dataex")
            os.link(BINARY, linked)
            library = os.path.join(os.path.realpath(folder), "libPreCompiledConnectionFactoryLib.so")
            if isinstance(content, bytes):
                with open(library, "wb") as f:
                    f.write(content)
            elif content:
                shutil.copyfile(content, library)
            code, out, err = run(["connect", "--src", "F64:1:a", "--dst", "F32:1:b", "--modifier", "scale:2"],
                                 binary=linked)
            expected = message if content and not isinstance(content, bytes) else message + library
            check(err.count(message) == 1 and expected in err, f"{name}: {err}")
            check("Cannot create connection for F64 to F32 using Vexa::Modifiers::Scale" in err, f"{name}: {err}")
            check(out.splitlines()[-1:] == ["no-connection"] and code == 1, f"{name}: {code} {out}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


HANDLER_CODES = {name: (code, size) for name, (code, size, _, _, _) in TYPES.items()}
HANDLER_CODES["Char"] = ("b", 1)


def handler_case(name, args, expect_offsets=None):
    code, out, err = run(["handler"] + args)
    check(code == 0, f"{name}: exit {code} {err}")
    lines = {line.split(" ", 1)[0]: line.split(" ", 1)[1] for line in out.splitlines() if " " in line}
    document = json.loads(lines["infos"])
    infos = [entry["item"] for entry in document[1]["List<GenericTypeHandlerBase::ConnectionInfo>"]]
    block = bytes.fromhex(lines["block"])
    size = int(lines["size"])
    assigned = args[args.index("--assign") + 1].split(",")
    check(size == len(block) == sum(HANDLER_CODES[a.split(":")[0]][1] for a in assigned), f"{name}: size {size}")
    offsets = {}
    for info in infos:
        k = int(info["mSrcID"][3:])
        type_name = assigned[k].split(":")[0]
        code_, width = HANDLER_CODES[type_name]
        at = info["mOffsetInBytes"]
        check(at + width <= len(block), f"{name}: entry {k} at {at} beyond the block")
        value = struct.unpack_from("<" + code_, block, at)[0]
        check(value == (True if code_ == "?" else k + 1), f"{name}: entry {k} reads {value} at {at}")
        offsets[k] = at
    if expect_offsets:
        check(offsets == expect_offsets, f"{name}: offsets {offsets} != {expect_offsets}")


def test_handler():
    handler_case("per core", ["--per-core", "--assign", "F64:1,F64:1,I16:1,I32:3"], {0: 0, 1: 8, 2: 16, 3: 18})
    # Per-core transfer off: everything on core 0, laid out in the order the block is written.
    handler_case("one block", ["--assign", "F64:1,F64:1,I16:1,I32:3"], {0: 0, 1: 8, 3: 16, 2: 20})
    handler_case("core 5 taken as 0", ["--assign", "U8:5,F32:5,Boolean:5,I64:2"])
    handler_case("every type on two cores",
                 ["--per-core", "--assign",
                  "F64:0,U64:1,I64:0,F32:1,U32:0,I32:1,U16:0,I16:1,U8:0,I8:1,Char:0,Boolean:1,F64:1"])


test_connect()
test_missing_library()
test_handler()
print(f"{0 if FAILURES else 1} passed, {len(FAILURES)} failed")
sys.exit(1 if FAILURES else 0)
