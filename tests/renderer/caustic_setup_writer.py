"""The caustic photon pass's setup rows, written from the row table alone with `struct`.

Usage: caustic_setup_writer.py '<json>' prints the rows as hex. The JSON holds spheres
([cx, cy, cz, r]), sources ([kind, light, power, x, y, z]), photons, sample, frame,
centre, radius, constant, materials (host flags) and instances (kinds).
"""
import json
import math
import struct
import sys

GAMMA = 0x9E3779B97F4A7C15
MASK = (1 << 64) - 1


def f32(v):
    if v is None:  # a power that is not a number
        return float('nan')
    return struct.unpack('<f', struct.pack('<f', v))[0]


def splitmix(z):
    z &= MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def top24(z):
    return (z >> 40) * (1.0 / 16777216.0)


def coverage(src, sphere):
    r = f32(sphere[3])
    if src[0] != 1:
        return math.pi * r * r
    d2 = sum((f32(sphere[i]) - f32(src[3 + i])) ** 2 for i in range(3))
    if d2 <= r * r:
        return 4 * math.pi
    return 2 * math.pi * (1 - math.sqrt(max(0.0, 1 - r * r / d2)))


def build(p):
    words = {}

    def put(row, w, fmt, v):
        words[(row, w)] = struct.pack('<' + fmt, v)

    materials, instances = p['materials'], p['instances']
    mrows, irows = (len(materials) + 63) // 64, (len(instances) + 63) // 64
    rows = 200 + mrows + irows
    spheres = p['spheres'][:32]
    K = len(spheres)
    sources = [s for s in p['sources'] if math.isfinite(f32(s[2])) and f32(s[2]) > 0]
    weight = [f32(s[2]) * sum(coverage(s, k) for k in spheres) for s in sources]
    order = sorted(range(len(sources)), key=lambda j: -weight[j])[:16]
    while order and not weight[order[-1]] > 0:
        order.pop()
    J = len(order)
    W = sum(weight[j] for j in order)
    prob = [0.9 * weight[j] / W + 0.1 / J for j in order]
    P = sum(prob)
    mask = 0
    levels = [[0] * 4 for _ in range(16)]
    running = 0.0
    for s, j in enumerate(order):
        src = sources[j]
        e = prob[s] / P
        running += e
        put(8 + s, 0, 'I', src[0])
        put(8 + s, 1, 'I', src[1])
        put(8 + s, 2, 'f', 2.0 if s + 1 == J else running)
        put(8 + s, 3, 'f', e)
        c = [coverage(src, k) for k in spheres]
        C = sum(c)
        cum = 0.0
        for k in range(K):
            q = 0.5 * c[k] / C + 0.5 / K if C > 0 else 1.0 / K
            cum += q
            put(56 + 8 * s + k // 4, k % 4, 'f', 1.0 if k + 1 == K else cum)
            n = p['photons'] * e * q
            r = f32(spheres[k][3])
            area = math.pi * r * r
            level = 15
            if n > 0 and area > 0:
                v = math.log2(max(math.sqrt(16 * area / n) / 0.0005, 0.000001))
                v = math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)
                level = int(min(max(v, 0), 15))
            levels[s][k // 8] |= level << (4 * (k % 8))
            mask |= 1 << level
    for s in range(J):
        for w in range(4):
            put(184 + s, w, 'I', levels[s][w])
    x = ((0x5CA1AB1E << 32) | p['frame']) & MASK
    u1, u2, u3 = (top24(splitmix(x + i * GAMMA)) for i in (1, 2, 3))
    x = (x + 3 * GAMMA) & MASK
    a = math.sqrt(1 - u1) * math.sin(2 * math.pi * u2)
    b = math.sqrt(1 - u1) * math.cos(2 * math.pi * u2)
    c = math.sqrt(u1) * math.sin(2 * math.pi * u3)
    w = math.sqrt(u1) * math.cos(2 * math.pi * u3)
    m = [[1 - 2 * (b * b + c * c), 2 * (a * b - w * c), 2 * (a * c + w * b)],
         [2 * (a * b + w * c), 1 - 2 * (a * a + c * c), 2 * (b * c - w * a)],
         [2 * (a * c - w * b), 2 * (b * c + w * a), 1 - 2 * (a * a + b * b)]]
    active = 1 if J > 0 and K > 0 and p['photons'] > 0 else 0
    radius = 0.0005 * max(p['sample'], 1) ** (-1.0 / 6.0)
    put(0, 0, 'f', radius)
    put(0, 1, 'f', 1.0 / (radius * radius * 0.9412))
    put(0, 2, 'I', p['photons'])
    put(0, 3, 'I', active)
    for i in range(3):
        for j in range(3):
            put(1 + i, j, 'f', m[i][j])
    put(1, 3, 'I', J)
    put(2, 3, 'I', K)
    put(3, 3, 'f', p['constant'])
    for i in range(3):
        put(4, i, 'f', top24(splitmix(x + (i + 1) * GAMMA)))
    put(4, 3, 'I', splitmix(x + 4 * GAMMA) & 0xFFFFFFFF)
    for i in range(3):
        put(5, i, 'f', p['centre'][i])
    put(5, 3, 'f', max(1.0, f32(p['radius'])))
    put(6, 0, 'I', 200)
    put(6, 1, 'I', len(materials))
    put(6, 2, 'I', 200 + mrows)
    put(6, 3, 'I', len(instances))
    put(7, 0, 'I', 0xFFFFF)
    put(7, 3, 'I', mask)
    for k, sphere in enumerate(spheres):
        for i in range(4):
            put(24 + k, i, 'f', sphere[i])
    codes = {}
    for first, table in ((200, materials), (200 + mrows, instances)):
        for i, v in enumerate(table):
            key = (first + i // 64, (i // 16) % 4)
            codes[key] = codes.get(key, 0) | ((v & 3) << (2 * (i % 16)))
    for (row, w), v in codes.items():
        put(row, w, 'I', v)
    out = bytearray(16 * rows)
    for (row, w), b in words.items():
        out[16 * row + 4 * w:16 * row + 4 * w + 4] = b
    return bytes(out)


if __name__ == '__main__':
    sys.stdout.write(build(json.loads(sys.argv[1])).hex())
