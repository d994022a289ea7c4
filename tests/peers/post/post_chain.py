"""The post stage's colour pipeline, written from the text of kernels/post/post_contract.h
(and the grading and curve rules of the post constants) in numpy, in double precision.

Usage: post_chain.py <cases.json>
Each case (of a JSON array) names the linear image (raw float32 RGBA, width x height), the settings words,
the white-balance rows, an optional .cube file, and the renderer's outputs to compare: the
8-bit display (raw RGBA bytes) and the 16-bit capture (raw float32 RGBA). It prints one line
"MAXDIFF8 <codes> MAXDIFF16 <value>" per case.
"""

import json
import sys

import numpy as np

LUM = np.array([0.2126, 0.7152, 0.0722])


def clamp01(v):
    return np.clip(np.nan_to_num(v, nan=0.0), 0.0, 1.0)


def srgb(c):
    c = np.maximum(c, 0.0)
    return np.where(c <= 0.0031308, 12.92 * c, 1.055 * np.power(c, 1 / 2.4) - 0.055)


def srgb_inv(v):
    return np.where(v <= 0.04045, v / 12.92, np.power((np.maximum(v, 0.0) + 0.055) / 1.055, 2.4))


def acescct(x):
    safe = np.where(x > 0.0078125, x, 1.0)
    return np.where(x <= 0.0078125, 10.5402377416545 * x + 0.0729055341958355, (np.log2(safe) + 9.72) / 17.52)


# --- Tone curves -------------------------------------------------------------------------
def aces(c):
    return clamp01((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14))


def hable_f(x):
    return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.02 / 0.3


def hable(c):
    return clamp01(hable_f(2 * c) / hable_f(11.2))


AGX_A = np.array([[0.842479062253094, 0.0784335999999992, 0.0792237451477643],
                  [0.0423282422610123, 0.878468636469772, 0.0791661274605434],
                  [0.0423756549057051, 0.0784336, 0.879142973793104]])
AGX_B = np.array([[1.19687900512017, -0.0980208811401368, -0.0990297440797205],
                  [-0.0528968517574562, 1.15190312990417, -0.0989611768448433],
                  [-0.0529716355144438, -0.0980434501171241, 1.15107367264116]])


def agx(c):
    v = c @ AGX_A.T
    v = (np.clip(np.log2(np.maximum(v, 1e-10)), -12.47393, 4.026069) + 12.47393) / (4.026069 + 12.47393)
    v = 15.5 * v**6 - 40.14 * v**5 + 31.96 * v**4 - 6.868 * v**3 + 0.4298 * v**2 + 0.1191 * v - 0.00232
    v = v @ AGX_B.T
    return clamp01(np.power(np.maximum(v, 0.0), 2.2))


# --- Curves: natural cubic splines solved with numpy.linalg ----------------------------------
def clean_points(count, xs, ys):
    n = int(min(max(count, 0), 8))
    if n < 2:
        return []
    key = [x if np.isfinite(x) else 0.0 for x in xs[:n]]
    order = sorted(range(n), key=lambda i: (key[i], i))
    kept = []
    for i in order:
        x = min(max(key[i], 0.0), 1.0)
        y = ys[i] if np.isfinite(ys[i]) else 0.0
        y = min(max(y, 0.0), 1.0)
        if kept and x - kept[-1][0] < 0.0001:
            kept[-1] = (kept[-1][0], y)
        else:
            kept.append((x, y))
    return kept if len(kept) >= 2 else []


