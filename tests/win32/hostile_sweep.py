#!/usr/bin/env python3
"""Runs the win32 example host under wine over every hostile file, pass
after pass, several at once, and reports any run that crashed or whose
output holds a fault report of wine's ("Unhandled page fault ...").

    hostile_sweep.py BUILD_DIR [--passes N] [--jobs N] [--keep-wine]

The files: tests/fixtures/bad and loader, the fuzzers' findings, the
identification corpus, and a few hostile files made here (10 000
definitions before a raster among them). With --keep-wine one wine program
stays up for the whole sweep, so that wine's own service processes start
once, their output going to a file of their own, and never again in
between runs: a fault that still shows then is the host's. Not part of
make test: a sweep of a few thousand runs takes minutes."""
import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
# A run answers in well under a second; this much is a hang even on a busy
# machine.
RUN_LIMIT = 120
# Seconds for wine's server and services to come up for the keeper.
KEEPER_START = 15
FAULT = re.compile(r"Unhandled|page fault|exception|starting debugger", re.I)


def made_files(work):
    """Hostile files that exist only when made."""
    header = b"%!PS-Adobe-3.0 EPSF-3.0\r\n"
    raster = b"1 1 8 [1 0 0 -1 0 1] {currentfile picstr readhexstring pop} image\r\nFF\r\n"
    files = {
        "definitions-10000.eps": header + b"".join(b"/d%d %d def\r\n" % (i, i) for i in range(10000))
        + raster,
        "definitions-600-chained.eps": header
        + b"".join(b"/c%d {c%d} def\r\n" % (i + 1, i) for i in range(600)) + raster,
        "cycle.eps": header + b"/a {b} def /b {a} def\r\na a 8 [1 0 0 1 0 0] a image\r\n",
        "no-line-end.eps": header + b"x" * 200000,
        "header-past-the-end.eps": b"\xc5\xd0\xd3\xc6" + (30).to_bytes(4, "little")
        + (10).to_bytes(4, "little") + bytes(8) + (0xFFFFFFF0).to_bytes(4, "little")
        + (0xFFFFFFFF).to_bytes(4, "little") + b"\xff\xff",
    }
    paths = []
    for name, data in files.items():
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def hostile_files(work):
    paths = []
    for folder in ("tests/fixtures/bad", "tests/fixtures/loader", "fuzz/corpus/identify"):
        directory = os.path.join(ROOT, folder)
        paths += [os.path.join(directory, n) for n in sorted(os.listdir(directory))]
    for name in ("load", "preview"):
        directory = os.path.join(ROOT, "fuzz", "corpus", name)
        paths += [os.path.join(directory, n) for n in sorted(os.listdir(directory))
                  if re.match(r"(crash|oom|timeout|leak)-", n)]
    return paths + made_files(work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--passes", type=int, default=4)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--keep-wine", action="store_true")
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    host = os.path.join(build_dir, "bin", "example_host.exe")
    work = os.path.join(build_dir, "hostile-sweep")
    os.makedirs(work, exist_ok=True)
    files = hostile_files(work)
    env = dict(os.environ, ZV_WINEPREFIX=os.path.join(build_dir, "wine-prefix"))

    keeper = None
    if options.keep_wine:
        sleeper = os.path.join(work, "sleeper.exe")
        source = os.path.join(work, "sleeper.c")
        with open(source, "w", encoding="ascii") as f:
            f.write("#include <windows.h>\nint main(void) { Sleep(3600000); return 0; }\n")
        subprocess.run(["i686-w64-mingw32-gcc-win32", source, "-o", sleeper], check=True)
        keeper = subprocess.Popen([WINE_RUN, sleeper], env=env, stdout=open(
            os.path.join(work, "wine-services.log"), "w"), stderr=subprocess.STDOUT,
            start_new_session=True)
        # Wine's server and its service processes start with the keeper,
        # before any run.
        time.sleep(KEEPER_START)

    def run(job):
        pass_number, path = job
        # Output goes to a file, not a pipe: a wine service process that the
        # run happened to start holds on to its output for as long as wine's
        # server lives, and a pipe would not end before it. A run of its own
        # session, so that a run that hangs is ended whole.
        with tempfile.TemporaryFile(mode="w+", errors="replace") as output:
            process = subprocess.Popen([WINE_RUN, host, path], stdout=output,
                                       stderr=subprocess.STDOUT, env=env,
                                       start_new_session=True)
            try:
                status = process.wait(timeout=RUN_LIMIT)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                status = "hung"
            output.seek(0)
            text = output.read()
        if status == "hung":
            text += f"\n(no answer in {RUN_LIMIT} s)"
        return pass_number, path, status, text

    jobs = [(p, f) for p in range(options.passes) for f in files]
    faults = []
    statuses = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
            for pass_number, path, status, text in pool.map(run, jobs):
                statuses[str(status)] = statuses.get(str(status), 0) + 1
                if status not in (0, 1) or FAULT.search(text):
                    faults.append((pass_number, path, status, text))
    finally:
        if keeper is not None:
            os.killpg(keeper.pid, signal.SIGKILL)
            keeper.wait()
    for pass_number, path, status, text in faults:
        print(f"FAULT pass {pass_number} {os.path.relpath(path, ROOT)}: exit {status}\n{text}")
    print(f"hostile_sweep: {len(jobs)} runs over {len(files)} files, {options.jobs} at once; "
          f"exit statuses {dict(sorted(statuses.items()))}; {len(faults)} with a fault")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
