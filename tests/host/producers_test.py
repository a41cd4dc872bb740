#!/usr/bin/env python3
"""EPS files from the programs people use, through zveps: one table.

Each row makes a file, with a peer (netpbm's pnmtops, Pillow, ImageMagick,
Ghostscript's eps2write, epstool) or by hand, and says what zveps does with
it: loads it to the pixels of its source image, or of its preview as a peer
decoder reads that preview; or refuses it, from info and load alike, with
one exact line that gives the reason and the way forward. Where the way
forward is epstool's preview, the test takes it and loads the result.

    producers_test.py --bin BUILD/bin --work SCRATCH_DIR

The peers come from scripts/install-deps; Pillow runs under Debian's own
interpreter, where python3-pil is.
"""
import argparse
import json
import math
import os
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

ZVEPS = ""
WORK = ""
SYSTEM_PYTHON = "/usr/bin/python3"
PEERS = ["pnmtops", "tifftopnm", "gs", "epstool", "/usr/bin/convert", SYSTEM_PYTHON]

# ---- images ----------------------------------------------------------------

W, H = 12, 8
GREY = [(x * 20 + y * 7) % 256 for y in range(H) for x in range(W)]
RGB = [((x * 21) % 256, (y * 31) % 256, ((x + y) * 13) % 256) for y in range(H) for x in range(W)]


def pnm(magic, width, height, samples):
    return f"{magic}\n{width} {height}\n255\n".encode() + bytes(samples)


