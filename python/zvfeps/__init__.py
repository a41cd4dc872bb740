"""Reads and writes EPS files through the ZVFEPS module, from Python.

The package drives the module's exports with its kernel's files, as the
zveps host does: it binds ZVFEPS.DLL by path, identifies a file with
fltInfo, loads it with fltLoad and a row callback, and saves grey rows with
fltSave and its start, row and end callbacks. It is plain Python over
ctypes: no compiler and no Python headers are involved.

    import zvfeps
    zvfeps.info("figure.eps")          # Info(format=16, width=..., ...)
    picture = zvfeps.load("figure.eps")
    picture.mode, picture.size         # "L", (640, 480)
    picture.to_pillow().save("figure.png")
    zvfeps.save("out.eps", pil_image)  # colour becomes grey as zveps makes it

Every file that is not read raises ZvfepsError, whose ``status`` is the
module's status (or the host's own, -101 to -104) and whose ``words`` say
it in words. Several threads may call the functions at once: the module
keeps no state between calls and takes no locks, and the kernel keeps each
thread's exchanged file routines apart.

Where the module files are found (ZVFEPS.DLL, ZVCORE.DLL and the preview
filters ZVFTIF.DLL and ZVFWMF.DLL, which the module binds from its own
directory):

1. the directory named by the environment variable ``ZVFEPS_MODULE_DIR``;
2. the package's own directory, when the files were put beside it;
3. the directory the build or ``cmake --install`` recorded in
   ``zvfeps/_location.py``: ``build/native/bin`` for the copy the native
   build makes in ``build/native/python`` (so that
   ``PYTHONPATH=build/native/python /usr/bin/python3`` runs it from the
   build tree), ``PREFIX/lib/zvfeps`` for an installed copy.

``import zvfeps.pillow`` lets Pillow open EPS files through the module;
``zvfeps.batch`` converts many files on a Dask cluster; ``python3 -m zvfeps``
is the command line of both.
"""

import ctypes
import os
import threading

from . import _eps, _native
from ._native import FORMAT_RASTER, FORMAT_TIFF_PREVIEW, FORMAT_WMF_PREVIEW

__all__ = [
    "ZvfepsError", "Info", "Picture", "info", "load", "save", "module_directory",
    "FORMAT_RASTER", "FORMAT_TIFF_PREVIEW", "FORMAT_WMF_PREVIEW",
]

# The loader's read buffer, the size zveps uses: few system calls, and the
# block stays in the processor's cache while its digits are decoded.
DEFAULT_READ_BUFFER = 256 * 1024
# The module takes 1 to 2147483647; beyond a gigabyte a buffer only wastes memory.
MAX_READ_BUFFER = 1 << 30


class ZvfepsError(OSError):
    """A file the module did not read or write: ``status`` is the module's
    status (or this host's own, -101 to -104), ``words`` the status in words,
    ``path`` the file."""

    def __init__(self, status, path=None, detail=None):
        self.status = status
        self.words = _native.STATUS_WORDS.get(status, "status %d" % status)
        self.path = path
        self.detail = detail
        text = "%s (status %d)" % (self.words, status)
        if detail:
            text += ": " + detail
        if path is not None:
            text = "%s: %s" % (path, text)
        super().__init__(text)


class Info:
    """What fltInfo tells of a file, with the host's own reading of its
    binary header and bounding box."""

    __slots__ = ("path", "format", "width", "height", "bits_per_pixel", "image_size",
                 "compression", "preview", "section", "bounding_box")

    def __init__(self, **fields):
        for name in self.__slots__:
            setattr(self, name, fields.get(name))

    @property
    def size(self):
        return (self.width, self.height)

    def as_dict(self):
        return {name: getattr(self, name) for name in self.__slots__}

    def __repr__(self):
        return "Info(%s)" % ", ".join("%s=%r" % (name, getattr(self, name))
                                      for name in self.__slots__)


