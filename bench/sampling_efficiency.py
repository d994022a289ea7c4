#!/usr/bin/env python3
"""Efficiency of a sampling change: two builds render the Cornell box and the generated
interior at a fixed sample count, each picture's squared error is taken against a converged
reference of the old build, and the render time comes from the SAMPLES timeline.

  bench/sampling_efficiency.py <old build> <new build> [work folder] [pairs]

The old build is main at the commit the change starts from. Prints, per scene and pair,
  PAIR scene=<s> k=<k> mse_ratio=.. t_ratio=.. efficiency_ratio=.. load=..
and then
  EFFICIENCY scene=<s> pairs=<n> ratio=<median> min=.. max=.. mse_ratio=..
where a ratio is new over old of RMSE^2 x render time (below 1: the new build reaches a
given noise sooner). Only ratios mean anything: the reference holds the old build's noise.

The sample streams are fixed per sample index, so a run of N samples is nested in the
reference; the reference's first N samples are taken out (its mean times its count, less
the old N-sample mean times N) so that it is independent of both runs. Timed runs take the
shared bench lock and four cores; old and new alternate.
"""

import os
import re
import statistics
import subprocess
import sys
import time

import numpy as np

SAMPLES = 256
REFERENCE_SAMPLES = 4096
SCENES = {
    # name: (generator, project, width, height)
    "cornell": ("cornell_scene", "cornell.pstudio", 256, 256),
    "interior": ("interior_scene", "interior.pstudio", 240, 160),
}


def read_pfm(path):
    with open(path, "rb") as f:
        if f.readline().strip() != b"PF":
            sys.exit(f"{path}: not an RGB PFM")
        width, height = map(int, f.readline().split())
        scale = float(f.readline())
        data = np.fromfile(f, dtype="<f4" if scale < 0 else ">f4")
    return data.reshape(height, width, 3).astype(np.float64)


def render(build, work, scene, samples, out, timed):
    """Renders into <out>.pfm; returns the render time for all samples from the timeline."""
    _, project, width, height = SCENES[scene]
    command = [os.path.join(build, "bin", "halcyte"), "--render", os.path.join(work, scene, project), out + ".png",
               str(samples), "--resolution", f"{width}x{height}", "--path-depth", "8", "--emitter-nee",
               "--linear-output", out + ".pfm"]
    if timed:
        command = ["flock", "/tmp/halcyte-bench.lock", "chrt", "-f", "10", "taskset", "-c", "0-3"] + command
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               env=dict(os.environ, HALCYTE_SAMPLE_PARITY="0"))
    points = []
    for line in process.stdout:
        m = re.match(r"SAMPLES (\d+)/(\d+)", line)
        if m:
            points.append((time.monotonic(), int(m.group(1)), int(m.group(2))))
    if process.wait() != 0:
        sys.exit(f"{' '.join(command)} failed")
    if len(points) < 2 or points[-1][1] == points[0][1]:
        sys.exit(f"{out}: too few SAMPLES lines to time the render")
    (t0, n0, _), (t1, n1, total) = points[0], points[-1]
    return (t1 - t0) / (n1 - n0) * total


def reference(old, work, scene):
    path = os.path.join(work, f"{scene}-reference.npy")
    if os.path.exists(path):
        return np.load(path)
    generator, _, width, height = SCENES[scene]
    subprocess.run([os.path.join(old, "bin", generator), os.path.join(work, scene), str(width), str(height), "1", "6"],
                   check=True, stdout=subprocess.DEVNULL)
    full, head = os.path.join(work, f"{scene}-reference-full"), os.path.join(work, f"{scene}-reference-head")
    render(old, work, scene, REFERENCE_SAMPLES, full, False)
    render(old, work, scene, SAMPLES, head, False)
    tail = (REFERENCE_SAMPLES * read_pfm(full + ".pfm") - SAMPLES * read_pfm(head + ".pfm")) / (REFERENCE_SAMPLES - SAMPLES)
    np.save(path, tail)
    return tail


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    old, new = sys.argv[1], sys.argv[2]
    work = sys.argv[3] if len(sys.argv) > 3 else "/tmp/sampling-efficiency"
    pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    os.makedirs(work, exist_ok=True)
    for scene in SCENES:
        ref = reference(old, work, scene)
        ratios, mse_ratio = [], None
        for k in range(pairs):
            runs = {}
            for tag, build in ([("old", old), ("new", new)] if k % 2 == 0 else [("new", new), ("old", old)]):
                out = os.path.join(work, f"{scene}-{tag}")
                seconds = render(build, work, scene, SAMPLES, out, True)
                runs[tag] = (float(((read_pfm(out + ".pfm") - ref) ** 2).mean()), seconds, load())
            (mse_old, t_old, load_old), (mse_new, t_new, load_new) = runs["old"], runs["new"]
            mse_ratio = mse_new / mse_old
            ratios.append(mse_ratio * t_new / t_old)
            print(f"PAIR scene={scene} k={k} mse_ratio={mse_ratio:.4f} t_old={t_old:.3f} t_new={t_new:.3f} "
                  f"t_ratio={t_new / t_old:.4f} efficiency_ratio={ratios[-1]:.4f} load={load_old},{load_new}", flush=True)
        print(f"EFFICIENCY scene={scene} pairs={pairs} ratio={statistics.median(ratios):.4f} min={min(ratios):.4f} "
              f"max={max(ratios):.4f} mse_ratio={mse_ratio:.4f}", flush=True)


if __name__ == "__main__":
    main()