def read_pnm(data):
    """(width, height, RGB triples) of a raw netpbm image, whatever its kind."""
    fields, at = [], 0
    while len(fields) < (3 if data[:2] in (b"P1", b"P4") else 4):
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
    at += 1
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    body = data[at:]
    if magic == b"P1":
        digits = [c for c in data[at:] if c in b"01"]
        return w, h, [(0, 0, 0) if d == ord("1") else (255, 255, 255) for d in digits[:w * h]]
    if magic == b"P4":
        stride = (w + 7) // 8
        return w, h, [(0, 0, 0) if body[y * stride + x // 8] >> (7 - x % 8) & 1 else (255, 255, 255)
                      for y in range(h) for x in range(w)]
    maxval = int(fields[3])
    size = 2 if maxval > 255 else 1
    channels = 3 if magic == b"P6" else 1
    values = [int.from_bytes(body[i:i + size], "big") * 255 // maxval
              for i in range(0, w * h * channels * size, size)]
    if channels == 1:
        return w, h, [(v, v, v) for v in values]
    return w, h, [tuple(values[i:i + 3]) for i in range(0, len(values), 3)]


def dib_pixels(dib):
    """(width, height, RGB triples) of an uncompressed device-independent bitmap."""
    size, w, h, _, bits, _, _, _, _, used = struct.unpack_from("<IiiHHIIiiI", dib)
    colours = used or (1 << bits if bits <= 8 else 0)
    palette = [tuple(dib[size + 4 * i:size + 4 * i + 3][::-1]) for i in range(colours)]
    stride = (abs(w) * bits + 31) // 32 * 4
    rows = dib[size + 4 * colours:]
    pixels = []
    for y in range(abs(h)):
        row = rows[(abs(h) - 1 - y if h > 0 else y) * stride:][:stride]
        for x in range(w):
            if bits == 24:
                pixels.append(tuple(row[3 * x:3 * x + 3][::-1]))
            else:
                per = 8 // bits
                pixels.append(palette[row[x // per] >> (8 - bits * (x % per + 1)) & ((1 << bits) - 1)])
    return w, abs(h), pixels


# ---- files -----------------------------------------------------------------

def path_of(name):
    return os.path.join(WORK, name)


def write(name, data):
    with open(path_of(name), "wb") as f:
        f.write(data)
    return path_of(name)


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, timeout=120, **kwargs)


def made_by(command, name):
    """Runs a peer that writes the file name (given as {out}) or its standard output."""
    out = path_of(name)
    argv = [a.replace("{out}", out).replace("{w}", WORK) for a in command]
    done = run(argv)
    if "{out}" not in " ".join(command):
        write(name, done.stdout)
    return out


def pillow(mode, name):
    return made_by([SYSTEM_PYTHON, "-c", "import sys; from PIL import Image; "
                    "Image.open(sys.argv[1]).convert(sys.argv[2]).save(sys.argv[3], 'EPS')",
                    "{w}/colour.ppm", mode, "{out}"], name)


def epstool(option, source, name, *more):
    return made_by(["epstool", option, *more, "--dpi", "72", source, "{out}"], name)


def sections(data):
    """PostScript, WMF and TIFF (offset, length) of a binary header."""
    fields = struct.unpack_from("<6I", data, 4)
    return fields[0:2], fields[2:4], fields[4:6]


def with_header(name, source, change):
    """A copy of the binary-header file source with its header fields, or its
    bytes, changed by change(bytearray)."""
    data = bytearray(open(source, "rb").read())
    change(data)
    return write(name, bytes(data))


def set_field(data, index, value):
    struct.pack_into("<I", data, 4 + 4 * index, value)


def hex_rows(samples, per_row):
    return [bytes(samples[i:i + per_row]).hex().upper() for i in range(0, len(samples), per_row)]


def one_statement(name, head, operator, samples, per_row):
    text = ("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 12 8\n/picstr 36 string def\n"
            f"{head} {{currentfile picstr readhexstring pop}} {operator}\n"
            + "\n".join(hex_rows(samples, per_row)) + "\nshowpage\n")
    return write(name, text.encode())


def make_sources():
    write("grey.pgm", pnm("P5", W, H, GREY))
    write("colour.ppm", pnm("P6", W, H, [c for p in RGB for c in p]))
    write("bits.pbm", b"P4\n12 8\n" + bytes([0xA5, 0x50, 0x0F, 0xF0] * 4))
    write("drawing.eps", b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\n%%EndComments\n"
                         b"0 0 1 setrgbcolor 5 5 20 10 rectfill\n0 setgray 2 2 moveto 38 28 lineto "
                         b"stroke\nshowpage\n%%EOF\n")
    run([ZVEPS, "save", path_of("grey.pgm"), path_of("ours.eps")])


# ---- what zveps must do ---------------------------------------------------

def source_pixels(samples):
    return lambda path: (W, H, samples)


GREY_RGB = [(v, v, v) for v in GREY]


def tiff_preview(path):
    """The TIFF section as tifftopnm (libtiff) decodes it."""
    data = open(path, "rb").read()
    _, _, (at, length) = sections(data)
    tif = write(os.path.basename(path) + ".tif", data[at:at + length])
    return read_pnm(run(["tifftopnm", tif]).stdout)


def wmf_preview(path):
    """The bitmap of the WMF section's StretchDIBits or DIBStretchBlt record."""
    data = open(path, "rb").read()
    _, (at, length), _ = sections(data)
    wmf = data[at:at + length]
    offset = (22 if wmf[:4] == bytes.fromhex("d7cdc69a") else 0) + 18
    while offset + 6 <= len(wmf):
        words, function = struct.unpack_from("<IH", wmf, offset)
        if function in (0x0F43, 0x0B41):
            parameters = 22 if function == 0x0F43 else 20
            return dib_pixels(wmf[offset + 6 + parameters:offset + words * 2])
        offset += words * 2
    raise AssertionError("no bitmap in the WMF section")


def box_of(path):
    """The bounding box a file's comments give, as four numbers: the header's
    first, or for "(atend)" the trailer's last; None for none."""
    data = open(path, "rb").read()
    boxes = re.findall(rb"%%BoundingBox:\s*([-\d. ]+?|\(atend\))\s*[\r\n]", data)
    if not boxes:
        return None
    box = boxes[-1] if boxes[0] == b"(atend)" else boxes[0]
    return None if box == b"(atend)" else [float(v) for v in box.split()]


def header_box(section):
    """Whether the header comments hold a %%BoundingBox, as epstool finds
    it: the comments end at the first line that is not one."""
    for line in re.split(rb"\r\n|\r|\n", section)[1:]:
        if not line.startswith(b"%") or line.startswith(b"%%EndComments"):
            return False
        if line.startswith(b"%%BoundingBox:"):
            return True
    return False


def stem(path):
    return os.path.splitext(path)[0]


def fresh(base, extension):
    """The first of base.ext, base-2.ext, ... that does not exist."""
    name, n = base + extension, 2
    while os.path.lexists(name):
        name, n = f"{base}-{n}{extension}", n + 1
    return name


def number(value):
    return f"{value + 0.0:g}"


def quoted(word):
    return word if re.fullmatch(r"[A-Za-z0-9/._\-+,:=@]+", word) else "'" + word.replace("'", "'\\''") + "'"


DEVICES = {".png": "png16m", ".pbm": "pbmraw", ".pgm": "pgmraw", ".pam": "pam"}


def render_hint(path, output=None, epstool=True):
    """The ways forward for a file Ghostscript renders: into the load's
    output, or a name that does not exist yet; the box, when it has area,
    as a page of its size with the program moved onto it; a page shown for
    a program that is not EPSF and shows none; epstool for EPSF alone."""
    data = open(path, "rb").read()
    section = data
    if data[:4] == bytes.fromhex("c5d0d3c6"):
        offset, length = struct.unpack("<II", data[4:12])
        section = data[offset:offset + length]
    epsf = b"EPSF-" in section.split(b"\n", 1)[0]
    box = box_of(path)
    boxed = box is not None and box[2] > box[0] and box[3] > box[1]
    out = output or fresh(stem(path), ".png")
    words = f"render it with Ghostscript at its bounding box ({' '.join(number(v) for v in box)})" if boxed \
        else "render it with Ghostscript"
    command = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r72",
               f"-sDEVICE={DEVICES.get(os.path.splitext(out)[1], 'ppmraw')}", f"-sOutputFile={quoted(out)}"]
    if boxed:
        command += [f"-dDEVICEWIDTHPOINTS={math.ceil(box[2] - box[0])}",
                    f"-dDEVICEHEIGHTPOINTS={math.ceil(box[3] - box[1])}", "-dFIXEDMEDIA"]
        if box[0] or box[1]:
            command += ["-c", quoted(f"{number(-box[0])} {number(-box[1])} translate")]
    command += ["-f", quoted(path)]
    if not epsf and b"showpage" not in data:
        command += ["-c", "showpage"]
    hint = f"{words}: {' '.join(command)}"
    if epsf and epstool and header_box(section):
        hint += ("; or add a preview, through which zveps then loads it: epstool --ignore-warnings "
                 f"--add-tiff-preview --device tiff24nc --dpi 72 {quoted(path)} "
                 f"{quoted(fresh(stem(path) + '-preview', '.eps'))}")
    return hint


NOT_READ = "an EPS file the module does not read: "
OPERATOR_ALONE = NOT_READ + "the {} operator stands in a statement of its own, its operands in earlier statements"
DICTIONARY = NOT_READ + "the image is given by a dictionary (<< /ImageType 1 ... >> image), not by operands the module reads"
ALL_FILTERS = "/ASCII85Decode, /CCITTFaxDecode, /DCTDecode, /FlateDecode, /LZWDecode, /RunLengthDecode"
FILTERED = NOT_READ + "the samples are run through a decoding filter ({} filter), not hexadecimal text"
PROCEDURE_FILTERS = (NOT_READ + "a procedure set runs its data through decoding filters ({}): a vector "
                     "drawing, or a raster whose samples are not hexadecimal text")
EPS2WRITE_FILTERS = "/ASCII85Decode, /ASCIIHexDecode, " + ALL_FILTERS.split(", ", 1)[1]
# A grey square of a drawing, with no raster.
DRAWN = b"0.5 setgray 10 10 40 30 rectfill\n"
NO_OPERATOR = (NOT_READ + "it has no image or colorimage operator (a vector drawing, or a program that "
               "builds its raster by other means)")
DAMAGED = "a binary-header EPS file whose sections are damaged: "


class Read:
    """Loads to these pixels; with args, e.g. --postscript."""
    def __init__(self, pixels, *args, road=None, pam=False):
        self.pixels, self.args, self.road, self.pam = pixels, list(args), road, pam


class Refused:
    """fltInfo answers 0: info and load both fail with this one line. The way
    forward is taken for a peer's file; a file made by hand to show a fault
    is no program that Ghostscript runs."""
    def __init__(self, reason, hint=render_hint, *args, by_hand=False):
        self.reason, self.hint, self.args, self.by_hand = reason, hint, list(args), by_hand


class LoadFails:
    """Identified, but the load fails with this line after the status words
    (the words alone for no reason); with args, e.g. --postscript. A file
    made by hand to show a fault is no program that Ghostscript runs."""
    def __init__(self, status_words, reason, *args, by_hand=False):
        self.status_words, self.reason, self.args, self.by_hand = status_words, reason, list(args), by_hand


def section_hint(road):
    return lambda path, output=None: (f"its PostScript section holds a raster the module reads ({road}): zveps load "
                                      f"--postscript {path} {output or fresh(stem(path), '.png')}")


OURS_ROAD = "PostScript raster 12 x 8, 8 bits"
# A pnmtops or Pillow grey raster as the producers' road's hint names it.
PNMTOPS_SECTION = "12 x 8, 8 bits; image, operands in earlier statements, samples by a readhexstring procedure"


def producers_section_hint(words):
    return lambda path, output=None: (f"its PostScript section holds a raster the producers' road reads ({words}): "
                                      f"zveps load --postscript {path} {output or fresh(stem(path), '.png')}")
# The start of the words a load by the producers' road is named by; the form follows.
PRODUCERS = "by the producers' road ("


def pillow_pixels(mode):
    """The samples of Pillow's own picture in mode (CMYK as CMYK)."""
    def pixels(path):
        done = run([SYSTEM_PYTHON, "-c", "import sys; from PIL import Image; "
                    "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(sys.argv[2]).tobytes())",
                    path_of("colour.ppm"), mode])
        data, step = done.stdout, {"L": 1, "RGB": 3, "CMYK": 4}[mode]
        if step == 1:
            return W, H, [(v, v, v) for v in data]
        return W, H, [tuple(data[i:i + step]) for i in range(0, len(data), step)]
    return pixels


def read_pam(data):
    """(width, height, tuples) of a PAM file."""
    head, body = data.split(b"ENDHDR\n", 1)
    fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
    w, h, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    return w, h, [tuple(body[i:i + depth]) for i in range(0, w * h * depth, depth)]


def binary_samples(name):
    samples = bytes((i * 37 + 3) % 256 for i in range(W * H))
    head = (b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 12 8\n/picstr 12 string def\n"
            b"12 8 8 [12 0 0 -8 0 8] {currentfile picstr readstring pop} image\n")
    write(name, head + samples + b"\nshowpage\n")
    # The module takes the statement and fails on its first sample; the
    # producers' road reads the binary samples.
    return Read(source_pixels([(v, v, v) for v in samples]), road=PRODUCERS)


def cut_in_samples(name, source, rows):
    """source cut one hex digit into its row rows + 1 (12 samples a row)."""
    data = open(source, "rb").read()
    at = data.index(b"image\n") + len(b"image\n")
    digits = 0
    while digits < rows * 24 + 1:
        digits += chr(data[at]) in "0123456789abcdefABCDEF"
        at += 1
    return write(name, data[:at])


MIN_IS_WHITE_ROWS = ["A550", "0FF0"] * 4
MIN_IS_WHITE = [(0, 0, 0) if int(row, 16) >> (15 - x) & 1 else (255, 255, 255)
                for row in MIN_IS_WHITE_ROWS for x in range(W)]


def min_is_white(name):
    return write(name, ("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 12 8\n12 8 scale /DeviceGray setcolorspace\n"
                        "<< /ImageType 1 /Width 12 /Height 8 /BitsPerComponent 1 /Decode [1 0] /ImageMatrix "
                        "[12 0 0 -8 0 8] /DataSource currentfile /ASCIIHexDecode filter >> image\n"
                        + " ".join(MIN_IS_WHITE_ROWS) + ">\nshowpage\n").encode())


def check_producers_limit():
    """The pixel limit holds on the producers' road, before anything is written."""
    out = path_of("limited.pgm")
    done = zveps("load", "--max-pixels", "95", path_of("pnmtops.eps"), out)
    line = f"zveps: {path_of('pnmtops.eps')}: picture of 12 x 8 exceeds the limit of 95 pixels; --max-pixels raises it\n"
    if done.returncode != 1 or done.stderr.decode() != line or os.path.exists(out):
        return [f"--max-pixels 95: {done.returncode} {done.stderr.decode()!r}"]
    done = zveps("load", "--max-pixels", "96", path_of("pnmtops.eps"), out)
    return [] if done.returncode == 0 else [f"--max-pixels 96: {done.stderr.decode()!r}"]


# (name, how the file is made, what zveps must do). A row without a maker
# reads the file an earlier row made; one without an expectation gets it from
# its maker.
ROWS = [
    # netpbm: operands in statements of their own; with -psfilter the
    # samples go through filters, readstring left alone.
    # netpbm: operands in statements of their own, and with -psfilter the
    # samples through filters: the producers' road reads them all. The
    # module reads -psfilter's operator statement on into the samples as
    # far as the "def" in "...cadef2...", and takes a raster whose samples
    # do not start: that road reads it too.
    ("pnmtops.eps", lambda n: made_by(["pnmtops", "{w}/grey.pgm"], n), Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("pnmtops-nocenter.eps", lambda n: made_by(["pnmtops", "-nocenter", "{w}/grey.pgm"], n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("pnmtops-rle.eps", lambda n: made_by(["pnmtops", "-rle", "{w}/grey.pgm"], n), Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("pnmtops-psfilter.eps", lambda n: made_by(["pnmtops", "-psfilter", "{w}/grey.pgm"], n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("pnmtops-psfilter-flate.eps", lambda n: made_by(["pnmtops", "-psfilter", "-flate", "{w}/grey.pgm"], n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("pnmtops-psfilter-ascii85.eps", lambda n: made_by(["pnmtops", "-psfilter", "-ascii85", "{w}/grey.pgm"], n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("pnmtops-psfilter-rle.eps", lambda n: made_by(["pnmtops", "-psfilter", "-rle", "{w}/grey.pgm"], n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("pnmtops-colour.eps", lambda n: made_by(["pnmtops", "{w}/colour.ppm"], n), Read(source_pixels(RGB), road=PRODUCERS)),
    ("pnmtops-colour-nocenter-rle.eps", lambda n: made_by(["pnmtops", "-nocenter", "-rle", "{w}/colour.ppm"], n),
     Read(source_pixels(RGB), road=PRODUCERS)),
    ("pnmtops-bits.eps", lambda n: made_by(["pnmtops", "{w}/bits.pbm"], n),
     Read(lambda path: read_pnm(open(path_of("bits.pbm"), "rb").read()), road=PRODUCERS)),
    # Pillow: the operator after its data procedure, on a line of its own.
    ("pillow-l.eps", lambda n: pillow("L", n), Read(pillow_pixels("L"), road=PRODUCERS)),
    ("pillow-rgb.eps", lambda n: pillow("RGB", n), Read(source_pixels(RGB), road=PRODUCERS)),
    ("pillow-cmyk.eps", lambda n: pillow("CMYK", n), Read(pillow_pixels("CMYK"), road=PRODUCERS, pam=True)),
    # ImageMagick: dictionaries and filters at level 2 and 3, procedures
    # with computed operands in EPSI.
    ("magick-eps2-grey.eps", lambda n: made_by(["/usr/bin/convert", "{w}/grey.pgm", "eps2:{out}"], n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("magick-eps2-colour.eps", lambda n: made_by(["/usr/bin/convert", "{w}/colour.ppm", "eps2:{out}"], n),
     Read(source_pixels(RGB), road=PRODUCERS)),
    ("magick-eps3-grey.eps", lambda n: made_by(["/usr/bin/convert", "{w}/grey.pgm", "eps3:{out}"], n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("magick-eps3-colour.eps", lambda n: made_by(["/usr/bin/convert", "{w}/colour.ppm", "eps3:{out}"], n),
     Read(source_pixels(RGB), road=PRODUCERS)),
    ("magick-epsi-grey.eps", lambda n: made_by(["/usr/bin/convert", "{w}/grey.pgm", "epsi:{out}"], n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("magick-epsi-colour.eps", lambda n: made_by(["/usr/bin/convert", "{w}/colour.ppm", "epsi:{out}"], n),
     Read(source_pixels(RGB), road=PRODUCERS)),
    # Ghostscript's eps2write: a page description read by a procedure set,
    # its samples filtered, for a raster and a drawing alike; the raster is
    # read, the drawing keeps its reason.
    ("gs-eps2write-grey.eps", lambda n: made_by(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                                                 "-sOutputFile={out}", "{w}/pnmtops.eps"], n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("gs-eps2write-colour.eps", lambda n: made_by(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                                                   "-sOutputFile={out}", "{w}/pnmtops-colour.eps"], n),
     Read(source_pixels(RGB), road=PRODUCERS)),
    ("gs-eps2write-drawing.eps", lambda n: made_by(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                                                    "-sOutputFile={out}", "{w}/drawing.eps"], n),
     Refused(PROCEDURE_FILTERS.format(EPS2WRITE_FILTERS))),
    ("drawing.eps", lambda n: path_of(n), Refused(NO_OPERATOR)),
    # PostScript that is not EPSF: pnmtops's page, which the producers' road
    # reads, and a drawing that never shows its page, which Ghostscript is
    # told to show and epstool, which refuses what is not EPSF, is not offered.
    ("pnmtops-setpage.eps", lambda n: made_by(["pnmtops", "-setpage", "{w}/grey.pgm"], n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    ("not-epsf-unshown.eps", lambda n: write(n, b"%!PS-Adobe-3.0\n%%BoundingBox: 10 10 50 40\n%%EndComments\n"
                                                + DRAWN), Refused(NO_OPERATOR)),
    # A box that Ghostscript's own cropping does not find: deferred to the
    # trailer, or after a blank line among the comments; and a name that
    # begins with "-".
    ("box-atend.eps", lambda n: write(n, b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%EndComments\n"
                                         + DRAWN + b"showpage\n%%Trailer\n%%BoundingBox: 10 10 50 40\n"),
     Refused(NO_OPERATOR)),
    ("box-after-blank.eps", lambda n: write(n, b"%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: hand\n\n"
                                               b"%%BoundingBox: 10 10 50 40\n%%EndComments\n" + DRAWN),
     Refused(NO_OPERATOR)),
    ("-dash.eps", lambda n: write(n, open(path_of("drawing.eps"), "rb").read()), Refused(NO_OPERATOR)),
    # epstool's previews of every kind: a file with one loads through it.
    ("epstool-tiff4.eps", lambda n: epstool("--add-tiff4-preview", path_of("pnmtops.eps"), n),
     Read(tiff_preview, road="TIFF preview 8 x 12, 1 bit")),
    ("epstool-tiff6u.eps", lambda n: epstool("--add-tiff6u-preview", path_of("pnmtops-colour.eps"), n),
     Read(tiff_preview, road="TIFF preview 8 x 12, 24 bits")),
    ("epstool-tiff6p.eps", lambda n: epstool("--add-tiff6p-preview", path_of("pillow-rgb.eps"), n),
     Read(tiff_preview, road="TIFF preview 12 x 8, 24 bits")),
    ("epstool-tiffgray.eps", lambda n: epstool("--add-tiff-preview", path_of("magick-eps2-grey.eps"), n, "--device", "tiffgray"),
     Read(tiff_preview, road="TIFF preview 12 x 8, 8 bits")),
    ("epstool-tiffg4.eps", lambda n: epstool("--add-tiff-preview", path_of("gs-eps2write-drawing.eps"), n, "--device", "tiffg4"),
     Read(tiff_preview, road="TIFF preview 37 x 27, 1 bit")),
    ("epstool-metafile.eps", lambda n: epstool("--add-metafile-preview", path_of("pillow-l.eps"), n),
     Read(wmf_preview, road="WMF preview 12 x 8, 24 bits")),
    ("epstool-interchange.eps", lambda n: epstool("--add-interchange-preview", path_of("pnmtops.eps"), n),
     Read(source_pixels(GREY_RGB), road=PRODUCERS)),
    # The module's own raster, plain and as the PostScript section of a
    # binary-header file: the preview by default, the raster with --postscript.
    ("ours.eps", lambda n: path_of(n), Read(source_pixels(GREY_RGB), road=OURS_ROAD)),
    ("ours-tiff4.eps", lambda n: epstool("--add-tiff4-preview", path_of("ours.eps"), n),
     Read(tiff_preview, road="TIFF preview 9 x 6, 1 bit")),
    ("ours-tiff4.eps", None, Read(source_pixels(GREY_RGB), "--postscript", road=OURS_ROAD)),
    # Reads stay inside the section: one that ends halfway through the
    # samples ends the load there, though a preview's bytes follow.
    # A preview's PostScript that the module does not read, asked for with
    # --postscript: the producers' road reads it, and nothing past the
    # section; a drawing's keeps its reason, the preview the way forward.
    ("epstool-tiff4.eps", None, Read(source_pixels(GREY_RGB), "--postscript", road=PRODUCERS)),
    ("epstool-tiffg4.eps", None, Refused(PROCEDURE_FILTERS.format(EPS2WRITE_FILTERS), lambda path, output=None: render_hint(
        path, output, epstool=False) + "; or leave out --postscript to read its TIFF preview", "--postscript")),
    ("ours-tiff4-cut.eps", lambda n: with_header(n, path_of("ours-tiff4.eps"),
                                                lambda d: set_field(d, 1, sections(d)[0][1] - 120)),
     LoadFails("sample data ends early (status -11)", None, "--postscript")),
    ("ours-metafile.eps", lambda n: epstool("--add-metafile-preview", path_of("ours.eps"), n),
     Read(source_pixels(GREY_RGB), "--postscript", road=OURS_ROAD)),
    # Damaged binary headers: which section, and the way forward.
    ("ours-tiff-past-end.eps", lambda n: with_header(n, path_of("ours-tiff4.eps"), lambda d: set_field(d, 4, 1 << 20)),
     Refused(DAMAGED + "the TIFF section ({tiff_length} bytes at byte 1048576) runs past the end of the file "
             "({size} bytes)", section_hint(OURS_ROAD))),
    ("ours-tiff-not-tiff.eps", lambda n: with_header(n, path_of("ours-tiff4.eps"),
                                                    lambda d: d.__setitem__(slice(sections(d)[2][0], sections(d)[2][0] + 4), b"XXXX")),
     Refused(DAMAGED + "the TIFF section ({tiff_length} bytes at byte {tiff}) does not begin with a TIFF header",
             section_hint(OURS_ROAD))),
    # A TIFF header whose first directory lies past the section's end.
    ("ours-tiff-bad-directory.eps", lambda n: with_header(n, path_of("ours-tiff4.eps"),
                                                         lambda d: struct.pack_into("<I", d, sections(d)[2][0] + 4, 1 << 20)),
     Refused("a binary-header EPS file whose TIFF preview the TIFF filter does not read (damaged within, or of a "
             "compression, depth or layout it lacks)", section_hint(OURS_ROAD))),
    ("ours-no-preview.eps", lambda n: with_header(n, path_of("ours-tiff4.eps"), lambda d: set_field(d, 4, 0)),
     Refused("a binary-header EPS file whose header names no TIFF or WMF preview", section_hint(OURS_ROAD))),
    # A damaged preview around a peer's raster: the producers' road reads
    # the PostScript section, and the way forward says so.
    ("pnmtops-no-preview.eps", lambda n: with_header(n, path_of("epstool-tiff4.eps"), lambda d: set_field(d, 4, 0)),
     Refused("a binary-header EPS file whose header names no TIFF or WMF preview",
             producers_section_hint(PNMTOPS_SECTION))),
    ("pillow-wmf-not-wmf.eps", lambda n: with_header(n, path_of("epstool-metafile.eps"),
                                                     lambda d: d.__setitem__(slice(sections(d)[1][0], sections(d)[1][0] + 4), b"XXXX")),
     Refused(DAMAGED + "the WMF section ({wmf_length} bytes at byte {wmf}) does not begin with a metafile header",
             producers_section_hint(PNMTOPS_SECTION))),
    # A PostScript section that runs past the file's end does not keep the
    # preview from loading.
    ("pnmtops-ps-past-end.eps", lambda n: with_header(n, path_of("epstool-tiff4.eps"), lambda d: set_field(d, 1, 1 << 24)),
     Read(tiff_preview, road="TIFF preview 8 x 12, 1 bit")),
    # By hand: the one-statement rasters that other writers make, and the
    # cases the module refuses since they cannot be read as they stand.
    ("one-statement-rgb.eps", lambda n: one_statement(n, "12 8 8 [12 0 0 -8 0 8]", "false 3 colorimage",
                                                      [c for p in RGB for c in p], 36),
     Read(source_pixels(RGB), road="PostScript raster 12 x 8, 24 bits")),
    ("colorimage-count-bang.eps", lambda n: write(n, b"%!PS\n2 2 8 [2 0 0 -2 0 2] {x} false ! colorimage\n"
                                                     b"00000000000000000000000000000000\n"),
     Refused(NOT_READ + "colorimage's component count ! is not 1, 3 or 4", by_hand=True)),
    ("colorimage-count-two.eps", lambda n: one_statement(n, "12 8 8 [12 0 0 -8 0 8]", "false 2 colorimage", GREY * 2, 24),
     Refused(NOT_READ + "colorimage's component count 2 is not 1, 3 or 4", by_hand=True)),
    ("colorimage-three-sources.eps", lambda n: one_statement(n, "12 8 8 [12 0 0 -8 0 8] {r} {g}", "true 3 colorimage",
                                                             [c for p in RGB for c in p], 36),
     Refused(NOT_READ + "colorimage takes each component from a source of its own (true before the count); "
             "the module reads interleaved samples only", by_hand=True)),
    ("depth-8160.eps", lambda n: one_statement(n, "12 8 8160 [12 0 0 -8 0 8]", "image", GREY, 12),
     LoadFails("unsupported format or depth (status -9)",
               "bits per pixel 8160 is not a depth the loader reads (1, 4, 8, 24, 32)", by_hand=True)),
    ("binary-samples.eps", binary_samples, None),
    # Min-is-white by hand: an image dictionary's Decode [1 0] over 1-bit
    # samples, applied as Ghostscript applies it (bit 1 black).
    ("dictionary-min-is-white.eps", min_is_white, Read(source_pixels(MIN_IS_WHITE), road=PRODUCERS)),
    # A peer's raster cut inside its samples: the producers' road loads no
    # row it does not have, and says where the samples ended. Made to show
    # that fault, it is no whole program for the ways forward to render.
    ("pnmtops-cut.eps", lambda n: cut_in_samples(n, path_of("pnmtops.eps"), 3),
     LoadFails("sample data ends early (status -11)", "as the producers' road reads it (image, operands in "
               "earlier statements, samples by a readhexstring procedure): the samples end after 3 of 8 rows",
               by_hand=True)),
]


def expected_line(path, reason, hint, output=None):
    data = open(path, "rb").read()
    fields = {"size": len(data)}
    if data[:4] == bytes.fromhex("c5d0d3c6"):
        _, (wmf, wmf_length), (tiff, tiff_length) = sections(data)
        fields.update(wmf=wmf, wmf_length=wmf_length, tiff=tiff, tiff_length=tiff_length)
    return f"zveps: {path}: {reason.format(**fields)}; {hint(path, output)}\n"


def zveps(*args):
    return subprocess.run([ZVEPS, *args], capture_output=True, timeout=60)


def check_row(name, expect):
    path = path_of(name)
    out = path + "." + "-".join(getattr(expect, "args", [])) + (".pam" if getattr(expect, "pam", False) else ".ppm")
    problems = []
    if isinstance(expect, Read):
        done = zveps("-v", "load", *expect.args, path, out)
        if done.returncode != 0:
            return [f"load: {done.returncode} {done.stderr!r}"]
        w, h, pixels = (read_pam if expect.pam else read_pnm)(open(out, "rb").read())
        want = expect.pixels(path)
        if (w, h, pixels) != want:
            problems.append(f"pixels {w} x {h} {pixels[:4]}... != {want[0]} x {want[1]} {want[2][:4]}...")
        road = expect.road if expect.road == PRODUCERS else \
            f"through its {expect.road}{' in the PostScript section' if expect.args else ''} into"
        if road not in done.stderr.decode():
            problems.append(f"-v names no road {road!r}: {done.stderr!r}")
        return problems
    if isinstance(expect, Refused):
        for args, output in ((["info", *expect.args, path], None), (["load", *expect.args, path, out], out)):
            line = expected_line(path, f"{expect.reason} (status 0)", expect.hint, output)
            done = zveps(*args)
            if done.returncode != 1 or done.stderr.decode() != line or os.path.exists(out):
                problems.append(f"{args[0]}: {done.returncode} {done.stderr.decode()!r}\n     wanted {line!r}")
        if not expect.by_hand:
            problems += take_the_way_forward(path, expect.args)
        return problems
    for command, output in (("info", None), ("load", out)):
        if expect.reason is None:
            line = f"zveps: {path}: {expect.status_words}\n"
        else:
            line = expected_line(path, f"{expect.status_words}: {expect.reason}", render_hint, output)
        # A raster is readable only when its load starts: info refuses it
        # with the load's line, and the way forward where the load gives none.
        done = zveps(command, *expect.args, path, *([out] if output else []))
        said = done.stderr.decode()
        if done.returncode != 1 or not (said.startswith(line.rstrip("\n")) if command == "info" else said == line) \
                or os.path.exists(out):
            problems.append(f"{command}: {done.returncode} {said!r}\n     wanted {line!r}")
    if expect.reason is not None and not expect.by_hand:
        problems += take_the_way_forward(path, expect.args)
    return problems


def snapshot(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)}


def loads(path):
    """Whether what a hint made reads: a picture by netpbm's readers, an EPS by zveps."""
    if path.endswith(".eps"):
        return zveps("load", path, path + ".pgm").returncode == 0
    reader = ["pngtopam", path] if path.endswith(".png") else ["pamfile", path]
    return subprocess.run(reader, capture_output=True, timeout=60).returncode == 0


def take_the_way_forward(path, args):
    """Runs every command of the hints exactly as printed, by a shell, in a
    folder holding only a copy of the file: each exits 0 and makes a file
    that reads, and no file that was there changes. Once from info's line,
    whose commands name outputs that do not exist yet, and once from load's,
    whose Ghostscript command writes the load's own output. The commands
    are those info --json gives as argument lists."""
    problems = []
    name = os.path.basename(path)
    for command in ("info", "load"):
        folder = tempfile.mkdtemp(prefix=f"hints-{command}-", dir=WORK)
        shutil.copy(path, os.path.join(folder, name))
        output = ["loaded.ppm"] if command == "load" else []
        line = subprocess.run([ZVEPS, command, *args, "--", name, *output], cwd=folder, capture_output=True,
                              timeout=60).stderr.decode()
        told = json.loads(subprocess.run([ZVEPS, "info", "--json", *args, "--", name], cwd=folder,
                                         capture_output=True, timeout=60).stdout)
        printed = [segment.split(": ", 1)[1] for segment in line.rstrip("\n").split("; ")[1:] if ": " in segment]
        wanted = [argv for argv in told.get("hintCommands") or [] if argv]
        if command == "info" and [shlex.split(p) for p in printed] != wanted:
            problems.append(f"hints as printed {printed} are not the JSON's {wanted}")
        before = snapshot(folder)
        env = dict(os.environ, PATH=os.path.dirname(ZVEPS) + os.pathsep + os.environ["PATH"])
        for text in printed:
            done = subprocess.run(["sh", "-c", text], cwd=folder, capture_output=True, timeout=120, env=env)
            if done.returncode != 0:
                problems.append(f"{command}'s hint {text!r}: {done.returncode} {done.stderr[-300:]!r}")
        after = snapshot(folder)
        changed = [n for n in before if after.get(n) != before[n]]
        made = [n for n in after if n not in before]
        if changed:
            problems.append(f"{command}'s hints changed {changed}")
        if len(made) != len(printed) or not all(after[n] and loads(os.path.join(folder, n)) for n in made):
            problems.append(f"{command}'s hints made {made} from {printed}")
        if command == "load" and printed and printed[0].startswith("gs ") and "loaded.ppm" not in made:
            problems.append(f"load's Ghostscript hint does not write its output: {printed[0]!r}")
    return problems


def check_info_of_both():
    """info on a binary-header file names the preview and the PostScript raster."""
    done = zveps("info", path_of("ours-tiff4.eps"))
    text = done.stdout.decode()
    wanted = ("  format:          63 (TIFF preview)\n", "  PostScript:      a raster the module reads, 12 x 8, "
              "8 bits per pixel (load it with --postscript)\n")
    problems = [f"info: no {w!r} in {text!r}" for w in wanted if w not in text]
    done = zveps("info", "--json", path_of("drawing.eps"))
    if b'"status": 0, "reason": "an EPS file the module does not read: it has no image' not in done.stdout \
            or b'"hint": "render it with Ghostscript' not in done.stdout:
        problems.append(f"info --json: {done.stdout!r}")
    # The road that reads a file, and the producers' form, in both faces.
    done = zveps("info", "--json", path_of("pnmtops.eps"))
    if b'"road": "producers", "form": "image, operands in earlier statements, samples by a readhexstring ' \
            b'procedure"}' not in done.stdout:
        problems.append(f"info --json: {done.stdout!r}")
    if "  PostScript:      a raster the producers' road reads (image, operands in earlier statements, samples by " \
            "a readhexstring procedure), 12 x 8, 8 bits per pixel (load it with --postscript)\n" \
            not in zveps("info", path_of("epstool-tiff4.eps")).stdout.decode():
        problems.append("info epstool-tiff4.eps: no PostScript line of the producers' road")
    for name, road in (("ours.eps", "module"), ("ours-tiff4.eps", "preview"),
                       ("magick-eps3-grey.eps", "producers: DisplayImage procedure set (level 3)")):
        if f"  road:            {road}" not in zveps("info", path_of(name)).stdout.decode():
            problems.append(f"info {name}: no road {road!r}")
    return problems


def random_picture(seed, kind):
    """A netpbm picture of random samples, its size drawn from seed too."""
    rng = random.Random(seed)
    width, height = rng.randrange(8, 64), rng.randrange(4, 40)
    if kind == "bit":
        rows = ["".join(rng.choice("01") for _ in range(width)) for _ in range(height)]
        return f"P1\n{width} {height}\n".encode() + "\n".join(rows).encode() + b"\n"
    channels = 1 if kind == "grey" else 3
    head = f"P{5 if channels == 1 else 6}\n{width} {height}\n255\n".encode()
    return head + bytes(rng.randrange(256) for _ in range(width * height * channels))


# pnmtops -psfilter pictures whose hex digits hold the letters "def", which
# end the raster's statement for the module's statement reader: it
# identifies a raster whose samples then start part-way. (kind, pnmtops
# options, seed, whether the module identifies a raster.) Info must answer
# what the load answers.
PSFILTER_ROWS = [
    ("bit", [], 5, True),
    ("bit", [], 7, True),
    ("bit", ["-flate"], 5, False),
    ("grey", [], 2, True),
    ("grey", ["-flate"], 11, True),
    ("colour", [], 4, True),
    ("colour", ["-flate"], 5, True),
]


def check_psfilter_agreement():
    problems = []
    for kind, options, seed, _identified in PSFILTER_ROWS:
        name = f"psfilter-{kind}{''.join(options)}-{seed}"
        source = path_of(name + ".pnm")
        with open(source, "wb") as out:
            out.write(random_picture(seed, kind))
        eps = path_of(name + ".eps")
        with open(eps, "wb") as out:
            subprocess.run(["pnmtops", "-psfilter", *options, "-nocenter", source], stdout=out,
                           stderr=subprocess.DEVNULL, check=True)
        info = zveps("info", eps)
        load = zveps("load", eps, path_of(name + ".ppm"))
        told, said = info.stderr.decode(), load.stderr.decode()
        # The hints name each its own output: the reasons agree.
        if info.returncode != load.returncode or told.split("; ")[0] != said.split("; ")[0]:
            problems.append(f"{name}: info {info.returncode} {told!r}, load {load.returncode} {said!r}")
        # Whether or not the module identifies a raster in it (the rows
        # were picked to show both), the producers' road reads it.
        if load.returncode != 0 or read_pnm(open(path_of(name + ".ppm"), "rb").read()) != \
                read_pnm(open(source, "rb").read()):
            problems.append(f"{name}: not loaded to its picture: {said!r}")
    return problems


def main():
    global ZVEPS, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    ZVEPS = os.path.join(os.path.abspath(options.bin), "zveps")
    WORK = os.path.abspath(options.work)
    missing = [p for p in PEERS if shutil.which(p) is None]
    if missing:
        print(f"producers_test: peers missing (scripts/install-deps installs them): {' '.join(missing)}")
        return 1
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    make_sources()

    failures = 0
    for name, make, expect in ROWS:
        try:
            made = make(name) if make is not None else None
            # A row without an expectation has its maker work it out.
            expect = expect or made
            problems = check_row(name, expect)
        except Exception as error:  # a row that cannot be made or checked fails alone

            problems = [f"{type(error).__name__}: {error}"]
        if problems:
            failures += 1
            print(f"FAIL {name} ({type(expect).__name__})")
            for problem in problems:
                print(f"     {problem}")
    for check in (check_info_of_both, check_psfilter_agreement, check_producers_limit):
        problems = check()
        for problem in problems:
            print(f"FAIL {problem}")
        failures += 1 if problems else 0
    total = len(ROWS) + 3
    print(f"{total - failures} of {total} producer checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
