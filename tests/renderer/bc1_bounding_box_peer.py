"""Independent BC1 encoder from the written rules: bounding-box corners rounded to RGB565,
color0 >= color1, four-colour palette, nearest entry with ties to the lower index.

argv: input file of 32-bit little-endian pixels (R low byte), 16 per block;
output file of 8-byte blocks."""
import struct
import sys


def q(c, bits):
    top = (1 << bits) - 1
    return (c * top + 127) // 255


def expand(c):
    r, g, b = c >> 11, (c >> 5) & 63, c & 31
    return [(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)]


def block(px):
    chans = [[(p >> (8 * k)) & 255 for p in px] for k in range(3)]
    hi = [max(c) for c in chans]
    lo = [min(c) for c in chans]
    a = (q(hi[0], 5) << 11) | (q(hi[1], 6) << 5) | q(hi[2], 5)
    b = (q(lo[0], 5) << 11) | (q(lo[1], 6) << 5) | q(lo[2], 5)
    c0, c1 = max(a, b), min(a, b)
    idx = 0
    if c0 != c1:
        p0, p1 = expand(c0), expand(c1)
        pal = [p0, p1, [(2 * x + y + 1) // 3 for x, y in zip(p0, p1)], [(x + 2 * y + 1) // 3 for x, y in zip(p0, p1)]]
        for i, p in enumerate(px):
            rgb = [(p >> (8 * k)) & 255 for k in range(3)]
            d = [sum((u - v) ** 2 for u, v in zip(rgb, e)) for e in pal]
            best = min(range(4), key=lambda j: (d[j], j))
            idx |= best << (2 * i)
    return struct.pack("<HHI", c0, c1, idx)


data = open(sys.argv[1], "rb").read()
pixels = struct.unpack("<%dI" % (len(data) // 4), data)
with open(sys.argv[2], "wb") as out:
    for start in range(0, len(pixels), 16):
        out.write(block(pixels[start:start + 16]))
