"""Checks a cryptomatte OpenEXR file against the published conventions, with a MurmurHash3 of
its own (x86, 32-bit) cross-checked against the mmh3 wheel.

usage: cryptomatte_check.py <file.exr> <layer name> <samples> [x y nameA nameB]
The optional pixel must be shared about half and half by the two named objects.
Prints "OK <used names>" when every check holds; raises otherwise.
"""
import json
import math
import struct
import sys

import mmh3
import numpy as np
import OpenEXR


def murmur3_32(data, seed=0):
    c1, c2 = 0xCC9E2D51, 0x1B873593
    h = seed
    n = len(data)
    for i in range(0, n - n % 4, 4):
        k = int.from_bytes(data[i:i + 4], 'little')
        k = (k * c1) & 0xFFFFFFFF
        k = ((k << 15) | (k >> 17)) & 0xFFFFFFFF
        k = (k * c2) & 0xFFFFFFFF
        h ^= k
        h = ((h << 13) | (h >> 19)) & 0xFFFFFFFF
        h = (h * 5 + 0xE6546B64) & 0xFFFFFFFF
    tail = data[n - n % 4:]
    k = 0
    if len(tail) >= 3:
        k ^= tail[2] << 16
    if len(tail) >= 2:
        k ^= tail[1] << 8
    if len(tail) >= 1:
        k ^= tail[0]
        k = (k * c1) & 0xFFFFFFFF
        k = ((k << 15) | (k >> 17)) & 0xFFFFFFFF
        k = (k * c2) & 0xFFFFFFFF
        h ^= k
    h ^= n
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & 0xFFFFFFFF
    h ^= h >> 16
    return h


def id_bits(name_bytes):
    h = murmur3_32(name_bytes)
    exponent = (h >> 23) & 0xFF
    if exponent in (0, 255):
        h ^= 1 << 23
    return h


def main():
    path, layer, samples = sys.argv[1], sys.argv[2], int(sys.argv[3])
    # Our hash against the wheel's, on the layer name and assorted byte strings.
    for text in [layer.encode(), b'', b'a', b'ab', b'abc', b'abcd', 'Stra\u00dfe "q" \\ \x01'.encode(), bytes(range(256))]:
        assert murmur3_32(text) == mmh3.hash(text, 0, signed=False), text

    f = OpenEXR.File(path, separate_channels=True)
    header = f.header()
    key = '%08x' % murmur3_32(layer.encode())
    prefix = 'cryptomatte/' + key[:7] + '/'
    assert header[prefix + 'name'] == layer, header.keys()
    assert header[prefix + 'hash'] == 'MurmurHash3_32'
    assert header[prefix + 'conversion'] == 'uint32_to_float32'
    manifest = json.loads(header[prefix + 'manifest'])
    for name, hexbits in manifest.items():
        assert len(hexbits) == 8 and hexbits == hexbits.lower(), hexbits
        assert int(hexbits, 16) == id_bits(name.encode('utf-8')), (name, hexbits)
    known = {int(v, 16) for v in manifest.values()}

    channels = f.channels()
    planes = []
    for rank in range(3):
        for c in 'RGBA':
            ch = channels['%s%02d.%s' % (layer, rank, c)]
            assert ch.pixels.dtype == np.float32, ch.pixels.dtype
            planes.append(ch.pixels)
    ids = np.stack([planes[2 * j].view(np.uint32) for j in range(6)], axis=-1)
    coverage = np.stack([planes[2 * j + 1] for j in range(6)], axis=-1)
    present = coverage > 0
    # Every ID with coverage is a manifest entry; coverage is count / samples, ranked.
    assert set(np.unique(ids[present]).tolist()) <= known, (set(np.unique(ids[present]).tolist()), known)
    counts = coverage * samples
    assert np.allclose(counts, np.round(counts), atol=1e-3), 'coverage is not count / samples'
    assert np.all(np.diff(coverage, axis=-1) <= 1e-7), 'pairs are not ranked by coverage'
    assert np.all(coverage.sum(axis=-1) <= 1 + 1e-5)

    if len(sys.argv) > 4:
        x, y = int(sys.argv[4]), int(sys.argv[5])
        names = sys.argv[6:8]
        bits = [id_bits(n.encode('utf-8', 'surrogateescape')) for n in names]
        cov = dict(zip(ids[y, x].tolist(), coverage[y, x].tolist()))
        # Within four standard deviations of a fair binomial over the samples.
        bound = 4 * math.sqrt(0.25 / samples)
        for b in bits:
            assert abs(cov.get(b, 0.0) - 0.5) <= bound, (cov, bits, bound)
    print('OK', len(manifest))


if __name__ == '__main__':
    main()
