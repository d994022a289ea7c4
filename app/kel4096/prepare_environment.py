"""Prepares an environment image for Halcyte's renderer.

    prepare_environment.py SOURCE --output FOLDER [--clamp] [--color-space raw|srgb]

SOURCE is an HDR (RGBE), EXR, JPG, PNG (8 or 16 bit) or TIFF latitude-longitude image.
FOLDER receives environment.bin (1024 x 512 texels of linear RGBA float32, A = 1, rows top
first) and environment-alias.bin (its importance table), each written under a temporary
name and renamed into place, the table last, so a folder holding both files is complete.

Colour space: without --color-space, 8- and 16-bit images are decoded with the sRGB curve
and float images are taken as linear; "raw" takes the values as stored; "srgb" decodes the
sRGB curve for every image. --clamp limits the decoded values to 1.

Exit code 0 when both files are written; on any fault exit code 1 and one line saying why.
"""

import argparse
import os
import struct
import sys
import zlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np

WIDTH = 1024
HEIGHT = 512
TEXELS = WIDTH * HEIGHT
ALIAS_MAGIC = 0x31415645  # "EVA1"


class ImageError(Exception):
    pass


# --- Reading ------------------------------------------------------------------------------
# Each reader answers (pixels, is_float, to_float): the stored (h, w, c) array and a function
# that turns a band of its rows into float32 values (0..1 for integer images) with c in 1..4.
# The bands are decoded one after the other, so a large image is never held as floats whole.

def read_rgbe(path):
    with open(path, "rb") as f:
        data = f.read()
    if not (data.startswith(b"#?RADIANCE") or data.startswith(b"#?RGBE")):
        raise ImageError("not a Radiance HDR file")
    pos = data.find(b"\n\n")
    if pos < 0:
        raise ImageError("the HDR header has no end")
    for line in data[:pos].split(b"\n"):
        if line.startswith(b"FORMAT=") and line.strip() != b"FORMAT=32-bit_rle_rgbe":
            raise ImageError("only RGBE HDR files are read")
    end = data.find(b"\n", pos + 2)
    if end < 0:
        raise ImageError("the HDR file has no size line")
    size = data[pos + 2:end].split()
    if len(size) != 4 or size[0] != b"-Y" or size[2] != b"+X":
        raise ImageError("only top-down HDR files (-Y h +X w) are read")
    height, width = int(size[1]), int(size[3])
    if height <= 0 or width <= 0:
        raise ImageError("the HDR file has no pixels")
    body = memoryview(data)[end + 1:]
    return decode_rgbe_scanlines(body, width, height), True, rgbe_to_float


# Mantissa x 2^(exponent - 136); exponent 0 is black.
RGBE_SCALE = np.array([0.0] + [2.0 ** (e - 136) for e in range(1, 256)], dtype=np.float32)


def rgbe_to_float(band):
    return band[..., :3] * RGBE_SCALE[band[..., 3]][..., None]


def as_float(band):
    return band.astype(np.float32)


def bytes_to_float(band):
    return band.astype(np.float32) * np.float32(1.0 / 255.0)


def words_to_float(band):
    return band.astype(np.float32) * np.float32(1.0 / 65535.0)


def decode_rgbe_scanlines(body, width, height):
    if not (8 <= width < 32768) or len(body) < 4 or body[0] != 2 or body[1] != 2 or body[2] & 0x80:
        flat = np.frombuffer(body, dtype=np.uint8)
        if flat.size < width * height * 4:
            raise ImageError("the HDR file is cut short")
        return flat[:width * height * 4].reshape(height, width, 4)
    out = np.empty((height, 4, width), dtype=np.uint8)
    raw = bytes(body)
    pos = 0
    for y in range(height):
        if pos + 4 > len(raw) or raw[pos] != 2 or raw[pos + 1] != 2 or (raw[pos + 2] << 8 | raw[pos + 3]) != width:
            raise ImageError("the HDR file has a damaged scanline")
        pos += 4
        for c in range(4):
            row = bytearray()
            while len(row) < width:
                if pos >= len(raw):
                    raise ImageError("the HDR file is cut short")
                count = raw[pos]
                if count > 128:
                    count -= 128
                    row += raw[pos + 1:pos + 2] * count
                    pos += 2
                else:
                    if count == 0:
                        raise ImageError("the HDR file has a damaged scanline")
                    row += raw[pos + 1:pos + 1 + count]
                    pos += 1 + count
            if len(row) != width:
                raise ImageError("the HDR file has a damaged scanline")
            out[y, c] = np.frombuffer(bytes(row), dtype=np.uint8)
    return out.transpose(0, 2, 1)