def spline_values(points, t):
    x = np.array([p[0] for p in points])
    y = np.array([p[1] for p in points])
    n = len(x)
    h = np.diff(x)
    a = np.zeros((n, n))
    b = np.zeros(n)
    a[0, 0] = a[n - 1, n - 1] = 1.0
    for i in range(1, n - 1):
        a[i, i - 1] = h[i - 1]
        a[i, i] = 2 * (h[i - 1] + h[i])
        a[i, i + 1] = h[i]
        b[i] = 6 * ((y[i + 1] - y[i]) / h[i] - (y[i] - y[i - 1]) / h[i - 1])
    m = np.linalg.solve(a, b)
    t = np.clip(t, 0.0, 1.0)
    k = np.clip(np.searchsorted(x, t, side="left") - 1, 0, n - 2)
    hk = x[k + 1] - x[k]
    aa = (x[k + 1] - t) / hk
    bb = (t - x[k]) / hk
    v = aa * y[k] + bb * y[k + 1] + ((aa**3 - aa) * m[k] + (bb**3 - bb) * m[k + 1]) * hk**2 / 6
    v = np.where(t <= x[0], y[0], np.where(t >= x[-1], y[-1], v))
    return np.clip(v, 0.0, 1.0)


def curve_table(words):
    table = np.zeros((256, 4))
    grid = np.arange(256, dtype=np.float32).astype(np.float64) / 255.0
    grid = (np.arange(256, dtype=np.float32) / np.float32(255)).astype(np.float64)
    active = False
    for c in range(4):
        base = 190 + 17 * c
        count = words[base]
        count = 0 if np.isnan(count) else int(np.floor(min(max(count, 0), 8) + 0.5))
        pts = clean_points(count, [words[base + 1 + 2 * i] for i in range(8)], [words[base + 2 + 2 * i] for i in range(8)])
        identity = not pts or (pts[0][0] == 0 and pts[-1][0] == 1 and all(p[0] == p[1] for p in pts))
        table[:, c] = grid if identity else spline_values(pts, grid)
        active = active or not identity
    return table, active


def lookup(table, column, v):
    p = clamp01(v) * 255.0
    i = np.minimum(np.floor(p), 254).astype(int)
    f = p - i
    return table[i, column] * (1 - f) + table[i + 1, column] * f


# --- LUT -----------------------------------------------------------------------------------
def parse_cube(path):
    size, dims, lo, hi, values = 0, 3, [0.0] * 3, [1.0] * 3, []
    for raw in open(path, encoding="latin-1"):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if words[0] == "TITLE":
            continue
        if words[0] in ("LUT_1D_SIZE", "LUT_3D_SIZE"):
            size, dims = int(words[1]), 1 if words[0] == "LUT_1D_SIZE" else 3
        elif words[0] == "DOMAIN_MIN":
            lo = [float(w) for w in words[1:4]]
        elif words[0] == "DOMAIN_MAX":
            hi = [float(w) for w in words[1:4]]
        else:
            try:
                values.append([float(w) for w in words[:3]])
            except ValueError:
                pass
    return size, dims, np.array(lo), np.array(hi), np.array(values)


def apply_lut(lut, x):
    n, dims, lo, hi, values = lut
    u = clamp01((x - lo) / (hi - lo))
    p = u * (n - 1)
    i = np.minimum(np.floor(p), n - 2).astype(int)
    f = p - i
    if dims == 1:
        out = np.empty_like(x)
        for c in range(3):
            out[..., c] = values[i[..., c], c] * (1 - f[..., c]) + values[i[..., c] + 1, c] * f[..., c]
        return out
    out = np.zeros_like(x)
    for corner in range(8):
        dr, dg, db = corner & 1, (corner >> 1) & 1, (corner >> 2) & 1
        w = (np.where(dr, f[..., 0], 1 - f[..., 0]) * np.where(dg, f[..., 1], 1 - f[..., 1]) *
             np.where(db, f[..., 2], 1 - f[..., 2]))
        index = (i[..., 0] + dr) + n * (i[..., 1] + dg) + n * n * (i[..., 2] + db)
        out += w[..., None] * values[index]
    return out


# --- Hue mix ---------------------------------------------------------------------------------
CENTRES = np.array([0, 1 / 12, 1 / 6, 1 / 3, 1 / 2, 2 / 3, 3 / 4, 5 / 6, 1.0])


