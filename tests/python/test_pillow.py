"""The Pillow opener: previews and rasters with no Ghostscript, Pillow's own
plugin untouched for every file the module leaves, and the preview policy."""

import io
import os
import shutil
import stat
import subprocess
import sys

import pytest
from PIL import EpsImagePlugin, Image

import zvfeps
import zvfeps.pillow
from conftest import (RASTER, TIFF_PREVIEW, WMF_PREVIEW, PREVIEWS, layout_of, raster_eps,
                      section, zveps_pixels)

GHOSTSCRIPT = shutil.which("gs")


@pytest.fixture
def no_ghostscript(monkeypatch, tmp_path):
    """PATH without Ghostscript on it."""
    empty = tmp_path / "no-gs"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))


@pytest.fixture
def policy(monkeypatch):
    def set_policy(value):
        monkeypatch.setattr(zvfeps.pillow, "PREVIEWS", value)
    return set_policy


def _pixels(image, layout):
    """A loaded image's samples in zveps's layout (GRAYSCALE, RGB or CMYK)."""
    image.load()
    return image.convert({"GRAYSCALE": "L"}.get(layout, layout)).tobytes()


def _pillow_s_mode(path):
    """The mode Pillow's own plugin opens the file in, which runs nothing."""
    return EpsImagePlugin.EpsImageFile(path).mode


@pytest.mark.parametrize("path, own_mode, road", [
    (TIFF_PREVIEW, "RGB", "TIFF preview"),
    (os.path.join(PREVIEWS, "gs-g4-mono.eps"), "L", "TIFF preview"),
    (os.path.join(PREVIEWS, "user-palette4-be.eps"), "RGB", "TIFF preview"),
    (WMF_PREVIEW, "L", "WMF preview"),
    (os.path.join(PREVIEWS, "wmf-rgb.eps"), "RGB", "WMF preview"),
    (RASTER, "L", "raster"),
], ids=os.path.basename)
def test_without_ghostscript_previews_and_rasters_open_in_pillow_s_mode(
        no_ghostscript, path, own_mode, road, tmp_path):
    width, height, layout, samples = zveps_pixels(path, tmp_path)
    with Image.open(path) as image:
        assert isinstance(image, zvfeps.pillow.ZvfepsImageFile)
        assert (image.format, image.size, image.mode) == \
            ("EPS", (width, height), _pillow_s_mode(path))
        assert image.info["zvfeps"] == road
        assert _pixels(image, layout) == samples
        assert image.info["zvfeps.mode"] == own_mode


def test_the_header_s_image_data_mode_is_kept_and_grey_is_zveps_s(no_ghostscript, tmp_path):
    samples = bytes((i * 41) % 256 for i in range(5 * 3 * 3))
    program = raster_eps(5, 3, 8, 3, samples).replace(
        b"%%EndComments\n", b"%%EndComments\n%ImageData: 5 3 8 1 0 1 1 \"beginimage\"\n")
    path = tmp_path / "image-data.eps"
    path.write_bytes(program)
    grey = zveps_pixels(str(path), tmp_path)
    with Image.open(path) as image:
        assert (image.mode, _pillow_s_mode(str(path))) == ("L", "L")
        image.load()
        assert (image.mode, image.info["zvfeps.mode"]) == ("L", "L")
        assert image.tobytes() == zvfeps.load(str(path), grey=True).data
        assert grey[2] == "RGB"


def test_opening_decodes_nothing_so_pillow_s_pixel_limit_comes_first(monkeypatch, policy,
                                                                     rasters):
    policy("always")
    calls = []
    real_load = zvfeps.load
    monkeypatch.setattr(zvfeps, "load", lambda *a, **k: calls.append(a) or real_load(*a, **k))
    paths = [TIFF_PREVIEW, WMF_PREVIEW, RASTER, rasters["depth1"], rasters["depth32"]]
    for path in paths:
        with Image.open(path) as image:
            size, mode = image.size, image.mode
            assert calls == []
            image.load()
            assert (image.size, image.mode) == (size, mode)
            own = real_load(path).to_pillow().convert(mode)
            assert image.tobytes() == own.tobytes()
        calls.clear()
    with Image.open(RASTER) as image:
        image.load(scale=2)
        assert image.size == (32, 16)
    # Twice the limit is refused: 128 pixels of the smallest of these.
    calls.clear()
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 60)
    for path in paths[:3]:
        with pytest.raises(Image.DecompressionBombError):
            Image.open(path)
    assert calls == []


