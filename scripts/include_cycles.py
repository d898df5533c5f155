#!/usr/bin/env python3
"""Prints which folders of converter/ include headers of which others, and
the cycles among them; exits 1 when a cycle is not covered by the allowance.

    python3 scripts/include_cycles.py [--list]

--list also prints every cycle, not only how many there are.

An edge A -> B means a file in A has an #include "..." that names a file in
B.  Files directly in converter/ (kestran.h) form the folder ".".

The folders do not yet depend one way: the PDF writer calls back into the
interpreter, and the interpreter's folders call each other.  Until those move, LAYERS below gives the intended order from
bottom to top, and every edge that today goes from a lower layer up to a
higher one is listed in ALLOWED_UPWARD.  The check removes those edges and
requires what is left to have no cycle, so a new upward include fails it,
and an allowed edge that has gone is reported so that the list can shrink.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "converter")

# Bottom to top.
LAYERS = [".", "base", "pdf", "graphics", "fonts", "pcl", "frontend"]

# The upward edges of today's tree, each with the reason it exists.
ALLOWED_UPWARD = {
    ("pdf", "fonts"): "the document writes the font resources",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    rel = os.path.relpath(path, ROOT)
    head = rel.split(os.sep)[0]
    return "." if head == rel else head


def include_edges():
    """{(from, to): [file, ...]} for includes between different folders."""
    edges = {}
    for dirpath, _, files in os.walk(ROOT):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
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
    return edges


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


def main():
    edges = include_edges()
    unknown = {folder for edge in edges for folder in edge} - set(LAYERS)
    print("include edges between folders of converter/:")
    for (a, b), files in sorted(edges.items()):
        mark = " (allowed upward)" if (a, b) in ALLOWED_UPWARD else ""
        print(f"  {a} -> {b}: {len(files)} files{mark}")

    cycles = elementary_cycles(edges)
    print(f"cycles present: {len(cycles)}" + ("" if "--list" in sys.argv else " (--list shows them)"))
    if "--list" in sys.argv:
        for cycle in cycles:
            print("  " + " -> ".join(cycle))

    failed = False
    if unknown:
        print("folders missing from LAYERS: " + ", ".join(sorted(unknown)))
        failed = True
    rest = {edge: files for edge, files in edges.items() if edge not in ALLOWED_UPWARD}
    for cycle in elementary_cycles(rest):
        print("NEW cycle beyond the allowance: " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            print(f"    {a} -> {b} from " + ", ".join(rest[(a, b)]))
        failed = True
    for a, b in sorted(set(ALLOWED_UPWARD) - set(edges)):
        print(f"allowed edge {a} -> {b} is gone: remove it from ALLOWED_UPWARD")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
