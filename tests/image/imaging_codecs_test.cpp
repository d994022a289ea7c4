/*
 * Tests image validation, the rounding of float samples to 8 and 16 bits, and the PNG, BMP and
 * JPEG writers together with readImageWic. Pillow stands on the other side: it decodes what the
 * writers produce and makes the files that the reader is given. Expected samples come from
 * generating the same gradient again and passing it through conv8 or conv16, so the pixel
 * comparisons rest on the conversion test. Failures are compared by their exact message.
 */
#include "image/imaging_codecs.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <limits>

namespace fs = std::filesystem;

namespace {

// Since 37 and 101 share no factor, the first 101 samples all differ. The 5 × 3 images used for
// pixel checks have at most 60, so a swapped channel, row or pixel changes the result. Both 0 and
// 1 can occur.
FloatImage gradient(std::uint32_t w, std::uint32_t h, std::uint32_t c) {
    FloatImage img{w, h, c, {}};
    img.pixels.resize(static_cast<size_t>(w) * h * c);
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<float>((i * 37) % 101) / 100.0f;
    return img;
}

// A call that doesn't throw yields "(no error)", which the tables also use as the expected text
// for valid input.
std::string expectError(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Pillow prints, per file, one line: format, mode, size and the flat sample list.
const char* kPillowDump = R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    data = im.getdata()
    values = [v for px in data for v in (px if isinstance(px, tuple) else (px,))]
    print(im.format, im.mode, im.size[0], im.size[1], ' '.join(str(v) for v in values))
)";

}  // namespace

TEST(FloatImage, ValidateChecksSizeChannelsAndBufferInOrder) {
    struct Case { FloatImage img; std::string expected; };
    FloatImage tooMany = gradient(2, 2, 3);
    tooMany.pixels.push_back(0);
    // Each bad image breaks one rule and keeps the others: the zero-width image has a matching
    // empty buffer, and the two-channel one has its 8 samples. 65535 is the largest side accepted.
    // tooMany holds 13 samples where 12 belong.
    const Case cases[] = {
        {{0, 10, 3, {}}, "Image size out of range"},
        {{65536, 1, 1, std::vector<float>(65536)}, "Image size out of range"},
        {{65535, 1, 1, std::vector<float>(65535)}, "(no error)"},
        {{2, 2, 2, std::vector<float>(8)}, "Unsupported channel count for this format"},
        {tooMany, "Image buffer has the wrong size"},
    };
    fs::path dir = test_support::freshFolder("validate");
    for (const Case& c : cases) {
        EXPECT_EQ(expectError([&] { c.img.validate({1, 3, 4}); }), c.expected);
        if (c.expected != "(no error)") {
            // Every writer refuses before it touches the file system.
            EXPECT_EQ(expectError([&] { writePng(dir / "x.png", c.img, 8); }), c.expected);
            EXPECT_EQ(expectError([&] { writeBmp(dir / "x.bmp", c.img); }), c.expected);
            // Quality 0 is invalid as well, so getting the image's message shows that the image is
            // checked before the quality.
            EXPECT_EQ(expectError([&] { writeJpeg(dir / "x.jpg", c.img, 0); }), c.expected);
            EXPECT_FALSE(fs::exists(dir / "x.png") || fs::exists(dir / "x.bmp") || fs::exists(dir / "x.jpg"));
        }
    }
    FloatImage ok = gradient(2, 2, 3);
    EXPECT_EQ(expectError([&] { writeJpeg(dir / "x.jpg", ok, 0); }), "JPEG quality must be 1..100");
    EXPECT_EQ(expectError([&] { writeJpeg(dir / "x.jpg", ok, 101); }), "JPEG quality must be 1..100");
    EXPECT_EQ(expectError([&] { writePng(dir / "x.png", ok, 12); }), "PNG supports 8 or 16 bits per channel");
    // The writer doesn't create the missing parent folder; the system's failure code ends up in
    // the message.
    EXPECT_EQ(expectError([&] { writePng(dir / "missing" / "x.png", ok, 8); }),
              "Image output failed (HRESULT 0x80070003)");
}

TEST(FloatImage, SampleConversions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float v; int b8; int b16; };
    // Halves round up: 0.5 × 255 = 127.5 gives 128, and 0.5 × 65535 = 32767.5 gives 32768. Values
    // outside 0..1 are clamped and NaN becomes 0.
    const Case cases[] = {{-1, 0, 0}, {nan, 0, 0}, {0, 0, 0}, {0.5f, 128, 32768}, {0.999f, 255, 65469}, {1.5f, 255, 65535}};
    for (const Case& c : cases) {
        EXPECT_EQ(conv8(c.v), c.b8) << c.v;
        EXPECT_EQ(conv16(c.v), c.b16) << c.v;
    }
}

