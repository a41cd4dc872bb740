"""A Pillow opener for EPS files that the ZVFEPS module reads.

``import zvfeps.pillow`` registers an opener that Pillow tries before its own
EPS plugin. It takes a file only where Pillow's own plugin would open it
and the module reads it, and steps aside for every other file, which
Pillow's own plugin then opens (or refuses), through Ghostscript, exactly as
it would have without this one:

- A PostScript raster (a program drawing one hex ``image`` or
  ``colorimage``) gives the raster's exact samples at its pixel size, with
  no interpreter.
- A binary-header file (an EPS with a TIFF or WMF preview), and a raster
  that only the host library's producers' road reads (the rasters
  pnmtops, Pillow, ImageMagick and Ghostscript's eps2write write), follow
  the preview policy ``PREVIEWS``, which starts as the environment variable
  ``ZVFEPS_PREVIEWS`` says (default "fallback"):

  * "fallback": the preview (or that road) only where Pillow could not
    render the file, that is where Ghostscript is not installed ("gs" is not
    on PATH), so a user with Ghostscript sees no change;
  * "always": the preview, never an interpreter, Ghostscript or not: for
    services that must not run PostScript that came from outside. A file
    the module does not read is then refused (OSError), not handed to
    Pillow's own plugin, which would run Ghostscript;
  * "never": never the preview; Pillow's own plugin takes the file.

An image opens in the mode Pillow's own plugin gives the file ("RGB", or
what the header's %ImageData says) at the module's pixel size; opening
decodes nothing, so Pillow's ``MAX_IMAGE_PIXELS`` check comes first, and
``load()`` decodes and converts the picture to that mode (grey by the
library's rule). ``im.info`` holds what Pillow's own plugin reads of the
header, and: ``"zvfeps"``, the road the module took ("raster", "TIFF
preview", "WMF preview" or "producers' raster"; a file that Pillow's own plugin opened has no
such key); ``"zvfeps.bits_per_pixel"``, the file's own depth;
``"zvfeps.mode"`` once loaded, the picture's own mode before that
conversion; for a preview ``"zvfeps.bounding_box"``, the %%BoundingBox in
points, and ``"dpi"``, the pixels per inch it implies.
Under "fallback", a file the module identifies but then fails to load is
rendered by Pillow's own plugin where Ghostscript is installed
(``im.info["zvfeps"]`` then says "Pillow's own plugin").
``load(scale=N)`` enlarges by a whole factor, pixel by pixel, and
``load(transparency=True)`` gives RGBA, so that the calls Pillow's own EPS
images take keep working.

``Image.save(..., "EPS")`` stays Pillow's; ``zvfeps.pillow.save(image, path)``
saves through the module instead.
"""

import os
import shutil
import sys
import tempfile
import weakref

from PIL import EpsImagePlugin, Image, ImageFile

import zvfeps

ENVIRONMENT_VARIABLE = "ZVFEPS_PREVIEWS"
POLICIES = ("fallback", "always", "never")
PREVIEWS = os.environ.get(ENVIRONMENT_VARIABLE, "fallback")

# The id this opener is registered under; the images it makes still say
# format "EPS", as Pillow's own do.
OPENER_ID = "ZVFEPS"

# The modes of Pillow's own EPS images that a loaded picture converts to;
# one Pillow cannot convert to ("LAB") is opened as "RGB".
_MODES = ("1", "L", "RGB", "CMYK")

_ROADS = {zvfeps.FORMAT_RASTER: "raster", zvfeps.FORMAT_TIFF_PREVIEW: "TIFF preview",
          zvfeps.FORMAT_WMF_PREVIEW: "WMF preview"}


def policy():
    """The preview policy in force, checked."""
    if PREVIEWS not in POLICIES:
        raise ValueError("zvfeps.pillow.PREVIEWS (or %s) must be one of %s, not %r" %
                         (ENVIRONMENT_VARIABLE, ", ".join(POLICIES), PREVIEWS))
    return PREVIEWS


def ghostscript_installed():
    """Whether Pillow's own plugin can run Ghostscript, found as it finds it,
    without starting it."""
    if sys.platform.startswith("win"):
        return bool(EpsImagePlugin.gs_windows_binary)
    return shutil.which("gs") is not None


def _accept(prefix):
    # The files Pillow's own plugin looks at, by its own test of their start.
    return EpsImagePlugin._accept(prefix)


def _named_path(fp, filename):
    """A path the module can open by name for the file Pillow has open."""
    for candidate in (filename, getattr(fp, "name", None)):
        if isinstance(candidate, (str, bytes, os.PathLike)) and os.path.isfile(candidate):
            return os.fspath(candidate)
    return None


