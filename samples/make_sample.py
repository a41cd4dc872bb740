#!/usr/bin/env python3
"""Draws the bundled sample, sample.png: a 256 x 192 colour picture with a
diagonal gradient, a disc, a ring, a square and a band of grey steps, so
that a round trip through EPS shows every grey level and sharp edges.

Uses only the Python standard library. Run it from anywhere:
    python3 samples/make_sample.py [OUT.png]
"""
import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 256, 192


def pixel(x, y):
    # Background: red rises to the right, blue downwards, green along the
    # diagonal.
    r = x
    g = (x + y) * 255 // (WIDTH + HEIGHT - 2)
    b = y * 255 // (HEIGHT - 1)
    # A band of sixteen grey steps along the bottom.
    if y >= 168:
        level = (x // 16) * 17
        return level, level, level
    # A yellow disc with a dark ring around it.
    d = math.hypot(x - 80, y - 80)
    if d < 40:
        return 250, 220, 40
    if d < 46:
        return 30, 30, 60
    # A solid square, half covered by a white frame.
    if 150 <= x < 220 and 30 <= y < 100:
        if x < 156 or x >= 214 or y < 36 or y >= 94:
            return 255, 255, 255
        return 20, 120, 200
    # A thin black diagonal line.
    if abs((x - 140) - (y - 110) * 1.5) < 1.0 and 110 <= y < 160:
        return 0, 0, 0
    return r, g, b


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "sample.png")
    raw = bytearray()
    for y in range(HEIGHT):
        raw.append(0)  # filter: none
        for x in range(WIDTH):
            raw.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