def test_a_file_pillow_s_own_plugin_refuses_is_refused_as_it_refuses_it(tmp_path):
    with open(TIFF_PREVIEW, "rb") as file:
        data = bytearray(file.read())
    # The PostScript section's offset past the file's end: Pillow finds no
    # header there, though the preview is whole.
    data[4:8] = (len(data) + 1000).to_bytes(4, "little")
    path = tmp_path / "postscript-past-end.eps"
    path.write_bytes(bytes(data))
    with pytest.raises(Exception) as theirs:
        Image.open(path, formats=["EPS"])
    with pytest.raises(Exception) as ours:
        Image.open(path)
    assert (type(ours.value), str(ours.value)) == (type(theirs.value), str(theirs.value))


def test_a_file_object_without_a_name_is_read_too(no_ghostscript):
    with open(RASTER, "rb") as file:
        data = file.read()
    with Image.open(io.BytesIO(data)) as image:
        assert image.info["zvfeps"] == "raster"
        assert image.convert("L").tobytes() == zvfeps.load(RASTER).data


@pytest.mark.skipif(GHOSTSCRIPT is None, reason="needs Ghostscript (scripts/install-deps)")
@pytest.mark.parametrize("path", [TIFF_PREVIEW, WMF_PREVIEW], ids=os.path.basename)
def test_with_ghostscript_the_default_leaves_previews_to_pillow(path):
    assert zvfeps.pillow.policy() == "fallback"
    with Image.open(path) as ours, Image.open(path, formats=["EPS"]) as pillows:
        assert type(ours) is EpsImagePlugin.EpsImageFile
        assert (ours.size, ours.mode, ours.info) == (pillows.size, pillows.mode, pillows.info)
        assert ours.tobytes() == pillows.tobytes()


def _peer_files(tmp_path):
    """EPS files of other makers: a drawing with no raster, Ghostscript's own
    EPS of it, and Pillow's EPS of a picture, with that picture."""
    drawing = tmp_path / "drawing.eps"
    drawing.write_bytes(b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 30 20\n%%EndComments\n"
                        b"0.5 setgray 2 2 moveto 28 2 lineto 28 18 lineto closepath fill\n"
                        b"showpage\n%%EOF\n")
    ghostscript = tmp_path / "eps2write.eps"
    subprocess.run([GHOSTSCRIPT, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=eps2write",
                    "-sOutputFile=%s" % ghostscript, str(drawing)], check=True, timeout=60)
    picture = Image.linear_gradient("L").resize((24, 16)).convert("RGB")
    pillow = tmp_path / "pillow.eps"
    picture.save(pillow)
    return [(str(drawing), None), (str(ghostscript), None), (str(pillow), picture)]


@pytest.mark.skipif(GHOSTSCRIPT is None, reason="needs Ghostscript (scripts/install-deps)")
@pytest.mark.parametrize("policy_value", ["fallback", "never"])
def test_peer_eps_opens_through_pillow_unchanged(tmp_path, policy, policy_value):
    policy(policy_value)
    for path, picture in _peer_files(tmp_path):
        try:
            road = zvfeps.info(path).road
        except zvfeps.ZvfepsError:
            road = None
        # What the module does not read, and a peer's raster that only the
        # producers' road reads, are Pillow's own plugin's while Ghostscript
        # is there to render them.
        if road in (None, "producers"):
            with Image.open(path) as ours, Image.open(path, formats=["EPS"]) as pillows:
                assert type(ours) is EpsImagePlugin.EpsImageFile, path
                assert (ours.size, ours.mode, ours.info) == \
                    (pillows.size, pillows.mode, pillows.info)
                assert ours.tobytes() == pillows.tobytes()
            continue
        # A raster the module reads gives the picture's own samples.
        with Image.open(path) as ours:
            assert ours.info["zvfeps"] == "raster"
            assert ours.convert(picture.mode).tobytes() == picture.tobytes()