def read_exr(path):
    import texture_cache
    return texture_cache.read_exr_linear(path), True, as_float


def read_pillow(path):
    from PIL import Image
    with Image.open(path) as image:
        if image.mode in ("I;16", "I;16B", "I"):
            return np.asarray(image, dtype=np.float32)[..., None], False, lambda band: band * np.float32(1.0 / 65535.0)
        if image.mode == "F":
            return np.asarray(image, dtype=np.float32)[..., None], True, as_float
        return np.asarray(image.convert("RGB")), False, bytes_to_float


def png_depth(path):
    with open(path, "rb") as f:
        head = f.read(33)
    if len(head) < 33 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ImageError("not a PNG file")
    return head[24]


def read_png16(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 8
    idat = []
    header = None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat.append(chunk)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise ImageError("the PNG file has no header")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 16 or channels is None:
        raise ImageError("unsupported PNG pixel format")
    if interlace:
        raise ImageError("interlaced 16-bit PNG files are not read")
    bpp = channels * 2
    stride = width * bpp
    try:
        raw = np.frombuffer(zlib.decompress(b"".join(idat)), dtype=np.uint8)
    except zlib.error as e:
        raise ImageError("the PNG data is damaged (%s)" % e)
    if raw.size < height * (stride + 1):
        raise ImageError("the PNG file is cut short")
    rows = raw[:height * (stride + 1)].reshape(height, stride + 1)
    out = np.zeros((height, stride), dtype=np.uint8)
    previous = np.zeros(stride, dtype=np.uint8)
    for y in range(height):
        kind, line = rows[y, 0], rows[y, 1:]
        out[y] = unfilter(kind, line, previous, bpp)
        previous = out[y]
    values = out.reshape(height, width, channels, 2)
    return values[..., 0].astype(np.uint16) << 8 | values[..., 1], False, words_to_float


def unfilter(kind, line, previous, bpp):
    if kind == 0:
        return line
    if kind == 2:
        return line + previous
    if kind == 1:
        # Each byte adds the one bpp before it: a running sum per byte position modulo 256.
        lanes = line.reshape(-1, bpp).astype(np.uint32)
        return (np.cumsum(lanes, axis=0) & 0xFF).astype(np.uint8).reshape(-1)
    if kind not in (3, 4):
        raise ImageError("the PNG data has an unknown filter")
    row = np.zeros(line.size, dtype=np.int32)
    up = previous.astype(np.int32).reshape(-1, bpp)
    cur = line.astype(np.int32).reshape(-1, bpp)
    res = row.reshape(-1, bpp)
    left = np.zeros(bpp, dtype=np.int32)
    upleft = np.zeros(bpp, dtype=np.int32)
    for x in range(cur.shape[0]):
        if kind == 3:
            value = (cur[x] + ((left + up[x]) >> 1)) & 0xFF
        else:
            p = left + up[x] - upleft
            pa, pb, pc = np.abs(p - left), np.abs(p - up[x]), np.abs(p - upleft)
            pred = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, up[x], upleft))
            value = (cur[x] + pred) & 0xFF
        res[x] = value
        left, upleft = value, up[x]
    return row.astype(np.uint8)


def read_tiff(path):
    import tifffile
    pixels = tifffile.imread(path)
    if pixels.ndim == 2:
        pixels = pixels[..., None]
    if pixels.ndim != 3:
        raise ImageError("the TIFF file is not a single image")
    if pixels.dtype == np.uint8:
        return pixels, False, bytes_to_float
    if pixels.dtype == np.uint16:
        return pixels, False, words_to_float
    if pixels.dtype.kind == "f":
        return pixels, True, as_float
    raise ImageError("unsupported TIFF sample type %s" % pixels.dtype)


