#!/usr/bin/env python3
"""The four product DLLs as a host's loader sees them, read from their
bytes: each an i386 image within its size, importing only the system's
KERNEL32, USER32 and MSVCRT and our ZVCORE, by plain names; ZVFEPS.DLL
exporting DllMain, fltInfo, fltLoad and fltSave at 1, 100, 101 and 102;
each sibling fltInfo and fltLoad; ZVCORE.DLL every service of its definition
file; no decorated (@) name anywhere; no import that reads the environment,
and none that ends the process but those docs/choices.md shows unreachable;
each DLL stripped, with its debug information in FILE.DLL.debug beside it,
which it names with its checksum.

    check_dlls.py DIR [KERNEL_DEF]

Prints one line per DLL with its size and imports; exits 1 on any fault."""
import os
import re
import struct
import sys
import zlib

KIB = 1024
# What a host drops beside itself: the module small, its helpers not much
# more. The module carries its hex decoder three times over, with the byte
# table, with SSE2 and with AVX2 for the processors that have it, and its
# encoder twice, with SSE2 and with AVX2. The TIFF filter carries libtiff
# and its JPEG, LZMA, ZSTD, WebP and zlib codecs linked in, so that every
# compression reads as on Linux and a host needs no other DLL: that is most
# of its size.
SIZE_LIMITS = {"ZVFEPS.DLL": 48 * KIB, "ZVCORE.DLL": 64 * KIB, "ZVFTIF.DLL": 1280 * KIB,
               "ZVFWMF.DLL": 64 * KIB}
ALLOWED_IMPORTS = {"KERNEL32.DLL", "USER32.DLL", "MSVCRT.DLL", "ZVCORE.DLL"}
MODULE_EXPORTS = {"DllMain": 1, "fltInfo": 100, "fltLoad": 101, "fltSave": 102}
SIBLING_EXPORTS = {"fltInfo", "fltLoad"}
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DEFAULT_DEF = os.path.join(ROOT, "kernel", "zvcore.def")
CHOICES = os.path.join(ROOT, "docs", "choices.md")
# A library inside a host's process must not end it, nor read the host's
# environment. Routines that end the process may be imported only where
# docs/choices.md shows them unreachable; none that reads the environment.
PROCESS_ENDING = {"exit", "_exit", "_Exit", "quick_exit", "_cexit", "_c_exit", "abort",
                  "_amsg_exit", "raise", "_assert", "_wassert", "ExitProcess", "ExitThread",
                  "TerminateProcess", "FatalExit", "FatalAppExitA", "FatalAppExitW"}
ENVIRONMENT = {"getenv", "_wgetenv", "getenv_s", "_wgetenv_s", "_dupenv_s", "_wdupenv_s",
               "_environ", "_wenviron", "__p__environ", "__p__wenviron", "_putenv", "_wputenv",
               "GetEnvironmentVariableA", "GetEnvironmentVariableW", "GetEnvironmentStrings",
               "GetEnvironmentStringsA", "GetEnvironmentStringsW", "ExpandEnvironmentStringsA",
               "ExpandEnvironmentStringsW"}


