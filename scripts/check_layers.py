#!/usr/bin/env python3
"""Checks the include graph of the tree.

usage: check_layers.py ROOT LAYER...
       check_layers.py --tree ROOT [DATA]

The first form checks one layered folder: LAYERs are subfolders of ROOT,
lowest first. A source file of one layer may include headers of its own layer
and of lower ones; an include naming a header that lives in a higher layer is
reported, and the check exits 1. Includes of headers outside the layers
(system, other components) are not judged.

The second form checks the whole tree at ROOT with the rows of DATA (default
ROOT/scripts/layers.txt): every component stands on a storey, and a file may
include headers of its own component and of components on lower storeys only;
an include of a component on the same or a higher storey, a circle between
components and a source file that belongs to no component are reported. The
rooms of a layered component are checked as in the first form, room by room
(a room's tests folders are not judged). The READMEs are held to the rooms
too: the component's README.md table of its folders (first column "folder",
"layer" or "room") has one row per room, lowest first, and names no folder
that is no room; a room's README.md whose "Includes:" sentence names rooms
(`name/`) names only rooms that the room's files include. The check exits 1
on any finding.
"""
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
TABLE_ROW = re.compile(r"^\|\s*`([^`]+)`")
INCLUDES_CLAIM = re.compile(r"Includes:([^;]*?)(?:;|\.\s|\.$|\n\n)", re.S)
FOLDER_NAME = re.compile(r"`([A-Za-z0-9_.\-]+)/`")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")


def check_folder(argv):
    """One folder's layers, by file name (the first form)."""
    root, layers = argv[0], argv[1:]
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
                m = QUOTED.match(line)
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


class Data:
    """The rows of the layer data file."""

    def __init__(self):
        self.components = []   # (name, storey, [folder...]) in file order
        self.rooms = []        # (folder, [[room...] per storey, lowest first])
        self.ignored = []      # folders left out of the walk

    @staticmethod
    def read(path):
        data = Data()
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                words = line.split("#", 1)[0].split()
                if not words:
                    continue
                where = f"{path}:{n}"
                if words[0] == "rooms" and len(words) >= 3:
                    data.rooms.append((words[1], [w.split(",") for w in words[2:]]))
                elif words[0] == "ignore" and len(words) >= 2:
                    data.ignored.extend(words[1:])
                elif words[0].isdigit() and len(words) >= 3:
                    data.components.append((words[1], int(words[0]), words[2:]))
                else:
                    raise ValueError(f"{where}: not a row: {line.strip()}")
        names = [c[0] for c in data.components]
        for name in names:
            if names.count(name) > 1:
                raise ValueError(f"{path}: component {name} listed twice")
        return data


def walk(root, data):
    """Every source file of the tree (relative path), build folders and ignored folders left out."""
    ignored = {os.path.normpath(i) for i in data.ignored}
    out = []
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top.startswith("build") or not os.path.isdir(os.path.join(root, top)):
            continue
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            rel_dir = os.path.relpath(dirpath, root)
            dirnames[:] = sorted(d for d in dirnames if os.path.normpath(os.path.join(rel_dir, d)) not in ignored)
            out.extend(os.path.join(rel_dir, n) for n in sorted(filenames) if n.endswith(SOURCES))
    return out


def owner(path, folders):
    """The entry of `folders` (folder -> value) holding path: the longest folder that contains it."""
    best = None
    for folder in folders:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


class Tree:
    def __init__(self, root, data):
        self.root = root
        self.folder_of = {}  # component folder -> component name
        self.storey = {}     # component name -> storey
        for name, storey, folders in data.components:
            self.storey[name] = storey
            for folder in folders:
                self.folder_of[os.path.normpath(folder)] = name
        self.component = {}  # file -> component name (None: no component)
        self.by_name = defaultdict(list)
        for path in walk(root, data):
            folder = owner(path, self.folder_of)
            self.component[path] = self.folder_of[folder] if folder else None
            self.by_name[os.path.basename(path)].append(path)

    def resolve(self, path, target):
        """The file an include of `target` in `path` reads, as the include folders find it: beside the
        including file, else in the file's own component, else wherever the name is found. Several
        matches outside the component are all returned; none: a system header."""
        beside = os.path.normpath(os.path.join(os.path.dirname(path), target))
        if beside in self.component:
            return [beside]
        found = [p for p in self.by_name.get(os.path.basename(target), [])
                 if p == target or p.endswith("/" + target)]
        own = [p for p in found if self.component[p] == self.component[path]]
        return own or found

    def includes(self, path):
        with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m:
                    yield n, m.group(1), self.resolve(path, m.group(1))


def circles(edges):
    """The circles of a graph (node -> set of nodes): its strongly connected parts of two or more."""
    index, low, stack, on, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                out.append(sorted(part))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return sorted(out)


