#!/usr/bin/env python3
"""Golden bytes of the blocks the kernels read, written with `struct` from the layout
tables alone (offsets, widths and types), never from the program's headers.

usage: frame_golden.py <block> '<json fields>'   prints the block as hex;
       frame_golden.py batch '[[block, fields], ...]'   one hex line per block.
Blocks: frame-constants, camera-block, hit-record, cursor-record, environment-words (the
fields as given); frame-rules, dlss-input, fsr-input, fog-option-word (values derived
from the layout rules here, in float32 where the program computes in single precision).
"""
import json
import math
import struct
import sys
from fractions import Fraction

import numpy as np

F32 = np.float32

# FrameConstants: offset, struct format, field (976 bytes).
FRAME_CONSTANTS = [
    (0, '3f', 'eye'), (12, 'f', 'lensScale'), (16, '3f', 'forward'), (28, 'f', 'aspect'),
    (32, '3f', 'right'), (44, 'I', 'width'), (48, '3f', 'up'), (60, 'I', 'height'),
    (64, 'I', 'sampleCount'), (68, 'I', 'cursorPixel'), (72, 'I', 'selectionId'), (76, 'I', 'frameIndex'),
    (80, 'I', 'denoiserMode'), (84, 'I', 'movingInstance'), (88, 'f', 'jitterX'), (92, 'f', 'jitterY'),
    (96, '3f', 'movingDelta'), (108, 'f', 'motionStepValue'), (112, '16f', 'reprojection'),
    (176, 'I', 'flags'), (180, 'f', 'rrDetailRatio'), (184, 'I', 'guideMode'), (188, 'I', 'reserved'),
    (192, '196I', 'clipperBlock'),
]
FRAME_CONSTANTS_SIZE = 976

CAMERA_BLOCK = [entry for entry in FRAME_CONSTANTS if entry[0] < 64]

HIT_RECORD = [(0, 'f', 'distance'), (4, 'I', 'instance'), (8, 'I', 'primitive'), (12, 'I', 'word')]
CURSOR_RECORD = [(0, 'I', 'instance'), (4, '3I', 'ids'), (16, 'f', 'distance'), (20, '3I', 'zero')]

# The frame environment words that the trace bindings write (offset, format, field).
ENVIRONMENT_WORDS = [
    (140, 'f', 'cloudState'), (328, 'f', 'lightCandidates'), (332, 'f', 'secondLightCandidates'),
    (472, 'f', 'fogLevel'), (524, 'f', 'outOfTreeLights'), (528, 'I', 'lightCount'),
    (532, 'I', 'environmentSampling'), (536, 'I', 'featureFlags'), (540, 'I', 'elementParameter'),
    (592, 'I', 'selectionCount'), (596, 'I', 'kernelWord1'), (600, 'I', 'kernelWord2'),
    (604, 'I', 'kernelWord3'), (608, 'I', 'reflectionLights'), (612, 'I', 'environmentFlags'),
    (616, 'I', 'cameraInvisibleLights'),
]

# Adaptive constants: 12 words; the begin and resolve passes fill the same slots.
ADAPTIVE_CONSTANTS = [
    (0, 'I', 'traceWidth'), (4, 'I', 'traceHeight'), (8, 'I', 'samples'), (12, 'I', 'tileGridWidth'),
    (16, 'f', 'threshold'), (20, 'f', 'exposureScale'), (24, 'I', 'regionFrom'), (28, 'I', 'regionTo'),
    (32, 'I', 'metric'),
]

# Probe constants: 136 words; the skip ranges from word 8.
PROBE_CONSTANTS = [(0, '3f', 'origin'), (12, 'f', 'maxDistance'), (16, '3f', 'direction'), (28, 'I', 'rangeCount'),
                   (32, '128I', 'ranges')]
PROBE_RESULT = [(0, 'f', 'distance'), (4, 'I', 'instance'), (8, 'I', 'primitive'), (12, 'f', 'hit'),
                (16, '3f', 'normal'), (32, '3f', 'position')]

BLOCKS = {
    'adaptive-constants': (ADAPTIVE_CONSTANTS, 48),
    'probe-constants': (PROBE_CONSTANTS, 544),
    'probe-result': (PROBE_RESULT, 48),
    'frame-constants': (FRAME_CONSTANTS, FRAME_CONSTANTS_SIZE),
    'camera-block': (CAMERA_BLOCK, 64),
    'hit-record': (HIT_RECORD, 16),
    'cursor-record': (CURSOR_RECORD, 32),
    'environment-words': (ENVIRONMENT_WORDS, 624),
}


