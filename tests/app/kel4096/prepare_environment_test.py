"""prepare_environment.py against numpy: the map is the box-filtered, decoded image and the
importance table samples each texel with probability pdf x solid angle."""

import functools
import os
import struct
import tempfile
import unittest
import zlib

# One BLAS thread for this test and the helpers it starts: their products are small, and a pool
# of spinning threads per process only takes the cores from the tests running beside it.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from converter_support import run_helper

W, H = 1024, 512


@functools.lru_cache(maxsize=None)
def box_weights(n, size):
    """Dense (size, n) matrix: the part of pixel p that output cell i covers, over the cell."""
    cell = n / size
    m = np.zeros((size, n))
    for i in range(size):
        lo, hi = i * cell, (i + 1) * cell
        for p in range(int(np.floor(lo)), min(n, int(np.ceil(hi)))):
            m[i, p] = max(0.0, min(hi, p + 1) - max(lo, p)) / cell
    m.setflags(write=False)  # shared between calls
    return m


def reference_map(linear):
    ry, rx = box_weights(linear.shape[0], H), box_weights(linear.shape[1], W)
    rgb = np.stack([ry @ linear[..., c].astype(np.float64) @ rx.T for c in range(3)], axis=-1)
    return np.concatenate([rgb, np.ones((H, W, 1))], axis=-1)


def srgb(v):
    v = np.maximum(v, 0.0)
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def solid_angles():
    r = np.arange(H)
    return np.repeat((np.cos(r * np.pi / H) - np.cos((r + 1) * np.pi / H)) * 2 * np.pi / W, W)


# --- Writers of the formats -------------------------------------------------------------------

def write_exr(path, rgb):
    import OpenEXR
    with OpenEXR.File({"compression": OpenEXR.ZIP_COMPRESSION, "type": OpenEXR.scanlineimage},
                      {"RGB": np.ascontiguousarray(rgb, dtype=np.float32)}) as f:
        f.write(path)


def to_rgbe(rgb):
    peak = rgb.max(axis=2)
    mantissa, exponent = np.frexp(peak)
    scale = np.where(peak > 1e-32, mantissa * 256.0 / np.where(peak > 1e-32, peak, 1.0), 0.0)
    out = np.zeros(rgb.shape[:2] + (4,), dtype=np.uint8)
    out[..., :3] = np.clip(rgb * scale[..., None], 0, 255).astype(np.uint8)
    out[..., 3] = np.where(peak > 1e-32, exponent + 128, 0)
    return out


def rle_channel(values):
    out = bytearray()
    i = 0
    while i < len(values):
        run = 1
        while i + run < len(values) and run < 127 and values[i + run] == values[i]:
            run += 1
        if run >= 3:
            out += bytes([128 + run, values[i]])
            i += run
        else:
            n = min(128, len(values) - i)
            out += bytes([n]) + bytes(values[i:i + n])
            i += n
    return out


def write_hdr(path, rgb, rle):
    pixels = to_rgbe(rgb)
    h, w = pixels.shape[:2]
    body = bytearray()
    if rle:
        for y in range(h):
            body += bytes([2, 2, w >> 8, w & 0xFF])
            for c in range(4):
                body += rle_channel(pixels[y, :, c].tolist())
    else:
        body += pixels.tobytes()
    with open(path, "wb") as f:
        f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (h, w) + bytes(body))
    return pixels


def rgbe_linear(pixels):
    e = pixels[..., 3].astype(np.float64)
    return pixels[..., :3] * np.where(e > 0, 2.0 ** (e - 136), 0.0)[..., None]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png16(path, values):
    """16-bit RGB PNG, each row with the next of the five filters."""
    h, w, _ = values.shape
    raw = values.astype(">u2").tobytes()
    stride, bpp = w * 6, 6
    rows = [raw[y * stride:(y + 1) * stride] for y in range(h)]
    out = bytearray()
    for y, row in enumerate(rows):
        kind = y % 5
        up = rows[y - 1] if y else bytes(stride)
        line = bytearray()
        for x in range(stride):
            a = row[x - bpp] if x >= bpp else 0
            b = up[x]
            c = up[x - bpp] if x >= bpp else 0
            p = a + b - c
            paeth = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (b if abs(p - b) <= abs(p - c) else c)
            pred = [0, a, b, (a + b) >> 1, paeth][kind]
            line.append((row[x] - pred) & 0xFF)
        out += bytes([kind]) + line
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 0)) +
                png_chunk(b"IDAT", zlib.compress(bytes(out))) + png_chunk(b"IEND", b""))