class PeImage:
    """The headers, sections, imports and exports of a 32-bit PE file."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        coff = pe + 4
        self.machine, section_count = struct.unpack_from("<HH", data, coff)
        symbols = self.u32(coff + 8)
        self.symbol_count = self.u32(coff + 12)
        # Names longer than eight bytes (.gnu_debuglink) stand in the string
        # table after the symbols as "/offset".
        strings = symbols + 18 * self.symbol_count
        optional_size = struct.unpack_from("<H", data, coff + 16)[0]
        optional = coff + 20
        if struct.unpack_from("<H", data, optional)[0] != 0x10B:
            raise ValueError("not a PE32 image")
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i)
                            for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(section_count):
            entry = table + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("latin-1")
            if name.startswith("/") and symbols != 0:
                at = strings + int(name[1:])
                name = data[at:data.index(b"\0", at)].decode("latin-1")
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((name, rva, max(size, raw_size), raw, raw_size))

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        for _, start, size, raw, raw_size in self.sections:
            if start <= rva < start + size and rva - start < raw_size:
                return raw + rva - start
        raise ValueError(f"address {rva:#x} lies in no section")

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def section(self, name):
        for section_name, _, _, raw, raw_size in self.sections:
            if section_name == name:
                return self.data[raw:raw + raw_size]
        return None

    def imports(self):
        """{dll: [names or #ordinals]}"""
        rva, _ = self.directories[1]
        found = {}
        if rva == 0:
            return found
        at = self.offset(rva)
        while True:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", self.data, at)
            if name_rva == 0:
                break
            names = []
            table = self.offset(lookup or thunks)
            while True:
                entry = self.u32(table)
                if entry == 0:
                    break
                names.append(f"#{entry & 0xFFFF}" if entry & 0x80000000 else self.text(entry + 2))
                table += 4
            found[self.text(name_rva)] = names
            at += 20
        return found

    def exports(self):
        """(dll name, {name: ordinal}, [ordinals with an address])"""
        rva, _ = self.directories[0]
        if rva == 0:
            return None, {}, []
        at = self.offset(rva)
        name_rva, base, function_count, name_count, functions, names, ordinals = \
            struct.unpack_from("<IIIIIII", self.data, at + 12)
        addresses = [self.u32(self.offset(functions) + 4 * i) for i in range(function_count)]
        named = {}
        for i in range(name_count):
            index = struct.unpack_from("<H", self.data, self.offset(ordinals) + 2 * i)[0]
            named[self.text(self.u32(self.offset(names) + 4 * i))] = base + index
        live = [base + i for i, address in enumerate(addresses) if address != 0]
        return self.text(name_rva), named, live


def kernel_services(def_path):
    """The plain names the kernel's definition file exports."""
    with open(def_path, encoding="ascii") as f:
        return {m.group(1) for m in re.finditer(r"^\s+(core\w+)@\d+", f.read(), re.M)}


def explained_imports(choices_path=CHOICES):
    """(DLL, routine) pairs that docs/choices.md shows unreachable, from its
    lines "- `routine` (DLL, DLL): why"."""
    with open(choices_path, encoding="utf-8") as f:
        found = re.findall(r"^- `(\w+)` \(([A-Z0-9., ]+)\):", f.read(), re.M)
    return {(dll.strip(), routine) for routine, dlls in found for dll in dlls.split(",")}


def check_ending_imports(name, imports, explained):
    """Faults for imports that could end the process or read the
    environment; also the explained routines of this DLL that it no longer
    imports, so that the explanation cannot outlive its import."""
    taken = {n for names in imports.values() for n in names}
    problems = [f"imports {n}, which reads the environment" for n in sorted(taken & ENVIRONMENT)]
    ending = taken & PROCESS_ENDING
    problems += [f"imports {n}, which ends the process, unexplained in docs/choices.md"
                 for n in sorted(ending) if (name, n) not in explained]
    problems += [f"docs/choices.md explains {n}, which it no longer imports"
                 for dll, n in sorted(explained) if dll == name and n not in taken]
    reads = "reads the environment" if taken & ENVIRONMENT else "reads no environment"
    print(f"{name}: could end the process only through {', '.join(sorted(ending)) or 'nothing'}"
          f" (each unreachable: docs/choices.md); {reads}")
    return problems


def check_dll(directory, name, services, explained):
    problems = []
    path = os.path.join(directory, name)
    with open(path, "rb") as f:
        data = f.read()
    image = PeImage(data)
    if image.machine != 0x14C:
        problems.append("not an i386 image")
    if len(data) > SIZE_LIMITS[name]:
        problems.append(f"{len(data)} bytes, above {SIZE_LIMITS[name]}")

    imports = image.imports()
    for dll, names in imports.items():
        if dll.upper() not in ALLOWED_IMPORTS:
            problems.append(f"imports {dll}")
        problems += [f"imports decorated {dll}!{n}" for n in names if "@" in n]
        problems += [f"imports {dll} by ordinal {n}" for n in names if n.startswith("#")]
    kernel = next((names for dll, names in imports.items() if dll.upper() == "ZVCORE.DLL"), [])
    problems += [f"imports {n}, no service of the kernel" for n in kernel if n not in services]
    problems += check_ending_imports(name, imports, explained)

    dll_name, exported, live = image.exports()
    if dll_name != name:
        problems.append(f"calls itself {dll_name}")
    problems += [f"exports decorated {n}" for n in exported if "@" in n]
    if name == "ZVFEPS.DLL":
        if exported != MODULE_EXPORTS or sorted(live) != sorted(MODULE_EXPORTS.values()):
            problems.append(f"exports {exported} at {live}")
    elif name == "ZVCORE.DLL":
        if set(exported) != services:
            problems.append(f"exports {sorted(exported)}, not {sorted(services)}")
    elif set(exported) != SIBLING_EXPORTS:
        problems.append(f"exports {sorted(exported)}")

    # Stripped, and naming its debug file by name and checksum.
    if image.symbol_count != 0 or image.section(".debug_info") is not None:
        problems.append("not stripped")
    link = image.section(".gnu_debuglink")
    debug_path = path + ".debug"
    if link is None:
        problems.append("names no debug file")
    else:
        linked = link[:link.index(b"\0")].decode("latin-1")
        crc = struct.unpack_from("<I", link, (len(linked) + 4) & ~3)[0]
        if linked != name + ".debug":
            problems.append(f"names the debug file {linked}")
        elif not os.path.isfile(debug_path):
            problems.append(f"no {name}.debug beside it")
        else:
            with open(debug_path, "rb") as f:
                debug = f.read()
            if zlib.crc32(debug) != crc:
                problems.append(f"{name}.debug does not match its checksum")
            elif PeImage(debug).section(".debug_info") is None:
                problems.append(f"{name}.debug holds no debug information")

    summary = ", ".join(f"{dll} ({len(names)})" for dll, names in sorted(imports.items()))
    print(f"{name}: {len(data)} bytes ({len(data) / KIB:.1f} KiB), imports {summary}")
    return [f"{name}: {p}" for p in problems]


def check_directory(directory, def_path=DEFAULT_DEF):
    services = kernel_services(def_path)
    explained = explained_imports()
    problems = []
    for name in SIZE_LIMITS:
        try:
            problems += check_dll(directory, name, services, explained)
        except (OSError, ValueError, struct.error) as error:
            problems.append(f"{name}: {error}")
    return problems


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    problems = check_directory(*sys.argv[1:])
    for problem in problems:
        print("FAIL", problem)
    print("check_dlls: " + ("faults found" if problems else "the four DLLs are as shipped"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
