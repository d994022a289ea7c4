// The area scaler against numpy's block means: whole power-of-two ratios (the summing path)
// and fractional ratios (the weighted path) round the exact area average.
#include "image/area_scale.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "support/peer_tools.h"
#include "support/process_driver.h"

// The scaler and a Python script start from the same random 256x128 source, and the script derives
// its own area weights, so the two share no arithmetic. It prints the largest difference over all
// texels and channels as one whole number.
TEST(AreaScale, WholeAndFractionalRatiosRoundTheAreaMean) {
    std::mt19937 random(9);
    std::vector<std::uint32_t> pixels(256 * 128);
    for (std::uint32_t& p : pixels) p = random();
    const std::filesystem::path dir = test_support::freshFolder("area_scale");
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // Python opens the file.
    std::ofstream(dir / "source.rgba", std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4);
    // 64x32 averages 4x4 texels, 128x128 takes 2x1 and 256x16 takes 1x8, so these must match
    // exactly. 100x48 has ratios of 2.56 and about 2.67, where a source texel can be split between
    // two targets.
    struct Case {
        std::uint32_t w, h;
        int tolerance;  // the weighted path rounds float sums
    } cases[] = {{64, 32, 0}, {128, 128, 0}, {256, 16, 0}, {100, 48, 1}};
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> ours = scaleAreaRgba8(pixels, 256, 128, c.w, c.h);
        std::ofstream(dir / "ours.rgba", std::ios::binary).write(reinterpret_cast<const char*>(ours.data()), ours.size() * 4);
        const std::string worst = peers::python(R"(
import sys
import numpy as np
w, h = int(sys.argv[3]), int(sys.argv[4])
src = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(128, 256, 4).astype(np.float64)
# Area weights of each source column and row for each target one.
def weights(n, m):
    out = np.zeros((m, n))
    s = n / m
    for t in range(m):
        lo, hi = t * s, (t + 1) * s
        for i in range(int(np.floor(lo)), min(n, int(np.ceil(hi)))):
            out[t, i] = max(0.0, min(hi, i + 1) - max(lo, i))
        out[t] /= out[t].sum()
    return out
wx, wy = weights(256, w), weights(128, h)
mean = np.einsum("yi,ijc,xj->yxc", wy, src, wx, optimize=True)
expect = np.floor(mean + 0.5)
ours = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(h, w, 4)
print(int(np.abs(expect - ours).max()))
)",
                                                {(dir / "source.rgba").string(), (dir / "ours.rgba").string(),
                                                 std::to_string(c.w), std::to_string(c.h)});
        EXPECT_LE(std::stoi(worst), c.tolerance) << c.w << "x" << c.h;
    }
    // 256x127 calls for 32512 texels and the vector holds 32768: a count that differs from width
    // times height must throw even with texels to spare.
    EXPECT_THROW(scaleAreaRgba8(pixels, 256, 127, 4, 4), std::invalid_argument);
}
