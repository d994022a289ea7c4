#!/usr/bin/env python3
"""Times the shipped scene converter on a one-million-triangle export.

    prepare_export_bench.py [--helpers DIR] [--triangles N] [--keep-folder DIR]

Writes a flat grid of N triangles as a V-Ray text export with hexadecimal lists
(tests/support/vrscene_writer.py), runs prepare_open.py on it the way the studio does (a
fresh interpreter, a fresh cache root), and times NumPy decoding the export's hex lists
alone (bytes.fromhex and frombuffer of every list, the file already in memory). Prints

    PREPARE EXPORT triangles=N prepare_ms=... decode_ms=... ratio=...

ratio = prepare_ms / decode_ms; the target is 4 or less. Each time is the best of three.
DIR defaults to app/kel4096 of the source tree.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

import vrscene_writer  # noqa: E402

HEX_LIST = re.compile(rb'List(Int|Float|Vector|Color)Hex\("([0-9A-Fa-f]*)"\)')


def decode_lists(data):
    for m in HEX_LIST.finditer(data):
        np.frombuffer(bytes.fromhex(m.group(2).decode("ascii")), dtype="<i4" if m.group(1) == b"Int" else "<f4")


def best_of(count, action):
    best = None
    for _ in range(count):
        start = time.perf_counter()
        action()
        elapsed = (time.perf_counter() - start) * 1000
        best = elapsed if best is None else min(best, elapsed)
    return best


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--helpers", default=os.path.join(HERE, "..", "app", "kel4096"))
    p.add_argument("--triangles", type=int, default=1000000)
    p.add_argument("--keep-folder")
    args = p.parse_args(argv)
    work = args.keep_folder or tempfile.mkdtemp(prefix="prepare-export-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        export = os.path.join(work, "grid.vrscene")
        triangles = vrscene_writer.write_grid(export, args.triangles)
        with open(export, "rb") as f:
            data = f.read()
        decode_ms = best_of(3, lambda: decode_lists(data))

        def prepare():
            root = os.path.join(work, "cache")
            shutil.rmtree(root, ignore_errors=True)
            done = subprocess.run([sys.executable, "-B", os.path.join(args.helpers, "prepare_open.py"), export,
                                   "--cache-root", root], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if done.returncode != 0 or b"HALCYTE_PREPARED " not in done.stdout:
                raise SystemExit("prepare_open.py failed:\n" + done.stdout.decode()[-2000:])

        prepare_ms = best_of(3, prepare)
        print("PREPARE EXPORT triangles=%d prepare_ms=%.0f decode_ms=%.0f ratio=%.2f"
              % (triangles, prepare_ms, decode_ms, prepare_ms / decode_ms))
    finally:
        if not args.keep_folder:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
