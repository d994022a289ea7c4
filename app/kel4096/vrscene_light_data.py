"""The light data table of lights.bin: IES profiles and rectangle light textures.

The table is a run of 96-byte rows (24 floats) after the light records; a light finds its
data by the word offset in its last record word, counted from the table's first word.

ies_profile(path) reads an LM-63 photometric file (type C) and gives (words, solid angle,
peak candela): the words are the vertical count (181: 0, 1, ..., 180 degrees from the
light's axis), the horizontal count (1 for a symmetric profile, else 73: 0, 5, ..., 360
degrees), two zeros, then the values of each horizontal plane divided by the largest; the
solid angle is the integral of those values over the sphere (4 pi when uniform).

texture_words(path) is a light texture: width, height, two zeros, then linear RGBA floats
of the image shrunk to at most TEXTURE_EDGE texels a side, row 0 its bottom row: the table's
rows run along the light's v axis (u_size, v_size: the image's u and v), from -v to +v.
"""

import math

import numpy as np

from vrscene_bitmaps import srgb_linear

ROW_WORDS = 24
TEXTURE_EDGE = 64
IES_SIZE_CAP = 16 << 20


class LightDataError(Exception):
    pass


class LightTable:
    def __init__(self):
        self.words = []

    def add(self, words):
        """Appends whole rows holding `words`; returns their first word's offset."""
        offset = len(self.words)
        self.words.extend(float(w) for w in words)
        self.words.extend([0.0] * (-len(self.words) % ROW_WORDS))
        return offset

    @property
    def rows(self):
        return len(self.words) // ROW_WORDS

    def data(self):
        return np.asarray(self.words, dtype="<f4").tobytes()


def _ies_numbers(path):
    with open(path, "rb") as f:
        data = f.read(IES_SIZE_CAP + 1)
    if len(data) > IES_SIZE_CAP:
        raise LightDataError("the IES file is larger than 16 MiB")
    text = data.decode("latin-1")
    at = text.find("TILT=")
    if at < 0:
        raise LightDataError("the IES file has no TILT line")
    line_end = text.find("\n", at)
    tilt = text[at + 5:line_end if line_end >= 0 else len(text)].strip()
    rest = text[line_end + 1:] if line_end >= 0 else ""
    if tilt.upper() != "NONE":
        raise LightDataError("IES files with a tilt table are not read")
    try:
        return [float(v) for v in rest.replace(",", " ").split()]
    except ValueError:
        raise LightDataError("the IES file holds a value that is not a number")


def _mirror(angles, planes, about):
    """Extends planes given up to `about` degrees to twice that by mirroring."""
    more = [2 * about - a for a in angles[-2::-1]]
    return angles + more, planes + planes[-2::-1]


def ies_profile(path):
    n = _ies_numbers(path)
    if len(n) < 13:
        raise LightDataError("the IES file ends before its photometric head")
    multiplier, vertical_count, horizontal_count, kind = n[2], int(n[3]), int(n[4]), int(n[5])
    if kind != 1:
        raise LightDataError("only type C IES photometry is read")
    if not (2 <= vertical_count <= 4096 and 1 <= horizontal_count <= 4096):
        raise LightDataError("the IES file has an invalid number of angles")
    body = n[13:]
    need = vertical_count + horizontal_count + vertical_count * horizontal_count
    if len(body) < need:
        raise LightDataError("the IES file ends before its candela values")
    vertical = body[:vertical_count]
    horizontal = body[vertical_count:vertical_count + horizontal_count]
    values = np.asarray(body[vertical_count + horizontal_count:need], dtype=np.float64)
    values = values.reshape(horizontal_count, vertical_count) * (multiplier or 1.0)
    if any(b <= a for a, b in zip(vertical, vertical[1:])) or vertical[0] < 0 or vertical[-1] > 180:
        raise LightDataError("the IES vertical angles are not increasing within 0 to 180 degrees")
    if any(b <= a for a, b in zip(horizontal, horizontal[1:])) or horizontal[0] != 0:
        raise LightDataError("the IES horizontal angles are not increasing from 0 degrees")
    if values.min() < 0 or not np.isfinite(values).all():
        raise LightDataError("the IES file holds a negative candela value")
    grid = np.arange(181, dtype=np.float64)
    # Outside the measured vertical range the light gives nothing.
    planes = [np.interp(grid, vertical, row, left=0.0, right=0.0) for row in values]
    if horizontal_count == 1 or all(np.allclose(p, planes[0]) for p in planes[1:]):
        table = planes[:1]
    else:
        angles = list(horizontal)
        if abs(angles[-1] - 90) < 1e-6:
            angles, planes = _mirror(angles, planes, 90.0)
        if abs(angles[-1] - 180) < 1e-6:
            angles, planes = _mirror(angles, planes, 180.0)
        elif abs(angles[-1] - 360) > 1e-6:
            raise LightDataError("the IES horizontal angles end neither at 90, 180 nor 360 degrees")
        stack = np.asarray(planes)
        table = [np.array([np.interp(5.0 * k, angles, stack[:, i]) for i in range(181)]) for k in range(73)]
    table = np.asarray(table)
    peak = float(table.max())
    if peak <= 0:
        raise LightDataError("the IES profile gives no light")
    table = table / peak
    # Solid angle: each vertical step's band of the sphere, averaged over the planes.
    theta = np.radians(grid)
    band = 2 * math.pi * np.abs(np.diff(np.cos(theta)))
    mid = (table[:, 1:] + table[:, :-1]) / 2
    solid = float((mid.mean(axis=0) * band).sum())
    words = [181, len(table), 0, 0] + list(table.reshape(-1))
    return words, solid, peak


def texture_words(path):
    from PIL import Image
    with Image.open(path) as image:
        image = image.convert("RGB")
        scale = min(1.0, TEXTURE_EDGE / max(image.size))
        size = (max(1, round(image.size[0] * scale)), max(1, round(image.size[1] * scale)))
        pixels = np.asarray(image.resize(size, Image.BOX), dtype=np.float64) / 255.0
    linear = srgb_linear(pixels[::-1])
    rgba = np.ones(linear.shape[:2] + (4,))
    rgba[..., :3] = linear
    return [size[0], size[1], 0, 0] + list(rgba.reshape(-1)), tuple(linear.reshape(-1, 3).mean(axis=0))