def read_image(path):
    ext = os.path.splitext(path)[1].lower()
    if ext == ".hdr":
        return read_rgbe(path)
    if ext == ".exr":
        return read_exr(path)
    if ext in (".jpg", ".jpeg"):
        return read_pillow(path)
    if ext == ".png":
        return read_png16(path) if png_depth(path) == 16 else read_pillow(path)
    if ext in (".tif", ".tiff"):
        return read_tiff(path)
    raise ImageError("unsupported image type %s" % (ext or "(none)"))


# --- Decoding -------------------------------------------------------------------------------

def to_rgb(pixels):
    if pixels.shape[2] <= 2:
        return np.repeat(pixels[..., :1], 3, axis=2)
    return pixels[..., :3]


def srgb_to_linear(v):
    v = np.maximum(v, 0.0)
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4).astype(np.float32)


def decode(band, is_float, colour_space, clamp):
    """Linear RGB of a band of float values; values that are not finite or below 0 are 0."""
    rgb = to_rgb(band)
    if colour_space == "srgb" or (colour_space == "auto" and not is_float):
        rgb = srgb_to_linear(rgb)
    rgb = np.where(np.isfinite(rgb) & (rgb > 0), rgb, np.float32(0.0))
    if clamp:
        np.minimum(rgb, np.float32(1.0), out=rgb)
    return rgb


# --- Area average -----------------------------------------------------------------------------

