"""Reads and writes EPS files through the ZVFEPS module, from Python.

The package is a binding of libzveps, the host library that the zveps
command line is a front of: the same file gets the same description, the
same pixels, the same outputs and the same reasons and hints from both. It
is plain Python over ctypes: no compiler and no Python headers are involved.

    import zvfeps
    zvfeps.info("figure.eps")          # Info(format=16, width=..., ...)
    picture = zvfeps.load("figure.eps")
    picture.mode, picture.size         # "L", (640, 480)
    picture.to_pillow().save("figure.png")
    zvfeps.load_file("figure.eps", "figure.png")   # as zveps load writes it
    zvfeps.save("out.eps", pil_image)  # colour becomes grey as zveps makes it
    zvfeps.convert(["a.eps", "b.eps"], "out", to="png")   # as zveps convert

Every file that is not read or written raises ZvfepsError, with the
status, its words, the reason zveps prints and, for an EPS file the module
does not read, what keeps it from being read and the ways forward. Several
threads may call the functions at once.

Where the module files (ZVFEPS.DLL, ZVCORE.DLL, the preview filters, and
libzveps beside them) are found:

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
import tempfile
from typing import Callable, List, Optional, Sequence, Tuple, Union

from . import _native
from ._version import __version__
from ._records import (FORMAT_RASTER, FORMAT_TIFF_PREVIEW, FORMAT_WMF_PREVIEW, Hint, Info,
                       Picture, Result, Results, ZvfepsError, info_error, info_record,
                       result_record)

__all__ = [
    "__version__", "ZvfepsError", "Hint", "Info", "Picture", "Result", "Results", "info",
    "info_json", "load",
    "load_file", "save", "save_file", "convert", "statuses", "status_words",
    "module_directory", "FORMAT_RASTER", "FORMAT_TIFF_PREVIEW", "FORMAT_WMF_PREVIEW",
]

DEFAULT_READ_BUFFER = 256 * 1024
# The module takes 1 to 2147483647; beyond a gigabyte a buffer only wastes memory.
MAX_READ_BUFFER = 1 << 30

PathName = Union[str, bytes, os.PathLike]


# ---- finding and binding the library ----------------------------------------

def module_directory() -> str:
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


def _lib() -> _native.Library:
    return _native.library(module_directory())


def _name(path: PathName) -> bytes:
    return os.fsencode(os.fspath(path))


def statuses() -> List[Tuple[int, str, str, str]]:
    """Every status a host meets: (code, name, words, meaning), code descending."""
    return _lib().statuses()


def status_words(status: int) -> Optional[str]:
    """A status's words ("sample data ends early"), or None for one nobody knows."""
    return _native.text(_lib().zvepsStatusWords(status))


def _options(postscript=False, read_buffer=None, max_pixels=None, preview_only=False,
             keep_partial=False, plain=False, to=None, jobs=None,
             stream=False, grey=False) -> _native.Options:
    if read_buffer is not None and not 1 <= read_buffer <= MAX_READ_BUFFER:
        raise ValueError("read_buffer must be 1 to %d" % MAX_READ_BUFFER)
    if max_pixels is not None and not 1 <= max_pixels <= 0xFFFFFFFF:
        raise ValueError("max_pixels must be 1 to 4294967295")
    file_format = 0
    if to is not None:
        file_format = _lib().zvepsFileFormatOfWord(to.encode()) if to in _native.FILE_WORDS else 0
        if file_format == 0:
            raise ValueError("to must be one of %s, not %r" % (", ".join(_native.FILE_WORDS), to))
    return _native.Options(readBuffer=read_buffer or 0, maxPixels=max_pixels or 0,
                           postScript=bool(postscript), previewOnly=bool(preview_only),
                           keepPartial=bool(keep_partial), plain=bool(plain),
                           format=file_format, jobs=jobs or 0, streamRows=bool(stream),
                           greyRows=bool(grey))