def hue_mix(c, hue, sat, lum, grade_hue):
    r, g, b = c[..., 0], c[..., 1], c[..., 2]
    mx, mn = c.max(axis=-1), c.min(axis=-1)
    chroma = mx - mn
    safe = np.where(chroma > 0, chroma, 1.0)
    h = np.where(mx == r, np.mod((g - b) / safe, 6), np.where(mx == g, (b - r) / safe + 2, (r - g) / safe + 4)) / 6
    h = np.where(chroma > 0, h, 0.0)
    s = np.where(mx > 0, chroma / np.where(mx > 0, mx, 1.0), 0.0)
    v = mx
    a = np.clip(np.searchsorted(CENTRES, h, side="right") - 1, 0, 7)
    nxt = (a + 1) % 8
    t = (h - CENTRES[a]) / (CENTRES[a + 1] - CENTRES[a])
    shift = (1 - t) * hue[a] + t * hue[nxt]
    qm = (1 - t) * sat[a] + t * sat[nxt]
    um = (1 - t) * lum[a] + t * lum[nxt]
    hh = h + shift / 12 + grade_hue / 360
    hh = hh - np.floor(hh)
    s0 = s
    s = clamp01(s * (1 + qm))
    v = clamp01(v * (1 + 0.5 * s0 * um))
    h6 = hh * 6
    sector = np.floor(h6)
    f = h6 - sector
    i = np.mod(sector.astype(int), 6)
    p, q, u = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    choices = [np.stack(x, axis=-1) for x in ((v, u, p), (q, v, p), (p, v, u), (p, q, v), (u, p, v), (v, p, q))]
    return np.choose(i[..., None], choices)


