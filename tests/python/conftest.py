"""What the Python tests share: the zveps program of the same build, the
fixtures, small EPS files made on the spot, and netpbm reading.

ctest runs these under Debian's /usr/bin/python3 with PYTHONPATH naming the
build's copy of the package and ZVEPS its zveps; run by hand from the top of
the tree they take build/native."""

import os
import struct
import subprocess
import sys

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("ZVFEPS_BUILD", os.path.join(SOURCE, "build", "native"))
ZVEPS = os.environ.get("ZVEPS", os.path.join(BUILD, "bin", "zveps"))
if "zvfeps" not in sys.modules and not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, os.path.join(BUILD, "python"))

PREVIEWS = os.path.join(SOURCE, "tests", "fixtures", "previews")
LOADER = os.path.join(SOURCE, "tests", "fixtures", "loader")
HOST_FIXTURES = os.path.join(SOURCE, "tests", "host", "fixtures")
TIFF_PREVIEW = os.path.join(PREVIEWS, "tiff6u-rgb.eps")
WMF_PREVIEW = os.path.join(PREVIEWS, "wmf-gray8.eps")
RASTER = os.path.join(HOST_FIXTURES, "gradient-16x8.eps")


def zveps(*args, check=True):
    done = subprocess.run([ZVEPS, *args], capture_output=True, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError("zveps %s: %s" % (" ".join(args), done.stderr.decode()))
    return done


def read_pam(path):
    """(width, height, tuple type, samples) of a PAM file zveps wrote."""
    with open(path, "rb") as file:
        data = file.read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = dict(line.split(b" ", 1) for line in data[3:end].split(b"\n") if b" " in line)
    return (int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), fields[b"TUPLTYPE"].decode(),
            data[end:])


def zveps_pixels(path, tmp_path):
    """What zveps load makes of path: (width, height, layout, samples)."""
    out = tmp_path / (os.path.basename(path) + ".pam")
    zveps("load", path, str(out))
    return read_pam(out)


def raster_eps(width, height, bits, components, samples, extra=b""):
    """A PostScript program drawing one hex raster: image for one component,
    colorimage for three or four."""
    row = (width * bits * components + 7) // 8
    operator = b"image" if components == 1 else b"false %d colorimage" % components
    text = [b"%!PS-Adobe-3.0 EPSF-3.0", b"%%%%BoundingBox: 0 0 %d %d" % (width, height),
            b"%%EndComments", b"/picstr %d string def" % row,
            b"%d %d %d [%d 0 0 -%d 0 %d] {currentfile picstr readhexstring pop} %s" % (
                width, height, bits, width, height, height, operator)]
    for y in range(height):
        text.append(samples[y * row:(y + 1) * row].hex().encode())
    return b"\n".join(text) + b"\n" + extra + b"showpage\n%%EOF\n"


def binary_header_eps(postscript, tiff=b"", wmf=b""):
    """A binary-header file: the 30-byte header, the PostScript section, then
    the TIFF or WMF section."""
    ps_at = 30
    tiff_at = ps_at + len(postscript) if tiff else 0
    wmf_at = ps_at + len(postscript) + len(tiff) if wmf else 0
    header = struct.pack("<4s6IH", b"\xc5\xd0\xd3\xc6", ps_at, len(postscript), wmf_at, len(wmf),
                         tiff_at, len(tiff), 0xFFFF)
    return header + postscript + tiff + wmf


def section(path, which):
    """The bytes of one section of a binary-header file: "postscript", "wmf", "tiff"."""
    with open(path, "rb") as file:
        data = file.read()
    fields = struct.unpack_from("<6I", data, 4)
    offset, length = {"postscript": fields[0:2], "wmf": fields[2:4], "tiff": fields[4:6]}[which]
    return data[offset:offset + length]


def pillow_layout(image):
    """A Pillow image as zveps lays out the same samples: grey palettes as
    grey, colour ones as RGB, RGB and CMYK as they are."""
    if image.mode in ("1", "L"):
        return "GRAYSCALE", image.convert("L").tobytes()
    if image.mode == "P":
        return "RGB", image.convert("RGB").tobytes()
    return image.mode, image.tobytes()


def layout_of(picture):
    """A Picture as zveps lays out the same samples."""
    return pillow_layout(picture.to_pillow())


@pytest.fixture(scope="session")
def rasters(tmp_path_factory):
    """Rasters of every depth the module reads, with awkward widths."""
    folder = tmp_path_factory.mktemp("rasters")
    made = {}
    for name, width, height, bits, components in [
            ("depth1", 11, 5, 1, 1), ("depth4", 7, 4, 4, 1), ("depth8", 9, 6, 8, 1),
            ("depth24", 5, 3, 8, 3), ("depth32", 4, 3, 8, 4)]:
        row = (width * bits * components + 7) // 8
        samples = bytes((x * 37 + y * 101 + 13) % 256 for y in range(height) for x in range(row))
        path = folder / (name + ".eps")
        path.write_bytes(raster_eps(width, height, bits, components, samples))
        made[name] = str(path)
    return made
