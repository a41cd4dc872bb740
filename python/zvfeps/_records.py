"""The package's records, made from the host library's: what a file is
(Info), a loaded picture (Picture), one file of a batch (Result), and the
one error every call raises (ZvfepsError). None of them is changed after it
is made."""

import json
from dataclasses import dataclass, field
from typing import Any, Dict, Iterator, List, Optional, Tuple

from ._native import text

FORMAT_RASTER = 16
FORMAT_TIFF_PREVIEW = 63
FORMAT_WMF_PREVIEW = 64


@dataclass(frozen=True)
class Hint:
    """One way forward: its words, and the command it names as an argument
    list (empty for a hint that names no command)."""

    words: str
    argv: Tuple[str, ...] = ()


def _hints(record) -> Tuple[Hint, ...]:
    hints = []
    for i in range(record.hintCount):
        hint = record.hints[i]
        hints.append(Hint(text(hint.words), tuple(text(hint.argv[a]) for a in range(hint.argc))))
    return tuple(hints)


class ZvfepsError(OSError):
    """A file that was not read or written, as zveps reports it.

    ``reason`` is the error line's reason, hints included, and
    ``str(error)`` the line zveps prints without its "zveps: ". ``status``
    is the module's or the library's status (None when the module was never
    asked, as for a file that cannot be opened) and ``words`` its words.
    For a file that looks like EPS but is not read, ``cause`` says what in
    it keeps it from being read (``cause_name`` names that, as
    "filtered-samples") and ``hints`` holds the ways forward, each with the
    command it names. An error of info holds in ``json`` the object
    ``zveps info --json`` prints for the file."""

    def __init__(self, reason: str, path: Optional[str] = None, status: Optional[int] = None,
                 cause: Optional[str] = None, cause_name: Optional[str] = None,
                 hints: Tuple[Hint, ...] = (), json: Optional[str] = None):
        self.reason = reason
        self.path = path
        self.status = status
        self.words = None if status is None else _words(status)
        self.cause = cause
        self.cause_name = cause_name
        self.hints = tuple(hints)
        self.json = json
        super().__init__(reason if path is None else "%s: %s" % (path, reason))

    def __reduce__(self):
        # Errors cross to and from Dask workers.
        return (ZvfepsError, (self.reason, self.path, self.status, self.cause, self.cause_name,
                              self.hints, self.json))


def _words(status: int) -> Optional[str]:
    from . import status_words

    return status_words(status)


@dataclass(frozen=True)
class Info:
    """What the module sees of a file, as ``zveps info`` shows it: ``format``
    16 for a PostScript raster, 63 a TIFF preview, 64 a WMF preview; for a
    binary-header file ``preview`` ("TIFF" or "WMF"), ``section`` (the
    preview's offset and length), ``bounding_box`` (llx, lly, urx, ury in
    points, or None), ``dpi`` the pixels per inch it gives the preview, and
    ``postscript_raster`` whether the PostScript section holds a raster the
    module reads (``postscript_size`` and ``postscript_bits_per_pixel``), or
    ``postscript_reason`` why not. ``road`` names the reader a load takes:
    "module", "preview", or "producers" (the host library's reader of the
    rasters other programs write, with ``form`` the program's form).
    ``json`` is the object
    ``zveps info --json`` prints and ``text`` the block ``zveps info``
    prints."""

    file: str
    format: int
    width: int
    height: int
    bits_per_pixel: int
    image_size: int
    compression: str
    preview: Optional[str] = None
    section: Optional[Tuple[int, int]] = None
    bounding_box: Optional[Tuple[float, float, float, float]] = None
    dpi: Optional[Tuple[float, float]] = None
    postscript_raster: bool = False
    postscript_size: Optional[Tuple[int, int]] = None
    postscript_bits_per_pixel: Optional[int] = None
    postscript_reason: Optional[str] = None
    road: Optional[str] = None
    form: Optional[str] = None
    json: str = field(default="{}", repr=False)
    text: str = field(default="", repr=False)

    @property
    def size(self) -> Tuple[int, int]:
        return (self.width, self.height)

    def as_dict(self) -> Dict[str, Any]:
        """The object ``zveps info --json`` prints, keys and all."""
        return json.loads(self.json)


