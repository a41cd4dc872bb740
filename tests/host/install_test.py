#!/usr/bin/env python3
"""The install tree, as a host developer meets it: cmake --install puts the
module files, the headers, the CMake package and the pkg-config file in
place, the installed zveps finds its module, and the example host builds
against the installed package both ways and loads a file.

    install_test.py --build BUILD_DIR --source SOURCE_DIR --work SCRATCH_DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} gave {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    prefix = os.path.join(work, "prefix")
    fixture = os.path.join(options.source, "tests", "host", "fixtures", "gradient-16x8.eps")
    expected = "loaded 8 rows, 256 palette entries, sample sum 16256"
    failures = []

    run(["cmake", "--install", options.build, "--prefix", prefix])
    modules = os.path.join(prefix, "lib", "zvfeps")
    for name in ("include/zvfeps/host_records.h", "include/zvfeps/zvcore.h",
                 "include/zvfeps/zv_abi.h", "lib/cmake/zvfeps/zvfeps-config.cmake",
                 "lib/cmake/zvfeps/zvfeps-config-version.cmake", "lib/pkgconfig/zvfeps.pc",
                 "share/man/man1/zveps.1", "lib/zvfeps/ZVFEPS.DLL", "lib/zvfeps/ZVCORE.DLL",
                 "lib/zvfeps/ZVFTIF.DLL", "lib/zvfeps/ZVFWMF.DLL", "lib/zvfeps/zveps", "bin/zveps"):
        if not os.path.exists(os.path.join(prefix, name)):
            failures.append(f"{name} is not installed")

    # The installed program runs through its link and finds the module
    # beside its real self.
    info = run([os.path.join(prefix, "bin", "zveps"), "info", "--json", fixture])
    if '"format": 16, "width": 16, "height": 8' not in info:
        failures.append(f"installed zveps info: {info!r}")
    # ... and the installed module finds its siblings beside itself.
    preview = os.path.join(options.source, "tests", "host", "fixtures", "wmf-36dpi.eps")
    info = run([os.path.join(prefix, "bin", "zveps"), "info", "--json", preview])
    if '"format": 64, "width": 20, "height": 15' not in info:
        failures.append(f"installed zveps info of a WMF preview: {info!r}")
    page = run(["man", "--warnings", "-l", os.path.join(prefix, "share/man/man1/zveps.1")],
               env=dict(os.environ, MANWIDTH="80"))
    if not re.search(r"zveps\s+-\s+convert\s+images", page):
        failures.append("the man page does not render")

    # The example host, first through find_package(zvfeps) ...
    example = os.path.join(options.source, "host", "example")
    build = os.path.join(work, "example")
    run(["cmake", "-S", example, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}"])
    run(["cmake", "--build", build])
    out = run([os.path.join(build, "example_host"), fixture, modules])
    if expected not in out:
        failures.append(f"example host built with find_package: {out!r}")

    # ... then by pkg-config alone.
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "zvfeps"], env=env).split()
    moduledir = run(["pkg-config", "--variable=moduledir", "zvfeps"], env=env).strip()
    if os.path.realpath(moduledir) != os.path.realpath(modules):
        failures.append(f"pkg-config moduledir {moduledir!r} is not {modules!r}")
    program = os.path.join(work, "example_pkgconfig")
    run(["cc", "-std=c11", "-Wall", "-Werror", "-o", program,
         os.path.join(example, "example_host.c")] + flags)
    out = run([program, fixture, modules])
    if expected not in out:
        failures.append(f"example host built with pkg-config: {out!r}")

    for failure in failures:
        print(f"FAIL {failure}")
    print("install tree: " + ("OK" if not failures else f"{len(failures)} faults"))
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as error:
        print(f"FAIL {error}")
        sys.exit(1)
