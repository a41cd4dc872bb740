#!/usr/bin/env python3
"""The win32 release package as a Windows host developer gets it.

    package_test.py BUILD_DIR [--rounds N]

Reads build/package/zvfeps-VERSION-win32.zip (VERSION from BUILD_DIR's
cache), checks that it holds exactly the files it should, unpacks it, checks
the four DLLs (check_dlls.py: import and export tables, sizes, debug files),
builds the example C host against the package's headers and import library
alone, by the command the package's note gives, and runs it under wine on a raster and on both kinds of preview, and
runs the load and free test against the unpacked DLLs, the four kinds at
once. Exits 1 on any fault."""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import zipfile

import check_dlls

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
COMPILER = "i686-w64-mingw32-gcc-win32"

MODULES = ["ZVFEPS.DLL", "ZVCORE.DLL", "ZVFTIF.DLL", "ZVFWMF.DLL"]
HEADERS = ["eps_binary_header.h", "host_records.h", "host_rows.h", "zv_abi.h", "zvcore.h"]
CONTENTS = (["bin/" + m for m in MODULES] + ["bin/" + m + ".debug" for m in MODULES]
            + ["include/zvfeps/" + h for h in HEADERS]
            + ["lib/ZVCORE.dll.a", "lib/zvcore.def", "lib/cmake/zvfeps/zvfeps-config.cmake",
               "lib/cmake/zvfeps/zvfeps-config-version.cmake", "README-WINDOWS.txt"])

# What the example host prints for each file: fltInfo's description, then
# the rows loaded and a sum of their samples.
EXAMPLES = [
    (os.path.join(ROOT, "tests", "host", "fixtures", "gradient-16x8.eps"),
     r"format 16, 16 x 8, 8 bits per pixel, 128 bytes, compression None\n"
     r"loaded 8 rows, 256 palette entries, sample sum 16256\n"),
    (os.path.join(FIXTURES, "previews", "tiff6u-rgb.eps"),
     r"format 63, 40 x 30, 24 bits per pixel, \d+ bytes, compression None\nloaded 30 rows"),
    (os.path.join(FIXTURES, "previews", "wmf-gray8.eps"),
     r"format 64, \d+ x \d+, 8 bits per pixel, \d+ bytes, compression [^\n]*\nloaded \d+ rows"),
]


def project_version(build_dir):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", f.read(), re.M)
    if not found:
        raise SystemExit(f"package_test: no project version in {build_dir}/CMakeCache.txt")
    return found.group(1)


def wine(build_dir, *command):
    env = dict(os.environ, ZV_WINEPREFIX=os.path.join(build_dir, "wine-prefix"))
    return subprocess.run([WINE_RUN, *command], capture_output=True, text=True, env=env,
                          timeout=3600)


def check_contents(archive, top):
    names = {n for n in archive.namelist() if not n.endswith("/")}
    expected = {f"{top}/{n}" for n in CONTENTS}
    problems = [f"missing {n}" for n in sorted(expected - names)]
    problems += [f"not part of the package: {n}" for n in sorted(names - expected)]
    return problems


def note_command(unpacked):
    """The command README-WINDOWS.txt gives for compiling a host against the
    package, as words: the line that runs the toolchain's C compiler on
    myhost.c. None when the note has no such line."""
    with open(os.path.join(unpacked, "README-WINDOWS.txt"), encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if words and words[0].endswith("-gcc") and "myhost.c" in words:
                return words
    return None


def check_example_host(build_dir, unpacked):
    """The example host built from the package alone, its headers and the
    kernel's import library, by the command the package's note gives (its
    paths taken in the unpacked folder, myhost.c the example). It runs
    beside the DLLs, as a host installed with them, and imports the
    kernel's services by their plain names."""
    host = os.path.join(unpacked, "bin", "example_host.exe")
    words = note_command(unpacked)
    if words is None:
        return ["README-WINDOWS.txt gives no command that compiles a host"]
    places = {"myhost.c": os.path.join(ROOT, "host", "example", "example_host.c"),
              "myhost.exe": host}
    arguments = [places.get(w, w.replace("\\", "/")) for w in words[1:]]
    built = subprocess.run([COMPILER, "-Wall", "-Werror", *arguments], cwd=unpacked,
                           capture_output=True, text=True)
    if built.returncode != 0:
        return [f"example host does not build against the package by the note's command "
                f"{' '.join(words)}:\n{built.stderr}"]
    with open(host, "rb") as f:
        imports = check_dlls.PeImage(f.read()).imports()
    kernel = next((names for dll, names in imports.items() if dll.upper() == "ZVCORE.DLL"), [])
    problems = [f"example host imports {n}" for n in kernel if "@" in n]
    if not kernel:
        problems.append("example host does not import the kernel")
    for path, expected in EXAMPLES:
        done = wine(build_dir, host, path)
        if done.returncode != 0 or not re.search(expected, done.stdout):
            problems.append(f"example host on {os.path.basename(path)}: exit {done.returncode}, "
                            f"{done.stdout!r} {done.stderr!r}")
        else:
            print(f"example host on {os.path.basename(path)}: {done.stdout.splitlines()[0]}")
    return problems


def check_load_free(build_dir, unpacked, work, rounds):
    program = os.path.join(build_dir, "bin", "load_free_test.exe")
    bin_dir = os.path.join(unpacked, "bin")

    def run(kind):
        kind_work = os.path.join(work, kind)
        os.makedirs(kind_work, exist_ok=True)
        return kind, wine(build_dir, program, kind, str(rounds), bin_dir, FIXTURES, kind_work)

    problems = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for kind, done in pool.map(run, ["module", "kernel", "tiff", "wmf"]):
            print(done.stdout, end="")
            if done.returncode != 0:
                problems.append(f"load and free test, {kind}: exit {done.returncode} {done.stderr}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rounds", type=int, default=10000)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    top = f"zvfeps-{project_version(build_dir)}-win32"
    package = os.path.join(ROOT, "build", "package", top + ".zip")
    scratch = os.path.join(ROOT, "build", "package", "check")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)

    with zipfile.ZipFile(package) as archive:
        problems = check_contents(archive, top)
        archive.extractall(scratch)
    unpacked = os.path.join(scratch, top)
    if not problems:
        problems += check_dlls.check_directory(os.path.join(unpacked, "bin"),
                                               os.path.join(unpacked, "lib", "zvcore.def"))
    if not problems:
        problems += check_example_host(build_dir, unpacked)
        problems += check_load_free(build_dir, unpacked, os.path.join(scratch, "work"),
                                    options.rounds)
    for problem in problems:
        print("FAIL", problem)
    print(f"package_test: {os.path.relpath(package, ROOT)} "
          + ("has faults" if problems else "holds what a Windows host needs, and it works"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