TEST(ImagingCodecs, PillowReadsOurPngBmpAndJpeg) {
    fs::path dir = test_support::freshFolder("pillow-read");
    struct Case { std::string name; std::uint32_t channels; int bits; std::string mode; };
    const Case cases[] = {
        {"g8.png", 1, 8, "L"}, {"rgb8.png", 3, 8, "RGB"}, {"rgba8.png", 4, 8, "RGBA"},
        {"g16.png", 1, 16, "I;16"}, {"rgb16.png", 3, 16, "RGB"}, {"rgba16.png", 4, 16, "RGBA"},
        {"rgb.bmp", 3, 8, "RGB"}, {"grey.bmp", 1, 8, "RGB"}, {"rgba.bmp", 4, 8, "RGB"},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) {
        FloatImage img = gradient(5, 3, c.channels);
        fs::path file = dir / c.name;
        if (c.name.ends_with(".png")) writePng(file, img, static_cast<std::uint32_t>(c.bits));
        else writeBmp(file, img);
        files.push_back(file.string());
    }
    // All files are decoded in one Python run. Its output has one line per file in the order
    // written, so the loop below must follow the order of cases.
    std::istringstream lines(peers::python(kPillowDump, files));
    for (const Case& c : cases) {
        FloatImage img = gradient(5, 3, c.channels);
        std::string line;
        std::getline(lines, line);
        std::istringstream in(line);
        std::string format, mode;
        int w = 0, h = 0;
        in >> format >> mode >> w >> h;
        EXPECT_EQ(mode, c.mode) << c.name;
        EXPECT_EQ(w, 5);
        EXPECT_EQ(h, 3);
        std::vector<long> samples;
        for (long v; in >> v;) samples.push_back(v);
        // Pillow gives 16-bit colour PNGs as 8-bit (high byte); grey I;16 keeps 16 bits.
        size_t outChannels = c.mode == "RGBA" ? 4 : c.mode == "RGB" ? 3 : 1;
        ASSERT_EQ(samples.size(), 15 * outChannels) << c.name;
        for (size_t p = 0; p < 15; ++p) {
            for (size_t k = 0; k < outChannels; ++k) {
                // The source steps by its own channel count and the output by Pillow's. Grey gives
                // its one sample to each colour, and for rgba.bmp the alpha is passed over because
                // the file is read as RGB.
                float v = img.pixels[p * c.channels + (c.channels == 1 ? 0 : std::min<size_t>(k, c.channels - 1))];
                // The high byte of a 16-bit sample isn't the same as rounding to 8 bits: 0.84
                // becomes 55049, whose high byte is 215, while conv8 gives 214.
                long expected = c.mode == "I;16" ? conv16(v) : (c.bits == 16 ? conv16(v) >> 8 : conv8(v));
                EXPECT_EQ(samples[p * outChannels + k], expected) << c.name << " pixel " << p << " channel " << k;
            }
        }
    }
}

TEST(ImagingCodecs, JpegQualityAndGreyBecomesEqualColour) {
    fs::path dir = test_support::freshFolder("jpeg");
    // 0.25 × 255 = 63.75, so the expected level is 64. The script allows one step either way
    // because JPEG is lossy, and it wants three equal channels although the source has one.
    FloatImage grey{16, 16, 1, std::vector<float>(256, 0.25f)};
    writeJpeg(dir / "g.jpg", grey, 95);
    std::string out = peers::python(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
px = im.getpixel((8, 8))
print(im.format, im.mode, px[0] == px[1] == px[2], abs(px[0] - 64) <= 1)
)", {(dir / "g.jpg").string()});
    EXPECT_EQ(out, "JPEG RGB True True\n");
}

TEST(ImagingCodecs, ReaderReportsSourceDepthAndChannels) {
    fs::path dir = test_support::freshFolder("read-wic");
    peers::python(R"(
import sys, numpy as np
from PIL import Image
d = sys.argv[1]
Image.fromarray(np.array([[0, 65535, 32768]], dtype=np.uint16)).save(d + '/g16.png')
Image.fromarray(np.array([[[255, 0, 0, 128], [0, 255, 0, 255]]], dtype=np.uint8), 'RGBA').save(d + '/rgba.png')
Image.fromarray(np.array([[[10, 20, 30]]], dtype=np.uint8), 'RGB').save(d + '/rgb.webp', lossless=True)
Image.fromarray(np.array([[[10, 20, 30]]], dtype=np.uint8), 'RGB').save(d + '/rgb.tif')
Image.fromarray(np.array([[7, 9]], dtype=np.uint8), 'L').save(d + '/g.bmp')
)", {dir.string()});
    struct Case { std::string name; std::uint32_t bits, channels; std::vector<float> firstPixel; };
    // Bits and channels describe the source file, while the pixels come back as four floats with
    // alpha 1 where the source has none. Pillow saves an L image as a BMP with a palette, which
    // counts as three channels. Red stays 1 in rgba.png at alpha 128, so colour isn't multiplied
    // by alpha.
    const Case cases[] = {
        {"g16.png", 16, 1, {0, 0, 0, 1}},
        {"rgba.png", 8, 4, {1, 0, 0, 128 / 255.0f}},
        {"rgb.webp", 8, 3, {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1}},
        {"rgb.tif", 8, 3, {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1}},
        {"g.bmp", 8, 3, {7 / 255.0f, 7 / 255.0f, 7 / 255.0f, 1}},
    };
    for (const Case& c : cases) {
        std::uint32_t bits = 0, channels = 0;
        FloatImage img = readImageWic(dir / c.name, &bits, &channels);
        EXPECT_EQ(bits, c.bits) << c.name;
        EXPECT_EQ(channels, c.channels) << c.name;
        ASSERT_EQ(img.channels, 4u);
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(img.pixels[k], c.firstPixel[k]) << c.name << " " << k;
    }
    // The first pixel is black and says nothing about precision, so the second and third are
    // checked here. 32768 / 65535 is about 0.50001, which a detour through 8 bits would turn into
    // 128 / 255, about 0.502. The call also shows that both output pointers may be left out.
    FloatImage g16 = readImageWic(dir / "g16.png");
    EXPECT_FLOAT_EQ(g16.pixels[4], 1.0f);
    EXPECT_FLOAT_EQ(g16.pixels[8], 32768 / 65535.0f);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the reader opens the file.
    std::ofstream(dir / "junk.png") << "not an image";
    EXPECT_EQ(expectError([&] { readImageWic(dir / "junk.png"); }), "Open image failed (HRESULT 0x88982F50)");
}