class Picture:
    """A loaded image: ``data`` holds its rows top first, each ``stride`` bytes,
    in Pillow's raw layout of ``mode``: "1" (1 bit, first pixel in the high
    bit, 1 white), "L", "P" (8-bit indices into ``palette``, 768 bytes of
    RGB), "RGB" or "CMYK" (the four components of a colorimage)."""

    __slots__ = ("width", "height", "mode", "palette", "data", "info", "bits_per_pixel")

    def __init__(self, width, height, mode, palette, data, info, bits_per_pixel):
        self.width = width
        self.height = height
        self.mode = mode
        self.palette = palette
        self.data = data
        self.info = info
        self.bits_per_pixel = bits_per_pixel

    @property
    def size(self):
        return (self.width, self.height)

    @property
    def stride(self):
        return row_bytes(self.mode, self.width)

    def rows(self):
        stride = self.stride
        for y in range(self.height):
            yield self.data[y * stride:(y + 1) * stride]

    def to_pillow(self):
        from PIL import Image

        image = Image.frombytes(self.mode, self.size, self.data)
        if self.mode == "P":
            image.putpalette(self.palette)
        return image


def row_bytes(mode, width):
    if mode == "1":
        return (width + 7) // 8
    return width * {"L": 1, "P": 1, "RGB": 3, "CMYK": 4}[mode]


# ---- finding and binding the module ------------------------------------------

def module_directory():
    """The directory the module files are bound from (see the package's text)."""
    named = os.environ.get("ZVFEPS_MODULE_DIR")
    if named:
        return os.path.abspath(named)
    here = os.path.dirname(os.path.abspath(__file__))
    if os.path.exists(os.path.join(here, _native.MODULE_FILE)):
        return here
    try:
        from . import _location
    except ImportError:
        _location = None
    if _location is not None:
        return os.path.normpath(os.path.join(here, _location.MODULE_DIR))
    raise OSError("zvfeps: no module files: set ZVFEPS_MODULE_DIR to the directory of "
                  "ZVFEPS.DLL and ZVCORE.DLL")


def _lib():
    return _native.library(module_directory())


def _encoded(path):
    return os.fsencode(os.fspath(path))


# ---- the PostScript section of a binary-header file as a file of its own -----

class _SectionRoutines:
    """The kernel's open, read, seek and close, exchanged on the calling thread
    for routines that show the PostScript section of a binary-header file as
    the whole file, as zveps --postscript shows it: a read-only open of that
    file (by this host or by the module) is positioned at the section's first
    byte, seeks are measured from it and from its end, and reads end at its
    last byte, where the preview's bytes begin. Every other file is left to
    the kernel's routines."""

    # Positions reach the kernel as 32-bit numbers; one beyond them is
    # refused there rather than wrapped onto some other byte.
    MAX_POSITION = 0x7FFFFFFF

    def __init__(self):
        self.local = threading.local()
        self.open = _native.CoreOpenRoutine(self._open)
        self.read = _native.CoreReadRoutine(self._read)
        self.seek = _native.CoreSeekRoutine(self._seek)
        self.close = _native.CoreCloseRoutine(self._close)

    def _kernel_seek(self, view, handle, position, pass_through):
        if not 0 <= position <= self.MAX_POSITION:
            return -1
        return view["seek"](handle, position, _native.CORE_SEEK_SET, pass_through)

    def _open(self, name, flags, mode, pass_through):
        view = self.local.view
        handle = view["open"](name, flags, mode, pass_through)
        if handle < 0 or flags != _native.CORE_OPEN_READ or name != view["path"]:
            return handle
        if self._kernel_seek(view, handle, view["base"], pass_through) != view["base"]:
            view["close"](handle, pass_through)
            return -1
        view["handles"].add(handle)
        return handle

    def _read(self, handle, buffer, count, pass_through):
        view = self.local.view
        if handle not in view["handles"]:
            return view["read"](handle, buffer, count, pass_through)
        position = view["seek"](handle, 0, _native.CORE_SEEK_CUR, pass_through)
        if position < view["base"] or count <= 0:
            return 0
        asked = min(count, max(view["base"] + view["length"] - position, 0))
        return view["read"](handle, buffer, asked, pass_through) if asked > 0 else 0

    def _seek(self, handle, offset, origin, pass_through):
        view = self.local.view
        if handle not in view["handles"]:
            return view["seek"](handle, offset, origin, pass_through)
        if origin == _native.CORE_SEEK_SET:
            position = self._kernel_seek(view, handle, view["base"] + offset, pass_through)
        elif origin == _native.CORE_SEEK_END:
            position = self._kernel_seek(view, handle, view["base"] + view["length"] + offset,
                                         pass_through)
        else:
            position = view["seek"](handle, offset, origin, pass_through)
        return position if position < 0 else position - view["base"]

    def _close(self, handle, pass_through):
        view = self.local.view
        view["handles"].discard(handle)
        return view["close"](handle, pass_through)

    def run(self, lib, path, section, work):
        """Runs work() with the section of path in force on this thread."""
        routines = (self.open, self.read, None, self.seek, self.close)
        slots = [None if routine is None else
                 ctypes.c_void_p(ctypes.cast(routine, ctypes.c_void_p).value)
                 for routine in routines]
        pointers = [None if slot is None else ctypes.byref(slot) for slot in slots]
        lib.coreExchangeIoRoutines(*pointers, None, None, None, None, None)
        # The slots now hold the routines the exchange replaced.
        self.local.view = {
            "path": path, "base": section[0], "length": section[1], "handles": set(),
            "open": _native.CoreOpenRoutine(slots[0].value),
            "read": _native.CoreReadRoutine(slots[1].value),
            "seek": _native.CoreSeekRoutine(slots[3].value),
            "close": _native.CoreCloseRoutine(slots[4].value),
        }
        try:
            return work()
        finally:
            # A second exchange with the same slots puts those routines back.
            lib.coreExchangeIoRoutines(*pointers, None, None, None, None, None)
            self.local.view = None


