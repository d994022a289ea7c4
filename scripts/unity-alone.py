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

# The compiler's colours, as a build on a terminal or with colour diagnostics forced writes them.
COLOUR = re.compile(r"\x1b\[[0-9;]*[mK]")


def included(unity_file, line):
    """The source file a unity compilation includes at `line`."""
    with open(unity_file, encoding="utf-8") as f:
        text = f.read().splitlines()
    found = re.match(r'#include "(.+)"', text[line - 1]) if 0 < line <= len(text) else None
    return found.group(1) if found else None


def clashing(lines):
    """The file the first error of each failed unity compilation stands in: the later file of a
    clashing pair (the errors after the first may follow from it). An error in a file the unity
    compilation includes is that file's; one in a header, the file that included it. GCC prints
    an include chain only when it differs from the last one printed, and for an error in a
    function body it may print the precompiled headers' chain instead of the unity file's."""
    files = set()
    origin, told, sources = None, False, set()
    for line in lines:
        line = COLOUR.sub("", line)
        if line.startswith("FAILED:"):
            origin, told, sources = None, False, set()
            continue
        command = re.search(r" -c (/\S+/Unity/unity_\w+_cxx\.cxx)\b", line)
        if command and os.path.isfile(command.group(1)):
            with open(command.group(1), encoding="utf-8") as f:
                sources = set(re.findall(r'^#include "(.+)"', f.read(), re.MULTILINE))
            continue
        if line.startswith("In file included from "):
            origin = None  # a new chain: its unity line, if any, names the file
        start = re.match(r"(?:In file included from|\s+from) (/\S+/Unity/unity_\w+_cxx\.cxx):(\d+)", line)
        if start:
            origin = included(start.group(1), int(start.group(2)))
            continue
        error = re.match(r"(/\S+?):\d+:\d+: error:", line)
        if not told and error:
            found = error.group(1) if error.group(1) in sources else origin
            if found:
                files.add(found)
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
    named = {os.path.relpath(os.path.realpath(p), root) for p in found}
    new = named - known
    with open(listing, "w", encoding="utf-8") as f:
        f.write("\n".join(header + sorted(known | new)) + "\n")
    print(f"unity-alone: {len(new)} files added, {len(known | new)} listed")
    # A listed file that still clashes does so in a batch of listed files, which
    # scripts/unity-groups.py fills: listing it again changes nothing.
    for path in sorted(named & known):
        print(f"unity-alone: {path} is listed and still clashes in its batch: rename its file-local name")


if __name__ == "__main__":
    main(sys.argv[1:])