def _failure(lib, result, options, examine=True) -> ZvfepsError:
    """The error of a failed result. When the failure concerns a plain file
    as input, the library's description of it adds what keeps it from
    being read and the ways forward."""
    file, status = _native.text(result.file), result.status
    cause = cause_name = None
    hints: Tuple[Hint, ...] = ()
    name = result.file
    if examine and name and name == result.input and os.path.isfile(name):
        record = lib.zvepsInfo(lib.host, name, ctypes.byref(options))
        if record:
            try:
                described = info_error(record.contents)
                if not record.contents.readable:
                    cause, cause_name, hints = (described.cause, described.cause_name,
                                                described.hints)
            finally:
                lib.zvepsFreeInfo(record)
    return ZvfepsError(_native.text(result.reason) or "", file, status, cause, cause_name, hints)


def _finish(lib, pointer, options, examine=True) -> Tuple[Result, Tuple[int, int, str]]:
    """A result made a Result with its picture's depth, road and road's
    words, or its failure raised; the record freed either way."""
    if not pointer:
        raise MemoryError("zvfeps: the library ran out of memory")
    try:
        result = pointer.contents
        if not result.ok:
            raise _failure(lib, result, options, examine)
        shape = result.shape
        return result_record(result), (shape.bitsPerPixel, shape.format,
                                       _native.text(result.road) or "")
    finally:
        lib.zvepsFreeResult(pointer)


# ---- info -------------------------------------------------------------------

def info(path: PathName, postscript: bool = False) -> Info:
    """What the module sees of path (see Info); postscript=True describes a
    binary-header file's PostScript section instead of its preview. Raises
    ZvfepsError for a file the module does not read, with the reason and
    the ways forward."""
    lib = _lib()
    options = _options(postscript=postscript)
    record = lib.zvepsInfo(lib.host, _name(path), ctypes.byref(options))
    if not record:
        raise MemoryError("zvfeps: the library ran out of memory")
    try:
        if not record.contents.readable:
            raise info_error(record.contents)
        return info_record(record.contents)
    finally:
        lib.zvepsFreeInfo(record)


def info_json(path: PathName, postscript: bool = False) -> str:
    """The line ``zveps info --json`` prints for path, readable or not."""
    lib = _lib()
    options = _options(postscript=postscript)
    return lib.take_text(lib.zvepsInfoJson(lib.host, _name(path), ctypes.byref(options)))


# ---- loading ----------------------------------------------------------------

def load(path: PathName, postscript: bool = False,
         on_row: Optional[Callable[[int, bytes], None]] = None,
         read_buffer: int = DEFAULT_READ_BUFFER, max_pixels: Optional[int] = None,
         preview_only: bool = False, grey: bool = False) -> Picture:
    """Loads path through the module; gives a Picture.

    A binary-header file is read through its TIFF or WMF preview, unless
    postscript=True, which reads its PostScript section as a file of its own
    (for a file without the header, the file itself). With on_row, each row
    is handed to on_row(y, row) top row first in the Picture's layout and
    not kept (``data`` is then None). grey=True gives every picture as "L",
    colour made grey by the library's rule, as zveps makes it grey.
    max_pixels sets the kernel's pixel limit (the process's, so the last
    call's stands). Raises ZvfepsError for a file that is not read; an
    exception raised by on_row ends the load and comes out unchanged."""
    lib = _lib()
    # Rows handed on go as the loader reads them, so that memory does not
    # grow with a raster; rows kept are held whole first, as zveps holds them.
    options = _options(postscript=postscript, read_buffer=read_buffer, max_pixels=max_pixels,
                       preview_only=preview_only, stream=on_row is not None, grey=grey)
    state = {"shape": None, "data": None, "stride": 0}
    raised: List[BaseException] = []

    def begin(_context, shape):
        try:
            shape = shape.contents
            mode = _native.LAYOUT_MODES[shape.layout]
            state["shape"] = (shape.width, shape.height, mode)
            state["stride"] = shape.width * len(mode)
            if on_row is None:
                state["data"] = bytearray(state["stride"] * shape.height)
            return 0
        except BaseException as error:  # a callback answers, never raises
            raised.append(error)
            return 1

    def row(_context, y, samples):
        try:
            stride = state["stride"]
            data = ctypes.string_at(samples, stride)
            if on_row is not None:
                on_row(y, data)
            else:
                state["data"][y * stride:(y + 1) * stride] = data
            return 0
        except BaseException as error:  # a callback answers, never raises
            raised.append(error)
            return 1

    sink = _native.RowSink(_native.SinkBegin(begin), _native.SinkRow(row), None)
    pointer = lib.zvepsLoadRows(lib.host, _name(path), ctypes.byref(options), ctypes.byref(sink))
    if raised:
        lib.zvepsFreeResult(pointer)
        raise raised[0]
    _, (bits, road_format, road) = _finish(lib, pointer, options)
    width, height, mode = state["shape"]
    data = None if on_row is not None else bytes(state["data"])
    return Picture(width, height, mode, data, bits, road_format, road)


