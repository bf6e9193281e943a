#!/usr/bin/env python3
"""Checks the dynamic exports of shared libraries against lists.

usage: check_exports.py [--nm NM] LIBRARY=LIST...

Each LIST names the symbols that LIBRARY must export, one a line (C++ names
demangled, as `nm -C` prints them; '#' starts a comment). The defined dynamic
symbols of LIBRARY (`nm -D --defined-only -C`, version suffixes dropped) must
be exactly those: every symbol exported beyond the list is reported as
"extra", every listed symbol not exported as "missing", each on its own line
with the library's name, and the check then exits 1. A library that does not
exist is reported too.
"""
import os
import subprocess
import sys


def read_list(path):
    names = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.add(line)
    return names


def exports(nm, library):
    out = subprocess.run([nm, "-D", "--defined-only", "-C", library], check=True, capture_output=True,
                         text=True, timeout=60).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split(None, 2)
        if len(fields) < 3:
            continue
        name = fields[2]
        at = name.find("@")
        if at > 0:
            name = name[:at]  # "name@@VERSION" or "name@VERSION"
        names.add(name)
    return names


def main(argv):
    args = argv[1:]
    nm = "nm"
    if len(args) >= 2 and args[0] == "--nm":
        nm, args = args[1], args[2:]
    if not args or any("=" not in a for a in args):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failures = 0
    for pair in args:
        library, listed = pair.split("=", 1)
        name = os.path.basename(library)
        expected = read_list(listed)
        if not os.path.isfile(library):
            print(f"{name}: library not found: {library}")
            failures += 1
            continue
        try:
            found = exports(nm, library)
        except (OSError, subprocess.SubprocessError) as e:
            print(f"{name}: cannot list the exports: {e}")
            failures += 1
            continue
        for symbol in sorted(found - expected):
            print(f"{name}: extra export: {symbol}")
            failures += 1
        for symbol in sorted(expected - found):
            print(f"{name}: missing export: {symbol}")
            failures += 1
        if found == expected:
            print(f"{name}: {len(found)} exports as listed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
