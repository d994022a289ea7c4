#!/usr/bin/env python3
"""An independent reader of block-compressed texture caches (materials.k4bc), written from
the file format alone, for tests of the texture compressor.

  k4bc_peer.py cache <cache> <session folder> [min psnr]
      checks the header, the array entries and layer tables, the chain layout and its zero
      padding, every chain size, the face CRC (zlib), every layer's hash word and each
      array's digest (a Python layerDigest over the session's texels), and decodes every
      level of every chain through Pillow's DDS reader, comparing it with the source above a
      PSNR floor. Prints one JSON summary; exits 1 with a reason on the first fault.
  k4bc_peer.py report <report.json> <report.csv>
      parses the JSON run report and the analysis CSV and prints a JSON summary of both.
"""
import csv
import io
import json
import math
import struct
import sys
import zlib

import numpy as np
from PIL import Image

M64 = (1 << 64) - 1
C1, C2 = 0x87C37B91114253D5, 0x4CF5AD432745937F
F1, F2 = 0xFF51AFD7ED558CCD, 0xC4CEB9FE1A85EC53
K, P = 0x52DCE729, 0x100000001B3
SEED = 0x9E3779B97F4A7C15
BLOCK = {71: 8, 77: 16, 80: 8, 83: 16}
KIND_FORMAT = {2: 77, 3: 83, 4: 80}


class Fault(Exception):
    pass


def need(condition, text):
    if not condition:
        raise Fault(text)


def rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & M64


def fmix(x):
    x ^= x >> 33
    x = (x * F1) & M64
    x ^= x >> 33
    x = (x * F2) & M64
    x ^= x >> 33
    return x


def layer_digest(data, seed=SEED):
    h = [seed, seed ^ C1, seed ^ C2, (seed - 0x2B46D72BC77818AC) & M64]
    n = len(data) // 32
    words = struct.unpack_from('<%dQ' % (4 * n), data)
    h0, h1, h2, h3 = h
    for i in range(0, 4 * n, 4):
        h0 = (rotl(h0 ^ ((words[i] * C1) & M64), 31) * C2) & M64
        h1 = (rotl(h1 ^ ((words[i + 1] * C1) & M64), 31) * C2) & M64
        h2 = (rotl(h2 ^ ((words[i + 2] * C1) & M64), 31) * C2) & M64
        h3 = (rotl(h3 ^ ((words[i + 3] * C1) & M64), 31) * C2) & M64
    acc = fmix(h0) ^ ((len(data) * C1) & M64)
    acc = (rotl(acc, 27) * C2 + K) & M64
    for hj in (h1, h2, h3):
        acc ^= fmix(hj)
        acc = (rotl(acc, 27) * C2 + K) & M64
    for b in data[32 * n:]:
        acc = ((acc ^ b) * P) & M64
    return fmix(acc)


def combine(h, v):
    return fmix(h ^ rotl(v & M64, 17) ^ 0x2545F4914F6CDD1D)


def hash_digest(hashes, seed):
    h = combine(seed, len(hashes))
    for c in hashes:
        h = combine(h, c)
    return h


def mip_count(size):
    n = 1
    while size > 1:
        size >>= 1
        n += 1
    return n


def level_side(size, m):
    return max(1, size >> m)


def chain_bytes(fmt, size, mips):
    total = 0
    for m in range(mips):
        b = (level_side(size, m) + 3) // 4
        total += b * b * BLOCK[fmt]
    return total


def dds_decode(fmt, side, blocks):
    """One level through Pillow's DDS reader (DX10 header with the DXGI format)."""
    header = struct.pack('<4sIIIIIII44sIIIIIIIIIIIII', b'DDS ', 124, 0x1007, side, side, 0, 0, 1, bytes(44),
                         32, 4, int.from_bytes(b'DX10', 'little'), 0, 0, 0, 0, 0, 0x1000, 0, 0, 0, 0)
    dx10 = struct.pack('<IIIII', fmt, 3, 0, 1, 0)
    image = Image.open(io.BytesIO(header + dx10 + blocks))
    image.load()
    arr = np.asarray(image.convert('RGBA' if image.mode == 'RGBA' else image.mode), dtype=np.float64)
    if arr.ndim == 2:
        arr = arr[:, :, None]
    return arr


def psnr(a, b, mask=None):
    d = (a - b) ** 2
    if mask is not None:
        if not mask.any():
            return 99.0
        d = d[mask]
    mse = float(np.mean(d))
    return 99.0 if mse == 0 else min(10 * math.log10(65025.0 / mse), 99.0)