def load_file(path: PathName, output: PathName, to: Optional[str] = None,
              postscript: bool = False, read_buffer: Optional[int] = None,
              max_pixels: Optional[int] = None, preview_only: bool = False,
              keep_partial: bool = False, plain: bool = False) -> Result:
    """Loads path into the image file output as ``zveps load`` writes it:
    to ("png", "pbm", "pgm", "ppm" or "pam") or else output's extension
    says the format; "-" is standard output. The output is written by
    zveps's rules (a device, FIFO or link written through, an existing
    file's mode and owner kept, never over the input, nothing left under
    its name by a failure unless keep_partial). Raises ZvfepsError."""
    lib = _lib()
    options = _options(postscript=postscript, read_buffer=read_buffer, max_pixels=max_pixels,
                       preview_only=preview_only, keep_partial=keep_partial, plain=plain, to=to)
    if to == "eps":
        raise ValueError("load_file writes image files; save_file writes EPS")
    pointer = lib.zvepsLoadFile(lib.host, _name(path), _name(output), ctypes.byref(options))
    return _finish(lib, pointer, options)[0]


# ---- saving -----------------------------------------------------------------

# Pillow modes whose samples are a layout the library takes as they are.
# Every other mode is handed over as the PNG file Pillow writes of it, which
# the library reads as zveps save reads one.
_DIRECT_MODES = ("L", "LA", "RGB", "RGBA", "CMYK")


def _source(image_or_rows, width, height):
    """(width, height, mode, next_row): next_row(y) gives row y's samples."""
    if hasattr(image_or_rows, "mode") and hasattr(image_or_rows, "size"):
        image = image_or_rows
        (width, height), mode = image.size, image.mode
        data = image.tobytes()
        stride = width * len(mode)
        return width, height, mode, lambda y: data[y * stride:(y + 1) * stride]
    if width is None or height is None:
        raise TypeError("save of rows wants width and height")
    if isinstance(image_or_rows, (bytes, bytearray, memoryview)):
        data = bytes(image_or_rows)
        if len(data) != width * height:
            raise ValueError("%d bytes are not %d rows of %d grey samples" %
                             (len(data), height, width))
        return width, height, "L", lambda y: data[y * width:(y + 1) * width]
    rows = iter(image_or_rows)
    return width, height, "L", lambda _y: bytes(next(rows))


