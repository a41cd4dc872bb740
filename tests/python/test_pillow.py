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
from conftest import (RASTER, TIFF_PREVIEW, WMF_PREVIEW, PREVIEWS, layout_of, pillow_layout,
                      zveps_pixels)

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


def _pixels(image):
    """An opened image in zveps's layout."""
    image.load()
    return pillow_layout(image)


@pytest.mark.parametrize("path, mode, road", [
    (TIFF_PREVIEW, "RGB", "TIFF preview"),
    (os.path.join(PREVIEWS, "gs-g4-mono.eps"), "L", "TIFF preview"),
    (os.path.join(PREVIEWS, "user-palette4-be.eps"), "RGB", "TIFF preview"),
    (WMF_PREVIEW, "L", "WMF preview"),
    (os.path.join(PREVIEWS, "wmf-rgb.eps"), "RGB", "WMF preview"),
    (RASTER, "L", "raster"),
], ids=os.path.basename)
def test_without_ghostscript_previews_and_rasters_open(no_ghostscript, path, mode, road,
                                                       tmp_path):
    width, height, layout, samples = zveps_pixels(path, tmp_path)
    with Image.open(path) as image:
        assert isinstance(image, zvfeps.pillow.ZvfepsImageFile)
        assert (image.format, image.size, image.mode) == ("EPS", (width, height), mode)
        assert image.info["zvfeps"] == road
        assert _pixels(image) == (layout, samples)


def test_a_raster_opens_lazily_at_its_pixel_size(monkeypatch, rasters):
    calls = []
    real_load = zvfeps.load
    monkeypatch.setattr(zvfeps, "load", lambda *a, **k: calls.append(a) or real_load(*a, **k))
    for name in ("depth1", "depth24", "depth32"):
        with Image.open(rasters[name]) as image:
            size, mode = image.size, image.mode
            assert calls == []
            assert layout_of(real_load(rasters[name])) == _pixels(image)
            assert (image.size, image.mode) == (size, mode)
        calls.clear()
    with Image.open(RASTER) as image:
        image.load(scale=2)
        assert image.size == (32, 16)


def test_a_file_object_without_a_name_is_read_too(no_ghostscript):
    with open(RASTER, "rb") as file:
        data = file.read()
    with Image.open(io.BytesIO(data)) as image:
        assert image.info["zvfeps"] == "raster"
        assert image.tobytes() == zvfeps.load(RASTER).data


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
@pytest.mark.parametrize("policy_value", ["fallback", "always", "never"])
def test_peer_eps_opens_through_pillow_unchanged(tmp_path, policy, policy_value):
    policy(policy_value)
    for path, picture in _peer_files(tmp_path):
        try:
            zvfeps.info(path)
        except zvfeps.ZvfepsError:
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


def test_always_never_starts_ghostscript(monkeypatch, tmp_path, policy):
    # A "gs" first on PATH that leaves a mark if anything starts it.
    bin_dir, mark = tmp_path / "bin", tmp_path / "gs-was-started"
    bin_dir.mkdir()
    fake = bin_dir / "gs"
    fake.write_text("#!/bin/sh\ntouch '%s'\nexit 1\n" % mark)
    fake.chmod(fake.stat().st_mode | stat.S_IEXEC)
    monkeypatch.setenv("PATH", "%s:%s" % (bin_dir, os.environ["PATH"]))
    policy("always")
    for path in (TIFF_PREVIEW, WMF_PREVIEW, RASTER):
        with Image.open(path) as image:
            assert image.info["zvfeps"] in ("TIFF preview", "WMF preview", "raster")
            assert layout_of(zvfeps.load(path)) == _pixels(image)
    assert not mark.exists()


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