def _spool(fp):
    """A file object without a name is copied to a temporary file, which the
    module opens by name; it goes when the image does."""
    handle, path = tempfile.mkstemp(suffix=".eps", prefix="zvfeps-")
    with os.fdopen(handle, "wb") as out:
        fp.seek(0)
        shutil.copyfileobj(fp, out)
    return path


def _pillow_s_header(fp):
    """Pillow's own plugin's reading of the file's header (its mode, size
    and info), which starts nothing and decodes nothing; None where that
    plugin refuses the file, which this one then refuses too."""
    fp.seek(0)
    try:
        own = EpsImagePlugin.EpsImageFile(fp)
    except (SyntaxError, OSError, ValueError, IndexError, TypeError):
        return None
    finally:
        fp.seek(0)
    return own


class ZvfepsImageFile(ImageFile.ImageFile):
    """An EPS file read through the ZVFEPS module."""

    format = "EPS"
    format_description = "Encapsulated PostScript (ZVFEPS)"

    def _open(self):
        own = _pillow_s_header(self.fp)
        if own is None:
            raise SyntaxError("a file Pillow's own EPS plugin refuses")
        path = _named_path(self.fp, self.filename)
        if path is None:
            path = _spool(self.fp)
            weakref.finalize(self, _remove, path)
        chosen = policy()
        try:
            info = zvfeps.info(path)
        except zvfeps.ZvfepsError as error:
            if chosen == "always":
                # Pillow's own plugin would run Ghostscript on it.
                raise OSError("%s; zvfeps.pillow.PREVIEWS is \"always\", which runs no "
                              "interpreter" % error) from None
            raise SyntaxError("not an EPS file the module reads: %s" % error) from None
        # A preview, and a raster that only the host library's producers'
        # road reads, stand in for what Ghostscript would render: taken
        # where it cannot run, or where no interpreter may.
        if info.format != zvfeps.FORMAT_RASTER or info.road == "producers":
            if chosen == "never" or (chosen == "fallback" and ghostscript_installed()):
                raise SyntaxError("a file left to Pillow's own EPS plugin")
        self._zv_path = path
        self.tile = []
        self.info.update(own.info)
        producers = info.road == "producers"
        self.info["zvfeps"] = "producers' raster" if producers else _ROADS[info.format]
        self.info["zvfeps.format"] = info.format
        self.info["zvfeps.bits_per_pixel"] = info.bits_per_pixel
        if info.bounding_box is not None:
            self.info["zvfeps.bounding_box"] = info.bounding_box
        if info.dpi is not None:
            self.info["dpi"] = info.dpi
        # The mode Pillow's own plugin gives the file, so that code written
        # for its images sees no change; the size is the module's pixels,
        # known without decoding, so that Pillow's pixel limit is checked
        # before anything is.
        self.mode = own.mode if own.mode in _MODES else "RGB"
        self._size = info.size

    def load(self, scale=1, transparency=False):
        if self.im is None:
            try:
                # Grey is the library's luma of colour, as zveps makes grey.
                picture = zvfeps.load(self._zv_path, grey=self.mode in ("1", "L"))
            except zvfeps.ZvfepsError:
                if policy() != "fallback" or not ghostscript_installed():
                    raise
                return self._load_as_pillow_does(scale, transparency)
            image = picture.to_pillow()
            self.info["zvfeps.mode"] = image.mode
            if image.mode != self.mode:
                image = image.convert(self.mode, dither=Image.Dither.NONE)
            if scale != 1:
                image = image.resize((image.width * int(scale), image.height * int(scale)),
                                     Image.Resampling.NEAREST)
            if transparency:
                image = image.convert("RGBA")
            self.im = image.im
            self.mode = image.mode
            self._size = image.size
            self.palette = None
        return Image.Image.load(self)

    def _load_as_pillow_does(self, scale, transparency):
        """A file the module identified but does not load, rendered by
        Pillow's own plugin as it would have rendered it alone."""
        with open(self._zv_path, "rb") as file:
            own = EpsImagePlugin.EpsImageFile(file)
            own.load(scale, transparency)
        self.im = own.im
        self.mode = own.mode
        self._size = own.size
        self.palette = None
        self.info["zvfeps"] = "Pillow's own plugin"
        return Image.Image.load(self)

    def load_seek(self, *args, **kwargs):
        # The module loads whole files: no incremental parser takes them.
        pass


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def save(image, path):
    """Saves a Pillow image through the module (8-bit grey, as zvfeps.save)."""
    zvfeps.save(path, image)


def register():
    """Puts the opener just before Pillow's own EPS opener (again, if moved)."""
    Image.register_open(OPENER_ID, ZvfepsImageFile, _accept)
    Image.ID.remove(OPENER_ID)
    Image.ID.insert(Image.ID.index(EpsImagePlugin.EpsImageFile.format), OPENER_ID)


register()