def save(path: PathName, image_or_rows, width: Optional[int] = None,
         height: Optional[int] = None) -> None:
    """Saves an EPS file of 8-bit grey samples, as ``zveps save`` makes it,
    written by zveps's output rules. image_or_rows is a Pillow image
    (colour becomes grey as zveps makes it grey), ``bytes`` of width x
    height grey samples, or an iterable of rows of width grey samples each,
    taken as the module asks for them. Raises ZvfepsError: status -101 when
    the rows ran out or were not rows of the width."""
    if hasattr(image_or_rows, "mode") and image_or_rows.mode not in _DIRECT_MODES:
        with tempfile.TemporaryDirectory(prefix="zvfeps-") as folder:
            png = os.path.join(folder, "image.png")
            image_or_rows.save(png, "PNG")
            save_file(png, path)
        return
    width, height, mode, next_row = _source(image_or_rows, width, height)
    if not (0 <= width <= 0x7FFFFFFF and 0 <= height <= 0x7FFFFFFF):
        raise ValueError("a size of %d x %d" % (width, height))
    stride = width * len(mode)
    raised: List[BaseException] = []

    def row(_context, y, samples):
        try:
            data = next_row(y)
            if len(data) != stride:
                raise ValueError("a row of %d samples, not %d" % (len(data), stride))
            ctypes.memmove(samples, data, stride)
            return 0
        except StopIteration:
            return 1
        except BaseException as error:  # a callback answers, never raises
            raised.append(error)
            return 1

    lib = _lib()
    options = _options()
    shape = _native.Shape(width=width, height=height, layout=_native.MODE_LAYOUTS[mode])
    source = _native.RowSource(_native.SourceRow(row), None)
    pointer = lib.zvepsSaveRows(lib.host, ctypes.byref(shape), ctypes.byref(source), _name(path),
                                ctypes.byref(options))
    if raised and not isinstance(raised[0], (ValueError, TypeError)):
        lib.zvepsFreeResult(pointer)
        raise raised[0]
    try:
        _finish(lib, pointer, options, examine=False)
    except ZvfepsError as error:
        if not raised:
            raise
        raise ZvfepsError("%s: %s" % (error.reason, raised[0]), error.path, error.status) from None


def save_file(path: PathName, output: PathName) -> Result:
    """Saves the PNG or netpbm image path ("-": standard input) as the EPS
    file output, as ``zveps save`` does. Raises ZvfepsError."""
    lib = _lib()
    options = _options()
    pointer = lib.zvepsSaveFile(lib.host, _name(path), _name(output), ctypes.byref(options))
    return _finish(lib, pointer, options, examine=False)[0]


# ---- many files ----------------------------------------------------------------

def convert(inputs: Sequence[PathName], out_dir: PathName, to: str = "png",
            jobs: Optional[int] = None, read_buffer: Optional[int] = None,
            max_pixels: Optional[int] = None, postscript: bool = False,
            keep_partial: bool = False, plain: bool = False,
            on_done: Optional[Callable[[Result], None]] = None) -> Results:
    """Converts each input into out_dir as ``zveps convert`` does, on jobs
    threads (default: one per processor): EPS files loaded to to ("png",
    "pbm", "pgm", "ppm" or "pam"), or for to="eps" images saved as EPS, each
    under its own name with to's extension. Failures are rows of the
    Results, not raised; on_done(result) is called as each file ends. A
    failure of the whole run (no such folder) raises ZvfepsError."""
    lib = _lib()
    options = _options(read_buffer=read_buffer, max_pixels=max_pixels, postscript=postscript,
                       keep_partial=keep_partial, plain=plain, to=to, jobs=jobs)
    names = (ctypes.c_char_p * max(len(inputs), 1))(*[_name(path) for path in inputs])
    raised: List[BaseException] = []

    def done(_context, result):
        try:
            on_done(result_record(result.contents))
        except BaseException as error:  # a callback answers, never raises
            raised.append(error)

    callback = _native.FileDone(done) if on_done is not None else _native.FileDone()
    batch = lib.zvepsConvert(lib.host, names, len(inputs), _name(out_dir), ctypes.byref(options),
                             callback, None)
    if not batch:
        raise MemoryError("zvfeps: the library ran out of memory")
    try:
        if batch.contents.error is not None:
            raise ZvfepsError(_native.text(batch.contents.error))
        results = Results(result_record(batch.contents.results[i].contents)
                          for i in range(batch.contents.count))
    finally:
        lib.zvepsFreeBatch(batch)
    if raised:
        raise raised[0]
    return results