def info_record(record) -> Info:
    """An Info of a readable file's record."""
    fields: Dict[str, Any] = {}
    if record.hasPreview:
        fields["preview"] = text(record.previewKind)
        fields["section"] = (record.previewOffset, record.previewLength)
    if record.hasBoundingBox:
        fields["bounding_box"] = (record.llx, record.lly, record.urx, record.ury)
    if record.hasScale:
        fields["dpi"] = (record.dpiX, record.dpiY)
    if record.postScriptRaster:
        fields["postscript_raster"] = True
        fields["postscript_size"] = (record.postScriptWidth, record.postScriptHeight)
        fields["postscript_bits_per_pixel"] = record.postScriptBitsPerPixel
    else:
        fields["postscript_reason"] = text(record.postScriptReason)
    return Info(file=text(record.file), format=record.format, width=record.width,
                height=record.height, bits_per_pixel=record.bitsPerPixel,
                image_size=record.imageSize, compression=text(record.compression) or "",
                road=text(record.road), form=text(record.form),
                json=text(record.json) or "{}", text=text(record.text) or "", **fields)


def info_error(record) -> ZvfepsError:
    """The error of a file that is not readable."""
    return ZvfepsError(text(record.error) or "", text(record.shownName),
                       record.status if record.moduleAsked else None,
                       text(record.reason), text(record.reasonName), _hints(record),
                       text(record.json))


@dataclass(frozen=True)
class Picture:
    """A loaded image: ``data`` holds its rows top first, each ``stride``
    bytes, in Pillow's raw layout of ``mode``: "L" (0 black to 255 white),
    "RGB", or "CMYK" (0 no ink to 255 full). ``bits_per_pixel`` is the depth
    the file holds (1, 4 and 8 bits come grey or, through a colour palette,
    RGB), ``format`` the road the load took (16, 63 or 64) and ``road`` it in
    words, as "TIFF preview 120 x 75, 1 bit"."""

    width: int
    height: int
    mode: str
    data: Optional[bytes] = field(repr=False)
    bits_per_pixel: int
    format: int
    road: str

    @property
    def size(self) -> Tuple[int, int]:
        return (self.width, self.height)

    @property
    def stride(self) -> int:
        return self.width * len(self.mode)

    def rows(self) -> Iterator[bytes]:
        stride = self.stride
        for y in range(self.height):
            yield self.data[y * stride:(y + 1) * stride]

    def to_pillow(self):
        from PIL import Image

        return Image.frombytes(self.mode, self.size, self.data)


@dataclass(frozen=True)
class Result:
    """One file of a batch: ``ok``, the output made (None unless ok), the
    status (0 where the module was not the one to fail), and the reason
    of a failure as zveps prints it, about ``file``."""

    input: str
    output: Optional[str]
    ok: bool
    status: int
    reason: Optional[str] = None
    file: Optional[str] = None

    @property
    def line(self) -> str:
        """The line zveps prints for a failure, without its "zveps: "."""
        return "%s: %s" % (self.file or self.input, self.reason)

    def as_dict(self) -> Dict[str, Any]:
        return {"input": self.input, "output": self.output, "ok": self.ok,
                "status": self.status, "reason": self.reason}


def result_record(record) -> Result:
    ok = bool(record.ok)
    return Result(input=text(record.input), output=text(record.output) if ok else None, ok=ok,
                  status=record.status if not ok else 1, reason=text(record.reason),
                  file=text(record.file))


class Results(List[Result]):
    """One Result per input, in the inputs' order."""

    @property
    def failures(self) -> List[Result]:
        return [result for result in self if not result.ok]

    def table(self) -> str:
        """The results as text, one line per file and the count."""
        lines = ["status  input -> output (reason)"]
        for result in self:
            if result.ok:
                lines.append("%6d  %s -> %s" % (result.status, result.input, result.output))
            else:
                lines.append("%6d  %s -> - (%s)" % (result.status, result.input, result.line))
        lines.append("%d converted, %d failed" % (len(self) - len(self.failures),
                                                  len(self.failures)))
        return "\n".join(lines)


__all__ = ["FORMAT_RASTER", "FORMAT_TIFF_PREVIEW", "FORMAT_WMF_PREVIEW", "Hint", "Info",
           "Picture", "Result", "Results", "ZvfepsError"]
