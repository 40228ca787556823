#!/usr/bin/env python3
"""Fails when a library source converts a number to or from text through the C library's
or the streams' locale-dependent conversions, which read and write a decimal comma in a
program that chose such a locale with setlocale. Numbers go through support/NumberText.h
(strtod_l with the "C" locale, to_chars), the one place allowed to name the calls below.

Flagged, outside comments:
  * calls of strtod, strtof, strtold, atof, std::stod/stof/stold, wcstod..., strfromd...,
    ecvt/fcvt/gcvt (and _r, q forms), and setlocale/uselocale (the library never changes
    the locale of the program or of a thread);
  * string literals holding a floating-point conversion (%f %e %g %a and their upper-case
    forms, with any flags, width, precision and length) for printf, scanf or any writer of
    their formats, or the thousands-grouping flag (%'d): those follow LC_NUMERIC;
    strftime formats (on the line of a strftime call or the one after it) are not printf
    formats and are left alone;
  * string streams and the standard streams, whose number conversions follow the global
    C++ locale.

usage: locale_free_check.py <source dir> [folder or file, relative to it]...
       (default: the library's modules)
       locale_free_check.py --self-test <folder>
       (the check itself: <folder>/good.cpp gives nothing, and in <folder>/bad.cpp exactly
       the lines that end in the comment "// flagged" are flagged)
"""
import os
import re
import sys

MODULES = ["support", "archive", "JPEG_LS", "database", "engine", "api", "realtime"]
ALLOWED = {"support/NumberText.h", "support/NumberText.cpp"}
SUFFIXES = (".c", ".cpp", ".h", ".inc")

CALL = re.compile(
    r"(?<![A-Za-z0-9_])(strto(?:d|f|ld)|atof|sto(?:d|f|ld)|wcsto(?:d|f|ld)|strfrom(?:d|f|l)"
    r"|q?[efg]cvt(?:_r)?|setlocale|uselocale)\s*\(")
FLOATING = re.compile(r"%[-+ #0*0-9.$]*(?:hh|h|ll|l|L|q|j|z|t)?[aAeEfFgG]")
GROUPING = re.compile(r"%[-+#0]*'[-+#0*0-9.$]*(?:hh|h|ll|l|L|q|j|z|t)?[diuFfEeGgAa]")
STREAM = re.compile(r"(?<![A-Za-z0-9_])(?:(?:i|o|w|wi|wo)?stringstream|strstream"
                    r"|(?:std::)?w?(?:cout|cerr|clog))(?![A-Za-z0-9_])")


def split(text):
    """Per line (from 1): the code with comments and literals blanked, and the contents of
    the string literals that start on it."""
    code = {}
    literals = {}
    i, n, line = 0, len(text), 1
    out = []

    def flush_to(new_line):
        nonlocal out, line
        code[line] = code.get(line, "") + "".join(out)
        out = []
        line = new_line

    while i < n:
        c = text[i]
        if c == "\n":
            flush_to(line + 1)
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for _ in range(text.count("\n", i, j)):
                flush_to(line + 1)
            out.append(" ")
            i = j
        elif c == 'R' and text.startswith('R"', i) and not re.match(r"[A-Za-z0-9_]", text[i - 1:i]):
            m = re.match(r'R"([^()\\ ]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end
            literals.setdefault(line, []).append(text[i + m.end():end])
            stop = min(n, end + len(m.group(1)) + 2)
            for _ in range(text.count("\n", i, stop)):
                flush_to(line + 1)
            out.append('""')
            i = stop
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                literals.setdefault(line, []).append(text[i + 1:j])
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    flush_to(line)
    return code, literals


def faults_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        code, literals = split(f.read())
    faults = []
    for ln in sorted(code):
        for m in CALL.finditer(code[ln]):
            faults.append((ln, m.group(1) + "(", "a locale-dependent conversion or locale switch"))
        for m in STREAM.finditer(code[ln]):
            faults.append((ln, m.group(0), "stream conversions follow the global locale"))
    for ln in sorted(literals):
        if "strftime" in code.get(ln, "") or "strftime" in code.get(ln - 1, ""):
            continue
        for lit in literals[ln]:
            plain = lit.replace("%%", "")
            for m in FLOATING.finditer(plain):
                faults.append((ln, m.group(0), "a floating-point conversion follows LC_NUMERIC"))
            for m in GROUPING.finditer(plain):
                faults.append((ln, m.group(0), "digit grouping follows LC_NUMERIC"))
    return faults


def check_file(path, shown):
    faults = faults_of(path)
    for ln, what, why in faults:
        print(f"{shown}:{ln}: {what}: {why}; use support/NumberText.h")
    return len(faults)


def self_test(folder):
    ok = True
    good = faults_of(os.path.join(folder, "good.cpp"))
    for ln, what, _ in good:
        print(f"good.cpp:{ln}: {what} flagged")
        ok = False
    bad = os.path.join(folder, "bad.cpp")
    with open(bad, encoding="utf-8") as f:
        marked = {i + 1 for i, l in enumerate(f) if l.rstrip().endswith("// flagged")}
    found = {ln for ln, _, _ in faults_of(bad)}
    for ln in sorted(marked - found):
        print(f"bad.cpp:{ln}: not flagged")
        ok = False
    for ln in sorted(found - marked):
        print(f"bad.cpp:{ln}: flagged but not marked")
        ok = False
    print(f"locale_free_check self-test: {len(marked)} marked lines, {'ok' if ok else 'FAILED'}")
    return 0 if ok and marked else 1


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    if argv[1] == "--self-test" and len(argv) == 3:
        return self_test(argv[2])
    root = os.path.abspath(argv[1])
    targets = argv[2:] or MODULES
    files = []
    for t in targets:
        p = os.path.join(root, t)
        if os.path.isfile(p):
            files.append(p)
            continue
        if not os.path.isdir(p):
            print(f"locale_free_check: no such folder or file: {t}")
            return 2
        for d, subdirs, names in os.walk(p):
            subdirs.sort()
            files += [os.path.join(d, x) for x in sorted(names) if x.endswith(SUFFIXES)]
    if not files:
        print("locale_free_check: no sources found")
        return 2
    faults = 0
    for p in files:
        shown = os.path.relpath(p, root)
        if shown.replace(os.sep, "/") not in ALLOWED:
            faults += check_file(p, shown)
    print(f"locale_free_check: {len(files)} sources, {faults} locale-dependent conversions")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
