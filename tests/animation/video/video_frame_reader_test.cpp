// Frame files read straight into 4:2:0 pictures: every kind of file Pillow writes gives the
// same planes as decoding it whole and converting, and the fixed-point conversion stays
// within one level of the BT.709 formulas.
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

#include "animation/video/video_frame_reader.h"
#include "animation/video/video_settings.h"

namespace fs = std::filesystem;

namespace {

// Copies the picture as one run starting at the luma plane, which relies on chroma following luma
// directly with no row padding. Both layouts have the same length: 34 x 20 gives 680 luma bytes
// plus 340 of chroma, either as one interleaved plane or as two of 170.
std::vector<std::uint8_t> bytesOf(const video::YuvFrame& f) {
    const video::YuvPlanes& p = f.planes();
    const std::size_t luma = std::size_t(f.width()) * f.height();
    return std::vector<std::uint8_t>(p.y, p.y + luma + luma / 2);
}

// Gives the message as text, so that the failures of two readers can be compared with each other.
std::string failure(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(VideoFrameReader, EveryFileKindGivesThePlanesOfTheWholeImageDecoder) {
    const fs::path folder = test_support::freshFolder("video-frame-reader");
    // The seed is fixed, so each run sees the same pixels. The cut file keeps its PNG header, but
    // random pixels hardly compress, so its first 300 bytes end well inside the pixel data.
    peers::python(
        "import sys, numpy as np\nfrom PIL import Image\n"
        "rng = np.random.default_rng(7)\n"
        "rgb = Image.fromarray(rng.integers(0, 256, (20, 34, 3), dtype=np.uint8))\n"
        "d = sys.argv[1]\n"
        "rgb.save(d + '/rgb.png')\n"
        "Image.fromarray(rng.integers(0, 256, (20, 34, 4), dtype=np.uint8)).save(d + '/rgba.png')\n"
        "rgb.convert('L').save(d + '/grey.png')\n"
        "rgb.convert('1').save(d + '/bits.png')\n"
        "rgb.convert('P', palette=Image.ADAPTIVE, colors=16).save(d + '/palette.png')\n"
        "rgb.convert('P', palette=Image.ADAPTIVE, colors=16).save(d + '/palette_trns.png', transparency=3)\n"
        "Image.fromarray(rng.integers(0, 65536, (20, 34), dtype=np.uint16)).save(d + '/deep.png')\n"
        "rgb.save(d + '/frame.jpg', quality=90)\n"
        "rgb.save(d + '/frame.tif')\n"
        "rgb.resize((36, 20)).save(d + '/wide.png')\n"
        "open(d + '/cut.png', 'wb').write(open(d + '/rgb.png', 'rb').read()[:300])\n",
        {folder.string()});
    for (const char* name : {"rgb.png", "rgba.png", "grey.png", "bits.png", "palette.png", "palette_trns.png",
                             "deep.png", "frame.jpg", "frame.tif"}) {
        // The reference path decodes to BGRA first and converts in a second step; readFrameYuv has
        // to reach the same bytes by itself, in both chroma layouts.
        const video::FrameImage whole = video::readFrameImage(folder / name);
        ASSERT_EQ(whole.width, 34u) << name;
        for (bool interleaved : {true, false}) {
            video::YuvFrame expected(34, 20, interleaved), read(34, 20, interleaved);
            video::convertBgraToYuv420(whole.bgra.data(), 34 * 4, 34, 20, expected.planes(), interleaved);
            video::readFrameYuv(folder / name, read);
            EXPECT_EQ(bytesOf(read), bytesOf(expected)) << name << " interleaved=" << interleaved;
        }
    }
    video::YuvFrame frame(34, 20, true);
    // The size of the frame passed in decides. A picture of 36 x 20 is refused for a 34 x 20
    // frame, neither scaled nor cropped.
    EXPECT_EQ(failure([&] { video::readFrameYuv(folder / "wide.png", frame); }), "Video frames differ in size");
    // A damaged or missing file fails as the whole-image decoder fails.
    for (const char* name : {"cut.png", "missing.png"})
        EXPECT_EQ(failure([&] { video::readFrameYuv(folder / name, frame); }),
                  failure([&] { video::readFrameImage(folder / name); }))
            << name;
}

TEST(VideoNv12, FixedPointStaysWithinOneLevelOfTheFormulas) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255);
    auto luma = [](double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    // The largest gap seen and the number of exact hits are kept apart: the first bounds each
    // single value, the second keeps small gaps rare.
    int worst = 0, exact = 0;
    constexpr int kBlocks = 4096;
    for (int n = 0; n < kBlocks; ++n) {
        std::uint8_t bgra[16];
        for (std::uint8_t& c : bgra) c = static_cast<std::uint8_t>(byte(rng));
        std::uint8_t y[4], uv[2];
        // One 2 x 2 block has rows of 8 bytes and yields four luma values and one Cb, Cr pair. The
        // third plane is null because interleaved chroma needs only two.
        video::convertBgraToYuv420(bgra, 8, 2, 2, {y, 2, uv, 2, nullptr, 0}, true);
        double r = 0, g = 0, b = 0;
        for (int k = 0; k < 4; ++k) {
            // Luma is squeezed from 0..255 into 16..235. The 16.5 is the offset 16 plus a half, so
            // that the cast, which cuts off, rounds: white gives 235.5 and so 235.
            const double yk = std::clamp(luma(bgra[4 * k + 2], bgra[4 * k + 1], bgra[4 * k]) * 219 / 255 + 16.5, 0.0, 255.0);
            worst = std::max(worst, std::abs(y[k] - static_cast<int>(yk)));
            exact += y[k] == static_cast<int>(yk);
            // Chroma is formed from the mean of the four pixels, whose bytes lie in the order
            // blue, green, red, alpha.
            b += bgra[4 * k] / 4.0, g += bgra[4 * k + 1] / 4.0, r += bgra[4 * k + 2] / 4.0;
        }
        const double ya = luma(r, g, b);
        // The divisors are 2 x (1 - 0.0722) and 2 x (1 - 0.2126), which bring both differences to
        // the same span before they are scaled to 224 steps around 128.
        const int cb = static_cast<int>(std::clamp((b - ya) / 1.8556 * 224 / 255 + 128.5, 0.0, 255.0));
        const int cr = static_cast<int>(std::clamp((r - ya) / 1.5748 * 224 / 255 + 128.5, 0.0, 255.0));
        worst = std::max({worst, std::abs(uv[0] - cb), std::abs(uv[1] - cr)});
        exact += (uv[0] == cb) + (uv[1] == cr);
    }
    EXPECT_LE(worst, 1);
    // Each block has six values, so 24576 are compared and more than 24330 of them must match
    // exactly.
    EXPECT_GT(exact, kBlocks * 6 * 99 / 100);  // a level off only where the formula sits on a half
}
