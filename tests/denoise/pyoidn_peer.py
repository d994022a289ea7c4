"""The final-frame denoise request run through pyoidn, the peer of the program's own OIDN calls.

usage: pyoidn_peer.py FOLDER WIDTH HEIGHT GUIDES RUNS

Reads FOLDER/color.f32 (and albedo.f32, normal.f32 when GUIDES is 1): width x height pixels of
four float32 channels. Runs the "RT" filter as the program asks for it: three channels read
with a 16-byte pixel stride, the guides prefiltered in place first, hdr and cleanAux on, high
quality. Writes FOLDER/output.f32 (three channels per pixel) and prints one line per run
after the first: "run_ms=<milliseconds>".
"""

import sys
import time

import numpy as np
import pyoidn
from pyoidn.filter import OIDN_FORMAT_FLOAT3, OIDN_QUALITY_HIGH


def load(folder, name, width, height):
    return np.fromfile(f"{folder}/{name}.f32", dtype=np.float32).reshape(height, width, 4)


def main():
    folder, width, height, guides, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1", int(sys.argv[5])
    color = load(folder, "color", width, height)
    albedo_in = load(folder, "albedo", width, height) if guides else None
    normal_in = load(folder, "normal", width, height) if guides else None

    device = pyoidn.Device(pyoidn.OIDN_DEVICE_TYPE_CPU)
    device.commit()
    output = np.zeros((height, width, 3), dtype=np.float32)
    albedo = albedo_in.copy() if guides else None
    normal = normal_in.copy() if guides else None

    def image(flt, name, array, stride):
        flt.set_image(name, array, OIDN_FORMAT_FLOAT3, width, height, 0, stride, 0)

    prefilters = []
    if guides:
        for name, array in (("albedo", albedo), ("normal", normal)):
            flt = pyoidn.Filter(device, "RT")
            image(flt, name, array, 16)
            image(flt, "output", array, 16)
            flt.set_int("quality", OIDN_QUALITY_HIGH)
            flt.commit()
            prefilters.append(flt)
    main_filter = pyoidn.Filter(device, "RT")
    image(main_filter, "color", color, 16)
    if guides:
        image(main_filter, "albedo", albedo, 16)
        image(main_filter, "normal", normal, 16)
    image(main_filter, "output", output, 0)
    main_filter.set_bool("hdr", True)
    main_filter.set_bool("cleanAux", guides)
    main_filter.set_int("quality", OIDN_QUALITY_HIGH)
    main_filter.commit()

    for run in range(runs):
        if guides:
            np.copyto(albedo, albedo_in)
            np.copyto(normal, normal_in)
        start = time.perf_counter()
        for flt in prefilters:
            flt.execute()
        main_filter.execute()
        elapsed = (time.perf_counter() - start) * 1000.0
        if run > 0:
            print(f"run_ms={elapsed:.3f}", flush=True)
    output.tofile(f"{folder}/output.f32")


if __name__ == "__main__":
    main()