def test_always_never_starts_ghostscript_and_refuses_what_the_module_does_not_read(
        monkeypatch, tmp_path, policy):
    # A "gs" first on PATH that leaves a mark if anything starts it.
    bin_dir, mark = tmp_path / "bin", tmp_path / "gs-was-started"
    bin_dir.mkdir()
    fake = bin_dir / "gs"
    fake.write_text("#!/bin/sh\ntouch '%s'\nexit 1\n" % mark)
    fake.chmod(fake.stat().st_mode | stat.S_IEXEC)
    monkeypatch.setenv("PATH", "%s:%s" % (bin_dir, os.environ["PATH"]))
    policy("always")
    peer = tmp_path / "pillow.eps"
    picture = Image.linear_gradient("L").resize((24, 16)).convert("RGB")
    picture.save(peer)
    for path in (TIFF_PREVIEW, WMF_PREVIEW, RASTER, peer):
        with Image.open(path) as image:
            assert image.info["zvfeps"] in ("TIFF preview", "WMF preview", "raster",
                                            "producers' raster")
            layout, samples = layout_of(zvfeps.load(path))
            assert _pixels(image, layout) == samples
    with Image.open(peer) as image:
        assert image.info["zvfeps"] == "producers' raster"
        assert image.convert("RGB").tobytes() == picture.tobytes()
    drawing = tmp_path / "drawing.eps"
    drawing.write_bytes(b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 30 20\n%%EndComments\n"
                        b"2 2 moveto 28 18 lineto stroke\nshowpage\n%%EOF\n")
    damaged = bytearray(open(TIFF_PREVIEW, "rb").read())
    at = damaged.index(section(TIFF_PREVIEW, "tiff"))
    damaged[at:at + 4] = b"XXXX"
    (tmp_path / "damaged.eps").write_bytes(bytes(damaged))
    for path in (drawing, tmp_path / "damaged.eps"):
        with pytest.raises(OSError) as caught:
            Image.open(path).load()
        assert "runs no interpreter" in str(caught.value)
    assert not mark.exists()


@pytest.mark.skipif(GHOSTSCRIPT is None, reason="needs Ghostscript (scripts/install-deps)")
def test_fallback_renders_what_the_module_identifies_but_does_not_load_as_pillow_does(
        monkeypatch):
    def fails(*_args, **_kwargs):
        raise zvfeps.ZvfepsError("sample data ends early (status -11)", RASTER, -11)

    with Image.open(RASTER, formats=["EPS"]) as pillows:
        pillows.load()
        monkeypatch.setattr(zvfeps, "load", fails)
        with Image.open(RASTER) as ours:
            assert ours.info["zvfeps"] == "raster"
            ours.load()
            assert ours.info["zvfeps"] == "Pillow's own plugin"
            assert (ours.mode, ours.size, ours.tobytes()) == \
                (pillows.mode, pillows.size, pillows.tobytes())


def test_never_leaves_previews_to_pillow_even_without_ghostscript(no_ghostscript, policy):
    policy("never")
    with Image.open(TIFF_PREVIEW) as image:
        assert type(image) is EpsImagePlugin.EpsImageFile
        with pytest.raises(OSError):
            image.load()  # Pillow's own plugin, which needs Ghostscript
    with Image.open(RASTER) as image:
        assert image.info["zvfeps"] == "raster"


