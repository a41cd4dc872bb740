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
import json
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import zlib

ZVEPS = ""
WORK = ""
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
    write("d24.eps", eps_raster(2, 1, 8, "false 3 colorimage", ["FF000000FF00"]))
    write("d32.eps", eps_raster(4, 1, 8, "false 4 colorimage",
                                ["".join(f"{s:02X}" for s in CMYK)]))
    write("d2.eps", eps_raster(4, 1, 2, "image", ["AA"]))
    write("truncated.eps", eps_raster(4, 3, 8, "image", ["00112233", "44556677"]))
    # 50000 x 50000 bytes is more than the kernel gives one bitmap: the
    # first row arrives whole and the host refuses to store it.
    write("huge.eps", eps_raster(50000, 50000, 8, "image", ["7F" * 50000]))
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
    # --keep-partial: the same failure, and the file as far as the module wrote it.
    (["save", "--keep-partial", "{w}/short.pgm", "{w}/short-kept.eps"], 1, "",
     r"^zveps: .*short.pgm: input image damaged or ends early \(status -101\): data ends after row 1 of 3\n$",
     "short-kept.eps", kept_eps_ending(GREY[:5])),

    # info: one block, or one JSON object, per file; files it does not read
    # are reported and make the exit status 1.
    (["info", "{w}/gradient.eps"], 0,
     r"gradient.eps\n  format: +16 \(PostScript raster\)\n  width: +16\n  height: +8\n"
     r"  bits per pixel: +8\n  image size: +128\n  compression: +None\n$", "", None, None),
    (["info", "--json", "{w}/gradient.eps", "{w}/d24.eps"], 0,
     r'^\{"file": "[^"]*gradient.eps", "format": 16, "width": 16, "height": 8, "bitsPerPixel": 8, '
     r'"imageSize": 128, "compression": "None"\}\n\{"file": "[^"]*d24.eps", "format": 16, "width": 2, '
     r'"height": 1, "bitsPerPixel": 24, "imageSize": 8, "compression": "None"\}\n$', "", None, None),
    (["info", "{w}/grey.pgm", "{w}/gradient.eps", "{w}/nowhere.eps"], 1, r"^\S*gradient.eps\n  format: +16 ",
     r"grey.pgm: not an EPS file this module reads \(status 0\)\n.*nowhere.eps: cannot open: No such file or directory\n$",
     None, None),

    # info on a binary-header file: the preview used and how its pixels
    # cover the PostScript's bounding box.
    (["info", "{w}/tiff-144dpi-offset-box.eps"], 0,
     r"  format: +63 \(TIFF preview\)\n  width: +80\n  height: +60\n.*\n"
     r"  preview: +TIFF section, 6574 bytes at byte 269, 80 x 60 pixels\n"
     r"  bounding box: +10 20 50 50, 40 x 30 points\n"
     r"  preview scale: +2 pixels per point across and 2 down, 144 x 144 dpi\n$", "", None, None),
    (["info", "{w}/wmf-36dpi.eps"], 0,
     r"  format: +64 \(WMF preview\)\n.*  preview: +WMF section, \d+ bytes at byte \d+, 20 x 15 pixels\n"
     r".*  preview scale: +0.5 pixels per point across and 0.5 down, 36 x 36 dpi\n$", "", None, None),
    (["info", "{w}/box-missing.eps"], 0,
     r"  bounding box: +no readable %%BoundingBox in the PostScript section \(\d+ bytes at byte 30\)\n$", "", None, None),
    (["info", "{w}/box-empty.eps"], 0,
     r"  bounding box: +5 5 5 30, 0 x 25 points\n  preview scale: +none: the bounding box has no area\n$",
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
     r"huge.eps: out of memory \(status -1\): no bitmap of 50000 x 50000 at 8 bits per pixel\n$",
     None, None),
    (["load", "{w}/d2.eps", "{w}/d2.pgm"], 1, "", r"d2.eps: unsupported format or depth \(status -9\): a depth of 2 bits per pixel, which the loader does not read\n$", "d2.pgm", absent),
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
    (["convert", "--to", "eps", "-o", "{w}/nodir", "{w}/grey.pgm"], 1, "", r"nodir: no such folder\n$", None, None),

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
    if broken.returncode != 1 or b"standard output: cannot write standard output" not in broken.stderr:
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
            for name in ("identify", "load", "preview", "preview_baseline")]:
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
    for name in ("zveps", "ZVCORE.DLL"):
        shutil.copy(os.path.join(os.path.dirname(ZVEPS), name), lone)
    done = subprocess.run([os.path.join(lone, "zveps"), "info", os.path.join(WORK, "gradient.eps")],
                          capture_output=True, timeout=60)
    if done.returncode != 1 or not re.search(rb"lone/ZVFEPS.DLL: cannot load the module", done.stderr):
        return [f"missing module: {done.returncode} {done.stderr!r}"]
    return []


def main():
    global ZVEPS, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    ZVEPS = os.path.join(os.path.abspath(options.bin), "zveps")
    WORK = os.path.abspath(options.work)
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
              ("hostile files", check_hostile))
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