def area_average(image, axis, size):
    """Averages `image` along `axis` into `size` equal cells, each pixel counted by the part
    of it a cell covers (works for shrinking and enlarging)."""
    n = image.shape[axis]
    if n % size == 0:
        # Whole pixels per cell: a float32 sum of at most a few dozen values is close enough.
        shape = image.shape[:axis] + (size, n // size) + image.shape[axis + 1:]
        return image.reshape(shape).sum(axis=axis + 1, dtype=np.float32) * np.float32(size / n)
    edges = np.arange(size + 1, dtype=np.float64) * (n / size)
    whole = np.minimum(np.floor(edges).astype(np.int64), n - 1)
    part = edges - whole
    moved = np.moveaxis(image, axis, 0).astype(np.float64)
    running = np.concatenate([np.zeros((1,) + moved.shape[1:]), np.cumsum(moved, axis=0)], axis=0)
    extent = (slice(None),) + (None,) * (moved.ndim - 1)
    at = running[whole] + part[extent] * moved[whole]
    cells = (at[1:] - at[:-1]) / (n / size)
    return np.moveaxis(cells, 0, axis)


def environment_map(pixels, to_linear):
    """Columns first, band by band of rows (each decoded on its own, on several threads:
    numpy lets go of the interpreter lock inside its loops), then the rows."""
    band = max(1, (1 << 18) // max(1, pixels.shape[1]))
    starts = range(0, pixels.shape[0], band)
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        parts = list(pool.map(lambda y: area_average(to_linear(pixels[y:y + band]), 1, WIDTH), starts))
    columns = np.concatenate(parts, axis=0)
    table = area_average(columns, 0, HEIGHT)
    out = np.ones((HEIGHT, WIDTH, 4), dtype=np.float32)
    out[..., :3] = np.maximum(table, 0.0)
    return out


# --- Importance table -----------------------------------------------------------------------------

def row_solid_angles():
    r = np.arange(HEIGHT, dtype=np.float64)
    return (np.cos(r * np.pi / HEIGHT) - np.cos((r + 1) * np.pi / HEIGHT)) * 2.0 * np.pi / WIDTH


def texel_probabilities(table):
    """Luminance times solid angle, mixed with 1 % uniform sampling by solid angle."""
    w = np.repeat(row_solid_angles(), WIDTH)
    t = table.reshape(-1, 4).astype(np.float64)
    luminance = 0.2126 * t[:, 0] + 0.7152 * t[:, 1] + 0.0722 * t[:, 2]
    luminance = np.where(np.isfinite(luminance) & (luminance > 0), luminance, 0.0)
    weight = luminance * w
    total = weight.sum()
    a, b = (0.99 / total, 0.01) if total > 0 else (0.0, 1.0)
    return a * weight + b * w / (4.0 * np.pi), w


def alias_entries(probability):
    """Walker's alias table in Vose's pairing, worked out from running sums: small texel i
    goes with the first large texel whose running excess reaches the deficits before i; a
    large texel whose excess runs out goes with the next large texel."""
    share = probability * TEXELS
    index = np.arange(TEXELS, dtype=np.uint32)
    small = np.flatnonzero(share < 1.0)
    large = np.flatnonzero(share >= 1.0)
    alias = index.copy()
    threshold = np.ones(TEXELS, dtype=np.float64)
    deficits = np.concatenate([[0.0], np.cumsum(1.0 - share[small])])
    excess = np.cumsum(share[large] - 1.0)
    if large.size:
        j = np.searchsorted(excess, deficits[:-1], side="left")
        paired = j < large.size
        alias[small[paired]] = large[j[paired]]
        threshold[small[paired]] = np.clip(share[small[paired]], 0.0, 1.0)
        fallen = np.flatnonzero(excess < deficits[-1])
        if fallen.size and fallen[-1] == large.size - 1:
            fallen = fallen[:-1]
        m = np.minimum(np.searchsorted(deficits, excess[fallen], side="right"), deficits.size - 1)
        alias[large[fallen]] = large[fallen + 1]
        threshold[large[fallen]] = np.clip(excess[fallen] + 1.0 - deficits[m], 0.0, 1.0)
    return alias, threshold


def alias_file_bytes(table_bytes, table):
    probability, w = texel_probabilities(table)
    alias, threshold = alias_entries(probability)
    entries = np.zeros((TEXELS, 4), dtype="<u4")
    entries[:, 0] = alias
    entries[:, 1] = threshold.astype("<f4").view("<u4")
    entries[:, 2] = (probability / w).astype("<f4").view("<u4")
    head = np.array([ALIAS_MAGIC, WIDTH, HEIGHT, TEXELS, zlib.crc32(table_bytes), 1, 0, 0], dtype="<u4")
    return head.tobytes() + entries.tobytes()


# --- Writing ----------------------------------------------------------------------------------------

def write_replacing(folder, name, data):
    final = os.path.join(folder, name)
    part = "%s.%d.part" % (final, os.getpid())
    try:
        with open(part, "wb") as f:
            f.write(data)
        os.replace(part, final)
    except BaseException:
        try:
            os.remove(part)
        except OSError:
            pass
        raise


def prepare(source, folder, clamp, colour_space):
    pixels, is_float, to_float = read_image(source)
    if pixels.ndim != 3 or pixels.shape[0] == 0 or pixels.shape[1] == 0:
        raise ImageError("the image has no pixels")
    table = environment_map(pixels, lambda band: decode(to_float(band), is_float, colour_space, clamp))
    table_bytes = table.astype("<f4").tobytes()
    alias = alias_file_bytes(table_bytes, table)
    os.makedirs(folder, exist_ok=True)
    write_replacing(folder, "environment.bin", table_bytes)
    write_replacing(folder, "environment-alias.bin", alias)


class Arguments(argparse.ArgumentParser):
    def error(self, message):
        raise ImageError(message)


def main(argv):
    parser = Arguments(prog="prepare_environment.py", add_help=False)
    parser.add_argument("source")
    parser.add_argument("--output", required=True)
    parser.add_argument("--clamp", action="store_true")
    parser.add_argument("--color-space", choices=("raw", "srgb"), default="auto")
    try:
        args = parser.parse_args(argv)
        if not os.path.isfile(args.source):
            raise ImageError("the file does not exist")
        prepare(args.source, args.output, args.clamp, args.color_space)
    except Exception as e:  # any fault: one line and exit code 1
        text = " ".join(str(e).split()) or type(e).__name__
        sys.stdout.write("Cannot prepare the environment: %s\n" % text)
        sys.stdout.flush()
        return 1
    return 0


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.exit(main(sys.argv[1:]))
