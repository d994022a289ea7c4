// 32-bit float TIFF files as tifffile and tiffcp write them: decoded sample for sample (bit
// for bit, out-of-range values and NaN kept) where the caller takes floats, refused where it
// does not, and refused in the layouts the decoder does not read (tiles).

#include "platform/imaging/imaging.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

imaging::DecodedImage decodeFloats(const std::vector<std::uint8_t>& bytes, bool floatSamples) {
    imaging::DecodeLimits limits;
    limits.floatSamples = floatSamples;
    return imaging::decode(bytes.data(), bytes.size(), limits);
}

TEST(ImagingTiffFloat, PeerFilesDecodeSampleForSample) {
    const fs::path dir = test_support::freshFolder("imaging-tiff-float");
    // Each file comes with the R, G, B, A floats it must decode to (little-endian, NaN included).
    peers::python(R"(
import sys, numpy as np, tifffile
d = sys.argv[1]
h, w = 3, 5
v = np.linspace(-1.5, 3.0, h * w * 4, dtype=np.float32).reshape(h, w, 4)
v[1, 2, 0] = np.nan
v[2, 4, 1] = np.inf
def save(name, pixels, rgba, **options):
    tifffile.imwrite(d + '/' + name + '.tif', pixels, **options)
    rgba.astype('<f4').tofile(d + '/' + name + '.f32')
one = np.ones((h, w, 1), np.float32)
grey = v[:, :, 0]
save('grey', grey, np.concatenate([np.stack([grey] * 3, axis=2), one], axis=2), compression='zlib')
save('grey_alpha', v[:, :, :2], np.concatenate([np.stack([v[:, :, 0]] * 3, axis=2), v[:, :, 1:2]], axis=2),
     photometric='minisblack', extrasamples=['unassalpha'])
save('rgb_big_endian', v[:, :, :3], np.concatenate([v[:, :, :3], one], axis=2), photometric='rgb', byteorder='>')
save('rgba', v, v, photometric='rgb', extrasamples=['unassalpha'], compression='zlib')
save('rgb_tiled', np.zeros((32, 32, 3), np.float32), np.zeros(0, np.float32), photometric='rgb', tile=(16, 16))
)",
                  {dir.string()});
    // libtiff's own copier adds the floating-point predictor.
    peers::tool("tiffcp", {"-c", "zip:3", (dir / "rgb_big_endian.tif").string(), (dir / "rgb_predictor.tif").string()});
    fs::copy_file(dir / "rgb_big_endian.f32", dir / "rgb_predictor.f32");

    struct Case {
        const char* name;
        std::uint32_t channels;
    };
    for (const Case c : {Case{"grey", 1}, Case{"grey_alpha", 4}, Case{"rgb_big_endian", 3}, Case{"rgba", 4}, Case{"rgb_predictor", 3}}) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> file = slurp(dir / (std::string(c.name) + ".tif"));
        const std::vector<std::uint8_t> want = slurp(dir / (std::string(c.name) + ".f32"));
        const imaging::DecodedImage image = decodeFloats(file, true);
        EXPECT_EQ(image.width, 5u);
        EXPECT_EQ(image.height, 3u);
        EXPECT_EQ(image.sourceBits, 32u);
        EXPECT_EQ(image.sourceChannels, c.channels);
        ASSERT_EQ(image.rgba32f.size() * sizeof(float), want.size());
        EXPECT_EQ(std::memcmp(image.rgba32f.data(), want.data(), want.size()), 0);
        EXPECT_TRUE(image.rgba8.empty() && image.rgba16.empty());
        // A caller that takes no floats is told the pixel format is not one it reads.
        try {
            decodeFloats(file, false);
            ADD_FAILURE() << "decoded without floats";
        } catch (const imaging::Error& e) {
            EXPECT_EQ(e.code(), imaging::kUnsupportedPixelFormat);
        }
    }
    try {
        decodeFloats(slurp(dir / "rgb_tiled.tif"), true);
        ADD_FAILURE() << "a tiled float TIFF decoded";
    } catch (const imaging::Error& e) {
        EXPECT_EQ(e.code(), imaging::kUnsupportedPixelFormat);
    }
}

}  // namespace
