#!/usr/bin/python3
"""The ELF files of a Linux build as the loader meets them.

Every ELF file in the build's bin directory (its subdirectories too) has no
empty entry in its RUNPATH or RPATH: the loader takes an empty entry as the
current directory, where anyone who can place a file could plant a library
of the same name as one it loads. The kernel and the module need nothing of
the C++ run-time library, whose loading each process would pay for, and
the TIFF filter loads libtiff and its codec libraries only when it first
reads a TIFF. zveps and libzveps carry the C++ and GCC run-times and zlib
inside, so that a command's start maps none of them.

Usage: elf_files_test.py [--sanitized] BIN_DIR

--sanitized: a sanitized build, whose run-time libraries bring the C++ one
into every file; the module files are not held to needing none.
"""

import re
import subprocess
import sys
from pathlib import Path

# Module files that must not need the C++ run-time library.
PLAIN_MODULES = ("ZVCORE.DLL", "ZVFEPS.DLL")
CXX_RUNTIME = re.compile(r"libstdc\+\+")
# The host's files, and the libraries they carry inside rather than load.
HOST_FILES = re.compile(r"^(zveps|libzveps\.so\..*)$")
LINKED_IN = re.compile(r"libstdc\+\+|libgcc_s|libz\.so")
# The TIFF filter, and what it must not need at its load.
TIFF_FILTER = "ZVFTIF.DLL"
TIFF_LIBRARY = re.compile(r"libtiff")
SEARCH_PATH = re.compile(r"\((RUNPATH|RPATH)\)\s+Library (?:runpath|rpath): \[(.*)\]")
NEEDED = re.compile(r"\(NEEDED\)\s+Shared library: \[(.*)\]")


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def dynamic_section(path):
    return subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True,
                          check=True).stdout


def main():
    args = sys.argv[1:]
    sanitized = "--sanitized" in args
    bin_dir = Path([a for a in args if a != "--sanitized"][0])
    faults = []
    files = [p for p in sorted(bin_dir.rglob("*")) if p.is_file() and not p.is_symlink()
             and is_elf(p)]
    if not any(p.name == "ZVFEPS.DLL" for p in files):
        sys.exit("elf_files_test: no ZVFEPS.DLL under %s" % bin_dir)
    for path in files:
        dynamic = dynamic_section(path)
        for kind, value in SEARCH_PATH.findall(dynamic):
            if "" in value.split(":"):
                faults.append("%s: %s [%s] has an empty entry" % (path, kind, value))
        for needed in NEEDED.findall(dynamic):
            if not sanitized and path.name in PLAIN_MODULES and CXX_RUNTIME.search(needed):
                faults.append("%s needs %s" % (path, needed))
            if not sanitized and HOST_FILES.match(path.name) and LINKED_IN.search(needed):
                faults.append("%s needs %s" % (path, needed))
            if path.name == TIFF_FILTER and TIFF_LIBRARY.search(needed):
                faults.append("%s needs %s at its load" % (path, needed))
    for fault in faults:
        print(fault)
    print("%d ELF files, %d faults" % (len(files), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
