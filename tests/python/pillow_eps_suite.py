#!/usr/bin/env python3
"""Pillow's own EPS tests, of the Pillow that is installed, with the
zvfeps opener loaded: they must pass as they pass with Pillow alone, with
Ghostscript on PATH and without it.

    pillow_eps_suite.py --work DIR

The tests come from Debian's source package of the installed python3-pil,
fetched once with apt-get through the source lists scripts/install-deps
adds, and kept in DIR. PYTHONPATH names the package to test.
"""
import argparse
import glob
import os
import subprocess
import sys
import tarfile

SYSTEM_PYTHON = "/usr/bin/python3"


def fetch(work):
    """The folder of Pillow's sources, holding Tests/."""
    found = glob.glob(os.path.join(work, "pillow-*", "Tests", "test_file_eps.py"))
    if found:
        return os.path.dirname(os.path.dirname(found[0]))
    os.makedirs(work, exist_ok=True)
    version = subprocess.run(["dpkg-query", "-W", "-f", "${source:Version}", "python3-pil"],
                             capture_output=True, text=True, check=True).stdout.strip()
    subprocess.run(["apt-get", "source", "-q", "--download-only", "pillow=" + version],
                   cwd=work, check=True, capture_output=True, timeout=600)
    [archive] = glob.glob(os.path.join(work, "pillow_*.orig.tar.*"))
    with tarfile.open(archive) as sources:
        wanted = [member for member in sources.getmembers()
                  if "/Tests/" in member.name and ".." not in member.name]
        sources.extractall(work, members=wanted)
    return fetch(work)


def run(source, path, with_opener):
    """pytest's summary line of Pillow's EPS tests, and its exit status."""
    code = ("import sys, pytest\n"
            + ("import zvfeps.pillow\n" if with_opener else "")
            + "sys.exit(pytest.main(['-q', '-p', 'no:cacheprovider', '--color=no', '-W',"
            " 'ignore::pytest.PytestUnknownMarkWarning', 'Tests/test_file_eps.py']))\n")
    environment = dict(os.environ, PATH=path)
    environment.pop("ZVFEPS_PREVIEWS", None)
    done = subprocess.run([SYSTEM_PYTHON, "-c", code], cwd=source, env=environment,
                          capture_output=True, text=True, timeout=600)
    lines = done.stdout.strip().splitlines()
    return done.returncode, (lines[-1] if lines else done.stderr.strip()), done.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    source = fetch(os.path.abspath(options.work))
    no_ghostscript = os.path.join(os.path.abspath(options.work), "no-gs")
    os.makedirs(no_ghostscript, exist_ok=True)
    failed = False
    for name, path in (("with Ghostscript", os.environ["PATH"]),
                       ("without Ghostscript", no_ghostscript)):
        alone = run(source, path, with_opener=False)
        ours = run(source, path, with_opener=True)
        print("%s: Pillow alone: %s; with zvfeps.pillow: %s" % (name, alone[1], ours[1]))
        if ours[0] != 0 or ours[1].split(" in ")[0] != alone[1].split(" in ")[0]:
            print(ours[2])
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
