"""The statuses' table of libzveps, where each status's number, name and
words are defined once, against the tables of the documentation: the
README's (number and meaning of every status the module answers), the man
page's (number and the error line's words, every status) and
docs/choices.md's (number and name of the statuses of our own)."""
import argparse
import ctypes
import os
import re
import sys


class Entry(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int32), ("name", ctypes.c_char_p), ("words", ctypes.c_char_p),
                ("meaning", ctypes.c_char_p)]


def library_table(bin_dir):
    lib = ctypes.CDLL(os.path.join(bin_dir, "libzveps.so"))
    lib.zvepsStatuses.restype = ctypes.POINTER(Entry)
    lib.zvepsStatuses.argtypes = [ctypes.POINTER(ctypes.c_size_t)]
    count = ctypes.c_size_t()
    entries = lib.zvepsStatuses(ctypes.byref(count))
    return {entries[i].code: (entries[i].name.decode(), entries[i].words.decode(),
                              entries[i].meaning.decode()) for i in range(count.value)}


def markdown_rows(text, heading):
    """The rows of the first table after heading, as lists of cells."""
    after = text[text.index(heading):]
    rows = []
    for line in after.splitlines()[1:]:
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip("|").split("|")]
            if not set(cells[0]) <= set("-"):
                rows.append(cells)
        elif rows:
            break
    return rows[1:]  # the heading row


def man_rows(text):
    table = text[text.index(".SH DIAGNOSTICS"):]
    table = table[table.index(".TS"):table.index(".TE")]
    rows = {}
    for line in table.splitlines():
        match = re.fullmatch(r"(\\-)?(\d+)\t(.+)", line)
        if match:
            rows[int(match.group(2)) * (-1 if match.group(1) else 1)] = match.group(3)
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    options = parser.parse_args()
    table = library_table(os.path.abspath(options.bin))
    read = lambda name: open(os.path.join(options.source, name), encoding="utf-8").read()
    problems = []

    readme = {int(row[0]): row[1] for row in markdown_rows(read("README.md"), "### Status codes")}
    module = {code: entry for code, entry in table.items() if code > -100}
    if set(readme) != set(module):
        problems.append(f"README's statuses {sorted(readme)} are not the module's {sorted(module)}")
    for code in set(readme) & set(module):
        if readme[code] != module[code][2]:
            problems.append(f"README, {code}: {readme[code]!r} is not {module[code][2]!r}")

    man = man_rows(read("docs/zveps.1"))
    shown = {code: entry for code, entry in table.items() if code != 1}
    if set(man) != set(shown):
        problems.append(f"the man page's statuses {sorted(man)} are not {sorted(shown)}")
    for code in set(man) & set(shown):
        if man[code] != shown[code][1]:
            problems.append(f"man page, {code}: {man[code]!r} is not {shown[code][1]!r}")

    for row in markdown_rows(read("docs/choices.md"), "## Status codes of our own"):
        code, name = int(row[0]), row[1].strip("`")
        if code not in table or table[code][0] != name:
            problems.append(f"docs/choices.md, {code}: {name} is not in the table as such")

    for problem in problems:
        print(f"FAIL {problem}")
    print(f"{len(table)} statuses, {len(problems)} disagreements with the documentation")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
