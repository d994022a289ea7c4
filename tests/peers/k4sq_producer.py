#!/usr/bin/env python3
"""A producer of the K4SQ message stream that the texture compressor's stream mode reads,
written from the protocol: it reads a full session folder and writes the messages to
standard output.

  k4sq_producer.py <session> <finish materials.bin> <finish surface-maps.bin>
                   [--early <out.k4bc> <materials.bin>]

A layer equal to an earlier one goes as AlbedoCopy of the latest equal layer; a surface
layer whose texels are all one value goes as SurfaceFill; --early sends an
EarlyAlbedoRequest right after AlbedoEnd.
"""
import struct
import sys


def message(kind, a=0, b=0, payload=b''):
    return b'K4SQ' + struct.pack('<III', kind, a, b) + payload


def main(argv):
    folder, finish_materials, finish_surface = argv[1:4]
    early = argv[argv.index('--early') + 1: argv.index('--early') + 3] if '--early' in argv else None
    with open(folder + '/materials.bin', 'rb') as f:
        materials = f.read()
    _, faces, size, layers = struct.unpack_from('<4sIII', materials)
    layer_bytes = size * size * 4
    at = 16 + 16 * faces
    out = sys.stdout.buffer
    seen = {}
    for i in range(layers):
        texels = materials[at + i * layer_bytes: at + (i + 1) * layer_bytes]
        if texels in seen:
            out.write(message(2, seen[texels]))
        else:
            out.write(message(1, 0, 0, texels))
        seen[texels] = i
    out.write(message(3, layers))
    if early:
        a, b = early[0].encode(), early[1].encode()
        out.write(message(6, len(a), len(b), a + b))
    try:
        with open(folder + '/surface-maps.bin', 'rb') as f:
            surface = f.read()
    except FileNotFoundError:
        surface = None
    if surface:
        _, _, count, _ = struct.unpack_from('<4sIII', surface)
        base = 16 + 16 * count
        for i in range(count):
            flags = struct.unpack_from('<I', surface, 16 + 16 * i)[0]
            texels = surface[base + i * layer_bytes: base + (i + 1) * layer_bytes]
            first = texels[:4]
            if texels == first * (size * size):
                out.write(message(7, flags, struct.unpack('<I', first)[0]))
            else:
                out.write(message(4, flags, 0, texels))
    a, b = finish_materials.encode(), finish_surface.encode()
    out.write(message(5, len(a), len(b), a + b))
    out.flush()


if __name__ == '__main__':
    main(sys.argv)