class PrepareEnvironment(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name
        rng = np.random.default_rng(7)
        # A bright sun spot over a smooth sky, at a size that does not divide the map evenly.
        y, x = np.mgrid[0:90, 0:200]
        self.hdr_image = (0.2 + 0.6 * rng.random((90, 200, 3))) * (1.0 + y[..., None] / 90.0)
        self.hdr_image[10:14, 40:46] = [40.0, 30.0, 20.0]
        self.ldr = rng.integers(0, 256, (60, 130, 3), dtype=np.uint8)

    def tearDown(self):
        self._tmp.cleanup()

    def convert(self, source, *options):
        folder = os.path.join(self.dir, "out-%d" % len(os.listdir(self.dir)))
        code, lines = run_helper("prepare_environment.py", source, "--output", folder, *options)
        self.assertEqual(code, 0, lines)
        self.assertEqual(sorted(os.listdir(folder)), ["environment-alias.bin", "environment.bin"])
        with open(os.path.join(folder, "environment.bin"), "rb") as f:
            table_bytes = f.read()
        with open(os.path.join(folder, "environment-alias.bin"), "rb") as f:
            alias_bytes = f.read()
        return table_bytes, alias_bytes

    def check_map(self, table_bytes, expected):
        table = np.frombuffer(table_bytes, dtype="<f4").reshape(H, W, 4)
        np.testing.assert_allclose(table, expected, rtol=1e-4, atol=1e-7)
        return table

    def check_alias(self, table_bytes, alias_bytes):
        head = np.frombuffer(alias_bytes[:32], dtype="<u4")
        self.assertEqual(head.tolist(), [0x31415645, W, H, W * H, zlib.crc32(table_bytes), 1, 0, 0])
        entries = np.frombuffer(alias_bytes[32:], dtype="<u4").reshape(-1, 4)
        self.assertEqual(entries.shape[0], W * H)
        table = np.frombuffer(table_bytes, dtype="<f4").reshape(-1, 4).astype(np.float64)
        w = solid_angles()
        lum = table[:, 0] * 0.2126 + table[:, 1] * 0.7152 + table[:, 2] * 0.0722
        weight = lum * w
        expected = 0.99 * weight / weight.sum() + 0.01 * w / (4 * np.pi)
        pdf = entries[:, 2].view("<f4").astype(np.float64)
        np.testing.assert_allclose(pdf * w, expected, rtol=1e-6, atol=0)
        # Sampling through the alias table picks each texel with exactly that probability.
        threshold = entries[:, 1].view("<f4").astype(np.float64)
        picked = threshold + np.bincount(entries[:, 0], weights=1.0 - threshold, minlength=W * H)
        np.testing.assert_allclose(picked / (W * H), expected, rtol=1e-5, atol=1e-12)

    def test_float_formats_are_linear_unless_told(self):
        exr = os.path.join(self.dir, "sky.exr")
        write_exr(exr, self.hdr_image)
        clean = self.hdr_image.astype(np.float32).astype(np.float64)
        hdr_flat, hdr_rle = os.path.join(self.dir, "flat.hdr"), os.path.join(self.dir, "rle.hdr")
        stored = write_hdr(hdr_flat, self.hdr_image, rle=False)
        write_hdr(hdr_rle, self.hdr_image, rle=True)
        tiff = os.path.join(self.dir, "sky.tif")
        import tifffile
        tifffile.imwrite(tiff, self.hdr_image.astype(np.float32), photometric="rgb")
        cases = [(exr, (), clean), (exr, ("--color-space", "raw"), clean),
                 (exr, ("--color-space", "srgb"), srgb(clean)), (exr, ("--clamp",), np.minimum(clean, 1.0)),
                 (hdr_flat, (), rgbe_linear(stored)), (hdr_rle, (), rgbe_linear(stored)),
                 (hdr_rle, ("--clamp", "--color-space", "srgb"), np.minimum(srgb(rgbe_linear(stored)), 1.0)),
                 (tiff, (), clean)]
        for source, options, linear in cases:
            with self.subTest(source=os.path.basename(source), options=options):
                table_bytes, alias_bytes = self.convert(source, *options)
                self.check_map(table_bytes, reference_map(linear))
                self.check_alias(table_bytes, alias_bytes)

    def test_integer_formats_decode_srgb_unless_raw(self):
        from PIL import Image
        import tifffile
        png8, jpg = os.path.join(self.dir, "sky.png"), os.path.join(self.dir, "sky.jpg")
        Image.fromarray(self.ldr).save(png8)
        Image.fromarray(self.ldr).save(jpg, quality=95)
        with Image.open(jpg) as im:
            jpg_values = np.asarray(im.convert("RGB"), dtype=np.float64) / 255
        png16, tiff16 = os.path.join(self.dir, "deep.png"), os.path.join(self.dir, "deep.tif")
        deep = self.ldr.astype(np.uint16) * 257 + np.arange(130, dtype=np.uint16)[None, :, None]
        write_png16(png16, deep)
        tifffile.imwrite(tiff16, deep, photometric="rgb")
        ldr = self.ldr / 255.0
        deep_values = deep / 65535.0
        cases = [(png8, (), srgb(ldr)), (png8, ("--color-space", "raw"), ldr),
                 (png8, ("--clamp",), srgb(ldr)), (jpg, (), srgb(jpg_values)),
                 (jpg, ("--color-space", "raw"), jpg_values), (png16, (), srgb(deep_values)),
                 (png16, ("--color-space", "raw"), deep_values), (tiff16, ("--color-space", "srgb"), srgb(deep_values))]
        for source, options, linear in cases:
            with self.subTest(source=os.path.basename(source), options=options):
                table_bytes, alias_bytes = self.convert(source, *options)
                self.check_map(table_bytes, reference_map(linear))
                self.check_alias(table_bytes, alias_bytes)

    def test_faults_exit_1_with_one_line_and_no_files(self):
        broken = os.path.join(self.dir, "broken.hdr")
        with open(broken, "wb") as f:
            f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n\x01\x02")
        text = os.path.join(self.dir, "notes.txt")
        with open(text, "w") as f:
            f.write("x")
        for source in (broken, text, os.path.join(self.dir, "missing.exr")):
            with self.subTest(source=os.path.basename(source)):
                folder = os.path.join(self.dir, "out")
                code, lines = run_helper("prepare_environment.py", source, "--output", folder)
                self.assertEqual(code, 1)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("Cannot prepare the environment: "), lines)
                self.assertFalse(os.path.exists(os.path.join(folder, "environment.bin")))


if __name__ == "__main__":
    unittest.main()
