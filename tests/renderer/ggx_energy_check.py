"""Checks a ggx-energy.bin: size, header, zlib's CRC-32 of the payload, the value ranges,
the average column against its row, and a few entries against a direct numpy quadrature of
the GGX conductor's directional albedo over the outgoing hemisphere (within 2e-3)."""
import struct
import sys
import zlib

import numpy as np

SIDE = 64


def lam(c, a2):
    return 0.5 * (-1.0 + np.sqrt(1.0 + a2 * (1.0 - c * c) / (c * c)))


def albedo(mu, alpha, n_theta=1600, n_phi=800):
    a2 = alpha * alpha
    theta = (np.arange(n_theta) + 0.5) * (np.pi / 2) / n_theta
    phi = (np.arange(n_phi) + 0.5) * np.pi / n_phi
    t, p = np.meshgrid(theta, phi, indexing="ij")
    l = np.stack([np.sin(t) * np.cos(p), np.sin(t) * np.sin(p), np.cos(t)], -1)
    v = np.array([np.sqrt(1 - mu * mu), 0.0, mu])
    h = l + v
    h /= np.linalg.norm(h, axis=-1, keepdims=True)
    ch = h[..., 2]
    d = a2 / (np.pi * (ch * ch * (a2 - 1) + 1) ** 2)
    g2 = 1.0 / (1.0 + lam(mu, a2) + lam(l[..., 2], a2))
    integrand = d * g2 * np.sin(t) / (4 * mu)
    return 2 * integrand.sum() * (np.pi / 2 / n_theta) * (np.pi / n_phi)


def main(path):
    data = open(path, "rb").read()
    assert len(data) == 16 + SIDE * SIDE * 8, len(data)
    magic, side, channels, crc = struct.unpack("<4I", data[:16])
    assert magic == 0x31454747 and side == SIDE and channels == 4, (magic, side, channels)
    payload = data[16:]
    assert zlib.crc32(payload) == crc
    bits = np.frombuffer(payload, dtype="<u2").reshape(SIDE, SIDE, 4)
    t = bits.view("<f2").astype(np.float64)
    x, y = t[..., 0], t[..., 1]
    assert np.all(np.isfinite(x)) and x.min() >= 0 and x.max() <= 1
    assert np.all(np.isfinite(y)) and y.min() > 0 and y.max() <= 1
    assert np.all(bits[..., 2] == 0) and np.all(bits[..., 3] == 0x3C00)
    mu = (np.arange(SIDE) + 0.5) / SIDE
    average = 2 * (x * mu).mean(axis=1)
    assert np.abs(y[:, 0] - average).max() < 2e-3, np.abs(y[:, 0] - average).max()
    assert np.all(y == y[:, :1])
    worst = 0.0
    for column, row in [(8, 20), (40, 20), (32, 40), (60, 60), (2, 50), (63, 30)]:
        expected = albedo(mu[column], (row + 0.5) / SIDE)
        worst = max(worst, abs(x[row, column] - expected))
        assert abs(x[row, column] - expected) < 2e-3, (column, row, x[row, column], expected)
    print("ok worst=%.2e" % worst)


if __name__ == "__main__":
    main(sys.argv[1])