def pack(layout, size, fields):
    out = bytearray(size)
    for offset, fmt, name in layout:
        if name not in fields:
            continue
        value = fields[name]
        values = value if isinstance(value, list) else [value]
        struct.pack_into('<' + fmt, out, offset, *values)
    return bytes(out)


def radical_inverse(i, base):
    value, scale = Fraction(0), Fraction(1, base)
    while i > 0:
        value += (i % base) * scale
        i //= base
        scale /= base
    return value


def halton_jitter(frame_index):
    """(0, 0) up to frame index 1, else the Halton pair of index - 1 less one half."""
    if frame_index <= 1:
        return 0.0, 0.0
    i = frame_index - 1
    return float(radical_inverse(i, 2) - Fraction(1, 2)), float(radical_inverse(i, 3) - Fraction(1, 2))


def projection(w, h):
    """The perspective projection with near 0.01 and far 5000, depth terms in float32."""
    near, far = F32(0.01), F32(5000.0)
    depth = far / (near - far)
    return np.array([[w, 0, 0, 0], [0, h, 0, 0], [0, 0, depth, -1], [0, 0, depth * near, 0]], dtype=np.float32)


# The view of a camera at the origin looking along +Y with +Z up (right-handed look-to):
# x = (1, 0, 0), y = (0, 0, 1), z = -forward = (0, -1, 0), as columns.
VIEW_ALONG_Y = np.array([[1, 0, 0, 0], [0, 0, -1, 0], [0, 1, 0, 0], [0, 0, 0, 1]], dtype=np.float32)


