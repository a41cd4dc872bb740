"""What the host reads of an EPS file itself, beside what the module tells it:
the binary header's sections and the %%BoundingBox comment."""

import os
import struct

from ._native import FORMAT_WMF_PREVIEW

# The binary header as include/zvfeps/eps_binary_header.h defines it, which
# Python cannot include.
HEADER_SIZE = 30
MAGIC = 0xC6D3D0C5
# Bytes looked at for the header comments at a section's start and for a
# deferred box near its end: real comment blocks take a few hundred bytes,
# and the bound keeps a section of gigabytes from being read whole.
SCAN_LIMIT = 64 * 1024
BOX_COMMENT = b"%%BoundingBox:"


class BinaryHeader:
    __slots__ = ("postscript", "wmf", "tiff")

    def __init__(self, fields):
        self.postscript = (fields[0], fields[1])
        self.wmf = (fields[2], fields[3])
        self.tiff = (fields[4], fields[5])

    def section(self, format_id):
        """The section a preview format was read from."""
        return self.wmf if format_id == FORMAT_WMF_PREVIEW else self.tiff


def read_header(path):
    """The binary header at the start of path, or None for a file without one
    (or one that cannot be opened, which the module's own open then reports)."""
    try:
        with open(path, "rb") as file:
            head = file.read(HEADER_SIZE)
    except OSError:
        return None
    if len(head) < HEADER_SIZE or struct.unpack_from("<I", head)[0] != MAGIC:
        return None
    return BinaryHeader(struct.unpack_from("<6I", head, 4))


def _lines(text):
    return text.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")


def _parse_box(line):
    """Four numbers, "atend", or None for anything else."""
    rest = line[len(BOX_COMMENT):].strip(b" \t")
    if rest == b"(atend)":
        return "atend"
    words = rest.split()
    if len(words) != 4:
        return None
    try:
        values = tuple(float(word) for word in words)
    except ValueError:
        return None
    if any(value != value or value in (float("inf"), float("-inf")) for value in values):
        return None
    return values


def bounding_box(path, header=None):
    """The first %%BoundingBox among the header comments of the PostScript
    (the binary header's section, or the whole file), or for "(atend)" the
    last one near its end: (llx, lly, urx, ury) in points, or None."""
    if header is not None:
        start, length = header.postscript
    else:
        start, length = 0, None
    with open(path, "rb") as file:
        size = os.fstat(file.fileno()).st_size
        if start >= size:
            return None
        length = size - start if length is None else min(length, size - start)
        file.seek(start)
        head = file.read(min(length, SCAN_LIMIT))
        deferred = False
        for index, line in enumerate(_lines(head)):
            # The first line is the version comment; any line that is not a
            # header comment ends the comments, as %%EndComments does.
            if index > 0 and (len(line) < 2 or line[:1] != b"%" or line[1:2] in b" \t"
                              or line.startswith(b"%%EndComments")):
                break
            if line.startswith(BOX_COMMENT):
                box = _parse_box(line)
                if box != "atend":
                    return box
                deferred = True
                break
        if not deferred:
            return None
        tail_length = min(length, SCAN_LIMIT)
        file.seek(start + length - tail_length)
        tail = file.read(tail_length)
    found = None
    for line in _lines(tail):
        if line.startswith(BOX_COMMENT):
            box = _parse_box(line)
            if box not in (None, "atend"):
                found = box
    return found
