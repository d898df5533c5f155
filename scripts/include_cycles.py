#!/usr/bin/env python3
"""Checks that the folders of converter/ include each other one way only.

    python3 scripts/include_cycles.py [--list]

Prints which folders include headers of which others, then fails (exit 1)
when any folder includes a header of a folder above it in LAYERS, when the
include graph has a cycle, or when a folder is missing from LAYERS.
--list also prints every cycle found, not only how many there are.

An edge A -> B means a file in A has an #include "..." that names a file in
B.  Files directly in converter/ (kestran.h) form the folder ".".

LAYERS gives the order from the bottom up: the shared records (.), the
byte streams, compression, number formatting, temporary files and the log
(base), the PDF writer (pdf), the drawing primitives, raster pictures and
fills (graphics), the font table and the text output (fonts), the
interpreter (pcl), and on top the driver and the command line (frontend).
A folder may include only folders below it, so the graph has no cycle by
construction; the cycle search stays as the check's own cross-check and
names the loop when an upward include creeps in.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "converter")

# Bottom to top.
LAYERS = [".", "base", "pdf", "graphics", "fonts", "pcl", "frontend"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    rel = os.path.relpath(path, ROOT)
    head = rel.split(os.sep)[0]
    return "." if head == rel else head


def include_edges():
    """{(from, to): [file, ...]} for includes between different folders,
    and the number of files read."""
    edges = {}
    scanned = 0
    for dirpath, _, files in os.walk(ROOT):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            scanned += 1
            source = os.path.join(dirpath, name)
            with open(source, encoding="utf-8", errors="replace") as text:
                for line in text:
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = os.path.normpath(os.path.join(dirpath, match.group(1)))
                    if os.path.relpath(target, ROOT).startswith(".."):
                        continue
                    a, b = folder_of(source), folder_of(target)
                    if a != b:
                        edges.setdefault((a, b), []).append(os.path.relpath(source, ROOT))
    return edges, scanned


def elementary_cycles(edges):
    """Each simple cycle once, starting at its smallest folder name."""
    successors = {}
    for a, b in edges:
        successors.setdefault(a, set()).add(b)
    cycles = []

    def walk(start, node, path):
        for nxt in sorted(successors.get(node, ())):
            if nxt == start:
                cycles.append(path + [start])
            elif nxt > start and nxt not in path:
                walk(start, nxt, path + [nxt])

    for start in sorted(successors):
        walk(start, start, [start])
    return cycles


def is_upward(edge):
    a, b = edge
    return a in LAYERS and b in LAYERS and LAYERS.index(b) > LAYERS.index(a)


def main():
    edges, scanned = include_edges()
    if scanned == 0:
        print(f"no sources found under {ROOT}")
        return 1
    unknown = {folder for edge in edges for folder in edge} - set(LAYERS)
    print("include edges between folders of converter/ (layers bottom up: " + " ".join(LAYERS) + "):")
    for (a, b), files in sorted(edges.items()):
        mark = " UPWARD" if is_upward((a, b)) else ""
        print(f"  {a} -> {b}: {len(files)} files{mark}")

    cycles = elementary_cycles(edges)
    print(f"cycles present: {len(cycles)}")
    if "--list" in sys.argv:
        for cycle in cycles:
            print("  " + " -> ".join(cycle))

    failed = bool(cycles)
    if unknown:
        print("folders missing from LAYERS: " + ", ".join(sorted(unknown)))
        failed = True
    for edge, files in sorted(edges.items()):
        if is_upward(edge):
            print(f"upward include {edge[0]} -> {edge[1]} from " + ", ".join(files))
            failed = True
    for cycle in cycles:
        print("cycle: " + " -> ".join(cycle))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