def readme_findings(root, folder, storeys, included):
    """What the READMEs of a layered component say of its rooms that the tree does not bear out.
    `included` maps each room to the rooms its files include."""
    rank = {room: i for i, peers in enumerate(storeys) for room in peers}
    order = [room for peers in storeys for room in peers]
    findings = []
    path = os.path.join(folder, "README.md")
    lines = []
    if os.path.isfile(os.path.join(root, path)):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            lines = f.read().split("\n")
    head = None
    for n, line in enumerate(lines):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and cells[0] in ("folder", "layer", "room"):
            head = n
            break
    if head is not None:
        rows = {}
        highest = None
        for n in range(head + 2, len(lines)):
            if not lines[n].startswith("|"):
                break
            m = TABLE_ROW.match(lines[n])
            name = m.group(1).rstrip("/") if m else ""
            where = f"{path}:{n + 1}"
            if name not in rank:
                findings.append(f"{where}: the table names '{name}', no room of {folder}")
            elif name in rows:
                findings.append(f"{where}: room '{name}' has a second row (the first on line {rows[name]})")
            else:
                rows[name] = n + 1
                if highest is not None and rank[name] < rank[highest]:
                    findings.append(f"{where}: room '{name}' is listed after the higher room '{highest}'")
                if highest is None or rank[name] > rank[highest]:
                    highest = name
        for room in order:
            if room not in rows:
                findings.append(f"{path}: room '{room}' has no row in the table of line {head + 1}")
    for room in order:
        room_readme = os.path.join(folder, room, "README.md")
        if not os.path.isfile(os.path.join(root, room_readme)):
            continue
        with open(os.path.join(root, room_readme), encoding="utf-8") as f:
            text = f.read()
        for claim in INCLUDES_CLAIM.finditer(text):
            line = text.count("\n", 0, claim.start()) + 1
            for m in FOLDER_NAME.finditer(claim.group(1)):
                name = m.group(1)
                if name in rank and name != room and name not in included.get(room, ()):
                    findings.append(f"{room_readme}:{line}: names '{name}' among the includes of room "
                                    f"'{room}', which includes nothing of it")
    return findings


def check_tree(root, data_path):
    try:
        data = Data.read(data_path)
    except (OSError, ValueError) as e:
        print(f"check_layers: {e}", file=sys.stderr)
        return 2
    for _, _, folders in data.components:
        for folder in folders:
            if not os.path.isdir(os.path.join(root, folder)):
                print(f"check_layers: no component folder {folder}", file=sys.stderr)
                return 2
    tree = Tree(root, data)
    findings = []
    edges = defaultdict(set)
    for path in sorted(tree.component):
        comp = tree.component[path]
        if comp is None:
            findings.append(f"{path}: belongs to no component of {os.path.basename(data_path)}")
            continue
        for n, target, found in tree.includes(path):
            others = sorted({tree.component[p] for p in found} - {comp, None})
            if not others:
                continue  # a system header, or a header of the file's own component
            for other in others:
                edges[comp].add(other)
            if any(tree.storey[o] < tree.storey[comp] for o in others):
                continue  # one of the headers of that name lies below: the include folders choose it
            where = ", ".join(f"{o} (storey {tree.storey[o]})" for o in others)
            findings.append(f"{path}:{n}: {comp} (storey {tree.storey[comp]}) includes {target} of {where}")
    for part in circles(edges):
        findings.append("circle between components: " + " <-> ".join(part))

    rooms_checked = 0
    for folder, storeys in data.rooms:
        folder = os.path.normpath(folder)
        rank = {}
        for i, peers in enumerate(storeys):
            for room in peers:
                path = os.path.normpath(os.path.join(folder, room))
                if not os.path.isdir(os.path.join(root, path)):
                    print(f"check_layers: no room folder {path}", file=sys.stderr)
                    return 2
                rank[path] = (i, room)
        included = defaultdict(set)  # room -> the rooms its files include
        for path in sorted(tree.component):
            room = owner(path, rank)
            if room is None or "tests" in path[len(room) + 1:].split("/"):
                continue
            rooms_checked += 1
            i, name = rank[room]
            for n, target, found in tree.includes(path):
                for p in found:
                    other = owner(p, rank)
                    if other is None or other == room or "tests" in p[len(other) + 1:].split("/"):
                        continue
                    j, other_name = rank[other]
                    included[name].add(other_name)
                    if j > i:
                        findings.append(f"{path}:{n}: room '{name}' of {folder} includes {target} of the "
                                        f"higher room '{other_name}'")
                    elif j == i:
                        findings.append(f"{path}:{n}: room '{name}' of {folder} includes {target} of "
                                        f"'{other_name}' on its own storey")
        findings.extend(readme_findings(root, folder, storeys, included))

    for line in findings:
        print(line)
    if findings:
        print(f"check_layers: {len(findings)} finding(s)")
        return 1
    storeys = len({s for s in tree.storey.values()})
    print(f"{len(tree.component)} files in {len(tree.storey)} components on {storeys} storeys, "
          f"{rooms_checked} files in the rooms of {len(data.rooms)} component(s): "
          f"no include runs back up, no circle")
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "--tree" and len(argv) <= 4:
        root = argv[2]
        return check_tree(root, argv[3] if len(argv) == 4 else os.path.join(root, "scripts", "layers.txt"))
    if len(argv) < 3 or argv[1].startswith("--"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return check_folder(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
