"""Loaded pictures written as zveps writes them, byte for byte: PNG (grey or
RGB, 8 bits, through the system's libpng with its default filters and
compression) and raw PGM; and a file converted by name as zveps convert
converts it, under a temporary name beside the target that is renamed into
place once complete."""

import ctypes
import ctypes.util
import os
import struct
import tempfile
import threading

from PIL import Image

import zvfeps
from . import _grey

_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# libpng's simplified writer marks the colour space with one of these,
# which zveps's writer does not write; it is taken out so that the files agree.
_COLOUR_SPACE_CHUNKS = (b"sRGB", b"gAMA")
_PNG_IMAGE_VERSION = 1
_PNG_FORMAT_GRAY = 0
_PNG_FORMAT_RGB = 2
_PNG_COLORSPACE_NOT_SRGB = 1


class _PngImage(ctypes.Structure):
    _fields_ = [("opaque", ctypes.c_void_p), ("version", ctypes.c_uint32),
                ("width", ctypes.c_uint32), ("height", ctypes.c_uint32),
                ("format", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("colormap_entries", ctypes.c_uint32), ("warning_or_error", ctypes.c_uint32),
                ("message", ctypes.c_char * 64)]


_libpng = None
_libpng_lock = threading.Lock()


def _png_writer():
    global _libpng
    with _libpng_lock:
        if _libpng is None:
            name = ctypes.util.find_library("png16") or "libpng16.so.16"
            library = ctypes.CDLL(name)
            write = library.png_image_write_to_memory
            write.restype = ctypes.c_int
            write.argtypes = [ctypes.POINTER(_PngImage), ctypes.c_void_p,
                              ctypes.POINTER(ctypes.c_size_t), ctypes.c_int, ctypes.c_void_p,
                              ctypes.c_int32, ctypes.c_void_p]
            _libpng = write
        return _libpng


def _without_colour_space(png):
    out = [png[:8]]
    at = 8
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        end = at + 12 + length
        if kind not in _COLOUR_SPACE_CHUNKS:
            out.append(png[at:end])
        at = end
    return b"".join(out)


def encode_png(image):
    """An "L" or "RGB" Pillow image as PNG bytes."""
    write = _png_writer()
    picture = _PngImage(version=_PNG_IMAGE_VERSION, width=image.width, height=image.height,
                        format=_PNG_FORMAT_RGB if image.mode == "RGB" else _PNG_FORMAT_GRAY,
                        flags=_PNG_COLORSPACE_NOT_SRGB)
    data = image.tobytes()
    size = ctypes.c_size_t(0)
    if not write(ctypes.byref(picture), None, ctypes.byref(size), 0, data, 0, None):
        raise OSError("PNG: " + picture.message.decode("latin-1"))
    buffer = ctypes.create_string_buffer(size.value)
    if not write(ctypes.byref(picture), buffer, ctypes.byref(size), 0, data, 0, None):
        raise OSError("PNG: " + picture.message.decode("latin-1"))
    png = buffer.raw[:size.value]
    if not png.startswith(_PNG_SIGNATURE):
        raise OSError("PNG: libpng wrote no PNG")
    return _without_colour_space(png)


def _layout(picture):
    """The picture as zveps lays it out: grey palettes grey, colour RGB, CMYK as is."""
    image = picture.to_pillow()
    if image.mode == "1":
        return image.convert("L")
    if image.mode == "P":
        return image.convert("RGB")
    return image


def encode(picture, to):
    image = _layout(picture)
    if to == "png":
        if image.width <= 0 or image.height <= 0:
            raise ValueError("PNG cannot hold an empty image")
        return encode_png(_grey.to_rgb(image) if image.mode == "CMYK" else image)
    if to == "pgm":
        grey = _grey.to_grey(image)
        return b"P5\n%d %d\n255\n" % grey.size + grey.tobytes()
    raise ValueError("no writer for " + to)


def _commit(output, write):
    """Writes through write(file) under a temporary name beside output,
    renamed into place when complete; nothing is left on failure."""
    directory = os.path.dirname(os.path.abspath(output))
    handle, temporary = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(output),
                                         suffix=".part")
    os.close(handle)
    try:
        write(temporary)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, output)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def convert_file(source, output, to, read_buffer=zvfeps.DEFAULT_READ_BUFFER):
    """Converts one file as zveps convert does: an EPS loaded through the
    module to PNG or PGM, or an image read by Pillow saved through the
    module as EPS."""
    if to == "eps":
        try:
            with Image.open(source) as image:
                image.load()
        except (OSError, ValueError, SyntaxError) as error:
            raise zvfeps.ZvfepsError(zvfeps._native.HOST_STATUS_INPUT_DAMAGED, source,
                                     str(error)) from None
        _commit(output, lambda temporary: zvfeps.save(temporary, image))
        return
    data = encode(zvfeps.load(source, read_buffer=read_buffer), to)

    def write(temporary):
        with open(temporary, "wb") as out:
            out.write(data)

    try:
        _commit(output, write)
    except OSError as error:
        raise zvfeps.ZvfepsError(zvfeps._native.HOST_STATUS_OUTPUT_FAILED, output,
                                 str(error)) from None

