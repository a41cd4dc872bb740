"""The module's records, entry points and kernel services as ctypes sees them.

Every export, callback and kernel service uses the standard calling
convention, which on x86_64 is the platform's one convention: plain C
function types (CFUNCTYPE) describe them all. Records are packed with no
gaps; on 64-bit builds only the pointer fields widen.
"""

import ctypes
import os
import threading

# Format ids in FileInfo.format.
FORMAT_RASTER = 16
FORMAT_TIFF_PREVIEW = 63
FORMAT_WMF_PREVIEW = 64

STATUS_OK = 1
STATUS_NOT_RECOGNISED = 0
STATUS_NO_MEMORY = -1
STATUS_UNSUPPORTED = -9
STATUS_NOT_OPENED = -10

# This host's own callback statuses, the same numbers zveps answers; the
# module hands them back unchanged as fltLoad's or fltSave's result.
HOST_STATUS_INPUT_DAMAGED = -101
HOST_STATUS_ROW_OUT_OF_ORDER = -102
HOST_STATUS_ROW_OUTSIDE = -103
HOST_STATUS_OUTPUT_FAILED = -104

STATUS_WORDS = {
    1: "success",
    0: "not an EPS file this module reads",
    -1: "out of memory",
    -5: "short write",
    -7: "short preview header",
    -9: "unsupported format or depth",
    -10: "cannot open",
    -11: "sample data ends early",
    -12: "no preview loader",
    -13: "damaged preview",
    -14: "cannot create",
    -27: "save depth not 8",
    HOST_STATUS_INPUT_DAMAGED: "input image damaged or ends early",
    HOST_STATUS_ROW_OUT_OF_ORDER: "rows asked for out of order",
    HOST_STATUS_ROW_OUTSIDE: "row outside the bitmap",
    HOST_STATUS_OUTPUT_FAILED: "output not written",
}

MODULE_FILE = "ZVFEPS.DLL"
KERNEL_FILE = "ZVCORE.DLL"

CORE_OPEN_READ = 0x8000
CORE_MODE_READ = 0x100
CORE_SEEK_SET = 0
CORE_SEEK_CUR = 1
CORE_SEEK_END = 2

BITMAP_ALLOCATED = 0x1
COMPRESSION_SIZE = 64


def packed_row_bytes(width, bits_per_pixel):
    """Bytes that hold a row's pixels, without padding, as a row callback is
    handed them: zvPackedRowBytes of include/zvfeps/host_rows.h, which Python
    cannot include."""
    return (width * bits_per_pixel + 7) // 8


class FileInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("format", ctypes.c_int32),
        ("hostFields0", ctypes.c_uint8 * 16),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bitsPerPixel", ctypes.c_int32),
        ("hostFields1", ctypes.c_uint8 * 4),
        ("imageSize", ctypes.c_uint32),
        ("compression", ctypes.c_char * COMPRESSION_SIZE),
    ]


class InfoRequest(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("hostFields0", ctypes.c_uint8 * 4),
        ("handle", ctypes.c_int32),
        ("fileInfo", ctypes.POINTER(FileInfo)),
    ]


class HostBitmap(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("hostFields0", ctypes.c_uint8 * 8),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("hostFields1", ctypes.c_uint8 * 16),
        ("flags", ctypes.c_uint32),
        ("paletteCount", ctypes.c_int32),
        ("palette", ctypes.c_uint32),
        ("rowOrder", ctypes.c_int32),
        ("order", ctypes.c_int32),
        # How this project's kernel describes the storage coreAllocBitmap gave.
        ("bits", ctypes.c_void_p),
        ("stride", ctypes.c_int32),
        ("bitsPerPixel", ctypes.c_int32),
        ("allocStatus", ctypes.c_int32),
    ]


LoadRowCallback = ctypes.CFUNCTYPE(
    ctypes.c_int32,
    ctypes.POINTER(FileInfo),
    ctypes.POINTER(HostBitmap),
    ctypes.POINTER(ctypes.c_uint8),
    ctypes.c_uint32,
    ctypes.c_int32,
    ctypes.c_int32,
    ctypes.c_uint32,
)


class LoadRequest(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("fileName", ctypes.c_char_p),
        ("bitmap", ctypes.POINTER(HostBitmap)),
        ("rowCallback", LoadRowCallback),
        ("userData", ctypes.c_uint32),
        ("hostFields0", ctypes.c_uint8 * 40),
        ("readBufferSize", ctypes.c_uint32),
        ("hostFields1", ctypes.c_uint8 * 32),
        ("fileInfo", ctypes.POINTER(FileInfo)),
    ]


