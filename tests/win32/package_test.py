#!/usr/bin/env python3
"""The win32 release package as a Windows host developer gets it.

    package_test.py BUILD_DIR [--rounds N]

Reads build/package/zvfeps-VERSION-win32.zip (VERSION from BUILD_DIR's
cache), checks that it holds exactly the files it should, unpacks it, checks
the four DLLs (check_dlls.py: import and export tables, sizes, debug files,
no import that reads the environment or ends the process unexplained) and
the Microsoft import library ZVCORE.lib (its import names resolve to the
kernel's plain exports, and a program linked the Microsoft way against it
runs). It then holds README-WINDOWS.txt to what it says: every file and
every record field a host sets is named in it; its build commands, run as
written, build the example host from the package alone, which, like the
example built into the package, answers as the native build does on a
raster, both kinds of preview and a picture whose sample sum passes 32
bits; guide_check.c, built from the package alone and run from a folder of
its own, tries each statement a program can (the module's folder, a zeroed
LoadRequest, the row callback's duty, freeing bitmaps and palettes, the
save callbacks' contracts). Last it runs the load and free test against the
unpacked DLLs, the four kinds at once, with threads that outlive the
module's free. Exits 1 on any fault."""
import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import zipfile

import check_dlls

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
HEADERS_DIR = os.path.join(ROOT, "include", "zvfeps")
COMPILER = "i686-w64-mingw32-gcc-win32"

MODULES = ["ZVFEPS.DLL", "ZVCORE.DLL", "ZVFTIF.DLL", "ZVFWMF.DLL"]
HEADERS = ["eps_binary_header.h", "host_records.h", "host_rows.h", "zv_abi.h", "zvcore.h"]
CONTENTS = (["bin/" + m for m in MODULES] + ["bin/" + m + ".debug" for m in MODULES]
            + ["bin/example_host.exe", "example/example_host.c", "example/CMakeLists.txt"]
            + ["include/zvfeps/" + h for h in HEADERS]
            + ["lib/ZVCORE.dll.a", "lib/ZVCORE.lib", "lib/zvcore.def",
               "lib/cmake/zvfeps/zvfeps-config.cmake",
               "lib/cmake/zvfeps/zvfeps-config-version.cmake",
               "lib/cmake/zvfeps/toolchain-i686-w64-mingw32.cmake", "README-WINDOWS.txt"])
# The records whose named fields a host sets or reads, each of which the
# guide must name.
GUIDE_RECORDS = ["InfoRequest", "FileInfo", "LoadRequest", "HostBitmap", "SaveRequest"]

# Files the guide names as a group.
GUIDE_GROUPS = {".DLL.debug": "bin\\*.DLL.debug", "zvfeps-config": "lib\\cmake\\zvfeps\\"}
# A picture of white samples whose sum passes 32 bits: 4200 x 4100 x 255.
WIDE_SUM_SIZE = (4200, 4100)
# What the native build's example host prints for each file.
EXAMPLES = [
    (os.path.join(ROOT, "tests", "host", "fixtures", "gradient-16x8.eps"),
     "format 16, 16 x 8, 8 bits per pixel, 128 bytes, compression None\n"
     "loaded 8 rows, 256 palette entries, sample sum 16256\n"),
    (os.path.join(FIXTURES, "previews", "tiff6u-rgb.eps"),
     "format 63, 40 x 30, 24 bits per pixel, 3600 bytes, compression None\n"
     "loaded 30 rows, 0 palette entries, sample sum 448930\n"),
    (os.path.join(FIXTURES, "previews", "wmf-gray8.eps"),
     "format 64, 40 x 30, 8 bits per pixel, 1200 bytes, compression None\n"
     "loaded 30 rows, 256 palette entries, sample sum 161209\n"),
    ("white-4200x4100.eps",
     "format 16, 4200 x 4100, 8 bits per pixel, 17220000 bytes, compression None\n"
     "loaded 4100 rows, 256 palette entries, sample sum 4391100000\n"),
]
# Each statement guide_check.c tries; every one must be reported as holding.
GUIDE_STATEMENTS = [
    "other-folder-plain-load-fails", "other-folder-altered-search-path",
    "siblings-beside-the-module", "kernel-freed-with-module", "other-folder-kernel-first",
    "zeroed-load-request", "rows-top-first-flags", "grey-palette",
    "free-bitmap-leaves-palette", "free-palette", "row-callback-copies", "no-handle-left",
    "save-rows-top-first", "save-rows-bottom-first", "save-start-refuses", "save-row-fails",
    "save-row-answers-not-1", "save-depth-not-8",
]
# The tools the guide's commands name, as this machine calls them.
GUIDE_TOOLS = {"dlltool": "i686-w64-mingw32-dlltool"}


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


