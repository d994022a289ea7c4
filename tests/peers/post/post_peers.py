"""numpy counterparts of the post stage's computations, one subcommand each:

  aperture <aperture.f32> <psf.f32> <blades>   the polygon aperture from its rasterisation
      rule and its normalised power spectrum by numpy.fft.fft2; prints
      "APERTURE <max diff> PSF <max diff relative> SUM <sum> SYMMETRY <max diff relative>"
  convolve <case.json>   the glare convolution of the bright grid with the kernel the
      renderer transformed (recovered with numpy.fft.ifft2), by a direct sum ("direct") or by
      numpy's FFT ("fft"); prints "SUPPORT <largest |K| outside the radius> CONV <max diff relative>"
  histogram <linear.f32> <width> <height> <words.u32>   the exposure histogram; prints
      "MISMATCHED <words>"
  curves <case.json>   curve tables against natural cubic splines solved with numpy.linalg;
      prints "CURVES <max diff>"
"""

import json
import sys

import numpy as np

import post_chain


def aperture(args):
    ours = np.fromfile(args[0], dtype=np.float32).reshape(1024, 1024)
    psf = np.fromfile(args[1], dtype=np.float32).reshape(1024, 1024)
    n = int(min(max(int(args[2]), 3), 16))
    a = np.cos(np.float32(3.1415927) / n)
    k = np.arange(n)
    ck = np.cos(np.float32(6.2831855) * k / n)
    sk = np.sin(np.float32(6.2831855) * k / n)
    idx = np.arange(1024)
    x = (idx + 0.5 - 512)[None, :].repeat(1024, 0)
    y = (idx + 0.5 - 512)[:, None].repeat(1024, 1)
    p = np.maximum(0, np.max((x[..., None] * ck + y[..., None] * sk) / 256, axis=-1))
    d = np.sqrt(x * x + y * y) / 256
    v = np.clip((1 - p / a) * 256 + 0.5, 0, 1)
    inside = np.zeros((1024, 1024), bool)
    inside[254:770, 254:770] = True
    want = np.where(inside, v, 0.0)
    spectrum = np.abs(np.fft.fft2(ours.astype(np.float64))) ** 2
    spectrum = np.roll(spectrum, (512, 512), axis=(0, 1))
    spectrum /= spectrum.sum()
    half_turn = psf[(1024 - idx[:, None]) % 1024, (1024 - idx[None, :]) % 1024]
    peak = spectrum.max()
    print("APERTURE %.3g PSF %.3g SUM %.9f SYMMETRY %.3g" % (
        np.abs(ours - want).max(), np.abs(psf - spectrum).max() / peak, psf.astype(np.float64).sum(),
        np.abs(psf - half_turn).max() / peak))


def convolve(args):
    case = json.load(open(args[0]))
    w, h = case["width"], case["height"]
    gw, gh, tw, th, scale = case["gridWidth"], case["gridHeight"], case["transformWidth"], case["transformHeight"], case["scale"]
    radius = case["radius"]
    buffer = np.fromfile(case["glare"], dtype=np.float32).reshape(-1, 4)
    s1 = buffer[gw * gh: gw * gh + tw * th].reshape(th, tw, 4).astype(np.float64)
    s2 = buffer[gw * gh + tw * th: gw * gh + 2 * tw * th].reshape(th, tw, 4).astype(np.float64)
    packed = np.fft.ifft2(s2[..., 0] + 1j * s2[..., 1])
    kernel = np.stack([packed.real, packed.imag, np.fft.ifft2(s2[..., 2] + 1j * s2[..., 3]).real], axis=-1)
    dy = np.where(np.arange(th) < th // 2, np.arange(th), np.arange(th) - th)[:, None]
    dx = np.where(np.arange(tw) < tw // 2, np.arange(tw), np.arange(tw) - tw)[None, :]
    outside = (np.abs(dx) > radius) | (np.abs(dy) > radius)
    support = np.abs(kernel[outside]).max() / np.abs(kernel).max()
    # The bright grid: half floats of the exposed linear image, block means, minus the threshold.
    linear = np.fromfile(case["linear"], dtype=np.float32).reshape(h, w, 4)[..., :3].astype(np.float64)
    hdr = np.minimum(np.where(np.isfinite(linear) & (linear > 0), linear, 0) * 2.0 ** case["exposure"], 65504)
    hdr = hdr.astype(np.float16).astype(np.float64)
    ys = np.minimum(np.arange(gh * scale), h - 1)
    xs = np.minimum(np.arange(gw * scale), w - 1)
    blocks = hdr[ys][:, xs].reshape(gh, scale, gw, scale, 3).mean(axis=(1, 3))
    bright = np.maximum(blocks - case["threshold"], 0)
    kernel = kernel / kernel.sum(axis=(0, 1))
    if case["method"] == "direct":
        want = np.zeros((gh, gw, 3))
        r = int(np.ceil(radius))
        padded = np.zeros((gh + 2 * r, gw + 2 * r, 3))
        padded[r:r + gh, r:r + gw] = bright
        for oy in range(-r, r + 1):
            for ox in range(-r, r + 1):
                k = kernel[oy % th, ox % tw]
                if not k.any():
                    continue
                want += k * padded[r - oy:r - oy + gh, r - ox:r - ox + gw]
    else:
        grid = np.zeros((th, tw, 3))
        grid[:gh, :gw] = bright
        want = np.real(np.fft.ifft2(np.fft.fft2(grid, axes=(0, 1)) * np.fft.fft2(kernel, axes=(0, 1)), axes=(0, 1)))[:gh, :gw]
    ours = np.stack([s1[:gh, :gw, 0], s1[:gh, :gw, 1], s1[:gh, :gw, 2]], axis=-1)
    print("SUPPORT %.3g CONV %.3g" % (support, np.abs(ours - want).max() / max(np.abs(want).max(), 1e-30)))


def histogram(args):
    w, h = int(args[1]), int(args[2])
    p = np.fromfile(args[0], dtype=np.float32).reshape(h * w, 4)[:, :3]
    ours = np.fromfile(args[3], dtype=np.uint32)
    counted = np.all(np.isfinite(p), axis=1)
    q = p[counted].astype(np.float64)
    lum = 0.2126 * q[:, 0] + 0.7152 * q[:, 1] + 0.0722 * q[:, 2]
    dark = ~(lum >= 2.0 ** -16)
    with np.errstate(divide="ignore", invalid="ignore"):
        bins = np.floor((np.log2(np.where(dark, 1.0, lum)) + 16) * 4)
    bins = np.clip(np.where(lum >= 65536, 127, bins), 0, 127).astype(int)
    want = np.zeros(130, np.int64)
    np.add.at(want, bins[~dark], 1)
    want[128] = dark.sum()
    want[129] = counted.sum()
    print("MISMATCHED %d" % (want != ours).sum())


def curves(args):
    case = json.load(open(args[0]))
    worst = 0.0
    for item in case:
        table, _ = post_chain.curve_table(np.array(item["settings"], dtype=np.float64))
        ours = np.array(item["table"]).reshape(256, 4)
        worst = max(worst, np.abs(ours - table).max())
    print("CURVES %.3g" % worst)


if __name__ == "__main__":
    {"aperture": aperture, "convolve": convolve, "histogram": histogram, "curves": curves}[sys.argv[1]](sys.argv[2:])