# --- The pipeline ----------------------------------------------------------------------------
def pipeline(case):
    w, h = case["width"], case["height"]
    words = np.array(case["settings"], dtype=np.float64)
    linear = np.fromfile(case["linear"], dtype=np.float32).reshape(h, w, 4)[..., :3].astype(np.float64)
    m = np.array(case["whiteBalance"]).reshape(3, 3)
    # 0-2. Source, exposure, white balance.
    c = np.where(np.isfinite(linear) & (linear > 0), linear, 0.0) * 2.0 ** words[0]
    exposed = c @ m.T
    s = exposed.copy()
    ys, xs = np.mgrid[0:h, 0:w]
    px, py = xs + 0.5, ys + 0.5

    def bilinear(img, u, v):
        fu, fv = np.floor(u), np.floor(v)
        tu, tv = (u - fu)[..., None], (v - fv)[..., None]
        iu, iv = fu.astype(int), fv.astype(int)

        def tap(a, b):
            return img[np.clip(b, 0, h - 1), np.clip(a, 0, w - 1)]
        return (tap(iu, iv) * (1 - tu) * (1 - tv) + tap(iu + 1, iv) * tu * (1 - tv) + tap(iu, iv + 1) * (1 - tu) * tv +
                tap(iu + 1, iv + 1) * tu * tv)

    # 2a, 2b. Chromatic aberration and sharpen (composite only).
    if case["composite"]:
        a = np.clip(words[97], 0, 1)
        if a > 0:
            cx, cy = w / 2, h / 2
            s[..., 0] = bilinear(exposed, cx + (px - cx) * (1 + 0.005 * a) - 0.5, cy + (py - cy) * (1 + 0.005 * a) - 0.5)[..., 0]
            s[..., 2] = bilinear(exposed, cx + (px - cx) * (1 - 0.005 * a) - 0.5, cy + (py - cy) * (1 - 0.005 * a) - 0.5)[..., 2]
        k = np.clip(words[98], 0, 1)
        if k > 0:
            pad = np.pad(exposed, ((1, 1), (1, 1), (0, 0)), mode="edge")
            mean = (pad[1:-1, :-2] + pad[1:-1, 2:] + pad[:-2, 1:-1] + pad[2:, 1:-1]) / 4
            s = np.maximum(s + k * (exposed - mean), 0.0)
    # 3, 4. Contrast, highlight burn.
    k = np.clip(words[21], -1, 1)
    c = np.where(s > 0, 0.18 * np.power(np.maximum(s, 1e-300) / 0.18, 1 + 0.5 * k), 0.0)
    c = c / (1 + (1 - np.clip(words[22], 0, 1)) * c)
    curve_input = c
    # LUT presence (the post constants' LUT block and flag).
    lut = None
    if case.get("lut") and words[101] >= 0.5 and words[99] > 0:
        lut = parse_cube(case["lut"])
    space = int(np.floor(np.clip(words[167], 0, 2) + 0.5))
    # 5. Tone curve.
    if (lut is not None and space == 2) or words[23] < 0.5:
        c = clamp01(c)
    else:
        n = int(np.floor(np.clip(words[100], 0, 2) + 0.5))
        c = aces(c) if n == 0 else hable(c) if n == 1 else agx(c)
    # 6. Saturation.
    l = (c @ LUM)[..., None]
    c = clamp01(l + np.clip(words[8], 0, 2) * (c - l))
    # 7. Balance.
    bal = np.clip(words[132:141], -1, 1)
    if np.any(words[132:141] != 0):
        sh, mi, hi = bal[0:3], bal[3:6], bal[6:9]
        lift = (sh - sh @ LUM) * 0.15
        gain = (hi - hi @ LUM) * 0.3 + 1
        gamma = 2.0 ** ((mi - mi @ LUM) * -0.6)
        c = clamp01(np.power(np.maximum(0.0, gain * (c + lift * (1 - c))), gamma))
    # 8. Lightness.
    lt = words[142]
    if lt != 0:
        lt = np.clip(lt, -1, 1)
        c = c + 0.5 * lt * (1 - c) if lt >= 0 else c * (1 + 0.5 * lt)
    # 9. Hue mix.
    mix = words[143:167].reshape(8, 3)
    if np.any(mix != 0) or words[141] != 0:
        c = hue_mix(c, mix[:, 0], mix[:, 1], mix[:, 2], words[141])
    # 10. Curve table.
    table, active = curve_table(words)
    if active:
        for ch in range(3):
            c[..., ch] = lookup(table, ch + 1, lookup(table, 0, c[..., ch]))
    # 11. LUT.
    if lut is not None:
        x = srgb(c) if space == 0 else c if space == 1 else acescct(curve_input)
        y = apply_lut(lut, x)
        out = y if space == 1 else srgb_inv(clamp01(y))
        c = clamp01(c + np.clip(words[99], 0, 1) * (out - c))
    # 12, 13. Display gamma, sRGB.
    dg = words[181]
    if np.isfinite(dg) and dg != 1:
        c = np.power(c, 1 / np.clip(dg, 0.4, 2.5))
    e = srgb(c)
    # 14. Vignette.
    a = np.clip(words[96], 0, 1)
    r2 = ((px - w / 2) ** 2 + (py - h / 2) ** 2) / ((w / 2) ** 2 + (h / 2) ** 2)
    e = e * (1 - a * r2)[..., None]
    return clamp01(e)


def main():
    for case in json.load(open(sys.argv[1])):
        w, h = case["width"], case["height"]
        e = pipeline(case)
        ours8 = np.fromfile(case["display8"], dtype=np.uint8).reshape(h, w, 4)[..., :3].astype(int)
        ours16 = np.fromfile(case["display16"], dtype=np.float32).reshape(h, w, 4)[..., :3].astype(np.float64)
        want8 = np.floor(e * 255 + 0.5).astype(int)
        print("MAXDIFF8 %d MAXDIFF16 %.3g" % (np.abs(ours8 - want8).max(), np.abs(ours16 - e).max()))


if __name__ == "__main__":
    main()
