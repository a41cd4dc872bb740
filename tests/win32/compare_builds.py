#!/usr/bin/env python3
"""Reads every fixture and fuzz corpus file through load_digest of the
native, linux32 and win32 builds (win32 under wine) and reports each file on
which they do not give the same answer: what fltInfo found, the load's
status, the rows handed over and a SHA-256 digest of every row's index,
flags and bytes.

    compare_builds.py [--builds native,linux32,win32] [--jobs N] [FILE ...]

Every build must have been built first (make build-PRESET). A difference is
allowed only where a build's kernel could not hold the bitmap that another
build's held: a 32-bit process has less room. Such files are listed apart;
any other difference fails the run."""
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
# Files per run of load_digest: wine starts once per run, not once per file.
BATCH = 100
# A batch takes a few seconds; this is a hang even on a busy machine.
RUN_LIMIT = 600


def host_command(build):
    directory = os.path.join(ROOT, "build", build, "bin")
    if build == "win32":
        return [WINE_RUN, os.path.join(directory, "load_digest.exe")]
    return [os.path.join(directory, "load_digest")]


def every_file():
    paths = []
    for folder in ("tests/fixtures", "fuzz/corpus"):
        for base, _, names in os.walk(os.path.join(ROOT, folder)):
            paths += [os.path.join(base, n) for n in names]
    return sorted(paths)


def run(build, paths, env):
    """load_digest's answer for each of paths, by path; a file it gave no
    line for (the run ended early) is missing."""
    # Output to a file, not a pipe: a wine service the run started may hold
    # a pipe open for as long as wine's server lives.
    with tempfile.TemporaryFile(mode="w+", errors="replace") as out:
        try:
            subprocess.run(host_command(build) + paths, stdout=out, stderr=subprocess.DEVNULL,
                           env=env, timeout=RUN_LIMIT, check=False)
        except subprocess.TimeoutExpired:
            pass
        out.seek(0)
        answers = {}
        for line in out.read().splitlines():
            for path in paths:
                if line.startswith(path + ": "):
                    answers[path] = line[len(path) + 2:]
        return answers


def answers_of(build, paths, env):
    answers = run(build, paths, env)
    # A run that ended early is taken again file by file, so that one file
    # that stops the host names itself and costs no other file its answer.
    for path in paths:
        if path not in answers:
            answers[path] = run(build, [path], env).get(path, "no answer")
    return answers


def bitmap_explains(texts):
    """True when the answers differ and some build could not hold the
    bitmap that another build held."""
    held = [re.search(r"bitmap (held|not held)", t) for t in texts]
    kinds = {m.group(1) for m in held if m}
    return kinds == {"held", "not held"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builds", default="native,linux32,win32")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("files", nargs="*")
    options = parser.parse_args()
    builds = options.builds.split(",")
    files = [os.path.abspath(f) for f in options.files] or every_file()
    env = dict(os.environ,
               ZV_WINEPREFIX=os.path.join(ROOT, "build", "win32", "wine-prefix"))

    batches = [files[i:i + BATCH] for i in range(0, len(files), BATCH)]
    answers = {build: {} for build in builds}
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        work = {pool.submit(answers_of, build, batch, env): build
                for build in builds for batch in batches}
        for done in concurrent.futures.as_completed(work):
            answers[work[done]].update(done.result())

    differ = 0
    explained = 0
    loaded = 0
    for path in files:
        texts = [answers[build][path] for build in builds]
        if "; load 1," in texts[0]:
            loaded += 1
        if len(set(texts)) == 1:
            continue
        if bitmap_explains(texts):
            explained += 1
            heading = "bitmap held by one build only"
        else:
            differ += 1
            heading = "DIFFERENT"
        print(f"{os.path.relpath(path, ROOT)}: {heading}")
        for build, text in zip(builds, texts):
            print(f"  {build}: {text}")
    print(f"{len(files)} files, {loaded} loaded whole by {builds[0]}; "
          f"{explained} differ only in the bitmap a build could hold; "
          f"{differ} answered differently by {', '.join(builds)}")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
