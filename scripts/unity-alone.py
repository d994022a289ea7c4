#!/usr/bin/env python3
"""Adds to cmake/unity-alone.txt the test and library files a failed unity build names.

A unity compilation includes several source files one after another; when a file's file-local
names clash with an earlier neighbour's (two helpers of one name in anonymous namespaces, a
constant defined twice), the compiler stops in the later file. This reads the build's output
(ninja's, with the compiler's messages), finds for each failed unity compilation the file its
first error stands in, and lists it so that it compiles alone. Build again after it: moving a
file out of a batch changes its neighbours, which can bring out another clash.

Usage: unity-alone.py SOURCE_ROOT BUILD_OUTPUT.log
"""
import os
import re
import sys


def included(unity_file, line):
    """The source file a unity compilation includes at `line`."""
    with open(unity_file, encoding="utf-8") as f:
        text = f.read().splitlines()
    found = re.match(r'#include "(.+)"', text[line - 1]) if 0 < line <= len(text) else None
    return found.group(1) if found else None


def clashing(lines):
    """The file the first error of each failed unity compilation stands in: the later file of a
    clashing pair (the errors after the first may follow from it)."""
    files = set()
    origin, told = None, False
    for line in lines:
        if line.startswith("FAILED:"):
            origin, told = None, False
            continue
        start = re.match(r"(?:In file included from|\s+from) (/\S+/Unity/unity_\w+_cxx\.cxx):(\d+)", line)
        if start:
            origin = included(start.group(1), int(start.group(2)))
            continue
        if not told and origin and re.match(r"(/\S+?):\d+:\d+: error:", line):
            files.add(origin)
            told = True
    return files


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: unity-alone.py SOURCE_ROOT BUILD_OUTPUT.log")
    root = os.path.realpath(argv[0])
    listing = os.path.join(root, "cmake", "unity-alone.txt")
    with open(argv[1], encoding="utf-8", errors="replace") as log:
        found = clashing(log.read().splitlines())
    with open(listing, encoding="utf-8") as f:
        lines = f.read().splitlines()
    known = {l for l in lines if l and not l.startswith("#")}
    header = [l for l in lines if l.startswith("#")]
    new = {os.path.relpath(os.path.realpath(p), root) for p in found} - known
    with open(listing, "w", encoding="utf-8") as f:
        f.write("\n".join(header + sorted(known | new)) + "\n")
    print(f"unity-alone: {len(new)} files added, {len(known | new)} listed")


if __name__ == "__main__":
    main(sys.argv[1:])