SaveStartCallback = ctypes.CFUNCTYPE(
    ctypes.c_int32,
    ctypes.POINTER(HostBitmap),
    ctypes.POINTER(ctypes.POINTER(HostBitmap)),
    ctypes.c_int32,
    ctypes.POINTER(ctypes.c_uint32),
    ctypes.POINTER(ctypes.c_void_p),
    ctypes.c_int32,
    ctypes.c_uint32,
    ctypes.c_uint32,
    ctypes.POINTER(ctypes.c_uint32),
)
SaveRowCallback = ctypes.CFUNCTYPE(
    ctypes.c_int32,
    ctypes.POINTER(HostBitmap),
    ctypes.POINTER(HostBitmap),
    ctypes.c_void_p,
    ctypes.c_int32,
    ctypes.c_int32,
    ctypes.c_uint32,
    ctypes.c_uint32,
    ctypes.c_uint32,
    ctypes.c_uint32,
)
SaveEndCallback = ctypes.CFUNCTYPE(
    ctypes.c_int32,
    ctypes.POINTER(HostBitmap),
    ctypes.POINTER(ctypes.POINTER(HostBitmap)),
    ctypes.POINTER(ctypes.c_uint32),
    ctypes.POINTER(ctypes.c_void_p),
    ctypes.POINTER(ctypes.c_uint32),
)


class SaveRequest(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("fileName", ctypes.c_char_p),
        ("bitmap", ctypes.POINTER(HostBitmap)),
        ("bitsPerPixel", ctypes.c_int32),
        ("hostFields0", ctypes.c_uint8 * 4),
        ("flags", ctypes.c_uint32),
        ("hostValue1", ctypes.c_uint32),
        ("hostValue2", ctypes.c_uint32),
        ("hostFields1", ctypes.c_uint8 * 1666),
        ("startCallback", SaveStartCallback),
        ("endCallback", SaveEndCallback),
        ("fetchRowCallback", SaveRowCallback),
    ]


# The kernel's exchangeable file routines; each takes the kernel's
# pass-through value last.
CoreOpenRoutine = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32
)
CoreReadRoutine = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_uint32
)
CoreSeekRoutine = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32
)
CoreCloseRoutine = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32)


def _check_layout():
    """The offsets every host shares, as a 64-bit host sees them."""
    if ctypes.sizeof(ctypes.c_void_p) != 8:
        raise ImportError("zvfeps drives the x86_64 build of the module")
    expected = [
        (FileInfo, "compression", 40, 104),
        (InfoRequest, "fileInfo", 8, 16),
        (LoadRequest, "readBufferSize", 68, 112),
        (LoadRequest, "fileInfo", 104, 112),
        (HostBitmap, "order", 48, 72),
        (HostBitmap, "allocStatus", 68, 72),
        (SaveRequest, "flags", 24, 1726),
        (SaveRequest, "startCallback", 1702, 1726),
        (SaveRequest, "fetchRowCallback", 1718, 1726),
    ]
    for record, field, offset, size in expected:
        if getattr(record, field).offset != offset or ctypes.sizeof(record) != size:
            raise ImportError("zvfeps: %s.%s is not where the module expects it" %
                              (record.__name__, field))


_check_layout()


class Library:
    """The kernel and the module, bound by path as the host library binds
    them: the kernel first, so that the module's own reference to
    ZVCORE.DLL finds the same copy, whose files, slots and bitmaps the host
    shares with the module."""

    def __init__(self, directory):
        self.directory = directory
        mode = getattr(os, "RTLD_LOCAL", 0) | getattr(os, "RTLD_NOW", 0)
        self.core = ctypes.CDLL(os.path.join(directory, KERNEL_FILE), mode=mode)
        self.module = ctypes.CDLL(os.path.join(directory, MODULE_FILE), mode=mode)

        def entry(lib, name, restype, *argtypes):
            routine = getattr(lib, name)
            routine.restype = restype
            routine.argtypes = list(argtypes)
            return routine

        i32, u32, vp = ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p
        self.fltInfo = entry(self.module, "fltInfo", i32, ctypes.POINTER(InfoRequest))
        self.fltLoad = entry(self.module, "fltLoad", i32, ctypes.POINTER(LoadRequest))
        self.fltSave = entry(self.module, "fltSave", i32, ctypes.POINTER(SaveRequest))
        self.coreOpenFile = entry(self.core, "coreOpenFile", i32, ctypes.c_char_p, i32, i32)
        self.coreCloseFile = entry(self.core, "coreCloseFile", i32, i32)
        self.coreFreeBitmap = entry(self.core, "coreFreeBitmap", None, ctypes.POINTER(HostBitmap))
        self.corePaletteEntries = entry(self.core, "corePaletteEntries", i32, u32, vp, i32)
        self.coreFreePalette = entry(self.core, "coreFreePalette", None, u32)
        self.coreOpenHandleCount = entry(self.core, "coreOpenHandleCount", i32)
        slot = ctypes.POINTER(ctypes.c_void_p)
        self.coreExchangeIoRoutines = entry(self.core, "coreExchangeIoRoutines", i32,
                                            *([slot] * 10))


_library = None
_library_lock = threading.Lock()


def library(directory):
    """The one binding of this process, made on first use."""
    global _library
    with _library_lock:
        if _library is None:
            _library = Library(directory)
        return _library
