"""The material tables beside materials.bin, written from the rows' looks.

face_word(row) is the layer word of a face with that row (pure diffuse, glass, cut-out bits);
write_tables(folder, rows, checksum) writes material-optics.bin, material-reflection.bin,
material-bsdf.bin, material-composite.bin and material-texgraph.bin when a row needs them. `checksum` is the CRC-32
of the face records of materials.bin, which each table repeats in its head.
"""

import os
import struct

from vrscene_files import write_whole
from vrscene_look import BSDF_WORDS

PURE_DIFFUSE = 1 << 27
GLASS = 1 << 28
CUTOUT = 1 << 30
TRIPLANAR = 0x2  # texture-graph flags


def face_flags(row):
    look = row.look
    cutout = CUTOUT if look.opacity is not None else 0
    if look.glass:
        return GLASS | cutout
    if look.plain and row.composite is None and not cutout:
        return PURE_DIFFUSE
    return cutout


def _floats(values):
    return struct.pack("<%df" % len(values), *[float(v) for v in values])


def write_tables(folder, rows, checksum):
    count = len(rows) + 1
    looks = [None] + [r.look for r in rows]
    if any(l.glass for l in looks[1:]) or any(l.ior != 1.33 for l in looks[1:]):
        data = struct.pack("<4sIII", b"OPT1", count, 16, checksum)
        data += _floats((1.33, 1.0, 1.0, 1.0))
        data += b"".join(_floats((l.ior,) + tuple(l.transmission)) for l in looks[1:])
        write_whole(os.path.join(folder, "material-optics.bin"), data)
    if any(l.reflection_flags or tuple(l.reflection) != (1.0, 1.0, 1.0) for l in looks[1:]):
        data = struct.pack("<4sIII", b"RFL1", count, 32, checksum)
        data += _floats((1.0, 1.0, 1.0, 1.5)) + struct.pack("<I", 0) + _floats((0, 0, 0))
        for l in looks[1:]:
            data += _floats(tuple(l.reflection) + (l.reflection_ior,)) + struct.pack("<I", l.reflection_flags)
            data += _floats((0, 0, 0))
        write_whole(os.path.join(folder, "material-reflection.bin"), data)
    if any(l.bsdf_flags for l in looks[1:]):
        data = struct.pack("<4sIII", b"BSD1", count, 4 * BSDF_WORDS, checksum) + bytes(4 * BSDF_WORDS)
        for l in looks[1:]:
            words = [0.0] * BSDF_WORDS
            for w, v in l.bsdf.items():
                words[w] = v
            data += struct.pack("<I", l.bsdf_flags if l.bsdf_flags else 0) + _floats(words[1:])
        write_whole(os.path.join(folder, "material-bsdf.bin"), data)
    if any(r.composite is not None for r in rows):
        _write_composites(folder, rows, checksum)
    graphs = [_texture_graph(l) for l in looks[1:]]
    if any(graphs):
        data = struct.pack("<4sIII", b"TXG1", count, 32, checksum) + bytes(32)
        data += b"".join(g or bytes(32) for g in graphs)
        write_whole(os.path.join(folder, "material-texgraph.bin"), data)


def _texture_graph(look):
    """The row's texture-graph record: a triplanar projection of its albedo bitmap, or None."""
    projection = look.bitmap.triplanar if look.bitmap is not None else None
    if projection is None:
        return None
    scale, blend = projection
    return _floats((scale, blend, 0)) + struct.pack("<I", TRIPLANAR) + _floats((0, 0, 0, 0))


def _write_composites(folder, rows, checksum):
    index = [0]
    entries = []
    for r in rows:
        c = r.composite
        if c is None:
            index.append(0)
            continue
        index.append(len(entries) + 1)
        entries.append(struct.pack("<IIII", c.kind, len(c.parts), 0, 0))
        entries.append(_floats(c.coat))
        entries.append(_floats(c.coat_colour))
        for layer, weights, second in c.parts:
            entries.append(struct.pack("<I", layer) + _floats(weights))
            entries.append(_floats(second or (0, 0, 0, 0)))
            entries.append(_floats((0, 0, 0, 0)))  # no mask
            entries.append(_floats((0, 0, 0, 0)))
            entries.append(_floats((0, 0, 0, 0)))
    data = struct.pack("<4sIII", b"CMP1", len(rows) + 1, len(entries), checksum)
    data += struct.pack("<%dI" % len(index), *index) + b"".join(entries)
    write_whole(os.path.join(folder, "material-composite.bin"), data)
