"""Checks the pictures one frame gave on the batch renderer's save roads, with Pillow,
OpenEXR and exiftool: every plain-path file equals the full save path's file of its
format pixel for pixel, every OpenEXR file holds the raw linear image times 2^exposure in
half floats, a logo shows in the PNG files, and a panoramic camera's PNG and JPEG files
carry the equirectangular XMP packet. Prints one line per fault, then "checked N files".

usage: save_roads_check.py <exposure> <logo 0|1> <panorama 0|1> <raw.pfm> <full.png>
       <full.jpg> <full.exr> <file>...
"""
import json
import subprocess
import sys

import numpy
import OpenEXR
from PIL import Image

LOGO = (255, 0, 255)  # the test's logo is one solid colour, drawn at full opacity


def raw_pfm(path):
    with open(path, 'rb') as f:
        data = f.read()
    kind, size, scale, pixels = data.split(b'\n', 3)
    assert kind == b'PF' and float(scale) < 0, path
    width, height = (int(v) for v in size.split())
    image = numpy.frombuffer(pixels, dtype='<f4', count=width * height * 3).reshape(height, width, 3)
    return numpy.flipud(image)  # PFM rows run from the bottom


def exr_rgb(path):
    with OpenEXR.File(path) as f:
        channels = f.channels()
        assert channels['RGB'].pixels.dtype == numpy.float16, path
        return numpy.array(channels['RGB'].pixels)


def picture(path):
    return numpy.asarray(Image.open(path).convert('RGB'))


def projection(path):
    out = subprocess.run(['exiftool', '-j', '-XMP-GPano:ProjectionType', path], capture_output=True, text=True,
                         check=True).stdout
    return json.loads(out)[0].get('ProjectionType')


def main():
    exposure = float(sys.argv[1])
    logo, panorama = sys.argv[2] == '1', sys.argv[3] == '1'
    raw = raw_pfm(sys.argv[4])
    full = {'.png': sys.argv[5], '.jpg': sys.argv[6], '.exr': sys.argv[7]}
    files = sys.argv[8:]
    faults = []
    # The exposed linear image as the EXR writer stores it: negatives and overflow clamped.
    expected_exr = numpy.clip(raw * numpy.float32(2.0 ** exposure), 0, 65504).astype(numpy.float16)
    for path in list(full.values()) + files:
        extension = path[path.rfind('.'):]
        if extension == '.exr':
            values = exr_rgb(path)
            if values.shape != expected_exr.shape or not numpy.array_equal(values, expected_exr):
                faults.append('%s is not the raw linear image times 2^%g' % (path, exposure))
            continue
        pixels = picture(path)
        if not numpy.array_equal(pixels, picture(full[extension])):
            faults.append('%s differs from the full save path\'s %s' % (path, full[extension]))
        if extension == '.png' and logo and not (pixels == LOGO).all(axis=2).any():
            faults.append('%s has no logo' % path)
        wanted = 'equirectangular' if panorama else None
        if projection(path) != wanted:
            faults.append('%s: projection %r, not %r' % (path, projection(path), wanted))
    if numpy.abs(raw).max() == 0:
        faults.append('the raw linear image is black')
    for fault in faults:
        print(fault)
    print('checked %d files' % (len(files) + len(full)))


main()
