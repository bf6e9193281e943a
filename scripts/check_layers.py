#!/usr/bin/env python3
"""Checks the include graph of a layered source folder.

usage: check_layers.py ROOT LAYER...

LAYERs are subfolders of ROOT, lowest first. A source file of one layer may
include headers of its own layer and of lower ones; an include naming a header
that lives in a higher layer is reported, and the check exits 1. Includes of
headers outside the layers (system, other components) are not judged.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c")


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, layers = argv[1], argv[2:]
    rank = {}      # header name -> (layer rank, layer)
    files = []     # (path, layer rank, layer)
    for i, layer in enumerate(layers):
        folder = os.path.join(root, layer)
        if not os.path.isdir(folder):
            print(f"check_layers: no layer folder {folder}", file=sys.stderr)
            return 2
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or not name.endswith(SOURCES):
                continue
            if name in rank:
                print(f"check_layers: {name} stands in {rank[name][1]} and {layer}", file=sys.stderr)
                return 1
            rank[name] = (i, layer)
            files.append((path, i, layer))
    bad = 0
    for path, i, layer in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = os.path.basename(m.group(1))
                if target in rank and rank[target][0] > i:
                    print(f"{path}:{n}: layer '{layer}' includes {target} of the higher layer "
                          f"'{rank[target][1]}'")
                    bad += 1
    if bad:
        return 1
    print(f"{len(files)} files in {len(layers)} layers: no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
