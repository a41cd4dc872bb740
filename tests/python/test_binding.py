"""The binding against the fixtures and zveps: the same pixels, the same EPS
files, the module's statuses as ZvfepsError, and calls from 8 threads."""

import glob
import os
import subprocess
import sys
import threading

import pytest
from PIL import Image

import zvfeps
from conftest import (LOADER, PREVIEWS, RASTER, TIFF_PREVIEW, WMF_PREVIEW, BUILD,
                      binary_header_eps, layout_of, raster_eps, section, zveps, zveps_pixels)

PREVIEW_FILES = sorted(glob.glob(os.path.join(PREVIEWS, "*.eps")))


@pytest.mark.parametrize("path", PREVIEW_FILES + [RASTER], ids=os.path.basename)
def test_fixture_pixels_equal_zveps_load(path, tmp_path):
    width, height, layout, samples = zveps_pixels(path, tmp_path)
    picture = zvfeps.load(path)
    assert picture.size == (width, height)
    assert layout_of(picture) == (layout, samples)


@pytest.mark.parametrize("name, mode", [("depth1", "L"), ("depth4", "L"), ("depth8", "L"),
                                        ("depth24", "RGB"), ("depth32", "CMYK")])
def test_raster_depths_give_their_mode_and_zveps_pixels(rasters, name, mode, tmp_path):
    path = rasters[name]
    picture = zvfeps.load(path)
    assert picture.mode == mode
    assert (picture.format, picture.bits_per_pixel) == (zvfeps.FORMAT_RASTER, int(name[5:]))
    assert layout_of(picture) == zveps_pixels(path, tmp_path)[2:]


def test_info_describes_rasters_and_previews():
    raster = zvfeps.info(RASTER)
    assert (raster.format, raster.size, raster.bits_per_pixel, raster.preview) == \
        (16, (16, 8), 8, None)
    assert raster.compression == "None"
    tiff = zvfeps.info(TIFF_PREVIEW)
    assert (tiff.format, tiff.preview, tiff.bounding_box) == (63, "TIFF", (0, 0, 40, 30))
    assert tiff.section[1] == len(section(TIFF_PREVIEW, "tiff"))
    wmf = zvfeps.info(WMF_PREVIEW)
    assert (wmf.format, wmf.preview) == (64, "WMF")


@pytest.mark.parametrize("path, status", [
    (os.path.join(os.path.dirname(__file__), "conftest.py"), 0),
    (os.path.join(LOADER, "ends-before-third-row.eps"), -11),
    (os.path.join(LOADER, "depth-16.eps"), -9),
    ("/nonexistent/file.eps", None),
], ids=["not-eps", "truncated", "depth-16", "missing"])
def test_unread_files_raise_zveps_s_line_and_status(path, status, tmp_path):
    # A load names its output in the way forward: both faces load into the same one.
    output = str(tmp_path / "out.pgm")
    call, command = (zvfeps.info, ["info", path]) if status in (0, None) else \
        (lambda name: zvfeps.load_file(name, output, to="pgm"), ["load", "-f", "pgm", path, output])
    with pytest.raises(zvfeps.ZvfepsError) as caught:
        call(path)
    error = caught.value
    assert error.status == status
    assert error.words == (None if status is None else zvfeps.status_words(status))
    done = zveps(*command, check=False)
    assert done.stderr.decode() == "zveps: %s\n" % error
    assert isinstance(error, OSError)


def test_pixel_limit_is_the_library_s_words(rasters):
    with pytest.raises(zvfeps.ZvfepsError) as caught:
        zvfeps.load(rasters["depth8"], max_pixels=10)
    assert caught.value.reason.endswith("exceeds the limit of 10 pixels; --max-pixels raises it")
    zvfeps.load(rasters["depth8"], max_pixels=1 << 30)


def test_rows_stream_to_on_row_in_order_and_its_exception_comes_out():
    seen = []
    picture = zvfeps.load(RASTER, on_row=lambda y, row: seen.append((y, row)))
    assert picture.data is None
    assert [y for y, _ in seen] == list(range(8))
    assert b"".join(row for _, row in seen) == zvfeps.load(RASTER).data

    class Stop(Exception):
        pass

    def stop(y, _row):
        if y == 3:
            raise Stop()

    with pytest.raises(Stop):
        zvfeps.load(RASTER, on_row=stop)


def _modes(tmp_path):
    """Images of each mode zveps save takes from PNG, with their PNG files."""
    base = Image.new("RGB", (13, 7))
    base.putdata([(x * 19 % 256, y * 37 % 256, (x * y * 11) % 256)
                  for y in range(7) for x in range(13)])
    alpha = Image.new("L", (13, 7))
    alpha.putdata([(x * 20 + y * 3) % 256 for y in range(7) for x in range(13)])
    rgba = base.copy()
    rgba.putalpha(alpha)
    grey_alpha = base.convert("L")
    grey_alpha.putalpha(alpha)
    images = {"L": base.convert("L"), "RGB": base, "RGBA": rgba, "LA": grey_alpha,
              "P": base.convert("P", palette=Image.Palette.ADAPTIVE, colors=9),
              "1": base.convert("1")}
    for name, image in images.items():
        image.save(tmp_path / (name + ".png"))
    return images


def test_save_writes_the_eps_zveps_saves(tmp_path):
    for name, image in _modes(tmp_path).items():
        ours, theirs = tmp_path / (name + "-py.eps"), tmp_path / (name + "-zveps.eps")
        zveps("save", str(tmp_path / (name + ".png")), str(theirs))
        zvfeps.save(str(ours), Image.open(tmp_path / (name + ".png")))
        assert ours.read_bytes() == theirs.read_bytes(), name