def frame_rules(f):
    """FrameConstants of a frame of the camera at the origin looking along +Y."""
    trace_w, trace_h, out_w, out_h = f['traceWidth'], f['traceHeight'], f['outputWidth'], f['outputHeight']
    out = dict(eye=[0.0, 0.0, 0.0], forward=[0.0, 1.0, 0.0], right=[1.0, 0.0, 0.0], up=[0.0, 0.0, 1.0],
               lensScale=f['lensScale'], aspect=f['aspect'], width=trace_w, height=trace_h)
    out['sampleCount'] = f['sampleCount']
    cursor = f['cursorPixel']
    if f['dlss'] and cursor != 0xFFFFFFFF:
        x = min(trace_w - 1, (cursor & 0xFFFF) * trace_w // out_w)
        y = min(trace_h - 1, (cursor >> 16) * trace_h // out_h)
        cursor = (y << 16) | x
    out['cursorPixel'] = cursor
    out['selectionId'] = f['selectionId']
    out['frameIndex'] = f['frameIndex']
    out['denoiserMode'] = f['denoiserMode']
    out['movingInstance'] = f['movingInstance']
    jx, jy = halton_jitter(f['frameIndex'])
    out['jitterX'], out['jitterY'] = jx, jy
    out['movingDelta'] = f['movingDelta']
    vp = VIEW_ALONG_Y @ projection(F32(f['projectionW']), F32(f['projectionH']))
    out['reprojection'] = [float(v) for v in (f['previous'] if f['previousValid'] else vp.reshape(16))]
    flags = 0
    if f['historyReset'] or not f['previousValid'] or f['traceSizeChanged']:
        flags |= 1
    if f['cameraChanged']:
        flags |= 2
    if f['objectMoved']:
        flags |= 4
    out['flags'] = flags
    if f['dlss']:
        if trace_w < out_w:
            out['rrDetailRatio'] = float(F32(trace_w) / F32(out_w))
        out['guideMode'] = 3
    return out


def input_constants(fields, kind):
    """The DLSS (44 words) or FSR (40 words) input constants of a frame constant block."""
    words = bytearray(44 * 4 if kind == 'dlss' else 40 * 4)
    struct.pack_into('<16f', words, 0, *fields['reprojection'])
    struct.pack_into('<3ff3ff3fI3fI', words, 64, *fields['eye'], fields['lensScale'], *fields['forward'],
                     fields['aspect'], *fields['right'], fields['width'], *fields['up'], fields['height'])
    struct.pack_into('<3fI', words, 128, *fields['movingDelta'], fields['movingInstance'])
    odd = fields['frameIndex'] & 1
    struct.pack_into('<I', words, 144, fields['width'] * fields['height'] if odd else 0)
    if kind == 'dlss':
        struct.pack_into('<ffIf', words, 148, 0.01, 5000.0, 11, 65504.0)
        struct.pack_into('<f', words, 172, fields['motionStep'])
    else:
        struct.pack_into('<ffI', words, 148, 0.1, 0.8, 1)
    return bytes(words)


def clipper_planes(c):
    """Unit planes of a clipper: a mesh clipper's valid planes (at most 24), or its one plane."""
    planes = []
    if c['mesh']:
        for nx, ny, nz, d in c['planes']:
            length = math.sqrt(nx * nx + ny * ny + nz * nz)
            if not length > 1e-12 or not math.isfinite(d):
                continue
            planes.append((nx / length, ny / length, nz / length, d / length))
            if len(planes) == 24:
                break
        return planes
    (ox, oy, oz), (nx, ny, nz) = c['origin'], c['normal']
    length = math.sqrt(nx * nx + ny * ny + nz * nz)
    if length > 1e-9 and all(math.isfinite(v) for v in (ox, oy, oz, nx, ny, nz)):
        nx, ny, nz = nx / length, ny / length, nz / length
        planes.append((nx, ny, nz, -(ox * nx + oy * ny + oz * nz)))
    return planes


def clipper_flags(c):
    if not c['present'] or not c['enabled'] or not clipper_planes(c) or (c['listMode'] == 2 and c['spans'] == 0):
        return 0
    flags = 1
    flags |= 2 if c['cameraOnly'] else 0
    flags |= 4 if c['objectMaterial'] else 0
    flags |= 8 if c['listMode'] == 2 or (c['listMode'] == 1 and c['spans'] > 0) else 0
    flags |= 0x10 if c['clipLights'] else 0
    flags |= 0x20 if not c['caps'] else 0
    flags |= 0x40 if c['mesh'] and c['removeInside'] else 0
    return flags


def clipper_block(clippers):
    """49 rows of four words: the header, then per clipper two rows and one row per plane."""
    block = bytearray(784)
    cursor, written, union, lost = 0, 0, 0, 0
    for slot, c in enumerate(clippers[:8]):
        flags = clipper_flags(c)
        if not flags:
            continue
        planes = clipper_planes(c)
        if cursor + len(planes) + 2 > 48:
            lost += 1
            continue
        row = (cursor + 1) * 16
        scale = F32(c['capScale'])
        scale = scale if math.isfinite(scale) and scale > F32(1e-6) else F32(1.0)
        struct.pack_into('<IIIf', block, row, flags, len(planes), c['capLayer'], float(scale))
        # JSON carries a NaN as null.
        colour = [min(max(v, 0.0), 1.0) if v is not None and math.isfinite(v) else 0.0 for v in c['color']]
        struct.pack_into('<3fI', block, row + 16, *colour, slot)
        for i, plane in enumerate(planes):
            struct.pack_into('<4f', block, row + 32 + 16 * i, *plane)
        cursor += len(planes) + 2
        written += 1
        union |= flags
    struct.pack_into('<4I', block, 0, written, union, cursor, lost)
    return bytes(block)


def fog_option_word(f):
    word = (f['parity'] & 1) | (f['secondBit'] * 2) | ((f['block'] & 3) << 2) | ((f['coarse'] & 7) << 4)
    word |= min(f['depth'], 15) << 7 | min(f['samples'], 3) << 11 | f['coarseLevel'] << 13
    word |= (0 if f['paths'] else 1) << 14 | (1 if f['glass'] else 0) << 15
    return struct.pack('<I', word)


def block_bytes(block, fields):
    if block == 'frame-rules':
        out = pack(FRAME_CONSTANTS, FRAME_CONSTANTS_SIZE, frame_rules(fields))
    elif block in ('dlss-input', 'fsr-input'):
        out = input_constants(fields, block.split('-')[0])
    elif block == 'fog-option-word':
        out = fog_option_word(fields)
    elif block == 'clipper-block':
        out = clipper_block(fields)
    else:
        layout, size = BLOCKS[block]
        out = pack(layout, size, fields)
    return out


def main():
    if sys.argv[1] == 'batch':
        for block, fields in json.loads(sys.argv[2]):
            sys.stdout.write(block_bytes(block, fields).hex() + '\n')
    else:
        sys.stdout.write(block_bytes(sys.argv[1], json.loads(sys.argv[2])).hex())


if __name__ == '__main__':
    main()