def write_wide_sum_picture(path):
    """An 8-bit raster of white samples in the module's own form."""
    width, height = WIDE_SUM_SIZE
    with open(path, "wb") as f:
        f.write(b"%%!PS-Adobe-3.0 EPSF-3.0\r\n%%%%BoundingBox: 0 0 %d %d\r\n" % (width, height))
        f.write(b"%d %d 8 [%d 0 0 -%d 0 %d] {currentfile %d string readhexstring pop} image\r\n"
                % (width, height, width, height, height, width))
        f.write((b"FF" * width + b"\r\n") * height)
        f.write(b"showpage\r\n")


def guide_text(unpacked):
    with open(os.path.join(unpacked, "README-WINDOWS.txt"), encoding="ascii", newline="") as f:
        text = f.read()
    return text.replace("\r\n", "\n")


def check_guide_names(guide):
    """Every file of the package and every named field of the host's
    records stand in the guide."""
    problems = []
    for name in CONTENTS:
        if name == "README-WINDOWS.txt":
            continue
        shown = name.replace("/", "\\")
        covering = next((text for part, text in GUIDE_GROUPS.items() if part in name), shown)
        if os.path.basename(name) not in guide and covering not in guide:
            problems.append(f"the guide does not name {name}")
    with open(os.path.join(HEADERS_DIR, "host_records.h"), encoding="ascii") as f:
        header = f.read()
    for record in GUIDE_RECORDS:
        body = re.search(r"typedef struct %s \{(.*?)\} %s;" % (record, record), header, re.S)
        fields = re.findall(r"(\w+)(?:\[\w+\])?;", body.group(1)) if body else []
        problems += [f"the guide does not name {record}.{field}" for field in fields
                     if not field.startswith("hostFields") and not re.search(rf"\b{field}\b", guide)]
    return problems


def guide_commands(guide, unpacked):
    """The guide's build commands, as a shell on this machine runs them."""
    commands = []
    for line in guide.splitlines():
        words = line.strip().split(" ", 1)
        if not line.startswith("    ") or words[0] not in (
                "i686-w64-mingw32-gcc", "cmake", "dlltool", "llvm-dlltool"):
            continue
        argv = shlex.split(line.replace("\\", "/").replace("<package>", unpacked))
        argv[0] = GUIDE_TOOLS.get(argv[0], argv[0])
        commands.append(argv)
    return commands


def defined_symbols(path):
    """The symbols an archive defines, in either import library form."""
    listed = subprocess.run(["llvm-nm", "--defined-only", path], capture_output=True, text=True)
    return {line.split()[-1] for line in listed.stdout.splitlines() if len(line.split()) == 3}