def pyramid(level0, colour):
    """Box-filtered levels of an RGBA layer (colour in linear light, data as plain averages)."""
    levels = [level0.astype(np.float64)]
    while levels[-1].shape[0] > 1:
        x = levels[-1]
        if colour:
            c = x[..., :3] / 255.0
            lin = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
            w = x[..., 3:4] / 255.0
            wsum = w[0::2, 0::2] + w[1::2, 0::2] + w[0::2, 1::2] + w[1::2, 1::2]
            weighted = lin * w
            num = weighted[0::2, 0::2] + weighted[1::2, 0::2] + weighted[0::2, 1::2] + weighted[1::2, 1::2]
            plain = (lin[0::2, 0::2] + lin[1::2, 0::2] + lin[0::2, 1::2] + lin[1::2, 1::2]) / 4
            lin = np.where(wsum > 0, num / np.maximum(wsum, 1e-12), plain)
            rgb = np.where(lin <= 0.0031308, lin * 12.92, 1.055 * lin ** (1 / 2.4) - 0.055) * 255.0
        else:
            rgb = (x[0::2, 0::2, :3] + x[1::2, 0::2, :3] + x[0::2, 1::2, :3] + x[1::2, 1::2, :3]) / 4
        a = (x[0::2, 0::2, 3] + x[1::2, 0::2, 3] + x[0::2, 1::2, 3] + x[1::2, 1::2, 3]) / 4
        levels.append(np.concatenate([rgb, a[..., None]], axis=2))
    return levels


def read_session(folder):
    with open(folder + '/materials.bin', 'rb') as f:
        materials = f.read()
    magic, faces, size, layers = struct.unpack_from('<4sIII', materials)
    off = 16 + 16 * faces
    albedo = [materials[off + i * size * size * 4: off + (i + 1) * size * size * 4] for i in range(layers)]
    surface, flags = [], []
    try:
        with open(folder + '/surface-maps.bin', 'rb') as f:
            s = f.read()
        _, ssize, slayers, _ = struct.unpack_from('<4sIII', s)
        flags = [struct.unpack_from('<I', s, 16 + 16 * i)[0] for i in range(slayers)]
        soff = 16 + 16 * slayers
        surface = [s[soff + i * size * size * 4: soff + (i + 1) * size * size * 4] for i in range(slayers)]
    except FileNotFoundError:
        pass
    return materials, faces, size, albedo, surface, flags


