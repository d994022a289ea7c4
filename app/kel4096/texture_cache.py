"""Texture cache helpers of the product's Python runtime.

read_exr_linear(path) reads an OpenEXR image with the OpenEXR bindings and returns it as a
float32 array of shape (height, width, 3 or 4): R, G, B (and A when the file has it),
linear, rows top first. Missing colour channels read as 0; a luminance-only file ("Y")
gives grey.
"""

import numpy as np
import OpenEXR


def read_exr_linear(path):
    with OpenEXR.File(str(path)) as exr:
        channels = exr.channels()
        if "RGBA" in channels or "RGB" in channels:
            pixels = channels.get("RGBA", channels.get("RGB")).pixels
            return np.asarray(pixels, dtype=np.float32)
        planes = {name: np.asarray(c.pixels, dtype=np.float32) for name, c in channels.items()}
    if not planes:
        raise ValueError("the EXR file has no channels")
    first = next(iter(planes.values()))
    zero = np.zeros(first.shape[:2], dtype=np.float32)
    if "Y" in planes and not any(k in planes for k in ("R", "G", "B")):
        grey = planes["Y"]
        return np.stack([grey, grey, grey], axis=-1)
    rgb = [planes.get(k, zero) for k in ("R", "G", "B")]
    if "A" in planes:
        rgb.append(planes["A"])
    return np.stack(rgb, axis=-1)