def import_members(path):
    """(symbol, DLL, import name type, hint) of each short import member of
    an import library."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"!<arch>\n":
        raise ValueError(f"{path} is no archive")
    members, at = [], 8
    while at + 60 <= len(data):
        size = int(data[at + 48:at + 58])
        body = data[at + 60:at + 60 + size]
        if body[:4] == b"\0\0\xff\xff":
            machine, _, _, _, kind = struct.unpack_from("<HIIHH", body, 6)
            symbol, dll = body[20:].split(b"\0")[:2]
            members.append((symbol.decode(), dll.decode(), (kind >> 2) & 7, machine))
        at += 60 + size + (size & 1)
    return members


def check_import_library(build_dir, unpacked, work):
    """ZVCORE.lib as the Microsoft toolchain uses it: for each service of
    the definition file the symbol a Microsoft __stdcall caller emits
    (_coreOpenFile@12), undecorated to a name the DLL exports; and a
    program compiled for the MSVC target and linked by lld-link against it
    alone runs under wine."""
    undecorate = 3  # IMPORT_OBJECT_NAME_UNDECORATE
    with open(os.path.join(unpacked, "lib", "zvcore.def"), encoding="ascii") as f:
        wanted = {f"_{m.group(1)}@{m.group(2)}"
                  for m in re.finditer(r"^\s+(core\w+)@(\d+)", f.read(), re.M)}
    with open(os.path.join(unpacked, "bin", "ZVCORE.DLL"), "rb") as f:
        exported = set(check_dlls.PeImage(f.read()).exports()[1])
    members = import_members(os.path.join(unpacked, "lib", "ZVCORE.lib"))
    problems = []
    for symbol, dll, name_type, machine in members:
        name = symbol.lstrip("_").split("@")[0]
        if dll != "ZVCORE.DLL" or name_type != undecorate or machine != 0x14C:
            problems.append(f"ZVCORE.lib: {symbol} imports from {dll}, name type {name_type}")
        elif name not in exported:
            problems.append(f"ZVCORE.lib: {symbol} imports {name}, which ZVCORE.DLL does not export")
    symbols = {m[0] for m in members}
    problems += [f"ZVCORE.lib: no {s}" for s in sorted(wanted - symbols)]
    problems += [f"ZVCORE.lib: {s}, no service of zvcore.def" for s in sorted(symbols - wanted)]

    probe_obj = os.path.join(work, "import_lib_probe.obj")
    probe = os.path.join(unpacked, "bin", "import_lib_probe.exe")
    for command in (
            ["clang", "--target=i686-pc-windows-msvc", "-ffreestanding", "-fno-stack-protector",
             "-O1", "-Wall", "-Werror", "-I", os.path.join(unpacked, "include"), "-c",
             os.path.join(HERE, "import_lib_probe.c"), "-o", probe_obj],
            ["lld-link", "/nologo", "/machine:x86", "/subsystem:console", "/entry:probeMain",
             "/nodefaultlib", probe_obj, os.path.join(unpacked, "lib", "ZVCORE.lib"),
             f"/out:{probe}"]):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            return problems + [f"{command[0]} on the import library probe: {done.stdout}{done.stderr}"]
    done = wine(build_dir, probe)
    if done.returncode != 0:
        problems.append(f"a program linked against ZVCORE.lib: exit {done.returncode}")
    else:
        print(f"ZVCORE.lib: {len(members)} imports, each a kernel export; a program linked "
              "against it runs")
    return problems


def run_examples(build_dir, hosts, work):
    problems = []
    for host in hosts:
        for path, expected in EXAMPLES:
            path = path if os.path.isabs(path) else os.path.join(work, path)
            done = wine(build_dir, host, path)
            if done.returncode != 0 or not done.stdout.endswith(": " + expected):
                problems.append(f"{os.path.basename(host)} on {os.path.basename(path)}: exit "
                                f"{done.returncode}, {done.stdout!r} {done.stderr!r}")
        print(f"{os.path.basename(host)}: native's answers on {len(EXAMPLES)} files")
    return problems


def check_guide(build_dir, unpacked, work):
    """README-WINDOWS.txt held to what it says."""
    guide = guide_text(unpacked)
    problems = check_guide_names(guide)
    bin_dir = os.path.join(unpacked, "bin")

    # Its build commands, as written, from the package's folder.
    for argv in guide_commands(guide, unpacked):
        done = subprocess.run(argv, cwd=unpacked, capture_output=True, text=True)
        if done.returncode != 0:
            problems.append(f"the guide's command {' '.join(argv)}: {done.stdout}{done.stderr}")
    built = os.path.join(unpacked, "build", "example_host.exe")
    if os.path.isfile(built):
        shutil.copy(built, os.path.join(bin_dir, "cmake_host.exe"))
    for made in ("ZVCORE.dll.a", "ZVCORE.lib"):
        again = os.path.join(unpacked, made)
        if not os.path.isfile(again) or defined_symbols(again) != defined_symbols(
                os.path.join(unpacked, "lib", made)):
            problems.append(f"the guide's command does not make {made} again")
    hosts = [os.path.join(bin_dir, n) for n in ("example_host.exe", "my_host.exe", "cmake_host.exe")]
    missing = [h for h in hosts if not os.path.isfile(h)]
    problems += [f"no {os.path.basename(h)} from the guide's commands" for h in missing]
    for host in hosts:
        if host in missing:
            continue
        with open(host, "rb") as f:
            imports = check_dlls.PeImage(f.read()).imports()
        kernel = next((n for dll, n in imports.items() if dll.upper() == "ZVCORE.DLL"), [])
        if not kernel or any("@" in n for n in kernel):
            problems.append(f"{os.path.basename(host)} imports the kernel as {kernel}")
    write_wide_sum_picture(os.path.join(work, EXAMPLES[-1][0]))
    problems += run_examples(build_dir, [h for h in hosts if h not in missing], work)

    # The statements a program can try, from a folder apart from the DLLs'.
    apart = os.path.join(work, "apart")
    os.makedirs(apart, exist_ok=True)
    checker = os.path.join(apart, "guide_check.exe")
    built = subprocess.run(
        [COMPILER, "-std=c11", "-Wall", "-Wextra", "-Werror", "-I",
         os.path.join(unpacked, "include"), os.path.join(HERE, "guide_check.c"), "-o", checker],
        capture_output=True, text=True)
    if built.returncode != 0:
        return problems + [f"guide_check does not build against the package:\n{built.stderr}"]
    env = dict(os.environ, ZV_WINEPREFIX=os.path.join(build_dir, "wine-prefix"))
    done = subprocess.run([WINE_RUN, checker, bin_dir, EXAMPLES[0][0], EXAMPLES[1][0], apart],
                          cwd=apart, capture_output=True, text=True, env=env, timeout=600)
    held = set(re.findall(r"^ok (\S+)$", done.stdout, re.M))
    problems += [f"the guide's statement {n} does not hold" for n in GUIDE_STATEMENTS
                 if n not in held]
    problems += re.findall(r"^FAIL .*$", done.stdout, re.M)
    if done.returncode != 0 and not problems:
        problems.append(f"guide_check: exit {done.returncode} {done.stderr}")
    print(f"guide_check: {len(held)} of the guide's statements hold")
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
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    if not problems:
        problems += check_import_library(build_dir, unpacked, work)
        problems += check_guide(build_dir, unpacked, work)
        problems += check_load_free(build_dir, unpacked, work, options.rounds)
    for problem in problems:
        print("FAIL", problem)
    print(f"package_test: {os.path.relpath(package, ROOT)} "
          + ("has faults" if problems else "holds what a Windows host needs, and it works"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
