#!/usr/bin/env python3
"""Every file of the committed producers' corpus through zveps, as a user
without Ghostscript meets it: each loads by the producers' road to exactly
the samples of the picture corpus.txt names for it (grey as grey, RGB as
RGB, CMYK as CMYK, written as PAM), its Decode applied as the file says;
info --json names the road and the form. With --rows, zvepsLoadRows hands
the caller the same samples (through ctypes: a build of Python's own word
size, without sanitizers).

    producers_corpus_test.py --bin BUILD/bin --fixtures tests/fixtures/producers --work SCRATCH [--rows]

zveps runs with a PATH that holds no gs: nothing it does may need one.
"""
import argparse
import ctypes
import json
import os
import shutil
import subprocess
import sys


def tokens(data, count):
    """The first count header fields of a netpbm file, and where its body starts."""
    fields, at = [], 0
    while len(fields) < count:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    return fields, at + 1


def picture(path):
    """(width, height, components, samples at 8 bits) of a PBM, PGM, PPM or PAM
    file; a PBM's 1 is black, grey 0."""
    data = open(path, "rb").read()
    if data[:2] == b"P7":
        head, body = data.split(b"ENDHDR\n", 1)
        fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
        w, h, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
        return w, h, depth, list(body[:w * h * depth])
    if data[:2] == b"P4":
        (_, w, h), at = tokens(data, 3)
        w, h = int(w), int(h)
        stride = (w + 7) // 8
        return w, h, 1, [0 if data[at + y * stride + x // 8] >> (7 - x % 8) & 1 else 255
                         for y in range(h) for x in range(w)]
    (magic, w, h, maxval), at = tokens(data, 4)
    w, h, maxval = int(w), int(h), int(maxval)
    components = 3 if magic == b"P6" else 1
    return w, h, components, [v * 255 // maxval for v in data[at:at + w * h * components]]


def corpus(fixtures):
    rows = []
    for line in open(os.path.join(fixtures, "corpus.txt")):
        if line.strip() and not line.startswith("#"):
            name, source, inverted = line.split()
            rows.append((name, source, inverted == "1"))
    return rows


def check(zveps, env, fixtures, work, told, name, source, inverted):
    eps = os.path.join(fixtures, name)
    out = os.path.join(work, name + ".pam")
    done = subprocess.run([zveps, "-v", "load", eps, out], capture_output=True, env=env, timeout=60)
    if done.returncode != 0:
        return [f"load: {done.returncode} {done.stderr.decode()!r}"]
    problems = []
    if "by the producers' road (" not in done.stderr.decode():
        problems.append(f"-v names no producers' road: {done.stderr.decode()!r}")
    want = picture(os.path.join(fixtures, source))
    if inverted:
        want = want[:3] + ([255 - v for v in want[3]],)
    got = picture(out)
    if got[:3] != want[:3]:
        problems.append(f"{got[0]} x {got[1]}, {got[2]} components; wanted {want[0]} x {want[1]}, {want[2]}")
    elif got[3] != want[3]:
        first = next(i for i, (a, b) in enumerate(zip(got[3], want[3])) if a != b)
        problems.append(f"sample {first} is {got[3][first]}, wanted {want[3][first]}")
    facts = told.get(eps, {})
    if facts.get("road") != "producers" or not facts.get("form") or facts.get("width") != want[0]:
        problems.append(f"info --json: {facts!r}")
    return problems


class Shape(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32), ("layout", ctypes.c_int32),
                ("bitsPerPixel", ctypes.c_int32), ("format", ctypes.c_int32)]


BEGIN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(Shape))
ROW = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_uint8))


class RowSink(ctypes.Structure):
    _fields_ = [("begin", BEGIN), ("row", ROW), ("context", ctypes.c_void_p)]


class Result(ctypes.Structure):
    _fields_ = [("ok", ctypes.c_int32), ("status", ctypes.c_int32), ("file", ctypes.c_char_p),
                ("reason", ctypes.c_char_p)]


LAYOUT_COMPONENTS = {0: 1, 2: 3, 4: 4}  # ZVEPS_LAYOUT_GREY, _RGB, _CMYK


def rows_of(library, host, eps):
    """(width, height, components, samples) as zvepsLoadRows hands them over."""
    got = {"samples": []}

    def begin(_, shape):
        got["shape"] = (shape[0].width, shape[0].height, LAYOUT_COMPONENTS.get(shape[0].layout, 0))
        return 0

    def row(_, y, samples):
        width, _, components = got["shape"]
        got["samples"] += samples[:width * components]
        return 0

    sink = RowSink(BEGIN(begin), ROW(row), None)
    result = library.zvepsLoadRows(host, eps.encode(), None, ctypes.byref(sink))
    try:
        if not result[0].ok:
            return None, result[0].reason.decode()
        return got["shape"] + (got["samples"],), None
    finally:
        library.zvepsFreeResult(result)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rows", action="store_true", help="also through zvepsLoadRows, by ctypes")
    options = parser.parse_args()
    zveps = os.path.join(os.path.abspath(options.bin), "zveps")
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "empty-path"))
    # A PATH of one empty folder: no gs, nor anything else, to be found.
    env = dict(os.environ, PATH=os.path.join(work, "empty-path"))
    if shutil.which("gs", path=env["PATH"]) is not None:
        print("producers_corpus_test: gs is on the test's PATH")
        return 1
    rows = corpus(options.fixtures)
    library = host = None
    if options.rows:
        library = ctypes.CDLL(os.path.join(os.path.abspath(options.bin), "libzveps.so"))
        library.zvepsOpen.restype = ctypes.c_void_p
        library.zvepsLoadRows.restype = ctypes.POINTER(Result)
        library.zvepsLoadRows.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p]
        library.zvepsFreeResult.argtypes = [ctypes.POINTER(Result)]
        host = library.zvepsOpen(None, None)
    # info on every file at once: one object a line, in the files' order.
    paths = [os.path.join(options.fixtures, name) for name, _, _ in rows]
    done = subprocess.run([zveps, "info", "--json", *paths], capture_output=True, env=env, timeout=120)
    told = {facts["file"]: facts for facts in map(json.loads, done.stdout.decode().splitlines())}
    failures = 0
    for name, source, inverted in rows:
        problems = check(zveps, env, options.fixtures, work, told, name, source, inverted)
        if library is not None:
            # The caller's rows: the same samples, in the same layout.
            got, error = rows_of(library, host, os.path.join(options.fixtures, name))
            want = picture(os.path.join(options.fixtures, source))
            if inverted:
                want = want[:3] + ([255 - v for v in want[3]],)
            if got != want:
                problems.append(f"zvepsLoadRows: {error or got[:3]} != {want[:3]} or its samples")
        if problems:
            failures += 1
            print(f"FAIL {name}")
            for problem in problems:
                print(f"     {problem}")
    print(f"{len(rows) - failures} of {len(rows)} corpus files loaded to their samples")
    return 1 if failures or not rows else 0


if __name__ == "__main__":
    sys.exit(main())
