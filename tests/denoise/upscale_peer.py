"""numpy re-implementation of the guided and Lanczos processor upscalers, the peer of the
program's own.

usage: upscale_peer.py FOLDER...

Each FOLDER holds case.txt ("guided w h W H sigma normalPower albedoMin useRatio clamp" or
"lanczos w h W H") and the float32 RGBA inputs: colour.f32 (w x h), and for guided also
render_albedo.f32, render_normal.f32 (w x h), output_albedo.f32, output_normal.f32 (W x H).
Writes FOLDER/expected.f32 (W x H RGBA).
"""

import math
import sys

import numpy as np

f32 = np.float32


def load(folder, name, width, height):
    return np.fromfile(f"{folder}/{name}.f32", dtype=np.float32).reshape(height, width, 4)


def sanitise(a):
    a = a.astype(np.float32)
    return np.where(np.isfinite(a) & (a >= 0), a, f32(0)).astype(np.float32)


def guided(folder, w, h, W, H, sigma, power, albedo_min, use_ratio, clamp):
    colour = load(folder, "colour", w, h)
    ralb = load(folder, "render_albedo", w, h)
    rnor = load(folder, "render_normal", w, h)
    oalb = load(folder, "output_albedo", W, H)
    onor = load(folder, "output_normal", W, H)
    with np.errstate(all="ignore"):
        col = sanitise(colour[:, :, :3])
        alb = sanitise(ralb[:, :, :3])
        ratio = np.where(use_ratio & (alb >= f32(albedo_min)), col / alb, f32(-1)).astype(np.float32)
        n = rnor[:, :, :3]
        length = np.sqrt(n[:, :, 0] * n[:, :, 0] + n[:, :, 1] * n[:, :, 1] + n[:, :, 2] * n[:, :, 2])
        unit = np.where((length > f32(0.001))[:, :, None], n / length[:, :, None], f32(0)).astype(np.float32)
        unit = np.where(np.isfinite(unit), unit, f32(0)).astype(np.float32)
    out = np.zeros((H, W, 4), dtype=np.float32)
    sx, sy = w / W, h / H
    two_sigma2 = 2.0 * float(f32(sigma)) * float(f32(sigma))
    for y in range(H):
        py = (y + 0.5) * sy - 0.5
        fy = math.floor(py)
        for x in range(W):
            px = (x + 0.5) * sx - 0.5
            fx = math.floor(px)
            on = [float(v) for v in onor[y, x, :3]]
            with np.errstate(all="ignore"):
                nl = math.sqrt(on[0] * on[0] + on[1] * on[1] + on[2] * on[2]) if all(map(math.isfinite, on)) else float("nan")
            usable = math.isfinite(nl) and nl > 0.001
            nn = [v / nl for v in on] if usable else [0.0, 0.0, 0.0]
            taps, s, g = [], [], []
            for k in range(16):
                row, column = fy - 1 + k // 4, fx - 1 + k % 4
                r, c = min(max(row, 0), h - 1), min(max(column, 0), w - 1)
                taps.append((r, c))
                dx, dy = column - px, row - py
                s.append(math.exp(-(dx * dx + dy * dy) / two_sigma2))
                tn = [float(v) for v in unit[r, c]]
                zero = tn == [0.0, 0.0, 0.0]
                if usable:
                    g.append(0.0 if zero else math.pow(max(nn[0] * tn[0] + nn[1] * tn[1] + nn[2] * tn[2], 0.0), float(f32(power))))
                else:
                    g.append(1.0 if zero else 0.0)
            S = sum(s)
            G = sum(gk * sk for gk, sk in zip(g, s))
            t = [gk * sk for gk, sk in zip(g, s)] if G > 1e-4 * S else s
            centre = [taps[5], taps[6], taps[9], taps[10]]
            for ch in range(3):
                total = sum(t)
                colour_sum = sum(tk * float(col[r, c, ch]) for tk, (r, c) in zip(t, taps))
                rw = sum(tk for tk, (r, c) in zip(t, taps) if ratio[r, c, ch] >= 0)
                rs = sum(tk * float(ratio[r, c, ch]) for tk, (r, c) in zip(t, taps) if ratio[r, c, ch] >= 0)
                a = float(sanitise(oalb[y, x, ch:ch + 1])[0])
                if use_ratio and a >= float(f32(albedo_min)) and rw > 0.25 * total:
                    value = rs / rw * a
                else:
                    value = colour_sum / max(total, 1e-12)
                if clamp:
                    values = [float(col[r, c, ch]) for r, c in centre]
                    value = min(max(value, min(values)), max(values))
                out[y, x, ch] = f32(value)
            out[y, x, 3] = oalb[y, x, 3]
    return out


def lanczos_kernel(d):
    d = f32(d)
    if d < f32(1e-6):
        return f32(1)
    if d >= f32(3):
        return f32(0)
    if d == np.floor(d):
        return f32(0)
    pi, pi2 = f32(3.1415927), f32(9.869605)
    return f32(f32(f32(f32(3) * np.sin(pi * d)) * np.sin(f32(pi * d) / f32(3))) / f32(f32(pi2 * d) * d))


def resample(line, size, count):
    """line: size x 4 float32 -> count x 4 float32."""
    out = np.zeros((count, 4), dtype=np.float32)
    for i in range(count):
        pos = f32(f32(f32(f32(i) + f32(0.5)) * f32(size)) / f32(count)) - f32(0.5)
        base = int(np.floor(pos))
        weight_sum = 0.0
        acc = [0.0, 0.0, 0.0, 0.0]
        for k in range(base - 2, base + 4):
            wk = float(lanczos_kernel(abs(f32(k) - pos)))
            v = line[min(max(k, 0), size - 1)]
            weight_sum += wk
            for c in range(4):
                acc[c] += wk * float(v[c])
        for c in range(4):
            out[i, c] = f32(acc[c] / weight_sum)
    return out


def lanczos(folder, w, h, W, H):
    colour = load(folder, "colour", w, h)
    horizontal = np.stack([resample(colour[y], w, W) for y in range(h)])
    out = np.zeros((H, W, 4), dtype=np.float32)
    for x in range(W):
        out[:, x, :] = resample(horizontal[:, x, :], h, H)
    with np.errstate(all="ignore"):
        out[:, :, :3] = sanitise(out[:, :, :3])
        alpha = out[:, :, 3]
        out[:, :, 3] = np.where(alpha >= 0, np.minimum(alpha, f32(1)), f32(0))
    return out


def main():
    for folder in sys.argv[1:]:
        words = open(f"{folder}/case.txt").read().split()
        w, h, W, H = map(int, words[1:5])
        if words[0] == "guided":
            out = guided(folder, w, h, W, H, float(words[5]), float(words[6]), float(words[7]), words[8] == "1", words[9] == "1")
        else:
            out = lanczos(folder, w, h, W, H)
        out.astype(np.float32).tofile(f"{folder}/expected.f32")


if __name__ == "__main__":
    main()
