#!/usr/bin/env python3
"""Reads every fixture and fuzz corpus file through the example host of the
native, linux32 and win32 builds (win32 under wine) and reports each file on
which they do not give the same answer: what fltInfo found, the load's
status, and the rows and sample sum handed over.

    compare_builds.py [--builds native,linux32,win32] [--jobs N] [FILE ...]

Every build must have been built first (make build-PRESET). Not part of
make test: the sweep runs wine once per file, a few minutes in all."""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
# An answer takes well under a second; this is a hang even on a busy machine.
RUN_LIMIT = 120


def host_command(build):
    directory = os.path.join(ROOT, "build", build, "bin")
    if build == "win32":
        return [WINE_RUN, os.path.join(directory, "example_host.exe")]
    return [os.path.join(directory, "example_host")]


def every_file():
    paths = []
    for folder in ("tests/fixtures", "fuzz/corpus"):
        for base, _, names in os.walk(os.path.join(ROOT, folder)):
            paths += [os.path.join(base, n) for n in names]
    return sorted(paths)


def answer(build, path, env):
    """The host's words on the file, with the file's name taken out."""
    # Output to files, not pipes: a wine service the run started may hold a
    # pipe open for as long as wine's server lives. The two streams apart:
    # their interleaving is the C library's buffering, not the answer.
    with tempfile.TemporaryFile(mode="w+", errors="replace") as out, \
            tempfile.TemporaryFile(mode="w+", errors="replace") as err:
        try:
            code = subprocess.run(host_command(build) + [path], stdout=out, stderr=err,
                                  env=env, timeout=RUN_LIMIT).returncode
        except subprocess.TimeoutExpired:
            return "no answer in time"
        lines = []
        for stream in (out, err):
            stream.seek(0)
            lines += stream.read().replace(path, "FILE").splitlines()
    # Wine's own debug lines ("0024:fixme:...") are not the host's.
    lines = [line for line in lines if not re.match(r"^[0-9a-f]{4}:", line)]
    return f"exit {code}: " + " | ".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builds", default="native,linux32,win32")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("files", nargs="*")
    options = parser.parse_args()
    builds = options.builds.split(",")
    files = [os.path.abspath(f) for f in options.files] or every_file()
    env = dict(os.environ,
               ZV_WINEPREFIX=os.path.join(ROOT, "build", "win32", "wine-prefix"))

    def compare(path):
        return path, [answer(build, path, env) for build in builds]

    differ = 0
    identified = 0
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for path, answers in pool.map(compare, files):
            if "format" in answers[0]:
                identified += 1
            if len(set(answers)) != 1:
                differ += 1
                print(os.path.relpath(path, ROOT))
                for build, text in zip(builds, answers):
                    print(f"  {build}: {text}")
    print(f"{len(files)} files, {identified} identified by {builds[0]}; "
          f"{differ} answered differently by {', '.join(builds)}")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
