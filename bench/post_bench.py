"""numpy oracle of post_bench: the colour pipeline of kernels/post/post_contract.h (the
implementation of tests/peers/post/post_chain.py) on the bench's linear image, plus the FFT
glare's convolution at the plan's transform size with numpy.fft. Prints "NUMPY ms=<ms>"."""

import json
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers", "post"))
import post_chain  # noqa: E402


def main():
    case = json.load(open(sys.argv[1]))
    tw, th, gw, gh = case["transformWidth"], case["transformHeight"], case["gridWidth"], case["gridHeight"]
    rng = np.random.default_rng(1)
    grid = np.zeros((th, tw, 3))
    grid[:gh, :gw] = rng.random((gh, gw, 3))
    kernel = np.zeros((th, tw, 3))
    kernel[:8, :8] = 1.0
    start = time.perf_counter()
    post_chain.pipeline(case)
    kernel_spectrum = np.fft.fft2(kernel, axes=(0, 1))
    np.real(np.fft.ifft2(np.fft.fft2(grid, axes=(0, 1)) * kernel_spectrum, axes=(0, 1)))
    print("NUMPY ms=%.1f" % ((time.perf_counter() - start) * 1000))


if __name__ == "__main__":
    main()