_section_routines = None
_section_lock = threading.Lock()


def _with_section(lib, path, postscript, work):
    global _section_routines
    # A file without the binary header is its own PostScript.
    header = _eps.read_header(path) if postscript else None
    if header is None:
        return work()
    with _section_lock:
        if _section_routines is None:
            _section_routines = _SectionRoutines()
    return _section_routines.run(lib, _encoded(path), header.postscript, work)


# ---- identifying -------------------------------------------------------------

def _identify(lib, path):
    """fltInfo over a kernel handle, as zveps calls it: the FileInfo and the status."""
    file_info = _native.FileInfo()
    handle = lib.coreOpenFile(_encoded(path), _native.CORE_OPEN_READ, _native.CORE_MODE_READ)
    if handle < 0:
        return file_info, _native.STATUS_NOT_OPENED
    try:
        request = _native.InfoRequest(handle=handle, fileInfo=ctypes.pointer(file_info))
        status = lib.fltInfo(ctypes.byref(request))
    finally:
        lib.coreCloseFile(handle)
    return file_info, status


def _describe(path, file_info, postscript):
    preview = {FORMAT_TIFF_PREVIEW: "TIFF", FORMAT_WMF_PREVIEW: "WMF"}.get(file_info.format)
    header = _eps.read_header(path)
    section = None
    if preview is not None and header is not None:
        section = header.section(file_info.format)
    elif postscript and header is not None:
        section = header.postscript
    return Info(path=os.fspath(path), format=file_info.format, width=file_info.width,
                height=file_info.height, bits_per_pixel=file_info.bitsPerPixel,
                image_size=file_info.imageSize,
                compression=file_info.compression.decode("latin-1"), preview=preview,
                section=section, bounding_box=_eps.bounding_box(path, header))


def info(path, postscript=False):
    """What the module sees of path: an Info with ``format`` (16 a PostScript
    raster, 63 a TIFF preview, 64 a WMF preview), ``width``, ``height``,
    ``bits_per_pixel``, ``image_size``, ``compression``, ``preview`` ("TIFF",
    "WMF" or None), ``section`` (offset and length of the section read, for a
    binary-header file) and ``bounding_box`` ((llx, lly, urx, ury) in points,
    or None). postscript=True describes the PostScript section of a
    binary-header file instead of its preview. Raises ZvfepsError for a file
    the module does not read."""
    lib = _lib()
    file_info, status = _with_section(lib, path, postscript, lambda: _identify(lib, path))
    if status != _native.STATUS_OK:
        raise ZvfepsError(status, os.fspath(path))
    return _describe(path, file_info, postscript)


# ---- loading -----------------------------------------------------------------

def _unpack_table(bits):
    """Byte -> the pixel indices it packs, first pixel in the high bits."""
    per = 8 // bits
    mask = (1 << bits) - 1
    return [bytes((byte >> (8 - bits * (i + 1))) & mask for i in range(per)) for byte in range(256)]


_UNPACK = {1: _unpack_table(1), 4: _unpack_table(4)}
_INVERT = bytes(255 - i for i in range(256))