def test_save_takes_bytes_and_rows_and_loads_back(tmp_path):
    samples = bytes((i * 7) % 256 for i in range(10 * 4))
    zvfeps.save(str(tmp_path / "bytes.eps"), samples, 10, 4)
    rows = (samples[y * 10:(y + 1) * 10] for y in range(4))
    zvfeps.save(str(tmp_path / "rows.eps"), rows, 10, 4)
    assert (tmp_path / "bytes.eps").read_bytes() == (tmp_path / "rows.eps").read_bytes()
    assert zvfeps.load(str(tmp_path / "rows.eps")).data == samples


@pytest.mark.parametrize("case, size, status", [
    ("rows-end-early", (5, 3), -101), ("row-too-short", (5, 3), -101),
    ("uncreatable", (5, 3), None), ("empty", (0, 0), None)])
def test_save_failures_raise_and_leave_nothing(tmp_path, case, size, status):
    path = tmp_path / "out.eps"
    rows = {"rows-end-early": iter([bytes(5)] * 2), "row-too-short": iter([bytes(4)] * 3),
            "uncreatable": bytes(15), "empty": b""}[case]
    if case == "uncreatable":
        path = tmp_path / "missing" / "out.eps"
    with pytest.raises(zvfeps.ZvfepsError) as caught:
        zvfeps.save(str(path), rows, *size)
    if status is not None:
        assert caught.value.status == status
    assert os.listdir(tmp_path) == []


def _two_roads(tmp_path):
    """A binary-header file whose PostScript section draws a raster and
    whose TIFF section is another file's preview."""
    samples = bytes(range(0, 240, 4))
    postscript = raster_eps(6, 10, 8, 1, samples)
    path = tmp_path / "two-roads.eps"
    path.write_bytes(binary_header_eps(postscript, tiff=section(TIFF_PREVIEW, "tiff")))
    return str(path), samples


def test_postscript_true_reads_the_section_as_a_file_of_its_own(tmp_path):
    path, samples = _two_roads(tmp_path)
    assert zvfeps.load(path).to_pillow().tobytes() == zvfeps.load(TIFF_PREVIEW).data
    described = zvfeps.info(path, postscript=True)
    assert (described.format, described.size) == (16, (6, 10))
    assert zvfeps.info(path).postscript_size == (6, 10)
    picture = zvfeps.load(path, postscript=True)
    assert (picture.mode, picture.data) == ("L", samples)
    # A file without the header is its own PostScript.
    assert zvfeps.load(RASTER, postscript=True).data == zvfeps.load(RASTER).data
    # A header that names no PostScript section shows an empty file.
    empty = tmp_path / "no-postscript.eps"
    empty.write_bytes(binary_header_eps(b"", tiff=section(TIFF_PREVIEW, "tiff")))
    with pytest.raises(zvfeps.ZvfepsError) as caught:
        zvfeps.load(str(empty), postscript=True)
    assert caught.value.status == 0


def test_postscript_section_ends_where_the_preview_begins(tmp_path):
    # The section is cut inside the samples; the preview's bytes after it
    # must not be taken for the rest.
    postscript = raster_eps(6, 10, 8, 1, bytes(60))
    cut = postscript[:postscript.index(b"\n", postscript.index(b"image")) + 30]
    path = tmp_path / "cut.eps"
    path.write_bytes(binary_header_eps(cut, tiff=b"0" * 4000))
    with pytest.raises(zvfeps.ZvfepsError) as caught:
        zvfeps.load(str(path), postscript=True)
    assert caught.value.status == -11


def test_eight_threads_at_once_give_one_thread_s_results(tmp_path, rasters):
    two_roads, _ = _two_roads(tmp_path)
    jobs = [(path, False) for path in PREVIEW_FILES + list(rasters.values()) + [RASTER]]
    jobs.append((two_roads, True))
    expected = {job: layout_of(zvfeps.load(job[0], postscript=job[1])) for job in jobs}
    saved = bytes(range(200)) * 3
    zvfeps.save(str(tmp_path / "reference.eps"), saved, 30, 20)
    reference = (tmp_path / "reference.eps").read_bytes()
    failures = []
    start = threading.Barrier(8)

    def work(index):
        try:
            start.wait()
            for round in range(4):
                for job in jobs[index % 3::2] + jobs[:2]:
                    if layout_of(zvfeps.load(job[0], postscript=job[1])) != expected[job]:
                        failures.append(("load", job))
                out = tmp_path / ("thread-%d-%d.eps" % (index, round))
                zvfeps.save(str(out), saved, 30, 20)
                if out.read_bytes() != reference:
                    failures.append(("save", index))
        except Exception as error:  # every failure is reported by the main thread
            failures.append(("raised", repr(error)))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert zvfeps._lib().kernel.coreOpenHandleCount() == 0


def test_installed_package_finds_the_installed_module(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True,
                   capture_output=True, timeout=300)
    sites = glob.glob(str(prefix / "lib" / "python3*" / "dist-packages"))
    assert len(sites) == 1
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "ZVFEPS_MODULE_DIR")}
    environment["PYTHONPATH"] = sites[0]
    done = subprocess.run(
        [sys.executable, "-c", "import zvfeps, sys; print(zvfeps.module_directory()); "
         "print(zvfeps.info(sys.argv[1]).size)", RASTER],
        env=environment, cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == [str(prefix / "lib" / "zvfeps"), "(16, 8)"]
