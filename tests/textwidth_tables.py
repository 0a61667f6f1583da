#!/usr/bin/env python3
"""The ranges of src/textwidth.cpp, from Python's own Unicode database.

  python3 tests/textwidth_tables.py          the C++ tables, to paste into src/textwidth.cpp
  python3 tests/textwidth_tables.py ranges   the version, then one range a line, which
                                             record_test compares with the program's tables

format: category Cf, the invisible format characters the text rules refuse.
zero:   combining marks (Mn, Me), and the Hangul vowels and finals that a terminal joins to
        the syllable before them; no column of their own.
wide:   East Asian Wide and Fullwidth, two columns, and the unassigned ideographs of planes 2
        and 3; the two above take precedence.
"""
import sys
import unicodedata


def kind(cp):
    ch = chr(cp)
    cat = unicodedata.category(ch)
    if cat == "Cf":
        return "format"
    if cat in ("Mn", "Me") or 0x1160 <= cp <= 0x11FF or 0xD7B0 <= cp <= 0xD7FF:
        return "zero"
    # Unassigned ideographs are wide by default; other unassigned code points are not (and
    # Python's database gives some of them a width of its own, so they are left out).
    if 0x20000 <= cp <= 0x2FFFD or 0x30000 <= cp <= 0x3FFFD:
        return "wide"
    if cat != "Cn" and unicodedata.east_asian_width(ch) in ("W", "F"):
        return "wide"
    return None


def ranges():
    found = {"format": [], "zero": [], "wide": []}
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue  # no UTF-8 holds a surrogate
        k = kind(cp)
        if k is None:
            continue
        runs = found[k]
        # A surrogate gap does not split a run: nothing can stand in it.
        if runs and (runs[-1][1] + 1 == cp or (runs[-1][1] == 0xD7FF and cp == 0xE000)):
            runs[-1][1] = cp
        else:
            runs.append([cp, cp])
    return found


def main():
    found = ranges()
    if len(sys.argv) > 1 and sys.argv[1] == "ranges":
        print("version", unicodedata.unidata_version)
        for k, runs in found.items():
            for a, b in runs:
                print(k, a, b)
        return
    print("// Unicode %s, from tests/textwidth_tables.py." % unicodedata.unidata_version)
    for k in ("format", "zero", "wide"):
        runs = found[k]
        print("constexpr range %sranges[] = {" % k)
        line = "   "
        for a, b in runs:
            item = " {0x%X, 0x%X}," % (a, b)
            if len(line) + len(item) > 110:
                print(line)
                line = "   "
            line += item
        print(line)
        print("};")


main()
