"""Pillow's side of camera_bench: the same BGRA frame reduced to 150 x 84 with the BOX filter
and saved as a PNG in memory. Only the reduction and the save are timed.

usage: camera_bench.py <frame.bgra> <width> <height> <repeats>
prints: PILLOW ms=<median milliseconds> bytes=<PNG size>
"""
import io
import statistics
import sys
import time

from PIL import Image


def main():
    path, width, height, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    with open(path, "rb") as f:
        data = f.read()
    frame = Image.frombuffer("RGBA", (width, height), data, "raw", "BGRA", 0, 1)
    frame.load()
    times = []
    size = 0
    for _ in range(repeats):
        start = time.perf_counter()
        small = frame.resize((150, 84), Image.Resampling.BOX)
        out = io.BytesIO()
        small.save(out, "PNG")
        times.append((time.perf_counter() - start) * 1000.0)
        size = out.tell()
    print(f"PILLOW ms={statistics.median(times):.4f} bytes={size}")


main()
