#!/usr/bin/env python3
"""The orbit camera fit to a box, written out with NumPy from the rule alone: a first
estimate from the box's corners, then six projection passes that recentre the target and
scale the distance to the projected extent times the margin.

usage: fit_camera_reference.py azimuth elevation roll fov aspect margin x0 y0 z0 x1 y1 z1
prints: distance target_x target_y target_z
"""
import sys

import numpy as np


def basis(azimuth, elevation, roll):
    back = np.array([np.sin(azimuth) * np.cos(elevation), -np.cos(azimuth) * np.cos(elevation), np.sin(elevation)])
    forward = -back
    right = np.array([forward[1], -forward[0], 0.0])
    n = np.linalg.norm(right)
    right = right / n if n > 0 else right
    up = np.cross(right, forward)
    if roll != 0:
        right, up = right * np.cos(roll) + up * np.sin(roll), up * np.cos(roll) - right * np.sin(roll)
    return forward, right, up


def main():
    a, e, roll, fov, aspect, margin = map(float, sys.argv[1:7])
    lo = np.array(list(map(float, sys.argv[7:10])))
    hi = np.array(list(map(float, sys.argv[10:13])))
    forward, right, up = basis(a, e, roll)
    fov = min(max(fov, 1.0), 170.0)
    tan_h = np.tan(np.radians(fov) / 2)
    tan_v = tan_h / max(aspect, 0.001)
    corners = np.array([[hi[0] if i & 1 else lo[0], hi[1] if i & 2 else lo[1], hi[2] if i & 4 else lo[2]]
                        for i in range(8)])
    centre = (lo + hi) / 2
    rel = corners - centre
    depth = rel @ forward
    d = max(0.05, np.max(np.abs(rel @ right) * margin / tan_h + depth), np.max(np.abs(rel @ up) * margin / tan_v + depth),
            np.max(depth + 0.05))
    target = centre.copy()
    for _ in range(6):
        eye = target - forward * d
        rel = corners - eye
        z = np.maximum(rel @ forward, 0.05)
        sx = (rel @ right) / (z * tan_h)
        sy = (rel @ up) / (z * tan_v)
        half = max((sx.max() - sx.min()) / 2, (sy.max() - sy.min()) / 2)
        target = target + right * ((sx.max() + sx.min()) / 2 * d * tan_h) + up * ((sy.max() + sy.min()) / 2 * d * tan_v)
        if half > 0.0001:
            d = max(half * d * margin, 0.05)
    print(f"{d:.9g} {target[0]:.9g} {target[1]:.9g} {target[2]:.9g}")


if __name__ == "__main__":
    main()