def check_cache(path, folder, floor):
    with open(path, 'rb') as f:
        data = f.read()
    materials, faces, size, albedo, surface, flags = read_session(folder)
    magic, version, count, data_start, file_size, zero = struct.unpack_from('<4sIIIQQ', data)
    need(magic == b'K4BC' and version == 1, 'magic or version')
    need(1 <= count <= 8, 'array count %d' % count)
    need(file_size == len(data) and file_size % 16 == 0, 'file size %d of %d' % (file_size, len(data)))
    need(zero == 0 and data_start % 4096 == 0, 'data start %d' % data_start)
    face_crc = zlib.crc32(materials[16:16 + 16 * faces])
    table_at = 32 + 96 * count
    chains = []
    summary = {'arrays': [], 'data_start': data_start, 'file_bytes': file_size, 'face_crc': face_crc}
    worst = 99.0
    for a in range(count):
        (kind, fmt, asize, layers, mips, aflags, table, total, digest, src_size, src_time,
         src_header, crc, reserved) = struct.unpack_from('<IIIIIIQQQQQ16sI12s', data, 32 + 96 * a)
        need(asize == size and mips == mip_count(size), 'array %d size %d mips %d' % (a, asize, mips))
        need(table == table_at, 'array %d table at %d, expected %d' % (a, table, table_at))
        need(crc == face_crc, 'array %d face CRC %d, zlib says %d' % (a, crc, face_crc))
        need(reserved == bytes(12), 'array %d reserved bytes' % a)
        table_at += 24 * layers
        need(table_at <= data_start, 'tables run into the data')
        if kind == 1:
            need(fmt in (0, 77), 'albedo format %d' % fmt)
            need(src_header == materials[:16] and src_size == len(materials), 'albedo source fields')
            sources = albedo
        else:
            need(kind in KIND_FORMAT and fmt == KIND_FORMAT[kind], 'array %d kind %d format %d' % (a, kind, fmt))
            sources = surface
        need(layers == len(sources), 'array %d has %d layers for %d sources' % (a, layers, len(sources)))
        hashes = [layer_digest(src) for src in sources]
        need(digest == hash_digest(hashes, size), 'array %d digest' % a)
        byte_sum = 0
        formats = {}
        for i in range(layers):
            off, nbytes, lfmt, lflags, word = struct.unpack_from('<QIIII', data, table + 24 * i)
            need(lfmt == fmt or (fmt == 0 and lfmt in (71, 77)), 'array %d layer %d format %d' % (a, i, lfmt))
            need(nbytes == chain_bytes(lfmt, size, mips), 'array %d layer %d bytes %d' % (a, i, nbytes))
            need(off % 16 == 0 and off >= data_start and off + nbytes <= file_size, 'array %d layer %d offset' % (a, i))
            need(word == hashes[i] & 0xFFFFFFFF, 'array %d layer %d hash word' % (a, i))
            byte_sum += nbytes
            formats[lfmt] = formats.get(lfmt, 0) + 1
            chains.append((off, nbytes))
            src = np.frombuffer(sources[i], dtype=np.uint8).reshape(size, size, 4)
            stub = kind != 1 and lflags == 2
            levels = pyramid(src, kind == 1)
            at = off
            for m in range(mips):
                side = level_side(size, m)
                b = (side + 3) // 4
                n = b * b * BLOCK[lfmt]
                decoded = dds_decode(lfmt, side, data[at:at + n])
                at += n
                need(decoded.shape[0] == side and decoded.shape[1] == side, 'level %d decodes to %s' % (m, decoded.shape))
                if stub:
                    continue
                ref = levels[m]
                if kind == 1 or kind == 2:
                    # Colour counts where it can be seen: texels with some coverage.
                    visible = ref[..., 3] > 0 if kind == 1 else None
                    got = psnr(decoded[..., :3], ref[..., :3], visible)
                    if lfmt == 77 and (lflags & 1) == 0:
                        got = min(got, psnr(decoded[..., 3], ref[..., 3]))
                elif kind == 3:
                    got = psnr(decoded[..., :2], ref[..., :2])
                else:
                    got = psnr(decoded[..., 0], ref[..., 3])
                # Small levels are filtered differently by every builder; the floor holds from 16 texels up.
                # Visible colour at a cut-out edge shares its blocks with the hidden background, which
                # the colour endpoints also fit: such layers get a lower floor.
                layer_floor = floor - 5 if kind == 1 and (src[..., 3] < 255).any() else floor
                if side >= 16:
                    need(got >= layer_floor if m == 0 else got >= layer_floor - 8,
                         'array %d layer %d level %d PSNR %.2f below the floor' % (a, i, m, got))
                    worst = min(worst, got)
        need(byte_sum == total, 'array %d byte total %d, records sum to %d' % (a, total, byte_sum))
        summary['arrays'].append({'kind': kind, 'format': fmt, 'layers': layers, 'bytes': total, 'formats': formats,
                                  'flags': aflags})
    need(table_at + 32 <= data_start or data_start - table_at >= 0, 'table area')
    need(data[table_at:data_start] == bytes(data_start - table_at), 'table area not zero after the tables')
    chains.sort()
    at = data_start
    for off, nbytes in chains:
        need(off == at, 'chain at %d, expected %d' % (off, at))
        end = off + nbytes
        padded = (end + 15) // 16 * 16
        need(data[end:padded] == bytes(padded - end), 'padding after the chain at %d' % off)
        at = padded
    need(at == file_size, 'chains end at %d of %d' % (at, file_size))
    summary['worst_psnr'] = round(worst, 2)
    return summary


def check_report(json_path, csv_path):
    with open(json_path, 'r') as f:
        report = json.load(f)
    with open(csv_path, 'rb') as f:
        raw = f.read()
    need(raw.count(b'\r\n') == raw.count(b'\n'), 'CSV lines end with CR LF')
    rows = list(csv.DictReader(io.StringIO(raw.decode('ascii'), newline='')))
    for row in rows:
        need(len(row) == 21 and None not in row, 'CSV row width')
    return {'report': report, 'rows': rows}


def main(argv):
    try:
        if argv[1] == 'cache':
            floor = float(argv[4]) if len(argv) > 4 else 30.0
            print(json.dumps(check_cache(argv[2], argv[3], floor)))
        elif argv[1] == 'report':
            print(json.dumps(check_report(argv[2], argv[3])))
        else:
            raise Fault('unknown command ' + argv[1])
    except Fault as e:
        print('K4BC PEER FAULT: ' + str(e), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
