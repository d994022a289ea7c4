"""Checks a frame buffer dump (float32 RGBA rows) against a PNG: every colour channel equals the
PNG's 8-bit value through the sRGB decoding, or raised to the gamma when one is given, within
1e-6, and alpha is 1. Usage: compare_frame.py image.png dump.raw gamma"""

import sys

import numpy as np
from PIL import Image


def main(png, dump, gamma):
    picture = np.asarray(Image.open(png).convert('RGB'), dtype=np.float64) / 255.0
    height, width, _ = picture.shape
    frame = np.fromfile(dump, dtype=np.float32).reshape(height, width, 4)
    if gamma > 0:
        expected = picture ** gamma
    else:
        expected = np.where(picture <= 0.04045, picture / 12.92, ((picture + 0.055) / 1.055) ** 2.4)
    colour = np.abs(frame[:, :, :3] - expected).max()
    alpha = np.abs(frame[:, :, 3] - 1.0).max()
    if colour > 1e-6 or alpha > 0 or picture.std() == 0:
        print('colour differs by %g, alpha by %g, picture spread %g' % (colour, alpha, picture.std()))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2], float(sys.argv[3])))
