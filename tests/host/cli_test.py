#!/usr/bin/env python3
"""Command-line tests of zveps.

A table of invocations, each with the exit status it must give, what its
standard output and its one error line must say, and a check of the files it
writes. Inputs are made here, from known samples, so that every expected
pixel is worked out independently of the host:

    cli_test.py --bin BUILD/bin --work SCRATCH_DIR

Only the standard library is used; the netpbm tools make the PNG inputs.
"""
import argparse
import fcntl
import json
import os
import pty
import random
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import zlib

ZVEPS = ""
WORK = ""
# A sanitizer's build, whose run-time wants more address space than a limit leaves.
SANITIZED = False
# How the name of every temporary file that zveps makes begins.
TEMPORARY = ".zveps-"
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
# EPS files to which epstool added previews, each with the pixels a peer
# decoder reads from its preview.
PREVIEWS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "previews")


# ---- images by hand ------------------------------------------------------

def luma(r, g, b):
    return (299 * r + 587 * g + 114 * b + 500) // 1000


def over_white(sample, coverage):
    return (sample * coverage + 255 * (255 - coverage) + 127) // 255


def scaled(value, maxval):
    return (value * 255 + maxval // 2) // maxval


def netpbm(magic, width, height, samples, maxval=255, plain=False):
    header = f"{magic}\n# made by cli_test\n{width} {height}\n"
    if magic not in ("P1", "P4"):
        header += f"{maxval}\n"
    if plain:
        return (header + " ".join(str(s) for s in samples) + "\n").encode()
    if magic == "P4":
        body = bytearray()
        for y in range(height):
            row = samples[y * width:(y + 1) * width]
            for x in range(0, width, 8):
                byte = 0
                for i, bit in enumerate(row[x:x + 8]):
                    byte |= bit << (7 - i)
                body.append(byte)
        return header.encode() + bytes(body)
    if maxval > 255:
        return header.encode() + b"".join(s.to_bytes(2, "big") for s in samples)
    return header.encode() + bytes(samples)


def pam(width, height, depth, tupltype, samples):
    header = (f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {depth}\nMAXVAL 255\n"
              f"TUPLTYPE {tupltype}\nENDHDR\n")
    return header.encode() + bytes(samples)


def read_netpbm(data):
    """(magic, width, height, depth, tupltype, samples) of a netpbm file."""
    magic = data[:2].decode()
    if magic == "P7":
        head, body = data.split(b"ENDHDR\n", 1)
        fields = dict(line.split(" ", 1) for line in head.decode().splitlines()[1:])
        w, h, d = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
        return magic, w, h, d, fields["TUPLTYPE"], list(body)
    words = re.sub(rb"#[^\n]*\n", b"\n", data[2:]).split()
    w, h = int(words[0]), int(words[1])
    if magic in ("P1", "P2", "P3"):
        rest = words[2:] if magic == "P1" else words[3:]
        values = [int(v) for v in (rest if magic != "P1" else list(b"".join(rest).decode()))]
        depth = 3 if magic == "P3" else 1
        return magic, w, h, depth, "", values
    count = 3 if magic in ("P5", "P6") else 2
    pos = 2
    for _ in range(count):
        while data[pos:pos + 1].isspace():
            pos += 1
        while not data[pos:pos + 1].isspace():
            pos += 1
    body = data[pos + 1:]
    if magic == "P4":
        stride = (w + 7) // 8
        bits = [(body[y * stride + x // 8] >> (7 - x % 8)) & 1 for y in range(h) for x in range(w)]
        return magic, w, h, 1, "", bits
    return magic, w, h, 3 if magic == "P6" else 1, "", list(body)


def png_samples(path):
    """Samples of a PNG, decoded by netpbm's pngtopam, as (width, height, depth, samples)."""
    out = subprocess.run(["pngtopam", path], check=True, capture_output=True).stdout
    _, w, h, depth, _, samples = read_netpbm(out)
    return w, h, depth, samples


def eps_samples(path):
    """(width, height, sample bytes) of an EPS that fltSave wrote."""
    text = open(path, "rb").read()
    w = int(re.search(rb"/width (\d+) def", text).group(1))
    h = int(re.search(rb"/height (\d+) def", text).group(1))
    hexdigits = text.split(b"dopic\r\n", 1)[1].split(b"%%Trailer")[0]
    return w, h, bytes.fromhex(hexdigits.replace(b"\r\n", b"").decode())


def eps_raster(width, height, bits, operator, hexrows):
    """A small EPS that draws one raster on one line, as other writers make them."""
    return (f"%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: 0 0 {width} {height}\r\n"
            f"/picstr {max(1, width * 4)} string def\r\n"
            f"{width} {height} {bits} [{width} 0 0 -{height} 0 {height}] "
            f"{{currentfile picstr readhexstring pop}} {operator}\r\n"
            + "\r\n".join(hexrows) + "\r\n").encode()


def binary_header(data):
    """The six section fields of a binary header: PostScript, WMF, TIFF offset and length."""
    return struct.unpack_from("<6I", data, 4)


def with_postscript(data, postscript):
    """The binary-header file data with its PostScript section replaced, the
    sections after it moved along and the header's offsets made to match."""
    ps_at, ps_len, wmf_at, wmf_len, tiff_at, tiff_len = binary_header(data)
    shift = len(postscript) - ps_len
    moved = [at + shift if at > ps_at else at for at in (wmf_at, tiff_at)]
    header = data[:4] + struct.pack("<6I", ps_at, len(postscript), moved[0], wmf_len,
                                    moved[1], tiff_len) + b"\xff\xff"
    return header + data[30:ps_at] + postscript + data[ps_at + ps_len:]


# ---- the inputs ----------------------------------------------------------

GREY = [0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 255]  # 5 x 3
RGB = [255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,
       12, 34, 56, 200, 100, 50, 1, 2, 3, 250, 128, 7]  # 4 x 2
RGB_GREY = [luma(*RGB[i:i + 3]) for i in range(0, len(RGB), 3)]
BITS = [1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0]  # 10 x 2, 1 is black
GREY16 = [0, 1000, 500, 1, 999, 250]  # 3 x 2, maxval 1000
RGBA = [10, 20, 30, 255, 200, 100, 0, 0, 50, 60, 70, 128]  # 3 x 1
CMYK = [0, 0, 0, 0, 255, 0, 0, 0, 0, 128, 64, 32, 10, 20, 30, 250]  # 4 x 1
CMYK_RGB = [255 - min(255, CMYK[i + c] + CMYK[i + 3])
            for i in range(0, len(CMYK), 4) for c in range(3)]


def tiff_preview_declaring(width, height):
    """A binary-header file whose TIFF preview declares width x height 8-bit
    grey pixels in one Deflate strip of a few bytes."""
    strip = bytes.fromhex("789c030000000001")
    tags = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 8), (262, 3, 1),
            (273, 4, 8), (278, 4, height), (279, 4, len(strip))]
    tiff = b"II*\x00" + struct.pack("<I", 8 + len(strip)) + strip + struct.pack("<H", len(tags))
    for tag, kind, value in tags:
        tiff += struct.pack("<HHI", tag, kind, 1) + struct.pack("<I" if kind == 4 else "<HH",
                                                               *([value] if kind == 4 else [value, 0]))
    tiff += struct.pack("<I", 0)
    postscript = b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%EndComments\n%%EOF\n"
    header = struct.pack("<7IH", 0xC6D3D0C5, 30, len(postscript), 0, 0, 30 + len(postscript),
                         len(tiff), 0xFFFF)
    return header + postscript + tiff


def write(name, data):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def tool(command, name):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        subprocess.run(command, check=True, stdout=f, stderr=subprocess.DEVNULL)
    return path


def make_inputs():
    grey_pgm = write("grey.pgm", netpbm("P5", 5, 3, GREY))
    write("grey-plain.pgm", netpbm("P2", 5, 3, GREY, plain=True))
    write("grey16.pgm", netpbm("P5", 3, 2, GREY16, maxval=1000))
    rgb_ppm = write("rgb.ppm", netpbm("P6", 4, 2, RGB))
    write("rgb-plain.ppm", netpbm("P3", 4, 2, RGB, plain=True))
    write("bits.pbm", netpbm("P4", 10, 2, BITS))
    write("bits-plain.pbm", netpbm("P1", 10, 2, BITS, plain=True))
    write("rgba.pam", pam(3, 1, 4, "RGB_ALPHA", RGBA))
    write("cmyk.pam", pam(4, 1, 4, "CMYK", CMYK))
    write("grey-alpha.pam", pam(2, 1, 2, "GRAYSCALE_ALPHA", [100, 255, 100, 0]))
    tool(["pnmtopng", grey_pgm], "grey.png")
    tool(["pnmtopng", rgb_ppm], "rgb.png")
    tool(["pnmtopng", "-interlace", rgb_ppm], "rgb-interlaced.png")
    tool(["pnmtopng", os.path.join(WORK, "grey16.pgm")], "grey16.png")
    # Four colours: pnmtopng writes a palette PNG.
    write("four.ppm", netpbm("P6", 2, 2, [255, 0, 0, 0, 0, 255, 10, 200, 30, 255, 255, 255]))
    tool(["pnmtopng", "-palette=" + os.path.join(WORK, "four.ppm"),
          os.path.join(WORK, "four.ppm")], "palette.png")
    # Rows cut short, and a file that is no image.
    write("short.pgm", netpbm("P5", 5, 3, GREY)[:-6])
    write("short.png", open(os.path.join(WORK, "rgb.png"), "rb").read()[:60])
    write("plain.txt", b"not an image at all\n")
    # EPS files of the other depths and of broken sample text.
    write("d1.eps", eps_raster(10, 2, 1, "image", ["FFC0", "0040"]))
    write("d4.eps", eps_raster(3, 2, 4, "image", ["0FA0", "F0F0"]))
    # Drawings the module does not read, for their ways forward.
    drawing = b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: -0 -0 64 48\n%%EndComments\n0 0 moveto\n"
    write("negzero.eps", drawing)
    write("100%.eps", drawing)
    # A column a million rows and one tall: more than libpng's default limit.
    write("column.eps", eps_raster(1, 1000001, 8, "image", ["7F"] * 1000001))
    write("d24.eps", eps_raster(2, 1, 8, "false 3 colorimage", ["FF000000FF00"]))
    write("d32.eps", eps_raster(4, 1, 8, "false 4 colorimage",
                                ["".join(f"{s:02X}" for s in CMYK)]))
    write("d2.eps", eps_raster(4, 1, 2, "image", ["AA"]))
    write("truncated.eps", eps_raster(4, 3, 8, "image", ["00112233", "44556677"]))
    # 50000 x 50000 bytes is more than the kernel gives one bitmap: the
    # first row arrives whole and the host refuses to store it.
    write("huge.eps", eps_raster(50000, 50000, 8, "image", ["7F" * 50000]))
    write("bomb.eps", tiff_preview_declaring(30000, 30000))
    shutil.copy(os.path.join(FIXTURES, "gradient-16x8.eps"), os.path.join(WORK, "gradient.eps"))
    # Bounding boxes that the host must find, or report as missing, in the
    # PostScript section of a binary-header file.
    tiff = open(os.path.join(PREVIEWS, "tiff6u-rgb.eps"), "rb").read()
    ps_at, ps_len = binary_header(tiff)[:2]
    postscript = tiff[ps_at:ps_at + ps_len]
    box = b"%%BoundingBox: 0 0 40 30"
    assert box in postscript
    write("box-atend.eps", with_postscript(tiff, postscript.replace(box, b"%%BoundingBox: (atend)")
                                           .replace(b"%%EOF", b"%%Trailer\r\n" + box + b"\r\n%%EOF")))
    write("box-fractional.eps", with_postscript(tiff, postscript.replace(box, b"%%BoundingBox:0 0 80.0 7.5e1")))
    write("box-missing.eps", with_postscript(tiff, postscript.replace(box, b"%%Creator: cli_test")))
    write("box-after-comments.eps", with_postscript(tiff, postscript.replace(box, b"%%Pages: 1")
                                                    .replace(b"%%EndComments", b"%%EndComments\r\n" + box)))
    write("box-empty.eps", with_postscript(tiff, postscript.replace(box, b"%%BoundingBox: 5 5 5 30")))
    write("box-garbled.eps", with_postscript(tiff, postscript.replace(box, b"%%BoundingBox: 0 0 forty 30")))
    # Section fields that lie: a PostScript section past the end of the file,
    # and one that claims the rest of the address space.
    write("ps-past-end.eps", tiff[:4] + struct.pack("<2I", 0xFFFFFF00, ps_len) + tiff[12:])
    write("ps-too-long.eps", tiff[:8] + struct.pack("<I", 0xFFFFFFFF) + tiff[12:])
    for name in ("tiff-144dpi-offset-box.eps", "tiff-user-wide.eps", "wmf-36dpi.eps"):
        shutil.copy(os.path.join(FIXTURES, name), os.path.join(WORK, name))
    # A width of 20 digits, beyond 64 bits, and a picture taller than wide.
    write("wrapped-width.eps", eps_raster(4, 1, 8, "image", ["00112233"])
          .replace(b"4 1 8 [", b"99999999999999999999 1 8 ["))
    write("tall.eps", eps_raster(400, 640, 8, "image", ["80" * 400] * 640))
    # A PNG under an EPS name, to be saved onto itself.
    os.makedirs(os.path.join(WORK, "same"))
    shutil.copy(os.path.join(WORK, "grey.png"), os.path.join(WORK, "same", "grey.eps"))


GRADIENT = [16 * x + 2 * y for y in range(8) for x in range(16)]


# ---- checks of written files ---------------------------------------------

def eps_is(expected_w, expected_h, expected):
    def check(path):
        w, h, samples = eps_samples(path)
        assert (w, h) == (expected_w, expected_h), f"size {w} x {h}"
        assert list(samples) == list(expected), f"samples {list(samples)} != {list(expected)}"
    return check


def netpbm_is(magic, w, h, samples, tupltype=None):
    def check(path):
        got = read_netpbm(open(path, "rb").read())
        assert got[:3] == (magic, w, h), f"header {got[:3]}"
        if tupltype is not None:
            assert got[4] == tupltype, f"tuple type {got[4]}"
        assert got[5] == list(samples), f"samples {got[5]} != {list(samples)}"
    return check


def png_is(w, h, depth, samples):
    def check(path):
        got = png_samples(path)
        assert got == (w, h, depth, list(samples)), f"PNG {got}"
    return check


def png_tall_is(w, h, grey):
    """A PNG of one column, taller than netpbm's reader takes, checked by
    its header and its inflated rows (a filter byte and one sample each)."""
    def check(path):
        data = open(path, "rb").read()
        assert struct.unpack(">II", data[16:24]) == (w, h), f"IHDR {data[16:24].hex()}"
        chunks, at = b"", 8
        while at < len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            if kind == b"IDAT":
                chunks += data[at + 8:at + 8 + length]
            at += 12 + length
        rows = zlib.decompress(chunks)
        assert w == 1 and len(rows) == 2 * h, f"{len(rows)} bytes of rows"
        # One sample a row: Sub sees no left neighbour, Paeth picks the one above.
        above, samples = 0, set()
        for kind, value in zip(rows[0::2], rows[1::2]):
            above = (value + (0 if kind in (0, 1) else above // 2 if kind == 3 else above)) % 256
            samples.add(above)
        assert samples == {grey}, f"samples {samples}"
    return check


def ppm_like(fixture):
    """The pixels that a peer decoder read from a preview fixture."""
    _, w, h, _, _, samples = read_netpbm(open(os.path.join(PREVIEWS, fixture), "rb").read())
    return netpbm_is("P6", w, h, samples)


def same_as(other):
    def check(path):
        assert open(path, "rb").read() == open(os.path.join(WORK, other), "rb").read()
    return check


def kept_alone(prefix):
    # Asked to keep partial output: the target holds what was written up to
    # the failure, and no temporary file is left beside it.
    def check(path):
        data = open(path, "rb").read()
        assert data == prefix, f"kept {data!r}, wanted {prefix!r}"
        directory, base = os.path.split(path)
        temporaries = [n for n in os.listdir(directory) if n.startswith(TEMPORARY)]
        assert not temporaries, f"left behind: {temporaries}"
    return check


def kept_eps_ending(row):
    # A save kept after its input failed: the whole prologue, then the rows
    # the module wrote, the last of them the one given.
    def check(path):
        data = open(path, "rb").read()
        assert data.startswith(b"%!PS-Adobe-3.0 EPSF-3.0\r\n"), data[:40]
        last = "".join(f"{v:02X}" for v in row).encode()
        assert data.endswith(b"\r\ndopic\r\n" + last + b"\r\n"), data[-60:]
    return check


def absent(path):
    # A failed conversion leaves neither the target nor its temporary file.
    directory, base = os.path.split(path)
    leftovers = [n for n in os.listdir(directory or ".") if n == base or n.startswith(TEMPORARY)]
    assert not leftovers, f"left behind: {leftovers}"


# ---- the table -----------------------------------------------------------
# (arguments, exit status, stdout pattern, stderr pattern, output, check).
# {w} is the scratch directory, {p} the preview fixtures. stderr "" means
# that it must stay empty.

GREY16_8 = [scaled(v, 1000) for v in GREY16]
RGBA_GREY = [luma(*(over_white(RGBA[i + c], RGBA[i + 3]) for c in range(3)))
             for i in range(0, len(RGBA), 4)]
CMYK_GREY = [luma(*CMYK_RGB[i:i + 3]) for i in range(0, len(CMYK_RGB), 3)]
BITS_GREY = [0 if b else 255 for b in BITS]

CASES = [
    # The program and its help.
    (["--version"], 0, r"^zveps \d+\.\d+\.\d+\n$", "", None, None),
    (["--version", "extra"], 2, "", r"^zveps: --version takes no arguments\nTry 'zveps --help'", None, None),
    (["show", "--help"], 0, r"Colour modes: 24bit.* 256 .* 16 .*none.*--colors MODE +auto, none, 16, 256 or 24bit", "", None, None),
    (["--help"], 0, r"Usage: zveps .*COMMAND.*save.*load.*info.*convert.*show", "", None, None),
    (["help", "load"], 0, r"^Usage: zveps load", "", None, None),
] + [([cmd, "--help"], 0, rf"^Usage: zveps {cmd} ", "", None, None)
     for cmd in ("save", "load", "info", "convert", "show")] + [

    # Usage errors: exit 2 with a pointer to the help.
    ([], 2, "", r"wants a command\nTry 'zveps --help'", None, None),
    (["frobnicate"], 2, "", r"unknown command frobnicate", None, None),
    (["--frob"], 2, "", r"unknown option --frob", None, None),
    (["save", "{w}/grey.pgm"], 2, "", r"save: wants IN and OUT.eps\nTry 'zveps save --help'", None, None),
    (["save", "--colour", "a", "b"], 2, "", r"save: unknown option --colour", None, None),
    (["load", "{w}/gradient.eps", "{w}/out.xyz"], 2, "", r"cannot tell the format of .*out.xyz", None, None),
    (["load", "--format", "gif", "{w}/gradient.eps", "-"], 2, "", r"unknown format gif", None, None),
    (["load", "--read-buffer", "0", "{w}/gradient.eps", "{w}/o.pgm"], 2, "", r"--read-buffer wants a whole number from 1", None, None),
    (["load", "--read-buffer"], 2, "", r"--read-buffer needs a value", None, None),
    (["info"], 2, "", r"info: wants at least one FILE", None, None),
    (["convert", "--to", "gif", "-o", "{w}", "{w}/grey.pgm"], 2, "", r"--to wants png, pgm, ppm, pbm, pam or eps, not gif", None, None),
    (["convert", "--to", "eps", "{w}/grey.pgm"], 2, "", r"wants -o DIR", None, None),
    (["convert", "--to", "eps", "-o", "{w}", "-j", "0", "{w}/grey.pgm"], 2, "", r"--jobs wants a whole number from 1 to 256", None, None),
    (["show", "--colors", "many", "{w}/gradient.eps"], 2, "", r"--colors wants auto", None, None),

    # save: every input kind gives its BT.601 grey, rounded, row for row.
    (["save", "{w}/grey.pgm", "{w}/grey.eps"], 0, "^$", "", "grey.eps", eps_is(5, 3, GREY)),
    (["save", "{w}/grey-plain.pgm", "{w}/grey-plain.eps"], 0, "", "", "grey-plain.eps", same_as("grey.eps")),
    (["save", "{w}/grey.png", "{w}/grey-png.eps"], 0, "", "", "grey-png.eps", same_as("grey.eps")),
    (["save", "{w}/grey16.pgm", "{w}/grey16.eps"], 0, "", "", "grey16.eps", eps_is(3, 2, GREY16_8)),
    (["save", "{w}/rgb.ppm", "{w}/rgb.eps"], 0, "", "", "rgb.eps", eps_is(4, 2, RGB_GREY)),
    (["save", "{w}/rgb-plain.ppm", "{w}/rgb-plain.eps"], 0, "", "", "rgb-plain.eps", same_as("rgb.eps")),
    (["save", "{w}/rgb.png", "{w}/rgb-png.eps"], 0, "", "", "rgb-png.eps", same_as("rgb.eps")),
    (["save", "{w}/rgb-interlaced.png", "{w}/rgb-interlaced.eps"], 0, "", "", "rgb-interlaced.eps", same_as("rgb.eps")),
    (["save", "{w}/bits.pbm", "{w}/bits.eps"], 0, "", "", "bits.eps", eps_is(10, 2, BITS_GREY)),
    (["save", "{w}/bits-plain.pbm", "{w}/bits-plain.eps"], 0, "", "", "bits-plain.eps", same_as("bits.eps")),
    (["save", "{w}/rgba.pam", "{w}/rgba.eps"], 0, "", "", "rgba.eps", eps_is(3, 1, RGBA_GREY)),
    (["save", "{w}/grey-alpha.pam", "{w}/grey-alpha.eps"], 0, "", "", "grey-alpha.eps", eps_is(2, 1, [100, 255])),
    (["save", "{w}/cmyk.pam", "{w}/cmyk.eps"], 0, "", "", "cmyk.eps", eps_is(4, 1, CMYK_GREY)),
    (["save", "{w}/palette.png", "{w}/palette.eps"], 0, "", "", "palette.eps",
     eps_is(2, 2, [luma(255, 0, 0), luma(0, 0, 255), luma(10, 200, 30), 255])),

    # save: failures name the file and leave nothing under the target's name.
    (["save", "{w}/short.pgm", "{w}/short.eps"], 1, "",
     r"^zveps: .*short.pgm: input image damaged or ends early \(status -101\): data ends after row 1 of 3\n$",
     "short.eps", absent),
    (["save", "{w}/short.png", "{w}/short-png.eps"], 1, "", r"short.png: .*PNG", "short-png.eps", absent),
    (["save", "{w}/plain.txt", "{w}/plain.eps"], 1, "", r"plain.txt: not a PNG or netpbm image\n$", "plain.eps", absent),
    (["save", "{w}/missing.pgm", "{w}/missing.eps"], 1, "", r"missing.pgm: cannot open: No such file or directory\n$", "missing.eps", absent),
    (["save", "{w}/grey.pgm", "{w}/no/such/dir/out.eps"], 1, "", r"no/such/dir/out.eps: cannot create", None, None),
    # save writes EPS, so OUT wants an EPS name; an OUT that is IN is
    # refused before anything is written, through any spelling of its name.
    (["save", "{w}/grey.pgm", "{w}/grey.jpg"], 2, "",
     r"^zveps: save: .*grey.jpg is not named as EPS: .*wants the extension .eps \(or .epsf, .epsi, .ps\)",
     "grey.jpg", absent),
    (["save", "{w}/grey.pgm", "{w}/grey-upper.EPSF"], 0, "", "", "grey-upper.EPSF", same_as("grey.eps")),
    (["save", "{w}/same/grey.eps", "{w}/same/../same/grey.eps"], 1, "",
     r"^zveps: .*same/../same/grey.eps: is the same file as the input .*same/grey.eps, so nothing was written\n$",
     "same/grey.eps", same_as("grey.png")),
    (["load", "{w}/gradient.eps", "{w}/./gradient.eps", "-f", "pgm"], 1, "",
     r"gradient.eps: is the same file as the input .*gradient.eps, so nothing was written\n$",
     "gradient.eps", lambda path: same_as("gradient.eps")(os.path.join(FIXTURES, "gradient-16x8.eps"))),
    (["convert", "--to", "eps", "-o", "{w}/same", "{w}/same/grey.eps", "{w}/rgb.ppm"], 1, "",
     r"same/grey.eps: is the same file as the input .*same/grey.eps, so nothing was written\n"
     r"zveps: 1 converted, 1 failed\n$", "same/grey.eps", same_as("grey.png")),
    # A directory is said to be one, whatever reads it.
    (["save", "{w}/conv", "{w}/dir.eps"], 1, "", r"conv: is a directory\n$", "dir.eps", absent),
    (["load", "{w}/conv", "{w}/dir.pgm"], 1, "", r"conv: is a directory\n$", "dir.pgm", absent),
    (["load", "{w}/gradient.eps", "{w}/conv", "-f", "pgm"], 1, "", r"conv: is a directory\n$", None, None),
    (["show", "{w}/conv"], 1, "", r"conv: is a directory\n$", None, None),
    # A description that makes no sense is named by its field and value.
    (["load", "{w}/wrapped-width.eps", "{w}/wrapped.pgm"], 1, "",
     r"wrapped-width.eps: unsupported format or depth \(status -9\): width \d+ and height 1 at 8 bits "
     r"per pixel, a picture larger than the loader reads\n$", "wrapped.pgm", absent),
    # --keep-partial: the same failure, and the file as far as the module wrote it.
    (["save", "--keep-partial", "{w}/short.pgm", "{w}/short-kept.eps"], 1, "",
     r"^zveps: .*short.pgm: input image damaged or ends early \(status -101\): data ends after row 1 of 3\n$",
     "short-kept.eps", kept_eps_ending(GREY[:5])),

    # info: one block, or one JSON object, per file; files it does not read
    # are reported and make the exit status 1.
    (["info", "{w}/gradient.eps"], 0,
     r"gradient.eps\n  format: +16 \(PostScript raster\)\n  width: +16\n  height: +8\n"
     r"  bits per pixel: +8\n  image size: +128\n  compression: +None\n  road: +module\n$", "", None, None),
    (["info", "--json", "{w}/gradient.eps", "{w}/d24.eps"], 0,
     r'^\{"file": "[^"]*gradient.eps", "format": 16, "width": 16, "height": 8, "bitsPerPixel": 8, '
     r'"imageSize": 128, "compression": "None", "road": "module"\}\n\{"file": "[^"]*d24.eps", "format": 16, '
     r'"width": 2, "height": 1, "bitsPerPixel": 24, "imageSize": 8, "compression": "None", "road": "module"\}\n$',
     "", None, None),
    (["info", "--json", "{w}/grey.pgm", "{w}/gradient.eps", "{w}/nowhere.eps", "{w}/conv", "/dev/null"], 1,
     r'^\{"file": "[^"]*grey.pgm", "error": "not an EPS file this module reads \(status 0\)", "status": 0\}\n'
     r'\{"file": "[^"]*gradient.eps", "format": 16, [^\n]*\}\n'
     r'\{"file": "[^"]*nowhere.eps", "error": "cannot open: No such file or directory", "status": null\}\n'
     r'\{"file": "[^"]*conv", "error": "is a directory", "status": null\}\n'
     r'\{"file": "/dev/null", "error": "not an EPS file this module reads \(status 0\)", "status": 0\}\n$',
     "", None, None),
    (["info", "{w}/grey.pgm", "{w}/gradient.eps", "{w}/nowhere.eps"], 1, r"^\S*gradient.eps\n  format: +16 ",
     r"grey.pgm: not an EPS file this module reads \(status 0\)\n.*nowhere.eps: cannot open: No such file or directory\n$",
     None, None),

    # info on a binary-header file: the preview used and how its pixels
    # cover the PostScript's bounding box.
    (["info", "{w}/tiff-144dpi-offset-box.eps"], 0,
     r"  format: +63 \(TIFF preview\)\n  width: +80\n  height: +60\n.*\n"
     r"  preview: +TIFF section, 6574 bytes at byte 269, 80 x 60 pixels\n"
     r"  bounding box: +10 20 50 50, 40 x 30 points\n"
     r"  preview scale: +2 pixels per point across and 2 down, 144 x 144 dpi\n"
     r"  PostScript: +no raster the module reads: it has no image or colorimage operator .*\n$", "", None, None),
    (["info", "{w}/wmf-36dpi.eps"], 0,
     r"  format: +64 \(WMF preview\)\n.*  preview: +WMF section, \d+ bytes at byte \d+, 20 x 15 pixels\n"
     r".*  preview scale: +0.5 pixels per point across and 0.5 down, 36 x 36 dpi\n"
     r"  PostScript: +no raster the module reads: it has no image or colorimage operator .*\n$", "", None, None),
    (["info", "{w}/box-missing.eps"], 0,
     r"  bounding box: +no readable %%BoundingBox in the PostScript section \(\d+ bytes at byte 30\)\n"
     r"  PostScript: +no raster the module reads: it has no image or colorimage operator .*\n$", "", None, None),
    (["info", "{w}/box-empty.eps"], 0,
     r"  bounding box: +5 5 5 30, 0 x 25 points\n  preview scale: +none: the bounding box has no area\n"
     r"  PostScript: +no raster the module reads: it has no image or colorimage operator .*\n$",
     "", None, None),

    # load --preview: the preview's own pixels, as a peer decoder reads them;
    # a file without a binary header is refused before anything is written.
] + [(["load", "--preview", f"{{p}}/{name}.eps", f"{{w}}/{name}.ppm"],
      0, "^$", "", f"{name}.ppm", ppm_like(f"{name}.ppm"))
     for name in ("tiff6u-rgb", "tiff6u-palette8", "gs-g4-mono", "user-grey4-white", "wmf-rgb",
                  "wmf-gray8", "wmf-mono")] + [
    (["load", "--preview", "{w}/gradient.eps", "{w}/no-preview.pgm"], 1, "",
     r"^zveps: .*gradient.eps: no binary header, so no TIFF or WMF preview to load\n$",
     "no-preview.pgm", absent),
    (["load", "--preview", "{w}/nowhere.eps", "{w}/nowhere-preview.pgm"], 1, "",
     r"nowhere.eps: cannot open: No such file or directory\n$", "nowhere-preview.pgm", absent),

    # load: by extension or --format, every depth through its palette.
    (["load", "{w}/gradient.eps", "{w}/gradient.pgm"], 0, "^$", "", "gradient.pgm", netpbm_is("P5", 16, 8, GRADIENT)),
    (["load", "--read-buffer", "1", "{w}/gradient.eps", "{w}/gradient-1.pgm"], 0, "", "", "gradient-1.pgm", same_as("gradient.pgm")),
    (["load", "--plain", "{w}/gradient.eps", "{w}/gradient-plain.pgm"], 0, "", "", "gradient-plain.pgm", netpbm_is("P2", 16, 8, GRADIENT)),
    (["load", "{w}/gradient.eps", "{w}/gradient.png"], 0, "", "", "gradient.png", png_is(16, 8, 1, GRADIENT)),
    (["load", "{w}/gradient.eps", "{w}/gradient.ppm"], 0, "", "", "gradient.ppm",
     netpbm_is("P6", 16, 8, [v for v in GRADIENT for _ in range(3)])),
    (["load", "{w}/gradient.eps", "{w}/gradient.pbm"], 0, "", "", "gradient.pbm",
     netpbm_is("P4", 16, 8, [1 if v < 128 else 0 for v in GRADIENT])),
    (["load", "-f", "pam", "{w}/gradient.eps", "{w}/gradient.out"], 0, "", "", "gradient.out",
     netpbm_is("P7", 16, 8, GRADIENT, "GRAYSCALE")),
    (["load", "{w}/grey.eps", "{w}/grey-back.pgm"], 0, "", "", "grey-back.pgm", netpbm_is("P5", 5, 3, GREY)),
    (["load", "{w}/d1.eps", "{w}/d1.pgm"], 0, "", "", "d1.pgm", netpbm_is("P5", 10, 2, [255] * 10 + [0] * 9 + [255])),
    (["load", "{w}/d1.eps", "{w}/d1.pbm"], 0, "", "", "d1.pbm", netpbm_is("P4", 10, 2, [0] * 10 + [1] * 9 + [0])),
    (["load", "{w}/d4.eps", "{w}/d4.pgm"], 0, "", "", "d4.pgm", netpbm_is("P5", 3, 2, [0, 240, 160, 240, 0, 240])),
    (["load", "{w}/d24.eps", "{w}/d24.ppm"], 0, "", "", "d24.ppm", netpbm_is("P6", 2, 1, [255, 0, 0, 0, 255, 0])),
    (["load", "{w}/d24.eps", "{w}/d24.pgm"], 0, "", "", "d24.pgm", netpbm_is("P5", 2, 1, [luma(255, 0, 0), luma(0, 255, 0)])),
    (["load", "{w}/d32.eps", "{w}/d32.pam"], 0, "", "", "d32.pam", netpbm_is("P7", 4, 1, CMYK, "CMYK")),
    (["load", "{w}/d32.eps", "{w}/d32.ppm"], 0, "", "", "d32.ppm", netpbm_is("P6", 4, 1, CMYK_RGB)),
    (["load", "{w}/d32.eps", "{w}/d32.png"], 0, "", "", "d32.png", png_is(4, 1, 3, CMYK_RGB)),

    # load: the module's status in words; nothing is left under the target.
    (["load", "{w}/truncated.eps", "{w}/truncated.pgm"], 1, "",
     r"^zveps: .*truncated.eps: sample data ends early \(status -11\)\n$", "truncated.pgm", absent),
    # --keep-partial keeps the header and the rows that arrived whole, in a
    # file or on standard output, and reports the failure all the same.
    (["load", "--keep-partial", "{w}/truncated.eps", "{w}/truncated-kept.pgm"], 1, "",
     r"^zveps: .*truncated.eps: sample data ends early \(status -11\)\n$", "truncated-kept.pgm",
     kept_alone(b"P5\n4 3\n255\n" + bytes.fromhex("0011223344556677"))),
    (["load", "--keep-partial", "{w}/truncated.eps", "-"], 1, r'^P5\n4 3\n255\n\x00\x11"3DUfw$',
     r"truncated.eps: sample data ends early \(status -11\)\n$", None, None),
    (["convert", "--keep-partial", "--to", "pgm", "-o", "{w}/conv", "{w}/truncated.eps"], 1, "",
     r"truncated.eps: sample data ends early \(status -11\)\nzveps: 0 converted, 1 failed\n$", "conv/truncated.pgm",
     kept_alone(b"P5\n4 3\n255\n" + bytes.fromhex("0011223344556677"))),
    # A raster's rows go straight to the output, so a picture too large for
    # any bitmap still loads as far as its text goes; show holds it whole.
    (["load", "{w}/huge.eps", "{w}/huge.pgm"], 1, "",
     r"huge.eps: sample data ends early \(status -11\)\n$", "huge.pgm", absent),
    (["show", "{w}/huge.eps"], 1, "",
     r"huge.eps: picture of 50000 x 50000 exceeds the limit of 268435456 pixels; --max-pixels raises it\n$",
     None, None),
    (["show", "--max-pixels", "2500000000", "{w}/huge.eps"], 1, "",
     r"huge.eps: out of memory \(status -1\): no bitmap of 50000 x 50000 at 8 bits per pixel\n$",
     None, None),

    # The pixel limit: a preview that declares more pixels is refused before
    # anything is allocated for it, by default at 2^28 pixels.
    (["load", "{w}/bomb.eps", "{w}/bomb.pgm"], 1, "",
     r"^zveps: .*bomb.eps: preview of 30000 x 30000 exceeds the limit of 268435456 pixels; --max-pixels raises it\n$",
     "bomb.pgm", absent),
    (["load", "--max-pixels", "1199", "{p}/gs-gray8.eps", "{w}/limited.ppm"], 1, "",
     r"gs-gray8.eps: preview of 40 x 30 exceeds the limit of 1199 pixels; --max-pixels raises it\n$",
     "limited.ppm", absent),
    (["load", "--max-pixels", "1200", "{p}/gs-gray8.eps", "{w}/limited.ppm"], 0, "", "",
     "limited.ppm", ppm_like("gs-gray8.ppm")),
    (["load", "--max-pixels", "0", "{p}/gs-gray8.eps", "{w}/limited.ppm"], 2, "",
     r"--max-pixels wants a whole number from 1", None, None),
    (["convert", "--to", "png", "-o", "{w}/conv", "--jobs", "2", "--max-pixels", "1200",
      "{w}/bomb.eps", "{p}/gs-gray8.eps"], 1, "",
     r"^zveps: .*bomb.eps: preview of 30000 x 30000 exceeds the limit of 1200 pixels; --max-pixels raises it\nzveps: 1 converted, 1 failed\n$",
     "conv/gs-gray8.png", lambda path: None),
    # A depth the module's loader lacks: the producers' road reads it.
    (["-v", "load", "{w}/d2.eps", "{w}/d2.pgm"], 0, "", r"through its PostScript raster 4 x 1, 2 bits by the "
     r"producers' road \(image, operands in earlier statements, samples by a readhexstring procedure\) into",
     "d2.pgm", netpbm_is("P5", 4, 1, [170] * 4)),
    (["load", "{w}/grey.pgm", "{w}/not.pgm"], 1, "", r"grey.pgm: not an EPS file this module reads \(status 0\)", "not.pgm", absent),
    (["load", "{w}/nowhere.eps", "{w}/nowhere.pgm"], 1, "", r"nowhere.eps: cannot open: No such file or directory\n$", "nowhere.pgm", absent),
    (["load", "{w}/gradient.eps", "{w}/no/such/dir/x.png"], 1, "", r"no/such/dir/x.png: cannot create", None, None),

    # Notes only when asked; --quiet silences them.
    (["--verbose", "save", "{w}/grey.pgm", "{w}/grey-v.eps"], 0, "", r"zveps: module .*ZVFEPS.DLL\nzveps: saved ", None, None),
    (["--quiet", "save", "--verbose", "{w}/grey.pgm", "{w}/grey-q.eps"], 0, "", "", None, None),

    # convert: many files on several threads, names from their inputs.
    (["convert", "--to", "eps", "-o", "{w}/conv", "-j", "3", "{w}/grey.pgm", "{w}/rgb.ppm",
      "{w}/bits.pbm", "{w}/cmyk.pam"], 0, "^$", r"^zveps: 4 converted, 0 failed\n$", "conv/rgb.eps", same_as("rgb.eps")),
    (["convert", "--to", "pgm", "-o", "{w}/conv", "{w}/conv/grey.eps", "{w}/conv/bits.eps"], 0, "", r"^zveps: 2 converted, 0 failed\n$",
     "conv/grey.pgm", netpbm_is("P5", 5, 3, GREY)),
    (["convert", "--quiet", "--to", "png", "-o", "{w}/conv", "--jobs", "2", "{w}/conv/rgb.eps", "{w}/d32.eps"], 0, "", "",
     "conv/d32.png", png_is(4, 1, 3, CMYK_RGB)),
    (["convert", "--to", "eps", "-o", "{w}/conv", "{w}/grey.pgm", "{w}/grey.png", "{w}/plain.txt"], 1, "",
     r"grey.png: another input also becomes .*conv/grey.eps\n.*plain.txt: not a PNG or netpbm image\nzveps: 1 converted, 2 failed\n$", None, None),
    # A missing folder is made, parents and all; a folder among the inputs is
    # a usage error, counted as no failed file, before anything is written.
    (["convert", "--to", "eps", "-o", "{w}/new/dir", "{w}/grey.pgm"], 0, "", r"^zveps: 1 converted, 0 failed\n$",
     "new/dir/grey.eps", same_as("grey.eps")),
    (["convert", "--to", "eps", "-o", "{w}/grey.pgm/sub", "{w}/grey.pgm"], 1, "", r"grey.pgm/sub: cannot make the folder: Not a directory\n$", None, None),
    (["convert", "--to", "png", "-o", "{w}/walked", "{w}/conv", "{w}/gradient.eps"], 2, "",
     r"^zveps: convert: .*conv: is a folder; convert takes files, such as .*conv/\*.eps\nTry 'zveps convert --help'\.\n$",
     "walked", absent),
    (["convert", "--to", "eps", "-o", "{w}/grey.pgm", "{w}/grey.pgm"], 1, "", r"grey.pgm: not a folder\n$", None, None),
] + [(["convert", "--to", fmt, "-o", "{w}/conv", "{w}/d24.eps", "{w}/gradient.eps"], 0, "",
      r"^zveps: 2 converted, 0 failed\n$", f"conv/gradient.{fmt}", same_as(f"gradient.{fmt}"))
     for fmt in ("ppm", "pbm", "png")] + [
    # The way forward: a zero's sign dropped, Ghostscript's output the load's
    # own (its format's device) or a name that does not exist yet, its % doubled.
    (["info", "{w}/negzero.eps"], 1, "", r"\(status 0\); render it with Ghostscript at its bounding box \(0 0 64 48\): "
     r"gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -sDEVICE=png16m -sOutputFile=\S*/negzero.png -dDEVICEWIDTHPOINTS=64 "
     r"-dDEVICEHEIGHTPOINTS=48 -dFIXEDMEDIA -f \S*/negzero.eps; or add a preview, through which zveps then loads it: "
     r"epstool --ignore-warnings --add-tiff-preview --device tiff24nc --dpi 72 \S*/negzero.eps \S*/negzero-preview.eps\n$",
     None, None),
    (["load", "{w}/negzero.eps", "{w}/negzero.pgm"], 1, "", r"-sDEVICE=pgmraw -sOutputFile=\S*/negzero.pgm ", "negzero.pgm", absent),
    (["info", "{w}/100%.eps"], 1, "", r"-sOutputFile='\S*/100%%.png' .* -f '\S*/100%.eps'", None, None),
    (["load", "{w}/column.eps", "{w}/column.png"], 0, "", "", "column.png", png_tall_is(1, 1000001, 0x7F)),
    (["convert", "--to", "pam", "-o", "{w}/conv", "{w}/d32.eps"], 0, "", r"^zveps: 1 converted, 0 failed\n$",
     "conv/d32.pam", same_as("d32.pam")),

    # show: half blocks, lit where light, or grey escapes.
    (["show", "--colors", "none", "--width", "4", "{w}/d1.eps"], 0, "^\u2580\u2580\u2580\u2580\n$", "", None, None),
    (["show", "--colors", "24bit", "--width", "2", "{w}/d24.eps"], 0,
     r"^\x1b\[38;2;76;76;76m\x1b\[49m\u2580\x1b\[38;2;150;150;150m\x1b\[49m\u2580\x1b\[0m\n$", "", None, None),
    (["show", "--colors", "256", "{w}/gradient.eps"], 0, r"\x1b\[38;5;16m\x1b\[48;5;\d+m\u2580", "", None, None),
    (["show", "{w}/grey.pgm"], 1, "", r"grey.pgm: not an EPS file this module reads", None, None),
]


def run_case(index, case):
    args, status, out_pattern, err_pattern, output, check = case
    argv = [ZVEPS] + [a.replace("{w}", WORK).replace("{p}", PREVIEWS) for a in args]
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("NO_COLOR", None)
    done = subprocess.run(argv, capture_output=True, env=env, timeout=60)
    out, err = done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
    problems = []
    if done.returncode != status:
        problems.append(f"exit status {done.returncode}, wanted {status}")
    if out_pattern and not re.search(out_pattern, out, re.S):
        problems.append(f"stdout {out!r} does not match {out_pattern!r}")
    if err_pattern == "" and err:
        problems.append(f"stderr should be empty: {err!r}")
    elif err_pattern and not re.search(err_pattern, err, re.S):
        problems.append(f"stderr {err!r} does not match {err_pattern!r}")
    if check is not None and not problems:
        try:
            check(os.path.join(WORK, output))
        except (AssertionError, OSError, subprocess.CalledProcessError) as failure:
            problems.append(f"{output}: {failure}")
    return problems


def box(llx, lly, urx, ury, per_point, dpi):
    scale = {"pixelsPerPoint": None, "dpi": None}
    if per_point is not None:
        scale = {"pixelsPerPoint": dict(zip("xy", per_point)), "dpi": dict(zip("xy", dpi))}
    return dict(llx=llx, lly=lly, urx=urx, ury=ury, width=urx - llx, height=ury - lly, **scale)


# info --json on binary-header files: (file, preview kind, pixel size, the
# bounding box expected). Sections are read from each file's own header.
PREVIEW_INFO = [
    ("{w}/tiff-144dpi-offset-box.eps", "TIFF", (80, 60), box(10, 20, 50, 50, (2, 2), (144, 144))),
    ("{w}/tiff-user-wide.eps", "TIFF", (80, 15), box(10, 20, 50, 50, (2, 0.5), (144, 36))),
    ("{w}/wmf-36dpi.eps", "WMF", (20, 15), box(10, 20, 50, 50, (0.5, 0.5), (36, 36))),
    ("{p}/tiff6u-rgb.eps", "TIFF", (40, 30), box(0, 0, 40, 30, (1, 1), (72, 72))),
    ("{p}/wmf-mono.eps", "WMF", (40, 30), box(0, 0, 40, 30, (1, 1), (72, 72))),
    ("{w}/box-atend.eps", "TIFF", (40, 30), box(0, 0, 40, 30, (1, 1), (72, 72))),
    ("{w}/box-fractional.eps", "TIFF", (40, 30), box(0, 0, 80, 75, (0.5, 0.4), (36, 28.8))),
    ("{w}/box-empty.eps", "TIFF", (40, 30), box(5, 5, 5, 30, None, None)),
    ("{w}/ps-too-long.eps", "TIFF", (40, 30), box(0, 0, 40, 30, (1, 1), (72, 72))),
    # Only the header comments count: a box after them is some other
    # picture's, embedded in this one.
    ("{w}/box-after-comments.eps", "TIFF", (40, 30), None),
    ("{w}/box-missing.eps", "TIFF", (40, 30), None),
    ("{w}/box-garbled.eps", "TIFF", (40, 30), None),
    ("{w}/ps-past-end.eps", "TIFF", (40, 30), None),
]


def check_preview_json():
    problems = []
    paths = [name.replace("{w}", WORK).replace("{p}", PREVIEWS) for name, _, _, _ in PREVIEW_INFO]
    done = subprocess.run([ZVEPS, "info", "--json"] + paths, capture_output=True, timeout=60)
    lines = done.stdout.decode().splitlines()
    if done.returncode != 0 or done.stderr or len(lines) != len(paths):
        return [f"info --json: {done.returncode} {done.stderr!r} {len(lines)} lines"]
    for path, line, (_, kind, (w, h), expected_box) in zip(paths, lines, PREVIEW_INFO):
        got = json.loads(line)
        fields = binary_header(open(path, "rb").read(30))
        at, length = fields[4:6] if kind == "TIFF" else fields[2:4]
        format_id = 63 if kind == "TIFF" else 64
        expected_preview = dict(kind=kind, format=format_id, offset=at, length=length, width=w, height=h)
        if got.get("format") != format_id or got.get("preview") != expected_preview:
            problems.append(f"{path}: preview {got.get('preview')} != {expected_preview}")
        if got.get("boundingBox") != expected_box:
            problems.append(f"{path}: boundingBox {got.get('boundingBox')} != {expected_box}")
    # A file read without a preview has neither key.
    plain = subprocess.run([ZVEPS, "info", "--json", os.path.join(WORK, "gradient.eps")],
                           capture_output=True, timeout=60)
    if set(json.loads(plain.stdout)) & {"preview", "boundingBox"}:
        problems.append(f"PostScript raster: {plain.stdout!r}")
    return problems


def check_pipes():
    """"-" as standard input and output."""
    problems = []

    def pipe(args, data):
        return subprocess.run([ZVEPS] + args, input=data, capture_output=True, timeout=60)

    grey = open(os.path.join(WORK, "grey.pgm"), "rb").read()
    saved = pipe(["save", "-", "-"], grey)
    if saved.returncode != 0 or saved.stdout != open(os.path.join(WORK, "grey.eps"), "rb").read():
        problems.append(f"save - -: {saved.returncode} {saved.stderr!r}")
    loaded = pipe(["load", "-", "-"], saved.stdout)
    if loaded.returncode != 0 or read_netpbm(loaded.stdout)[:3] != ("P5", 5, 3):
        problems.append(f"load - -: {loaded.returncode} {loaded.stderr!r}")
    colour = pipe(["load", "-", "-"], open(os.path.join(WORK, "d32.eps"), "rb").read())
    if colour.returncode != 0 or read_netpbm(colour.stdout)[4] != "CMYK":
        problems.append(f"load - - of CMYK: {colour.returncode} {colour.stderr!r}")
    png = pipe(["load", "--format", "png", "-", "-"], saved.stdout)
    if png.returncode != 0 or png.stdout[:8] != b"\x89PNG\r\n\x1a\n":
        problems.append(f"load --format png - -: {png.returncode} {png.stderr!r}")
    shown = pipe(["show", "--colors", "none", "-"], open(os.path.join(WORK, "d1.eps"), "rb").read())
    if shown.returncode != 0 or shown.stdout.decode() != "\u2580" * 9 + "\u2588\n":
        problems.append(f"show -: {shown.returncode} {shown.stdout!r} {shown.stderr!r}")
    preview = pipe(["load", "--preview", "-", "-"], open(os.path.join(WORK, "wmf-36dpi.eps"), "rb").read())
    if preview.returncode != 0 or read_netpbm(preview.stdout)[:3] != ("P6", 20, 15):
        problems.append(f"load --preview - -: {preview.returncode} {preview.stderr!r}")
    refused = pipe(["load", "--preview", "-", "-"], saved.stdout)
    if refused.returncode != 1 or refused.stdout or \
            refused.stderr != b"zveps: standard input: no binary header, so no TIFF or WMF preview to load\n":
        problems.append(f"load --preview of a PostScript raster on a pipe: {refused.returncode} {refused.stderr!r}")
    info = pipe(["info", "--json", "-"], saved.stdout)
    if info.returncode != 0 or '"file": "-", "format": 16, "width": 5' not in info.stdout.decode():
        problems.append(f"info -: {info.returncode} {info.stdout!r}")
    with open(os.devnull, "rb") as empty, open("/dev/full", "wb") as full:
        broken = subprocess.run([ZVEPS, "save", os.path.join(WORK, "grey.pgm"), "-"],
                                stdin=empty, stdout=full, stderr=subprocess.PIPE, timeout=60)
    if broken.returncode != 1 or broken.stderr != b"zveps: standard output: write error: No space left on device\n":
        problems.append(f"save to a full stdout: {broken.returncode} {broken.stderr!r}")
    return problems


def check_progress():
    """The bar shows on a terminal and never on a pipe (the table's empty stderr)."""
    leader, follower = pty.openpty()
    done = subprocess.run([ZVEPS, "save", os.path.join(WORK, "rgb.ppm"), os.path.join(WORK, "tty.eps")],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower,
                          timeout=60)
    os.close(follower)
    seen = b""
    try:
        while True:
            chunk = os.read(leader, 4096)
            if not chunk:
                break
            seen += chunk
    except OSError:
        pass
    os.close(leader)
    if done.returncode != 0 or b"2/2 rows" not in seen:
        return [f"progress on a terminal: {done.returncode} {seen!r}"]
    return []


def hostile_inputs():
    """Files the module must refuse or read in part: the bad-input fixtures,
    the fuzzers' findings (kept in their corpora under the name of what they
    caused) and a few made here."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    paths = []
    for directory in [os.path.join(root, "tests", "fixtures", "bad")] + [
            os.path.join(root, "fuzz", "corpus", name)
            for name in ("identify", "load", "preview")]:
        if os.path.isdir(directory):
            paths += [os.path.join(directory, n) for n in sorted(os.listdir(directory))
                      if directory.endswith("bad") or re.match(r"(crash|oom|timeout|leak)-", n)]
    made = {
        "header-past-the-end.eps": b"\xc5\xd0\xd3\xc6" + struct.pack("<6I", 30, 10, 0, 0, 0xFFFFFFF0, 0xFFFFFFFF)
                                   + b"\xff\xff",
        "header-cut-short.eps": b"\xc5\xd0\xd3\xc6" + b"\x1e\x00\x00\x00" * 2,
        "rows-beyond-count.eps": eps_raster(3, 2147483647, 8, "image", ["000000", "FFFF"]),
        "cycle.eps": b"%!PS-Adobe-3.0 EPSF-3.0\r\n/a {b} def /b {a} def\r\na a 8 [1 0 0 1 0 0] a image\r\n",
        "no-line-end.eps": b"%!PS-Adobe-3.0 EPSF-3.0\r\n" + b"x" * 200000,
        "odd-digits.eps": eps_raster(4, 2, 8, "image", ["0011zz3", "4"]),
    }
    for name, data in made.items():
        write(name, data)
        paths.append(os.path.join(WORK, name))
    return paths


def check_hostile():
    """On a hostile file zveps says what went wrong in one line naming the
    file, exits 1 and leaves no output; it never dies of a signal."""
    problems = []
    out_dir = os.path.join(WORK, "hostile")
    os.makedirs(out_dir, exist_ok=True)
    for path in hostile_inputs():
        for command in (["load", path, os.path.join(out_dir, "out.pam")], ["info", path],
                        ["show", "--colors", "none", path]):
            done = subprocess.run([ZVEPS] + command, capture_output=True, timeout=60)
            err = done.stderr.decode("utf-8", "replace")
            name = f"zveps {command[0]} {os.path.basename(path)}"
            if done.returncode not in (0, 1):
                problems.append(f"{name}: exit status {done.returncode}")
            elif done.returncode == 1 and not re.fullmatch(r"zveps: " + re.escape(path) + r": [^\n]+\n", err):
                problems.append(f"{name}: stderr {err!r} is not one line naming the file")
            leftovers = os.listdir(out_dir)
            if done.returncode == 1 and leftovers:
                problems.append(f"{name}: left behind {leftovers}")
            for leftover in leftovers:
                os.remove(os.path.join(out_dir, leftover))
    return problems


def check_missing_module():
    """Without ZVFEPS.DLL beside it, zveps says so and exits 1."""
    lone = os.path.join(WORK, "lone")
    os.makedirs(lone, exist_ok=True)
    # zveps and the host library it links, which binds the module beside itself.
    here = os.path.dirname(ZVEPS)
    for name in ["zveps", "ZVCORE.DLL"] + [n for n in os.listdir(here) if n.startswith("libzveps.so")]:
        shutil.copy(os.path.join(here, name), lone, follow_symlinks=False)
    done = subprocess.run([os.path.join(lone, "zveps"), "info", os.path.join(WORK, "gradient.eps")],
                          capture_output=True, timeout=60)
    if done.returncode != 1 or not re.search(rb"lone/ZVFEPS.DLL: cannot load the module", done.stderr):
        return [f"missing module: {done.returncode} {done.stderr!r}"]
    files = [os.path.join(WORK, "gradient.eps"), os.path.join(WORK, "d24.eps")]
    done = subprocess.run([os.path.join(lone, "zveps"), "info", "--json"] + files, capture_output=True, timeout=60)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    if done.returncode != 1 or [line["file"] for line in lines] != files or \
            not all(line["status"] is None and "lone/ZVFEPS.DLL: cannot load the module" in line["error"]
                    for line in lines):
        return [f"info --json without the module: {done.returncode} {done.stdout!r}"]
    return []


def zveps(args, **options):
    if "stdout" not in options and "stderr" not in options:
        options["capture_output"] = True
    options.setdefault("timeout", 60)
    return subprocess.run([ZVEPS] + args, **options)


def temporaries(directory):
    return [n for n in os.listdir(directory) if n.startswith(TEMPORARY)]


def as_other_user():
    """Options that run zveps as nobody when the tests run as root, whom no
    permission bit stops."""
    if os.geteuid() != 0:
        return {}
    return {"user": 65534, "group": 65534, "extra_groups": []}


def check_output_kinds():
    """A device, a FIFO, a link and a file with several names are written
    through and stay what they are; an existing file keeps its mode (and,
    for root, its owner); a new one gets the umask's; a name as long as the
    system allows works."""
    problems = []
    out = os.path.join(WORK, "kinds")
    os.makedirs(out)
    grey_eps = open(os.path.join(WORK, "grey.eps"), "rb").read()
    gradient_pgm = open(os.path.join(WORK, "gradient.pgm"), "rb").read()
    gradient = os.path.join(WORK, "gradient.eps")
    grey = os.path.join(WORK, "grey.pgm")

    # Devices: written directly, and still devices afterwards.
    for args, status, err in ((["save", grey, "/dev/null"], 0, b""),
                              (["load", gradient, "/dev/null"], 0, b""),
                              (["save", grey, "/dev/full"], 1,
                               b"zveps: /dev/full: short write (status -5): No space left on device\n"),
                              (["load", "-f", "pgm", gradient, "/dev/full"], 1,
                               b"zveps: /dev/full: write error: No space left on device\n")):
        done = zveps(args)
        if done.returncode != status or done.stderr != err:
            problems.append(f"zveps {' '.join(args)}: {done.returncode} {done.stderr!r}")
    for device in ("/dev/null", "/dev/full"):
        if not stat.S_ISCHR(os.stat(device).st_mode):
            problems.append(f"{device} is no longer a device")
    # The system's link to a descriptor reaches the pipe it stands for.
    done = zveps(["load", gradient, "/dev/stdout"])
    if done.returncode != 0 or done.stdout != gradient_pgm or not os.path.islink("/dev/stdout"):
        problems.append(f"load to /dev/stdout on a pipe: {done.returncode} {done.stderr!r}")

    # A FIFO: written in order to its reader, and still a FIFO.
    fifo = os.path.join(out, "fifo")
    os.mkfifo(fifo)
    for args, expected in ((["save", grey, fifo], grey_eps), (["load", gradient, fifo], gradient_pgm)):
        writer = subprocess.Popen([ZVEPS] + args, stderr=subprocess.PIPE)
        with open(fifo, "rb") as reader:
            got = reader.read()
        writer.wait(timeout=60)
        if writer.returncode != 0 or got != expected:
            problems.append(f"zveps {' '.join(args)}: {writer.returncode} {len(got)} bytes")
    if not stat.S_ISFIFO(os.stat(fifo).st_mode):
        problems.append("the FIFO is no longer one")

    # A link: the file it names is replaced and keeps its mode; the link stays.
    real = os.path.join(out, "real.eps")
    link = os.path.join(out, "link.eps")
    write(real, b"old")
    os.chmod(real, 0o640)
    os.symlink("real.eps", link)
    done = zveps(["save", grey, link])
    if done.returncode != 0 or not os.path.islink(link) or open(real, "rb").read() != grey_eps or \
            stat.S_IMODE(os.stat(real).st_mode) != 0o640:
        problems.append(f"save through a link: {done.returncode} {done.stderr!r}")
    dangling = os.path.join(out, "dangling.pgm")
    os.symlink("named.pgm", dangling)
    done = zveps(["load", gradient, dangling])
    if done.returncode != 0 or not os.path.islink(dangling) or \
            open(os.path.join(out, "named.pgm"), "rb").read() != gradient_pgm:
        problems.append(f"load through a dangling link: {done.returncode} {done.stderr!r}")

    # Several names: the file is written in place, and every name shows it.
    first, second = os.path.join(out, "first.eps"), os.path.join(out, "second.eps")
    write(first, b"old")
    os.link(first, second)
    inode = os.stat(first).st_ino
    done = zveps(["save", grey, first])
    if done.returncode != 0 or os.stat(first).st_ino != inode or open(second, "rb").read() != grey_eps:
        problems.append(f"save to a file with two names: {done.returncode} {done.stderr!r}")

    # Modes and owners of replaced files; the umask for new ones.
    kept = os.path.join(out, "kept.pgm")
    write(kept, b"old")
    os.chmod(kept, 0o604)
    owner = (1234, 5678) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    if os.geteuid() == 0:
        os.chown(kept, *owner)
    done = zveps(["load", gradient, kept])
    info = os.stat(kept)
    if done.returncode != 0 or stat.S_IMODE(info.st_mode) != 0o604 or (info.st_uid, info.st_gid) != owner:
        problems.append(f"replaced file: {done.returncode} mode {oct(info.st_mode)} owner {info.st_uid}:{info.st_gid}")
    fresh = os.path.join(out, "fresh.eps")
    done = zveps(["save", grey, fresh], preexec_fn=lambda: os.umask(0o027))
    if done.returncode != 0 or stat.S_IMODE(os.stat(fresh).st_mode) != 0o640:
        problems.append(f"new file under umask 027: mode {oct(os.stat(fresh).st_mode)}")

    # The longest name the system allows: the temporary file's name is short.
    longest = os.path.join(out, "n" * (os.pathconf(out, "PC_NAME_MAX") - 4) + ".pgm")
    done = zveps(["load", gradient, longest])
    if done.returncode != 0 or open(longest, "rb").read() != gradient_pgm:
        problems.append(f"name of the longest length: {done.returncode} {done.stderr!r}")
    if temporaries(out):
        problems.append(f"left behind: {temporaries(out)}")
    return problems


def check_permissions():
    """The system's reason for a file that cannot be opened or created; a
    device such as /dev/null is written by one who could not replace it.
    Run as nobody when the tests run as root, from a copy of the program
    and its module in a folder of its own that nobody may reach."""
    problems = []
    place = tempfile.mkdtemp(prefix="zveps-permissions-")
    try:
        os.chmod(place, 0o755)
        here = os.path.dirname(ZVEPS)
        library = [n for n in os.listdir(here) if n.startswith("libzveps.so")]
        for name in ["zveps", "ZVCORE.DLL", "ZVFEPS.DLL", "ZVFTIF.DLL", "ZVFWMF.DLL"] + library:
            shutil.copy(os.path.join(here, name), place, follow_symlinks=False)
        private = os.path.join(place, "private")
        os.makedirs(private)
        os.chmod(private, 0o755)
        locked = os.path.join(private, "locked.eps")
        shutil.copy(os.path.join(WORK, "gradient.eps"), locked)
        os.chmod(locked, 0)
        grey = os.path.join(place, "grey.pgm")
        shutil.copy(os.path.join(WORK, "grey.pgm"), grey)
        os.chmod(grey, 0o644)
        for args, status, err in (
                (["info", locked], 1, rf"^zveps: {re.escape(locked)}: cannot open: Permission denied\n$"),
                (["load", locked, "-"], 1, rf"^zveps: {re.escape(locked)}: cannot open: Permission denied\n$"),
                (["save", grey, os.path.join(private, "out.eps")], 1,
                 r"^zveps: .*private/out.eps: cannot create: Permission denied\n$"),
                (["save", grey, "/dev/null"], 0, r"^$")):
            done = subprocess.run([os.path.join(place, "zveps")] + args, capture_output=True, timeout=60,
                                  **as_other_user())
            if done.returncode != status or not re.search(err, done.stderr.decode()):
                problems.append(f"zveps {' '.join(args)} as another user: {done.returncode} {done.stderr!r}")
        if os.listdir(private) != ["locked.eps"]:
            problems.append(f"left behind: {os.listdir(private)}")
    finally:
        shutil.rmtree(place, ignore_errors=True)
    return problems


def check_read_buffer_limit():
    """A read buffer larger than the memory allowed is named as the cause."""
    gigabyte = 1 << 30
    done = zveps(["load", "--read-buffer", str(gigabyte), os.path.join(WORK, "gradient.eps"), "-"],
                 preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (10 ** 9, 10 ** 9)))
    if b"Sanitizer" in done.stderr:
        return []  # a sanitizer's shadow memory alone is larger than the limit
    if done.returncode != 1 or not done.stderr.endswith(
            b": out of memory (status -1), with a read buffer of %d bytes\n" % gigabyte):
        return [f"a read buffer beyond the memory limit: {done.returncode} {done.stderr!r}"]
    return []


def check_stream_inputs():
    """A FIFO as input is spooled and read, and a device too, never a hang;
    every spool file goes, whatever the end."""
    problems = []
    spool_dir = os.path.join(WORK, "spool")
    os.makedirs(spool_dir)
    env = dict(os.environ, TMPDIR=spool_dir)
    fifo = os.path.join(spool_dir, "in.fifo")
    os.mkfifo(fifo)
    gradient = open(os.path.join(WORK, "gradient.eps"), "rb").read()
    for args in (["info", fifo], ["load", fifo, "-"], ["show", "--colors", "none", fifo],
                 ["convert", "--to", "pgm", "-o", spool_dir, fifo]):
        reader = subprocess.Popen([ZVEPS] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        with open(fifo, "wb") as writer:
            writer.write(gradient)
        out, err = reader.communicate(timeout=60)
        if reader.returncode != 0 or (args[0] != "convert" and not out):
            problems.append(f"zveps {' '.join(args)} on a FIFO: {reader.returncode} {err!r}")
    if open(os.path.join(spool_dir, "in.pgm"), "rb").read() != open(os.path.join(WORK, "gradient.pgm"), "rb").read():
        problems.append("convert from a FIFO wrote another picture")
    os.remove(os.path.join(spool_dir, "in.pgm"))
    done = zveps(["load", "/dev/null", "-"], env=env, stdin=subprocess.DEVNULL)
    if done.returncode != 1 or done.stderr != b"zveps: /dev/null: not an EPS file this module reads (status 0)\n":
        problems.append(f"load of a device: {done.returncode} {done.stderr!r}")
    # A reader that goes away: one line, exit 1, and no spool or output
    # file left in $TMPDIR.
    read_end, write_end = os.pipe()
    os.close(read_end)
    done = zveps(["load", "-", "-"], input=gradient, stdout=write_end, stderr=subprocess.PIPE, env=env)
    os.close(write_end)
    if done.returncode != 1 or done.stderr != b"zveps: standard output: write error: Broken pipe\n":
        problems.append(f"output to a closed pipe: {done.returncode} {done.stderr!r}")
    if os.listdir(spool_dir) != ["in.fifo"]:
        problems.append(f"left in $TMPDIR: {os.listdir(spool_dir)}")
    return problems


def check_kept_png():
    """A kept partial PNG is a whole PNG of the declared size: the rows that
    arrived, then white. Peer readers open it."""
    path = os.path.join(WORK, "truncated-kept.png")
    done = zveps(["load", "--keep-partial", os.path.join(WORK, "truncated.eps"), path])
    if done.returncode != 1 or temporaries(WORK):
        return [f"load --keep-partial to PNG: {done.returncode} {done.stderr!r}"]
    problems = []
    expected = (4, 3, 1, list(bytes.fromhex("0011223344556677")) + [255] * 4)
    try:
        if png_samples(path) != expected:
            problems.append(f"pngtopam reads {png_samples(path)}")
    except subprocess.CalledProcessError as failure:
        problems.append(f"pngtopam: {failure}")
    readers = [["/usr/bin/python3", "-c", "import sys, PIL.Image as I; i = I.open(sys.argv[1]); i.load(); "
                                          "print(i.size, list(i.getdata()))", path],
               ["/usr/bin/convert", "-regard-warnings", path, "-depth", "8", "gray:-"]]
    wanted = [f"(4, 3) {expected[3]}\n".encode(), bytes(expected[3])]
    for reader, want in zip(readers, wanted):
        if os.path.exists(reader[0]):
            got = subprocess.run(reader, capture_output=True, timeout=60)
            if got.returncode != 0 or got.stdout != want:
                problems.append(f"{os.path.basename(reader[0])}: {got.returncode} {got.stdout!r} {got.stderr!r}")
    return problems


def check_show_fits():
    """show keeps the picture's shape within the terminal's width and height,
    less the prompt's line; 80 x 24 off a terminal; --width and --height."""
    problems = []
    tall = os.path.join(WORK, "tall.eps")

    def size(text):
        lines = text.splitlines()
        return len(lines[0]) if lines else 0, len(lines)

    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
    done = subprocess.run([ZVEPS, "show", "--colors", "none", tall], stdin=subprocess.DEVNULL,
                          stdout=follower, stderr=subprocess.PIPE, timeout=60)
    os.close(follower)
    seen = b""
    try:
        while chunk := os.read(leader, 65536):
            seen += chunk
    except OSError:
        pass
    os.close(leader)
    # 400 x 640 in 120 x 39 lines: 78 pixel rows, so 48 columns and 77 rows.
    got = size(seen.decode("utf-8", "replace").replace("\r", ""))
    if done.returncode != 0 or got != (48, 39):
        problems.append(f"show in a 120 x 40 terminal: {got}, {done.stderr!r}")
    for args, expected in (([], (30, 24)), (["--width", "10", "--height", "5"], (6, 5)),
                           (["--height", "100"], (80, 64)), (["-H", "1", "-w", "200"], (1, 1))):
        done = zveps(["show", "--colors", "none"] + args + [tall])
        got = size(done.stdout.decode())
        if done.returncode != 0 or got != expected:
            problems.append(f"show {' '.join(args)} off a terminal: {got}, wanted {expected}")
    return problems


def check_changed_input():
    """A file rewritten while it is read is said to have changed."""
    path = write("changing.eps", eps_raster(2000, 1000, 8, "image", ["7F" * 2000] * 1000))
    fifo = os.path.join(WORK, "changing.fifo")
    os.mkfifo(fifo)
    load = subprocess.Popen([ZVEPS, "load", "-f", "pgm", path, fifo], stderr=subprocess.PIPE)
    with open(fifo, "rb") as reader:
        # The load fills the FIFO and its own buffer, about half the
        # picture, and waits for this reader; then the file is cut short.
        reader.read(1)
        time.sleep(0.5)
        with open(path, "r+b") as f:
            f.truncate(3_500_000)
        reader.read()
    err = load.communicate(timeout=60)[1]
    if load.returncode != 1 or not re.fullmatch(
            rb"zveps: .*changing.eps: changed while it was read \(sample data ends early \(status -11\)\)\n", err):
        return [f"input changed during the load: {load.returncode} {err!r}"]
    return []


def check_signals():
    """SIGINT, SIGTERM and SIGHUP in the middle of a convert --jobs 4: every
    temporary file goes, finished outputs stay whole, a target that was
    there before is as it was, and the exit status is 128 + the signal.
    Four inputs are FIFOs fed half a picture, so that four files are on
    their way, with their temporary files, when the signal comes."""
    problems = []
    grey_pgm = open(os.path.join(WORK, "grey.pgm"), "rb").read()
    grey_eps = open(os.path.join(WORK, "grey.eps"), "rb").read()
    gradient = open(os.path.join(WORK, "gradient.eps"), "rb").read()
    gradient_pgm = open(os.path.join(WORK, "gradient.pgm"), "rb").read()
    half_picture = {"eps": netpbm("P5", 5, 300, GREY * 100)[:500], "pgm": gradient[:300]}
    runs = ((signal.SIGINT, "eps"), (signal.SIGTERM, "pgm"), (signal.SIGHUP, "eps"))
    for number, (signo, to) in enumerate(runs):
        run = os.path.join(WORK, f"signal{number}")
        out, spool = os.path.join(run, "out"), os.path.join(run, "tmp")
        os.makedirs(out)
        os.makedirs(spool)
        inputs = [write(f"signal{number}/in{i:02}.{'pgm' if to == 'eps' else 'eps'}",
                        grey_pgm if to == "eps" else gradient) for i in range(24)]
        fifos = [os.path.join(run, f"fifo{i}") for i in range(4)]
        for fifo in fifos:
            os.mkfifo(fifo)
        before = write(f"signal{number}/out/fifo0.{to}", b"there before")
        finished = [os.path.join(out, f"in{i:02}.{to}") for i in range(24)]
        convert = subprocess.Popen([ZVEPS, "convert", "--to", to, "-o", out, "--jobs", "4"] + inputs + fifos,
                                   stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=spool))
        writers = [open(fifo, "wb") for fifo in fifos]
        for writer in writers:
            writer.write(half_picture[to])
            writer.flush()
        deadline = time.monotonic() + 30
        # Under way: every other file finished, four temporary files of the
        # four on their way, beside their targets or spooled in $TMPDIR.
        while time.monotonic() < deadline and not (
                all(os.path.exists(f) for f in finished) and len(temporaries(out) + os.listdir(spool)) >= 4):
            time.sleep(0.01)
        convert.send_signal(signo)
        err = convert.communicate(timeout=60)[1]
        for writer in writers:
            try:
                writer.close()
            except BrokenPipeError:
                pass
        name = f"convert --to {to} stopped by {signal.Signals(signo).name}"
        if convert.returncode != 128 + signo:
            problems.append(f"{name}: exit status {convert.returncode} {err!r}")
        left = temporaries(out) + os.listdir(spool)
        if left:
            problems.append(f"{name}: left behind {left}")
        whole = grey_eps if to == "eps" else gradient_pgm
        if not all(os.path.exists(f) and open(f, "rb").read() == whole for f in finished):
            problems.append(f"{name}: a finished output is missing or damaged")
        if open(before, "rb").read() != b"there before":
            problems.append(f"{name}: the target that was there before changed")
    return problems


def shell(command, **options):
    """command run by sh, with $Z standing for zveps: ulimit applies to it alone."""
    env = dict(os.environ, Z=ZVEPS, **options.pop("env", {}))
    return subprocess.run(["sh", "-c", command], capture_output=True, env=env, timeout=120, **options)


def big_picture(name, side):
    """A side x side picture of noise as PGM and its EPS, large enough in
    every format (PNG's compression finds nothing to take) to cross a small limit."""
    noise = random.Random(side)
    samples = bytes(noise.getrandbits(8) for _ in range(side * side))
    pgm = write(f"{name}.pgm", netpbm("P5", side, side, samples))
    eps = os.path.join(WORK, f"{name}.eps")
    zveps(["save", pgm, eps], check=True)
    return pgm, eps


# A file-size limit in 512-byte blocks that the big picture's outputs cross.
SIZE_LIMIT = 100
SIZE_LIMITS = [
    ('$Z save {big}.pgm {out}/old.eps', r"^zveps: .*old.eps: short write \(status -5\): File too large\n$"),
    ('$Z load {big}.eps {out}/old.pgm', r"^zveps: .*old.pgm: write error: File too large\n$"),
    ('$Z load {big}.eps {out}/new.png', r"^zveps: .*new.png: write error: File too large\n$"),
    ('cat {big}.eps {big}.eps | $Z load - {out}/new.pgm', r"^zveps: standard input: cannot spool: File too large\n$"),
    ('$Z convert --to pgm -o {out} {big}.eps {w}/gradient.eps',
     r"^zveps: .*big.pgm: write error: File too large\nzveps: 1 converted, 1 failed\n$"),
]


def check_limits():
    """A file-size limit is a write error like a full disk: one line, exit
    1, no temporary file beside the target or in $TMPDIR, and the file that
    was there before as it was. Under an address-space limit convert
    --jobs 16 never aborts and leaves no temporary file: where one file
    alone fits, a file that ran short of memory beside the others is tried
    again alone, so that every one is converted, and each loads; where none
    fits, each failure is a line of its own and no readable file is called
    unopenable. A sanitizer's run-time cannot start under such a limit, so
    those runs are for plain builds."""
    problems = []
    big = os.path.join(WORK, "big")
    big_picture("big", 600)
    out, spool = os.path.join(WORK, "limits"), os.path.join(WORK, "limits-tmp")
    os.makedirs(out)
    os.makedirs(spool)
    for command, err in SIZE_LIMITS:
        for old in ("old.eps", "old.pgm", "big.pgm"):
            write(f"limits/{old}", b"there before")
        command = command.format(big=big, out=out, w=WORK)
        done = shell(f"ulimit -f {SIZE_LIMIT}; {command}", env={"TMPDIR": spool})
        kept = all(open(os.path.join(out, old), "rb").read() == b"there before"
                   for old in ("old.eps", "old.pgm"))
        if done.returncode != 1 or not re.search(err, done.stderr.decode("utf-8", "replace")) or \
                temporaries(out) or os.listdir(spool) or not kept or os.path.exists(os.path.join(out, "new.png")):
            problems.append(f"ulimit -f: {command}: {done.returncode} {done.stderr!r} "
                            f"left {temporaries(out) + os.listdir(spool)} kept {kept}")
    problems += check_full_disk_in_place(big)
    if SANITIZED:
        return problems
    many = os.path.join(WORK, "limits-many")
    os.makedirs(many)
    inputs = [os.path.join(many, f"in{i:02}.eps") for i in range(24)]
    for name in inputs:
        shutil.copy(big + ".eps", name)
    # At 40000 a file alone sits at the edge of what fits, so whether its
    # second try succeeds varies with the address space's layout: it is held
    # only to a clean ending, as 20000 is, where nothing fits.
    for limit, all_fit in ((20000, False), (40000, False), (60000, True), (100000, True)):
        made = os.path.join(WORK, f"limits-v{limit}")
        os.makedirs(made)
        done = shell(f"ulimit -v {limit}; $Z convert --jobs 16 --to png -o {made} " + " ".join(inputs),
                     env={"TMPDIR": spool})
        lines = done.stderr.decode("utf-8", "replace").splitlines()
        if all_fit:
            told = done.returncode == 0 and lines == ["zveps: 24 converted, 0 failed"]
        else:
            told = done.returncode in (0, 1) and lines and re.match(r"zveps: \d+ converted", lines[-1]) and \
                all(line.startswith("zveps: ") and "cannot open" not in line for line in lines)
        if not told or temporaries(made) or os.listdir(spool):
            problems.append(f"ulimit -v {limit}: convert --jobs 16: {done.returncode} {lines[-3:]} "
                            f"left {temporaries(made) + os.listdir(spool)}")
            continue
        for name in os.listdir(made):
            if png_samples(os.path.join(made, name))[:2] != (600, 600):
                problems.append(f"ulimit -v {limit}: {name} is not the picture")
    return problems


def check_full_disk_in_place(big):
    """A file of two names on a disk with room for the new picture's
    temporary file but not for a second copy: the new contents never reach
    the file, whose old contents stay whole under both names. Run on a
    small memory file system of a mount space of its own, where the system
    allows one (as root)."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return []
    disk = os.path.join(WORK, "full-disk")
    os.makedirs(disk)
    grey_eps = os.path.join(WORK, "grey.eps")
    script = (f"mount -t tmpfs -o size=1m none {disk} || exit 99; cd {disk}; cp {grey_eps} first.eps; "
              f"ln first.eps second.eps; $Z save {big}.pgm first.eps; echo status $?; "
              f"cmp -s first.eps {grey_eps} && cmp -s second.eps {grey_eps} && echo kept; ls -A")
    done = shell(f"unshare --mount sh -c '{script}'")
    if done.returncode == 99 or b"unshare failed" in done.stderr:
        return []
    if done.stdout.split() != [b"status", b"1", b"kept", b"first.eps", b"second.eps"] or \
            not re.search(rb"first.eps: no room for the new contents: No space left on device; the file is as it was\n$",
                          done.stderr):
        return [f"in place on a full disk: {done.stdout!r} {done.stderr!r}"]
    return []


# Names that are no UTF-8, or that hold a line end or a terminal's escape,
# with the name's JSON text and its error line's.
STRANGE_NAMES = [
    (b"latin-\xe9.pgm", "latin-\u00e9.pgm", rb"latin-\\xE9.pgm"),
    (b"cut-\xe2\x82.pgm", "cut-\u00e2\u0082.pgm", rb"cut-\\xE2\\x82.pgm"),
    (b"line\nend\x1b[31m.pgm", "line\nend\x1b[31m.pgm", rb"line\\x0Aend\\x1B\[31m.pgm"),
    (b"c1-\xc2\x9b2J-\xc3\xa9.pgm", "c1-\u009b2J-\u00e9.pgm", rb"c1-\\xC2\\x9B2J-\xc3\xa9.pgm"),
]


def padded_program(data, size):
    """data with comment lines of about size bytes after its header comments,
    in its own line ends: a long prologue that no reader takes for more."""
    end = b"\r\n" if b"\r\n" in data[:200] else b"\n"
    lines = data.split(end)
    at = next((i + 1 for i, line in enumerate(lines) if line.startswith(b"%%EndComments")), None)
    if at is None:
        at = next(i for i, line in enumerate(lines) if i > 0 and not line.startswith(b"%%"))
    block, total = [], 0
    while total < size:
        block.append(b"%% a page's resources, line %d, with their comments" % len(block))
        total += len(block[-1]) + len(end)
    return end.join(lines[:at] + block + lines[at:])


# Files whose program is read by fltInfo, the module's load and the
# producers' reader: module rasters (readable, refused, cut short), a
# drawing, and rasters that only the producers' road reads.
LARGE_PROGRAMS = ["gradient.eps", "d1.eps", "d2.eps", "d24.eps", "truncated.eps", "wrapped-width.eps",
                  "negzero.eps"]
PRODUCER_PROGRAMS = ["pnmtops-bits-psfilter.eps", "gs-eps2write-grey.eps", "pillow-l.eps",
                     "magick-eps2-grey.eps"]


def check_large_programs():
    """info on a file with a long prologue, whose readings run at once, says
    what it says of the same file without one, where they run in turn; and
    load agrees with it."""
    producers = os.path.join(os.path.dirname(FIXTURES), "..", "fixtures", "producers")
    problems = []
    for source in [os.path.join(WORK, n) for n in LARGE_PROGRAMS] + \
            [os.path.join(producers, n) for n in PRODUCER_PROGRAMS]:
        name = os.path.basename(source)
        large = os.path.join(WORK, "large-" + name)
        with open(large, "wb") as f:
            f.write(padded_program(open(source, "rb").read(), 400 * 1024))
        answers = []
        for path in (source, large):
            done = zveps(["info", "--json", path])
            facts = json.loads(done.stdout)
            facts.pop("file")
            # The reason and the hints name the file, and outputs after it.
            stem = os.path.splitext(path)[0]
            answers.append((done.returncode, json.loads(json.dumps(facts).replace(stem, "F"))))
        if answers[0] != answers[1]:
            problems.append(f"{name}: {answers[0]} without the prologue, {answers[1]} with it")
            continue
        loaded = zveps(["load", large, large + ".pgm"])
        if (loaded.returncode == 0) != (answers[1][0] == 0):
            problems.append(f"{name}: info exits {answers[1][0]}, load {loaded.returncode}: "
                            f"{loaded.stderr!r}")
    return problems


def check_strange_names():
    """Every info --json line parses as JSON whatever bytes a name holds
    (a byte that is not UTF-8 as the character of its value), and an error
    line shows a name's control and stray bytes as \\xNN, on one line."""
    problems = []
    folder = os.path.join(WORK, "names").encode()
    os.makedirs(folder)
    grey = open(os.path.join(WORK, "grey.pgm"), "rb").read()
    for name, json_name, shown in STRANGE_NAMES:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(grey)
        done = subprocess.run([os.fsencode(ZVEPS), b"info", b"--json", path], capture_output=True, timeout=60)
        try:
            line = json.loads(done.stdout.decode("utf-8"))
            if line["file"] != os.fsdecode(folder) + "/" + json_name or done.stderr:
                problems.append(f"info --json {name!r}: {line['file']!r} {done.stderr!r}")
        except (ValueError, UnicodeDecodeError) as error:
            problems.append(f"info --json {name!r}: not JSON ({error}): {done.stdout!r}")
        done = subprocess.run([os.fsencode(ZVEPS), b"info", path], capture_output=True, timeout=60)
        if not re.fullmatch(rb"zveps: .*/names/" + shown + rb": not an EPS file[^\n\x1b]*\n", done.stderr):
            problems.append(f"info {name!r}: {done.stderr!r}")
    # Read from standard input, a file has no name a command could give.
    with open(os.path.join(WORK, "negzero.eps"), "rb") as drawing:
        done = zveps(["info", "-"], stdin=drawing)
    if done.returncode != 1 or not re.fullmatch(rb"zveps: standard input: an EPS file [^;]*\(status 0\)\n", done.stderr):
        problems.append(f"info - of a drawing: {done.stderr!r}")
    return problems


def main():
    global ZVEPS, WORK, SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sanitized", action="store_true")
    options = parser.parse_args()
    ZVEPS = os.path.join(os.path.abspath(options.bin), "zveps")
    WORK = os.path.abspath(options.work)
    SANITIZED = options.sanitized
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "conv"))
    make_inputs()

    failures = 0
    for index, case in enumerate(CASES):
        problems = run_case(index, case)
        if problems:
            failures += 1
            print(f"FAIL {index}: zveps {' '.join(case[0])}")
            for problem in problems:
                print(f"     {problem}")
    checks = (("preview info", check_preview_json), ("pipes", check_pipes),
              ("progress", check_progress), ("missing module", check_missing_module),
              ("hostile files", check_hostile), ("output kinds", check_output_kinds),
              ("permissions", check_permissions), ("read buffer limit", check_read_buffer_limit), ("stream inputs", check_stream_inputs),
              ("kept PNG", check_kept_png), ("show fits", check_show_fits),
              ("changed input", check_changed_input), ("signals", check_signals),
              ("limits", check_limits), ("strange names", check_strange_names),
              ("large programs", check_large_programs))
    for name, check in checks:
        problems = check()
        if problems:
            failures += 1
            print(f"FAIL {name}")
            for problem in problems:
                print(f"     {problem}")
    total = len(CASES) + len(checks)
    print(f"{total - failures} of {total} command-line checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
