#!/usr/bin/env python3
"""Golden bytes of the blocks the kernels read, written with `struct` from the layout
tables alone (offsets, widths and types), never from the program's headers.

usage: frame_golden.py <block> '<json fields>'   prints the block as hex.
Blocks: frame-constants, camera-block, hit-record, cursor-record, environment-words.
"""
import json
import struct
import sys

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

BLOCKS = {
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


def main():
    block, fields = sys.argv[1], json.loads(sys.argv[2])
    layout, size = BLOCKS[block]
    sys.stdout.write(pack(layout, size, fields).hex())


if __name__ == '__main__':
    main()
