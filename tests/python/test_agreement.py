"""zveps and python3 -m zvfeps on every file of the producers' corpus (the
files tests/host/producers_test.py makes with pnmtops, Pillow, ImageMagick,
Ghostscript, epstool and by hand): the same info lines and JSON objects,
the same error lines with their reasons and hints, the same output bytes;
and ZvfepsError's fields are the JSON object's."""

import json
import os
import shutil
import shlex
import sys

import pytest

import zvfeps
import zvfeps.__main__
from conftest import SOURCE, ZVEPS, zveps

sys.path.insert(0, os.path.join(SOURCE, "tests", "host"))
import producers_test as producers  # noqa: E402  (found through the path above)

# Each file once for each way it is read (the corpus reads some with --postscript too).
CASES = list(dict.fromkeys((name, tuple(getattr(expect, "args", []) if expect else []))
                           for name, _, expect in producers.ROWS))


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    missing = [peer for peer in producers.PEERS if shutil.which(peer) is None]
    if missing:
        pytest.skip("peers missing (scripts/install-deps installs them): " + " ".join(missing))
    producers.ZVEPS = ZVEPS
    producers.WORK = str(tmp_path_factory.mktemp("producers"))
    # The peers run as they are: a sanitizer's run-time preloaded for this
    # process (see python/CMakeLists.txt) would judge their own heaps.
    preloaded = os.environ.pop("LD_PRELOAD", None)
    try:
        producers.make_sources()
        for name, make, _ in producers.ROWS:
            if make is not None:
                make(name)
    finally:
        if preloaded is not None:
            os.environ["LD_PRELOAD"] = preloaded
    return producers.WORK


def python_face(capsys, *args):
    """python3 -m zvfeps's exit status, standard output and error lines."""
    status = zvfeps.__main__.main(list(args))
    out, err = capsys.readouterr()
    return status, out, err


def zveps_face(*args):
    done = zveps(*args, check=False)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


@pytest.mark.parametrize("name, args", CASES, ids=["%s%s" % (n, "".join(a)) for n, a in CASES])
def test_both_faces_agree(corpus, capsys, name, args):
    path = os.path.join(corpus, name)
    for command in (["info", "--json"], ["info"]):
        status, out, err = python_face(capsys, *command, *args, path)
        theirs = zveps_face(*command, *args, path)
        assert (status, out, err.replace("zvfeps: ", "zveps: ", 1)) == theirs, command
    output = path + ".agreement.ppm"
    theirs = zveps_face("load", *args, path, output)
    their_bytes = _taken(output)
    status, out, err = python_face(capsys, "load", *args, path, output)
    assert (status, out, err.replace("zvfeps: ", "zveps: ", 1)) == theirs
    assert _taken(output) == their_bytes

    expected = json.loads(zvfeps.info_json(path, postscript="--postscript" in args))
    try:
        described = zvfeps.info(path, postscript="--postscript" in args)
    except zvfeps.ZvfepsError as error:
        assert (error.reason, error.status, error.cause) == \
            (expected["error"], expected["status"], expected.get("reason"))
        assert error.words == (None if error.status is None else zvfeps.status_words(error.status))
        hint = expected.get("hint")
        assert bool(error.hints) == (hint is not None)
        for each in error.hints:
            assert each.words in hint
            assert not each.argv or shlex.join(each.argv) in hint
    else:
        assert described.as_dict() == expected
        assert (described.width, described.height, described.format) == \
            (expected["width"], expected["height"], expected["format"])


def _taken(path):
    """The file's bytes (None for none), and the file gone."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as file:
        data = file.read()
    os.unlink(path)
    return data
