#!/usr/bin/env python3
"""Times the shipped scene converter on an export whose materials carry bitmaps.

    prepare_textures_bench.py [--helpers DIR] [--textures N] [--size PX]

Writes N bitmaps of PX x PX (smooth colour fields with fine noise) and an export of N boxes,
each with a VRayMtl whose diffuse is one of them (tests/support/vrscene_writer.py), runs
prepare_open.py on it the way the studio does, and times k4texc alone compressing the same
layers (the prepared folder's materials.bin with its RGBA8 layers put back). Prints

    PREPARE VRSCENE textures=N prepare_ms=... k4texc_ms=... ratio=...

ratio = prepare_ms / k4texc_ms; the target is 1.3 or less. Each time is the best of three.
DIR defaults to the build tree's app/kel4096 (k4texc is looked for in its ../../bin).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

import vrscene_writer as vw  # noqa: E402
from prepare_export_bench import best_of  # noqa: E402


def write_export(work, count, size):
    from PIL import Image
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:size, 0:size] / size
    text = vw.plugin("GeomStaticMesh", "cube", [
        ("vertices", vw.vector_list(vw.CUBE_POSITIONS, "hex")), ("faces", vw.int_list(vw.CUBE_TRIANGLES, "hex")),
        ("map_channels", "List(List(0, %s, %s))" % (vw.vector_list(vw.CUBE_POSITIONS, "hex"),
                                                  vw.int_list(vw.CUBE_TRIANGLES, "hex")))])
    for i in range(count):
        a, b, c = rng.uniform(2, 9, 3)
        field = np.stack([np.sin(a * x + i), np.cos(b * y), np.sin(c * (x + y))], axis=-1) * 0.4 + 0.5
        field += rng.normal(0, 0.03, field.shape)
        Image.fromarray(np.uint8(np.clip(field, 0, 1) * 255)).save(os.path.join(work, "t%03d.png" % i))
        text += vw.plugin("BitmapBuffer", "b%d" % i, [("file", '"t%03d.png"' % i)])
        text += vw.plugin("TexBitmap", "x%d" % i, [("bitmap", "b%d" % i)])
        text += vw.plugin("BRDFVRayMtl", "v%d" % i, [("diffuse", "x%d" % i)])
        text += vw.plugin("MtlSingleBRDF", "m%d" % i, [("brdf", "v%d" % i)])
        rows = np.hstack([np.eye(3), [[2.0 * i], [0.0], [0.0]]])
        text += vw.plugin("Node", "n%d" % i, [("geometry", "cube"), ("material", "m%d" % i),
                                              ("transform", vw.transform(rows))])
    export = os.path.join(work, "textures.vrscene")
    with open(export, "w") as f:
        f.write(text)
    return export


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--helpers", default=os.path.join(HERE, "..", "build", "app", "kel4096"))
    p.add_argument("--textures", type=int, default=16)
    p.add_argument("--size", type=int, default=1024)
    args = p.parse_args(argv)
    helpers = os.path.abspath(args.helpers)
    k4texc = os.path.normpath(os.path.join(helpers, "..", "..", "bin", "k4texc"))
    if not os.path.isfile(k4texc):
        raise SystemExit("no k4texc at " + k4texc)
    work = tempfile.mkdtemp(prefix="prepare-textures-bench-")
    try:
        export = write_export(work, args.textures, args.size)
        root = os.path.join(work, "cache")

        def prepare():
            shutil.rmtree(root, ignore_errors=True)
            done = subprocess.run([sys.executable, "-B", os.path.join(helpers, "prepare_open.py"), export,
                                   "--cache-root", root], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if done.returncode != 0 or b"HALCYTE_PREPARED " not in done.stdout:
                raise SystemExit("prepare_open.py failed:\n" + done.stdout.decode()[-2000:])

        prepare_ms = best_of(3, prepare)
        # The same layers for the compressor alone: the prepared head and faces, the layers again.
        sys.path.insert(0, helpers)
        from vrscene_bitmaps import Bitmap, layer_words
        folder = next(os.path.join(root, d) for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)))
        session = os.path.join(work, "session")
        os.makedirs(session)
        with open(os.path.join(folder, "materials.bin"), "rb") as f:
            head = f.read()
        size = int.from_bytes(head[8:12], "little")
        with open(os.path.join(session, "materials.bin"), "wb") as f:
            f.write(head)
            for i in range(args.textures):
                f.write(layer_words(Bitmap(os.path.join(work, "t%03d.png" % i)), size).tobytes())
        threads = str(max(1, min(os.cpu_count() or 1, 8)))

        def compress():
            subprocess.run([k4texc, session, "--threads", threads, "--no-analyze"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        k4texc_ms = best_of(3, compress)
        print("PREPARE VRSCENE textures=%d prepare_ms=%.0f k4texc_ms=%.0f ratio=%.2f"
              % (args.textures, prepare_ms, k4texc_ms, prepare_ms / k4texc_ms))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