def test_policy_comes_from_the_environment_and_a_wrong_one_is_loud(policy):
    code = "import zvfeps.pillow; print(zvfeps.pillow.PREVIEWS)"
    environment = dict(os.environ, ZVFEPS_PREVIEWS="always")
    done = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True,
                          text=True, timeout=60)
    assert done.stdout.strip() == "always", done.stderr
    policy("sometimes")
    with pytest.raises(ValueError):
        Image.open(TIFF_PREVIEW)


def test_saving_stays_pillow_s_unless_asked(tmp_path):
    image = Image.linear_gradient("L").resize((20, 10))
    image.save(tmp_path / "pillow.eps", "EPS")
    assert b"%%Creator: PIL" in (tmp_path / "pillow.eps").read_bytes()
    zvfeps.pillow.save(image, str(tmp_path / "module.eps"))
    zvfeps.save(str(tmp_path / "direct.eps"), image)
    assert (tmp_path / "module.eps").read_bytes() == (tmp_path / "direct.eps").read_bytes()
    assert zvfeps.load(str(tmp_path / "module.eps")).data == image.tobytes()


def test_the_opener_is_tried_just_before_pillow_s():
    Image.init()
    assert Image.ID.index(zvfeps.pillow.OPENER_ID) + 1 == Image.ID.index("EPS")


@pytest.mark.parametrize("policy_value,taken", [("fallback", True), ("never", False)])
def test_a_peers_raster_without_ghostscript_is_read_by_the_producers_road_under_fallback(
        no_ghostscript, policy, tmp_path, policy_value, taken):
    policy(policy_value)
    picture = Image.linear_gradient("L").resize((24, 16)).convert("CMYK")
    peer = tmp_path / "pillow-cmyk.eps"
    picture.save(peer)
    with Image.open(peer) as image:
        if not taken:
            assert type(image) is EpsImagePlugin.EpsImageFile
            return
        assert image.info["zvfeps"] == "producers' raster"
        assert image.mode == "CMYK"
        assert image.tobytes() == picture.tobytes()


def _corpus():
    """The committed peers' files: each name, the picture whose samples it
    holds, and whether its Decode inverts them."""
    folder = os.path.join(os.path.dirname(PREVIEWS), "producers")
    rows = []
    with open(os.path.join(folder, "corpus.txt")) as listing:
        for line in listing:
            if line.strip() and not line.startswith("#"):
                name, source, inverted = line.split()
                rows.append((os.path.join(folder, name), os.path.join(folder, source),
                             inverted == "1"))
    return rows


@pytest.mark.parametrize("path, source, inverted", _corpus(),
                         ids=[os.path.basename(row[0]) for row in _corpus()])
def test_every_peers_raster_opens_to_its_own_samples_with_no_interpreter(
        no_ghostscript, policy, path, source, inverted):
    # The opener gives the mode Pillow's own plugin would; the file's own
    # samples are those of its picture, in the picture's own mode.
    policy("always")
    mode, want = _picture(source)
    if inverted:
        want = bytes(255 - value for value in want)
    with Image.open(path) as image:
        assert image.info["zvfeps"] == "producers' raster"
        assert image.mode == _pillow_s_mode(path)
        # In the library's samples, converted as Pillow converts them where
        # Pillow's own plugin gives the file another mode than its own.
        image.load()
        assert image.tobytes() == zvfeps.load(path).to_pillow().convert(
            image.mode, dither=Image.Dither.NONE).tobytes()
        # CMYK is held to its picture as CMYK by the host's corpus test.
        if mode in ("L", "RGB") and image.info["zvfeps.mode"] == mode:
            assert zvfeps.load(path).to_pillow().tobytes() == want


def _picture(path):
    """(mode, samples) of a corpus picture: netpbm by Pillow, a CMYK PAM by hand."""
    if not path.endswith(".pam"):
        with Image.open(path) as picture:
            return picture.mode, picture.tobytes()
    head, body = open(path, "rb").read().split(b"ENDHDR\n", 1)
    fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
    assert int(fields[b"DEPTH"]) == 4
    return "CMYK", body[:int(fields[b"WIDTH"]) * int(fields[b"HEIGHT"]) * 4]
