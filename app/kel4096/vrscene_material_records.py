"""material-records.bin (HMR1): the maps of the rows that only the material records carry.

write_records(folder, rows, checksum) writes the file when some row's look names a
self-illumination map: one layer record per material row (row 0, the default, included), a
slot per map and a bitmap record per image. A bitmap record names its source file by its
absolute path with the texture service's encode request (the file's SHA-256, the albedo use,
BC1 sRGB storage and the transfer that makes its values linear, as its BitmapBuffer reads
them), so the program compresses and serves it itself; `checksum` is the CRC-32 of the face
records of materials.bin, which the head repeats.
"""

import hashlib
import os
import struct

from vrscene_files import write_whole

NONE = 0xFFFFFFFF
LAYER_BYTES = 128
SELF_ILLUMINATION = 5  # the layer's slot reference of the self-illumination map

USE_ALBEDO = 0
FORMAT_BC1_SRGB = 1
TRANSFER_LINEAR, TRANSFER_GAMMA, TRANSFER_SRGB = 0, 1, 2
ENCODER = "texsvc1-bc_codec-cpu-1"


def _file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.digest()


def _transfer(bitmap):
    """(transfer, exponent) of a bitmap: sRGB, the BitmapBuffer's gamma, or linear values."""
    if bitmap.gamma is None:
        return TRANSFER_SRGB, 1.0
    if bitmap.gamma == 1.0:
        return TRANSFER_LINEAR, 1.0
    return TRANSFER_GAMMA, struct.unpack("<f", struct.pack("<f", bitmap.gamma))[0]


def cache_key(digest, use, format, transfer, exponent, channel=0, max_edge=0):
    """The texture cache's key digest of one encode request (its first 20 bytes are stored)."""
    gamma = exponent if transfer == TRANSFER_GAMMA else 1.0
    text = repr(("hbc1", digest.hex(), use, format, transfer, float(gamma), channel, max_edge, ENCODER))
    return hashlib.sha256(text.encode("utf-8")).digest()


def bitmap_record(path, name_offset, digest, bitmap):
    transfer, exponent = _transfer(bitmap)
    record = bytearray(96)
    record[0:32] = digest
    record[32:36] = bytes((USE_ALBEDO, FORMAT_BC1_SRGB, transfer, 0))
    record[36:40] = struct.pack("<f", exponent)
    record[44:48] = struct.pack("<I", name_offset)
    record[56:76] = cache_key(digest, USE_ALBEDO, FORMAT_BC1_SRGB, transfer, exponent)[:20]
    return bytes(record)


def needs_records(rows):
    return any(r.look.emission_map is not None for r in rows)


def write_records(folder, rows, checksum):
    if not needs_records(rows):
        return
    layers = [_layer({})]
    bitmaps, slots, strings = [], [], bytearray(b"\0")
    known = {}  # (path, gamma) -> bitmap index
    for row in rows:
        references = {}
        bitmap = row.look.emission_map
        if bitmap is not None:
            key = (bitmap.path, bitmap.gamma)
            if key not in known:
                known[key] = len(bitmaps)
                offset = len(strings)
                strings += os.fsencode(bitmap.path) + b"\0"
                bitmaps.append(bitmap_record(bitmap.path, offset, _file_digest(bitmap.path), bitmap))
            references[SELF_ILLUMINATION] = len(slots)
            slots.append(struct.pack("<I", known[key]) + bytes(60))
        layers.append(_layer(references))
    while len(strings) % 16:
        strings += b"\0"
    tables = [b"".join(layers), b"".join(bitmaps), b"".join(slots), b"", b"", b"", bytes(strings)]
    counts = (len(layers), len(bitmaps), len(slots), 0, 0, 0)
    offsets, at = [], 128
    for table in tables:
        offsets.append(at)
        at += (len(table) + 15) // 16 * 16
    head = b"HMR1" + struct.pack("<I6III", 1, *counts, checksum, 0)
    head += struct.pack("<7Q", *offsets) + struct.pack("<II", 0, len(strings))
    data = head.ljust(128, b"\0") + b"".join(t.ljust((len(t) + 15) // 16 * 16, b"\0") for t in tables)
    write_whole(os.path.join(folder, "material-records.bin"), data)


def _layer(references):
    """A layer record with no program, naming the slot of each map it has (0..7)."""
    words = [NONE, NONE, NONE, 0] + [NONE] * 6 + [0] * 22
    at = {0: 1, 1: 2, 2: 4, 3: 5, 4: 6, 5: 7, 6: 8, 7: 9}
    for reference, slot in references.items():
        words[at[reference]] = slot
    return struct.pack("<32I", *words)