class _Rows:
    """How the rows the module hands over become rows of a Pillow mode, from
    the depth and the palette: grey palettes give "1" or "L", colour ones
    "P", 24 bits "RGB" and 32 bits "CMYK"; 1, 4 and 8 bits with no palette
    are grey levels stretched to 0..255, as zveps reads them."""

    def __init__(self, lib, bitmap, path):
        self.width = bitmap.width
        self.bits = bitmap.bitsPerPixel
        self.source_bytes = _native.packed_row_bytes(self.width, self.bits)
        self.translate = None
        self.palette = None
        if self.bits in (24, 32):
            self.mode = "RGB" if self.bits == 24 else "CMYK"
            return
        if self.bits not in (1, 4, 8):
            raise ZvfepsError(_native.STATUS_UNSUPPORTED, os.fspath(path),
                              "cannot convert %d bits per pixel" % self.bits)
        entries = []
        if bitmap.paletteCount > 0 and bitmap.palette != 0:
            raw = (ctypes.c_uint8 * (256 * 4))()
            count = min(lib.corePaletteEntries(bitmap.palette, raw, 256), 256)
            # Entries are blue, green, red, reserved.
            entries = [(raw[4 * i + 2], raw[4 * i + 1], raw[4 * i]) for i in range(max(count, 0))]
        if not entries:
            levels = 1 << self.bits
            entries = [(i * 255 // (levels - 1),) * 3 for i in range(levels)]
        # An index beyond the palette shows black.
        entries = (entries + [(0, 0, 0)] * 256)[:256]
        levels = entries[:1 << self.bits]
        if all(r == g == b for r, g, b in levels):
            greys = bytes(r for r, _, _ in entries)
            if self.bits == 1 and greys[:2] in (b"\x00\xff", b"\xff\x00"):
                self.mode = "1"
                if greys[:2] == b"\xff\x00":
                    self.translate = _INVERT
            else:
                self.mode = "L"
                if greys != bytes(range(256)):
                    self.translate = greys
        else:
            self.mode = "P"
            self.palette = b"".join(bytes(entry) for entry in entries)

    def convert(self, row):
        """One row as the module stores it, in the mode's layout."""
        if self.mode == "1" or self.bits == 8 or self.bits >= 24:
            return row.translate(self.translate) if self.translate else row
        table = _UNPACK[self.bits]
        indices = b"".join([table[byte] for byte in row])[:self.width]
        return indices.translate(self.translate) if self.translate else indices


def _run_load(lib, path, bitmap, file_info, read_buffer, take):
    """fltLoad into bitmap with take(bitmap_pointer, row, index, count) as
    the row callback, whose answer goes to the module. An exception take
    raises is kept and answered -104, since a callback must answer, never
    raise. Gives the status and the list of exceptions take raised."""
    failure = []

    def on_row(_info, bitmap_pointer, row, _flags, index, count, _user):
        try:
            return take(bitmap_pointer, row, index, count)
        except BaseException as error:  # a callback must answer, never raise
            failure.append(error)
            return _native.HOST_STATUS_OUTPUT_FAILED

    callback = _native.LoadRowCallback(on_row)
    request = _native.LoadRequest(fileName=_encoded(path), bitmap=ctypes.pointer(bitmap),
                                  rowCallback=callback, readBufferSize=read_buffer,
                                  fileInfo=ctypes.pointer(file_info))
    return lib.fltLoad(ctypes.byref(request)), failure


def _kernel_bitmap_rows(lib, path, file_info, read_buffer):
    """A preview, loaded as zveps loads one: its sibling may hand rows over
    in any order, so the kernel holds the bitmap; the rows are kept here by
    their index. Gives the bitmap's description, the rows and the cleanup."""
    bitmap = _native.HostBitmap()
    rows = {}

    def take(bitmap_pointer, row, index, count):
        shape = bitmap_pointer.contents
        # No storage: the kernel refused the bitmap, as zveps answers it.
        if shape.allocStatus != 1 or not shape.bits:
            return _native.STATUS_NO_MEMORY
        if count < 1 or index < 0 or index > shape.height - count:
            return _native.HOST_STATUS_ROW_OUTSIDE
        size = _native.packed_row_bytes(shape.width, shape.bitsPerPixel)
        data = ctypes.string_at(row, size * count)
        for i in range(count):
            rows[index + i] = data[i * size:(i + 1) * size]
        return _native.STATUS_OK

    status, failure = _run_load(lib, path, bitmap, file_info, read_buffer, take)
    return bitmap, rows, status, failure


def _release(lib, bitmap):
    if bitmap.palette != 0:
        lib.coreFreePalette(bitmap.palette)
        bitmap.palette = 0
    lib.coreFreeBitmap(ctypes.byref(bitmap))


def _load_preview(lib, path, file_info, read_buffer, on_row):
    bitmap, rows, status, failure = _kernel_bitmap_rows(lib, path, file_info, read_buffer)
    try:
        if failure:
            raise failure[0]
        if status != _native.STATUS_OK:
            detail = None
            if status == _native.STATUS_NO_MEMORY and bitmap.allocStatus != 1:
                detail = "no bitmap of %d x %d at %d bits per pixel" % (
                    file_info.width, file_info.height, file_info.bitsPerPixel)
            raise ZvfepsError(status, os.fspath(path), detail)
        if bitmap.allocStatus != 1 or not bitmap.bits:
            raise ZvfepsError(_native.STATUS_NO_MEMORY, os.fspath(path),
                              "the module delivered no bitmap")
        shape = _Rows(lib, bitmap, path)
        height = bitmap.height
        # Rows a sibling never handed over stay as the kernel cleared them.
        blank = bytes(shape.source_bytes)
        out = []
        for y in range(height):
            row = shape.convert(rows.pop(y, blank))
            if on_row is not None:
                on_row(y, row)
            else:
                out.append(row)
        return bitmap.width, height, shape, out
    finally:
        _release(lib, bitmap)


def _load_raster(lib, path, file_info, read_buffer, on_row):
    """A PostScript raster, whose rows come top first: each is taken from the
    row callback as it comes, and handed on or kept, with no kernel bitmap."""
    bitmap = _native.HostBitmap()
    # Bit 0 of flags: the host prepared the bitmap, so the loader allocates none.
    bitmap.flags = _native.BITMAP_ALLOCATED
    bitmap.width = file_info.width
    bitmap.height = file_info.height
    bitmap.bitsPerPixel = file_info.bitsPerPixel
    state = {"next": 0, "shape": None}
    out = []

    def take(bitmap_pointer, row, index, count):
        if not row or count < 1 or index != state["next"] or index > bitmap.height - count:
            return _native.HOST_STATUS_ROW_OUT_OF_ORDER
        if state["shape"] is None:
            # The palette is made before the first row, and decides the mode.
            state["shape"] = _Rows(lib, bitmap_pointer.contents, path)
        shape = state["shape"]
        size = shape.source_bytes
        data = ctypes.string_at(row, size * count)
        for i in range(count):
            converted = shape.convert(data[i * size:(i + 1) * size])
            if on_row is not None:
                on_row(index + i, converted)
            else:
                out.append(converted)
        state["next"] += count
        return _native.STATUS_OK

    try:
        status, failure = _run_load(lib, path, bitmap, file_info, read_buffer, take)
        if failure:
            raise failure[0]
        if status != _native.STATUS_OK:
            raise ZvfepsError(status, os.fspath(path))
        if state["next"] != bitmap.height:
            raise ZvfepsError(_native.HOST_STATUS_INPUT_DAMAGED, os.fspath(path),
                              "the module delivered %d of %d rows" % (state["next"],
                                                                      bitmap.height))
        shape = state["shape"] or _Rows(lib, bitmap, path)
        return bitmap.width, bitmap.height, shape, out
    finally:
        if bitmap.palette != 0:
            lib.coreFreePalette(bitmap.palette)


def load(path, postscript=False, on_row=None, read_buffer=DEFAULT_READ_BUFFER):
    """Identifies and loads path through the module; gives a Picture.

    A binary-header file is read through its TIFF or WMF preview, unless
    postscript=True, which reads its PostScript section as a file of its own
    (for a file without the header, the file itself). With on_row, each row
    is handed to on_row(y, row) top row first in the Picture's layout and
    not kept (``data`` is then None): a PostScript raster's rows go from the
    module's row callback straight to on_row, so that memory does not grow
    with the picture. Raises ZvfepsError for a file that is not read; an
    exception raised by on_row ends the load and comes out unchanged."""
    if not 1 <= read_buffer <= MAX_READ_BUFFER:
        raise ValueError("read_buffer must be 1 to %d" % MAX_READ_BUFFER)
    lib = _lib()

    def work():
        file_info, status = _identify(lib, path)
        if status != _native.STATUS_OK:
            raise ZvfepsError(status, os.fspath(path))
        loader = _load_raster if file_info.format == FORMAT_RASTER else _load_preview
        return file_info, loader(lib, path, file_info, read_buffer, on_row)

    file_info, (width, height, shape, rows) = _with_section(lib, path, postscript, work)
    data = None if on_row is not None else b"".join(rows)
    return Picture(width, height, shape.mode, shape.palette, data,
                   _describe(path, file_info, postscript), file_info.bitsPerPixel)


# ---- saving ------------------------------------------------------------------

def _grey_rows(image_or_rows, width, height):
    """The source as (width, height, next_row): next_row(y) gives row y of
    8-bit grey samples."""
    if hasattr(image_or_rows, "mode") and hasattr(image_or_rows, "size"):
        from . import _grey

        # An image becomes bytes of its own size, taken as any bytes are.
        grey = _grey.to_grey(image_or_rows)
        (width, height), image_or_rows = grey.size, grey.tobytes()
    if width is None or height is None:
        raise TypeError("save of rows wants width and height")
    if isinstance(image_or_rows, (bytes, bytearray, memoryview)):
        data = bytes(image_or_rows)
        if len(data) != width * height:
            raise ValueError("%d bytes are not %d rows of %d grey samples" %
                             (len(data), height, width))
        return width, height, lambda y: data[y * width:(y + 1) * width]
    rows = iter(image_or_rows)

    def next_row(_y):
        row = bytes(next(rows))
        if len(row) != width:
            raise ValueError("a row of %d samples, not %d" % (len(row), width))
        return row

    return width, height, next_row


def save(path, image_or_rows, width=None, height=None):
    """Saves an EPS file through fltSave, 8-bit grey samples, one row handed
    to the module at a time. image_or_rows is a Pillow image (colour becomes
    grey by 0.299 R + 0.587 G + 0.114 B rounded, transparency shows white,
    CMYK becomes RGB first, as zveps does), ``bytes`` of width x height grey
    samples, or an iterable of rows of width grey samples each, taken as the
    module asks for them. The module creates (or truncates) path itself.
    Raises ZvfepsError with the module's status, or -101 when the rows ran
    out or were not grey rows of the width."""
    width, height, next_row = _grey_rows(image_or_rows, width, height)
    if not (0 <= width <= 0x7FFFFFFF and 0 <= height <= 0x7FFFFFFF):
        raise ValueError("a size of %d x %d" % (width, height))
    lib = _lib()
    source = _native.HostBitmap(width=width, height=height, bitsPerPixel=8, rowOrder=0)
    grey = _native.HostBitmap(width=width, height=height, bitsPerPixel=8)
    # At least one byte, so that the row buffer is a real address even for an empty row.
    row_buffer = ctypes.create_string_buffer(max(width, 1))
    state = {"next": 0}
    failure = []

    def on_start(_bitmap, eight_bit, _bits, _flags, buffer, _one, _v1, _v2, context):
        eight_bit[0] = ctypes.pointer(grey)
        buffer[0] = ctypes.cast(row_buffer, ctypes.c_void_p).value
        context[0] = 0
        return _native.STATUS_OK

    def on_row(_bitmap, _eight_bit, buffer, index, _count, _flags, _v1, _v2, _context):
        # A stream of rows can only go forward.
        if index != state["next"]:
            return _native.HOST_STATUS_ROW_OUT_OF_ORDER
        try:
            row = next_row(index)
        except StopIteration:
            return _native.HOST_STATUS_INPUT_DAMAGED
        except BaseException as error:  # a callback must answer, never raise
            failure.append(error)
            return _native.HOST_STATUS_INPUT_DAMAGED
        ctypes.memmove(buffer, row, width)
        state["next"] += 1
        return _native.STATUS_OK

    def on_end(_bitmap, eight_bit, _flags, buffer, context):
        eight_bit[0] = ctypes.POINTER(_native.HostBitmap)()
        buffer[0] = None
        context[0] = 0
        return _native.STATUS_OK

    request = _native.SaveRequest(fileName=_encoded(path), bitmap=ctypes.pointer(source),
                                  bitsPerPixel=8,
                                  startCallback=_native.SaveStartCallback(on_start),
                                  endCallback=_native.SaveEndCallback(on_end),
                                  fetchRowCallback=_native.SaveRowCallback(on_row))
    status = lib.fltSave(ctypes.byref(request))
    if failure and isinstance(failure[0], (ValueError, TypeError)):
        raise ZvfepsError(status, os.fspath(path), str(failure[0]))
    if failure:
        raise failure[0]
    if status != _native.STATUS_OK:
        raise ZvfepsError(status, os.fspath(path))
    if state["next"] != height:
        raise ZvfepsError(_native.HOST_STATUS_INPUT_DAMAGED, os.fspath(path),
                          "the module wrote %d of %d rows" % (state["next"], height))
