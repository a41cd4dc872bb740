"""libzveps, the host library, as ctypes sees it: the records and calls of
include/zvfeps/zveps.h, and the one binding of the module this process makes.

The records are plain C structures in the platform's own alignment; only
fields are ever added at their end, so a newer library reads these. The
numbers below are the header's enumerations, which ctypes cannot read.
"""

import ctypes
import glob
import os
import threading

# The words of the image files a conversion writes, as zveps's --to takes
# them; the library gives each its number.
FILE_WORDS = ("png", "pbm", "pgm", "ppm", "pam", "eps")

# Layouts of the rows handed over and taken, 8 bits a sample, as Pillow
# names them.
LAYOUT_MODES = {0: "L", 1: "LA", 2: "RGB", 3: "RGBA", 4: "CMYK"}
MODE_LAYOUTS = {mode: layout for layout, mode in LAYOUT_MODES.items()}

# The library's statuses of its own callbacks, which the module passes on.
STATUS_INPUT_DAMAGED = -101
STATUS_OUTPUT_FAILED = -104

LIBRARY_NAME = "libzveps.so"
KERNEL_FILE = "ZVCORE.DLL"
MODULE_FILE = "ZVFEPS.DLL"

_text = ctypes.c_char_p
_i32, _u32, _i64, _size = ctypes.c_int32, ctypes.c_uint32, ctypes.c_int64, ctypes.c_size_t

Progress = ctypes.CFUNCTYPE(None, ctypes.c_void_p, _i64, _i64)


class StatusEntry(ctypes.Structure):
    _fields_ = [("code", _i32), ("name", _text), ("words", _text), ("meaning", _text)]


class Options(ctypes.Structure):
    _fields_ = [("readBuffer", _u32), ("maxPixels", _u32), ("postScript", _i32),
                ("previewOnly", _i32), ("keepPartial", _i32), ("plain", _i32),
                ("format", _i32), ("jobs", _i32), ("greyRows", _i32), ("streamRows", _i32),
                ("progress", Progress),
                ("progressContext", ctypes.c_void_p)]


class Hint(ctypes.Structure):
    _fields_ = [("words", _text), ("argc", _size), ("argv", ctypes.POINTER(_text))]


class Info(ctypes.Structure):
    _fields_ = [
        ("file", _text), ("shownName", _text), ("readable", _i32), ("moduleAsked", _i32),
        ("status", _i32),
        ("format", _i32), ("width", _i32), ("height", _i32), ("bitsPerPixel", _i32),
        ("imageSize", _u32), ("compression", _text),
        ("hasPreview", _i32), ("previewKind", _text), ("previewOffset", _u32),
        ("previewLength", _u32), ("hasBoundingBox", _i32),
        ("llx", ctypes.c_double), ("lly", ctypes.c_double), ("urx", ctypes.c_double),
        ("ury", ctypes.c_double), ("hasScale", _i32),
        ("pixelsPerPointX", ctypes.c_double), ("pixelsPerPointY", ctypes.c_double),
        ("dpiX", ctypes.c_double), ("dpiY", ctypes.c_double),
        ("postScriptRaster", _i32), ("postScriptWidth", _i32), ("postScriptHeight", _i32),
        ("postScriptBitsPerPixel", _i32), ("postScriptReason", _text),
        ("error", _text), ("reasonCode", _i32), ("reasonName", _text), ("reason", _text),
        ("hintCount", _size), ("hints", ctypes.POINTER(Hint)),
        ("json", _text), ("text", _text),
        ("road", _text), ("form", _text), ("postScriptRoad", _text), ("postScriptForm", _text),
    ]


class Shape(ctypes.Structure):
    _fields_ = [("width", _i32), ("height", _i32), ("layout", _i32), ("bitsPerPixel", _i32),
                ("format", _i32)]


class Result(ctypes.Structure):
    _fields_ = [("ok", _i32), ("status", _i32), ("file", _text), ("reason", _text),
                ("input", _text), ("output", _text), ("shape", Shape), ("road", _text),
                ("fromSection", _i32), ("roadKind", _text), ("form", _text)]


SinkBegin = ctypes.CFUNCTYPE(_i32, ctypes.c_void_p, ctypes.POINTER(Shape))
SinkRow = ctypes.CFUNCTYPE(_i32, ctypes.c_void_p, _i32, ctypes.POINTER(ctypes.c_uint8))
SourceRow = ctypes.CFUNCTYPE(_i32, ctypes.c_void_p, _i32, ctypes.POINTER(ctypes.c_uint8))
FileDone = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(Result))


