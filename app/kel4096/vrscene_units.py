"""Scene units of an export and the world frame of the prepared scene.

The prepared scene is Z-up and measured in metres. An export names its unit with
SettingsUnitsInfo.meters_scale (metres per scene unit, 1 when absent) and its up axis with
scene_upDir (Z when absent). A Y-up export is stood up by a quarter turn about x, which
keeps the handedness: a point (x, y, z) becomes (x, -z, y).
"""

import numpy as np

from vrscene_values import number, vector


def world_matrix(plugins):
    """The 3 x 4 matrix that takes export coordinates to the prepared world, and the scale."""
    scale = 1.0
    up = (0.0, 0.0, 1.0)
    for p in plugins:
        if p.type == "SettingsUnitsInfo":
            scale = number(p.params.get("meters_scale"), 1.0) or 1.0
            up = vector(p.params.get("scene_upDir"), up)
    m = np.zeros((3, 4))
    m[:, :3] = np.eye(3) * scale
    if abs(up[1]) > abs(up[2]) and abs(up[1]) > abs(up[0]):
        m[:, :3] = np.array([[1, 0, 0], [0, 0, -1], [0, 1, 0]]) * scale
    return m, scale


def compose(a, b):
    """a after b, both 3 x 4."""
    out = np.zeros((3, 4))
    out[:, :3] = a[:, :3] @ b[:, :3]
    out[:, 3] = a[:, :3] @ b[:, 3] + a[:, 3]
    return out


def point(m, p):
    return m[:, :3] @ np.asarray(p, dtype=np.float64) + m[:, 3]


def direction(m, d):
    return m[:, :3] @ np.asarray(d, dtype=np.float64)


def unit(v):
    v = np.asarray(v, dtype=np.float64)
    n = np.linalg.norm(v)
    return v / n if n > 0 else v