class RowSink(ctypes.Structure):
    _fields_ = [("begin", SinkBegin), ("row", SinkRow), ("context", ctypes.c_void_p)]


class RowSource(ctypes.Structure):
    _fields_ = [("row", SourceRow), ("context", ctypes.c_void_p)]


class Batch(ctypes.Structure):
    _fields_ = [("count", _size), ("results", ctypes.POINTER(ctypes.POINTER(Result))),
                ("converted", _i64), ("failed", _i64), ("error", _text)]


def text(value):
    """A text the library handed out, as Python text (file names as the
    system's own, undecodable bytes kept); None stays None."""
    return None if value is None else os.fsdecode(value)


class Library:
    """libzveps and the module it bound, for the life of the process: the
    kernel is loaded first from the module's directory, so that the
    library's and the module's reference to it find that one copy."""

    def __init__(self, directory):
        mode = getattr(os, "RTLD_LOCAL", 0) | getattr(os, "RTLD_NOW", 0)
        self.directory = directory
        self.kernel = ctypes.CDLL(os.path.join(directory, KERNEL_FILE), mode=mode)
        self.lib = ctypes.CDLL(find_library(directory), mode=mode)
        lib = self.lib

        def entry(name, restype, *argtypes):
            routine = getattr(lib, name)
            routine.restype = restype
            routine.argtypes = list(argtypes)
            setattr(self, name, routine)

        vp, host, options = ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(Options)
        entry("zvepsStatuses", ctypes.POINTER(StatusEntry), ctypes.POINTER(_size))
        entry("zvepsStatusWords", _text, _i32)
        entry("zvepsFreeText", None, vp)
        entry("zvepsStatusReason", vp, _i32)
        entry("zvepsPixelLimitReason", vp, _i32, _i64, _i64, _u32)
        entry("zvepsFileFormatOfWord", _i32, _text)
        entry("zvepsOpen", host, _text, ctypes.POINTER(vp))
        entry("zvepsClose", None, host)
        entry("zvepsModulePath", _text, host)
        entry("zvepsInfo", ctypes.POINTER(Info), host, _text, options)
        entry("zvepsFreeInfo", None, ctypes.POINTER(Info))
        entry("zvepsInfoJson", vp, host, _text, options)
        entry("zvepsFreeResult", None, ctypes.POINTER(Result))
        entry("zvepsLoadFile", ctypes.POINTER(Result), host, _text, _text, options)
        entry("zvepsLoadRows", ctypes.POINTER(Result), host, _text, options,
              ctypes.POINTER(RowSink))
        entry("zvepsSaveFile", ctypes.POINTER(Result), host, _text, _text, options)
        entry("zvepsSaveRows", ctypes.POINTER(Result), host, ctypes.POINTER(Shape),
              ctypes.POINTER(RowSource), _text, options)
        entry("zvepsConvert", ctypes.POINTER(Batch), host, ctypes.POINTER(_text), _size, _text,
              options, FileDone, vp)
        entry("zvepsFreeBatch", None, ctypes.POINTER(Batch))
        entry("zvepsRemoveTemporaries", None)

        error = ctypes.c_void_p()
        self.host = self.zvepsOpen(os.fsencode(directory), ctypes.byref(error))
        if not self.host:
            raise OSError(self.take_text(error.value) or "zvfeps: the module was not bound")

    def take_text(self, address):
        """A text the library allocated for the caller, freed once read."""
        if not address:
            return None
        try:
            return text(ctypes.string_at(address))
        finally:
            self.zvepsFreeText(address)

    def statuses(self):
        """(code, name, words, meaning) of every status, code descending."""
        count = _size()
        table = self.zvepsStatuses(ctypes.byref(count))
        return [(table[i].code, text(table[i].name), text(table[i].words), text(table[i].meaning))
                for i in range(count.value)]


def find_library(directory):
    """libzveps beside the module files, or one folder up (an install tree
    may keep the library in lib/ and the module in lib/zvfeps/)."""
    for folder in (directory, os.path.dirname(directory.rstrip(os.sep))):
        for name in [LIBRARY_NAME] + sorted(glob.glob(os.path.join(folder, LIBRARY_NAME + ".*"))):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                return path
    raise OSError("zvfeps: no %s beside the module files in %s" % (LIBRARY_NAME, directory))


_library = None
_library_lock = threading.Lock()


def library(directory):
    """The one binding of this process, made on first use."""
    global _library
    with _library_lock:
        if _library is None:
            _library = Library(directory)
        return _library
