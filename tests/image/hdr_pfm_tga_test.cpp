/*
 * Tests the Radiance HDR, PFM and TGA readers and writers against independent programs. Generated
 * images are written to a fresh folder, then read back both by the project's own reader and by
 * ImageMagick or Pillow, and files made by those programs are read in turn. Hand-built byte
 * strings cover exact encodings, pixel order and the error texts for malformed input. The tests
 * need a working convert command and a Python with Pillow and numpy, which are run through the
 * peers helpers.
 */
#include "image/pfm.h"
#include "image/radiance_hdr.h"
#include "image/tga.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The samples depend on nothing but the arguments, so a test can call this again to get the
// expected values instead of keeping the image. Values stay below top, since the remainder is at
// most 999 of 1000.
FloatImage pattern(std::uint32_t w, std::uint32_t h, std::uint32_t c, float top) {
    FloatImage img{w, h, c, std::vector<float>(static_cast<size_t>(w) * h * c)};
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = top * static_cast<float>((i * 7919) % 1000) / 1000.0f;
    // Runs of equal pixels, so the scanline coder has something to code.
    for (size_t i = 0; i < img.pixels.size() / 3; ++i) img.pixels[i] = top * 0.5f;
    return img;
}

// Returns the message so that a call which fails to throw shows up as a plain string mismatch.
// Exceptions not derived from std::exception pass through and fail the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// ImageMagick's view of a file: one row of 16-bit quantum samples per pixel.
std::vector<std::vector<long>> magickPixels(const fs::path& file) {
    std::string out = peers::tool("convert", {file.string(), "-depth", "16", "txt:-"});
    std::vector<std::vector<long>> pixels;
    std::istringstream in(out);
    std::string line;
    // The first line of ImageMagick's txt output is a header, not a pixel.
    std::getline(in, line);
    while (std::getline(in, line)) {
        // A pixel line looks like "0,0: (65535,0,0) #FFFF00000000 red". The first pair of brackets
        // holds the samples; later text may have brackets of its own. Samples can be printed with
        // a fraction, hence stod and lround.
        size_t open = line.find('('), close = line.find(')');
        std::vector<long> v;
        std::istringstream values(line.substr(open + 1, close - open - 1));
        for (std::string s; std::getline(values, s, ',');) v.push_back(std::lround(std::stod(s)));
        pixels.push_back(v);
    }
    return pixels;
}

std::vector<std::uint8_t> bytesOf(const fs::path& p) { return readFileBytes(p); }

}  // namespace

TEST(RadianceHdr, ImageMagickReadsOurFilesAtEveryLineForm) {
    fs::path dir = test_support::freshFolder("hdr-ours");
    // 7 wide: flat lines; 8 and 300: run-length coded; grey repeats into three channels.
    for (auto [w, c] : {std::pair{7u, 3u}, {8u, 4u}, {300u, 3u}, {9u, 1u}}) {
        // A top below 1 keeps samples inside the range that ImageMagick's 16-bit output can show,
        // so nothing is clipped in the comparison.
        FloatImage img = pattern(w, 5, c, 0.95f);
        fs::path file = dir / ("w" + std::to_string(w) + ".hdr");
        writeHdr(file, img);
        std::vector<std::uint8_t> b = bytesOf(file);
        std::string text(b.begin(), b.end());
        const std::string header = "#?RADIANCE\n# Halcyte (scene-linear)\nFORMAT=32-bit_rle_rgbe\n\n-Y 5 +X " + std::to_string(w) + "\n";
        ASSERT_EQ(text.substr(0, header.size()), header);
        // A run-length coded scanline opens with the bytes 2, 2. The 7-wide flat line can't be
        // mistaken for one: its first sample is 0.475, whose mantissa byte is 243 (0.95 × 256, cut
        // to a whole number).
        bool coded = b[header.size()] == 2 && b[header.size() + 1] == 2;
        EXPECT_EQ(coded, w >= 8) << w;

        FloatImage back = readHdr(file);
        auto seen = magickPixels(file);
        ASSERT_EQ(seen.size(), w * 5u);
        for (size_t p = 0; p < seen.size(); ++p) {
            for (int k = 0; k < 3; ++k) {
                // The file has three colour channels whatever the source has, so the source steps
                // by c and the result by 3. One channel is compared with all three colours, and a
                // fourth is left out.
                float original = img.pixels[p * c + (c == 1 ? 0 : k)];
                float ours = back.pixels[p * 3 + k];
                // RGBE keeps 8 bits of the largest component.
                EXPECT_NEAR(ours, original, 1.0f / 128) << w << " pixel " << p;
                // This compares two decoders of the same file, so the bound is one and a half
                // 16-bit steps, far tighter than the one for the RGBE loss above.
                EXPECT_NEAR(seen[p][k] / 65535.0, ours, 1.5 / 65535) << w << " pixel " << p;
            }
        }
    }
}

TEST(RadianceHdr, PixelEncodingAndRuns) {
    fs::path dir = test_support::freshFolder("hdr-bytes");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // (1, 0.5, 0.25) → 128 64 32 129; tiny → zeros; NaN and negatives count as 0.
    FloatImage img{3, 1, 3, {1.0f, 0.5f, 0.25f, 1e-33f, 1e-33f, 1e-33f, nan, -2.0f, 0.5f}};
    writeHdr(dir / "p.hdr", img);
    std::vector<std::uint8_t> b = bytesOf(dir / "p.hdr");
    // Three pixels are below the width for run-length coding, so the file ends in 3 × 4 plain
    // bytes. 1.0 is 0.5 × 2^1, which gives mantissa 0.5 × 256 = 128 and exponent byte 128 + 1 =
    // 129; the other two components share that scale.
    std::vector<std::uint8_t> pixels(b.end() - 12, b.end());
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{128, 64, 32, 129, 0, 0, 0, 0, 0, 0, 128, 128}));
    FloatImage back = readHdr(dir / "p.hdr");
    EXPECT_EQ(std::vector<float>(back.pixels.begin(), back.pixels.begin() + 3), (std::vector<float>{1.0f, 0.5f, 0.25f}));

    // 300 equal red bytes: runs of 127, 127 and 46; a line starting 1, 2, 2, 2: literal 1 then a run of 3.
    FloatImage flat{300, 1, 3, std::vector<float>(900, 0.5f)};
    writeHdr(dir / "r.hdr", flat);
    b = bytesOf(dir / "r.hdr");
    // Counts back from the end of the file: four planes of three runs at two bytes each, plus the
    // four-byte line opening. The width follows the 2, 2 as high and low byte, 300 = 1 × 256 + 44,
    // and a run is stored as 128 plus its length, then the value.
    size_t start = b.size() - 4 * 6 - 4;
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(start) + 10),
              (std::vector<std::uint8_t>{2, 2, 1, 44, 255, 128, 255, 128, 128 + 46, 128}));
    // Blue 1.0 fixes the scale at 128, so red 1/128 and 2/128 give red bytes 1 and 2.
    FloatImage mixed{8, 1, 3, {}};
    for (float r : {1.0f, 2.0f, 2.0f, 2.0f, 5.0f, 6.0f, 7.0f, 8.0f}) mixed.pixels.insert(mixed.pixels.end(), {r / 128, 0.0f, 1.0f});
    writeHdr(dir / "m.hdr", mixed);
    b = bytesOf(dir / "m.hdr");
    std::string text(b.begin(), b.end());
    // The 5 steps over "+X 8" and its newline to the first byte of the line. Offsets 0 to 3 are
    // the opening 2, 2, 0, 8, offset 4 is the literal count, 5 its value, and 6 the count byte of
    // the run.
    size_t line = text.find("+X 8\n") + 5;
    EXPECT_EQ(b[line + 4], 1) << "a literal of one byte opens the line";
    EXPECT_EQ(b[line + 6], 128 + 3) << "then a run of three";
}

TEST(RadianceHdr, ReadsImageMagickFilesAndRefusesBadOnes) {
    fs::path dir = test_support::freshFolder("hdr-theirs");
    peers::tool("convert", {"-size", "40x6", "gradient:#204080-#F0C010", (dir / "im.hdr").string()});
    FloatImage ours = readHdr(dir / "im.hdr");
    auto seen = magickPixels(dir / "im.hdr");
    ASSERT_EQ(ours.width, 40u);
    ASSERT_EQ(ours.height, 6u);
    for (size_t p = 0; p < seen.size(); ++p)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ours.pixels[p * 3 + k], seen[p][k] / 65535.0, 1.5 / 65535);

    std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    struct Case { std::string name; std::string bytes; std::string error; };
    // A header needs both the magic and a blank line before the size. A zero height gets the same
    // message as a flipped axis. In flatShort, two one-pixel lines need 8 bytes and 5 are given.
    const Case cases[] = {
        {"magic", "P6\n\n-Y 1 +X 1\n\1\1\1\1", "Not a Radiance HDR file"},
        {"noBlank", "#?RADIANCE\n-Y 1 +X 1\n", "Not a Radiance HDR file"},
        {"flipped", head + "+Y 1 +X 1\n\1\1\1\1", "Unsupported HDR orientation"},
        {"zero", head + "-Y 0 +X 1\n", "Unsupported HDR orientation"},
        {"flatShort", head + "-Y 2 +X 1\n\1\1\1\1\1", "Truncated HDR"},
        {"codedShort", head + "-Y 1 +X 8\n\2\2\0\x08\x88\5", "Truncated HDR"},
        // A header that promises far more lines than the file holds is refused before allocating.
        {"huge", head + "-Y 2000000000 +X 2000000000\n\2\2", "Truncated HDR"},
    };
    for (const Case& c : cases) {
        writeFileBytes(dir / "bad.hdr", std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(errorOf([&] { readHdr(dir / "bad.hdr"); }), c.error) << c.name;
    }
}

TEST(Pfm, PeersReadOurFilesAndWeReadTheirs) {
    fs::path dir = test_support::freshFolder("pfm");
    for (std::uint32_t c : {1u, 3u, 4u}) {
        FloatImage img = pattern(6, 4, c, 1.0f);
        fs::path file = dir / ("c" + std::to_string(c) + ".pfm");
        writePfm(file, img);
        std::vector<std::uint8_t> b = bytesOf(file);
        // "Pf" marks a one-channel file and "PF" a three-channel one. PFM has no alpha, so four
        // channels are written as three.
        EXPECT_EQ(std::string(b.begin(), b.begin() + 2), c == 1 ? "Pf" : "PF");
        FloatImage back = readPfm(file);
        ASSERT_EQ(back.channels, c == 1 ? 1u : 3u);
        auto seen = magickPixels(file);
        ASSERT_EQ(seen.size(), 24u);
        for (size_t p = 0; p < 24; ++p) {
            // The loop runs over the channels read back, so for a four-channel source the alpha is
            // skipped while p * c still steps over it.
            for (std::uint32_t k = 0; k < back.channels; ++k) {
                float original = img.pixels[p * c + k];
                // PFM stores the floats themselves, so the match must be exact; the rows lie
                // bottom to top in the file.
                ASSERT_EQ(back.pixels[p * back.channels + k], original) << "row order survives both flips";
                EXPECT_NEAR(seen[p][k] / 65535.0, original, 1.0 / 65535) << c << " pixel " << p;
            }
        }
    }
    // A file written by Pillow, and one with a positive scale (big-endian samples).
    peers::python(R"(
import sys, numpy as np
from PIL import Image
Image.fromarray(np.array([[0.5, 0.25], [2.0, -1.0]], dtype=np.float32), 'F').save(sys.argv[1])
)", {(dir / "pillow.pfm").string()});
    FloatImage pillow = readPfm(dir / "pillow.pfm");
    // Values of 2 and -1 show that the reader doesn't clamp, and the order shows that the top row
    // comes first in memory.
    EXPECT_EQ(pillow.pixels, (std::vector<float>{0.5f, 0.25f, 2.0f, -1.0f}));
    std::string big = "PF\n1 1\n1.0\n";
    std::vector<std::uint8_t> b(big.begin(), big.end());
    for (float v : {0.5f, 2.0f, -3.0f}) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        // Writes the highest byte first, so 0.5 (0x3F000000) becomes 3F 00 00 00.
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(bits >> s));
    }
    writeFileBytes(dir / "big.pfm", b);
    EXPECT_EQ(readPfm(dir / "big.pfm").pixels, (std::vector<float>{0.5f, 2.0f, -3.0f}));

    struct Case { std::string name; std::string bytes; std::string error; };
    // In the huge case the sample data would take 2e9 × 2e9 × 12 = 4.8e19 bytes, more than 64 bits
    // can count, and the reader must still report a truncated file.
    const Case cases[] = {
        {"ppm", "P6\n1 1\n255\nabc", "Not a PFM file"},
        {"noScale", "PF\n1 1\n", "Not a PFM file"},
        {"negative", "Pf\n-1 1\n-1.0\n", "Not a PFM file"},
        {"short", "Pf\n2 1\n-1.0\n\0\0\0\0\0\0\0", "Truncated image file"},
        {"huge", "PF\n2000000000 2000000000\n-1.0\n", "Truncated image file"},
    };
    for (const Case& c : cases) {
        writeFileBytes(dir / "bad.pfm", std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(errorOf([&] { readPfm(dir / "bad.pfm"); }), c.error) << c.name;
    }
}

TEST(Tga, PillowReadsOurFiles) {
    fs::path dir = test_support::freshFolder("tga-ours");
    const std::uint32_t counts[] = {1, 3, 4};
    std::vector<std::string> files;
    for (std::uint32_t c : counts) {
        files.push_back((dir / ("c" + std::to_string(c) + ".tga")).string());
        writeTga(files.back(), pattern(5, 3, c, 1.0f));
    }
    // One Python run prints a line per file in argument order, so the loop below must go through
    // counts in the order the files were added.
    std::istringstream lines(peers::python(R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    print(im.mode, ' '.join(str(v) for px in im.getdata() for v in px))
)", files));
    for (std::uint32_t c : counts) {
        FloatImage img = pattern(5, 3, c, 1.0f);
        std::string line;
        std::getline(lines, line);
        std::istringstream in(line);
        std::string mode;
        in >> mode;
        // A single channel is stored as grey repeated in colour, so it comes back as RGB.
        EXPECT_EQ(mode, c == 4 ? "RGBA" : "RGB");
        for (size_t p = 0; p < 15; ++p) {
            for (std::uint32_t k = 0; k < (c == 4 ? 4u : 3u); ++k) {
                // Starting at -1 makes a sample missing from the end of the line fail, since no
                // 8-bit sample equals it.
                int v = -1;
                in >> v;
                EXPECT_EQ(v, conv8(img.pixels[p * c + (c == 1 ? 0 : k)])) << c << " pixel " << p;
            }
        }
        EXPECT_EQ(readTga(dir / ("c" + std::to_string(c) + ".tga")).channels, c == 4 ? 4u : 3u);
    }
}

TEST(Tga, ReaderOrdersColourMapsAndRefusals) {
    fs::path dir = test_support::freshFolder("tga-read");
    // 2×2 pixels stored B, G, R: values 10, 20, 30, 40 in red.
    auto make = [](std::uint8_t descriptor, std::vector<std::uint8_t> extra, std::uint8_t mapType) {
        // Builds an 18-byte header, then the identifier, the optional colour map and the 12 pixel
        // bytes. Fields not set stay zero.
        std::vector<std::uint8_t> b(18, 0);
        b[0] = 2;  // identifier length
        b[1] = mapType;
        b[2] = 2;
        if (mapType) {
            b[5] = 2;   // two map entries
            b[7] = 24;  // of 24 bits
        }
        // Width and height are 16-bit little-endian, so setting the low byte to 2 is enough.
        b[12] = 2;
        b[14] = 2;
        b[16] = 24;
        // Bit 0x20 means the first stored row is the top one; bit 0x10 means each row runs right
        // to left.
        b[17] = descriptor;
        b.push_back('i');
        b.push_back('d');
        // The map sits between identifier and pixels. A reader that failed to skip its 2 × 3 bytes
        // would take 1 to 6 for the first two pixels.
        b.insert(b.end(), extra.begin(), extra.end());
        for (std::uint8_t r : {10, 20, 30, 40}) b.insert(b.end(), {0, 0, r});
        return b;
    };
    struct Case { std::string name; std::vector<std::uint8_t> bytes; std::vector<int> reds; };
    // The rows are stored as 10 20 and 30 40. With descriptor 0 the first is the bottom row, so 30
    // 40 comes out on top; with 0x30 the rows stay in place and each is mirrored.
    const Case cases[] = {
        {"bottomUp", make(0x00, {}, 0), {30, 40, 10, 20}},
        {"topDown", make(0x20, {}, 0), {10, 20, 30, 40}},
        {"rightToLeft", make(0x30, {}, 0), {20, 10, 40, 30}},
        {"colourMapSkipped", make(0x20, {1, 2, 3, 4, 5, 6}, 1), {10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        writeFileBytes(dir / "t.tga", c.bytes);
        FloatImage img = readTga(dir / "t.tga");
        for (int p = 0; p < 4; ++p) EXPECT_EQ(std::lround(img.pixels[p * 3] * 255), c.reds[p]) << c.name << " " << p;
        EXPECT_FLOAT_EQ(img.pixels[1], 0.0f);
    }
    // ImageMagick's run-length TGA and a 16-bit TGA are refused; a short file is truncated.
    peers::tool("convert", {"-size", "4x4", "xc:red", "-compress", "RLE", (dir / "rle.tga").string()});
    EXPECT_EQ(errorOf([&] { readTga(dir / "rle.tga"); }), "Unsupported TGA");
    std::vector<std::uint8_t> sixteen = make(0x20, {}, 0);
    // Changes nothing but the depth, so the refusal must come from that field. The pixel data is
    // longer than 16-bit pixels would need.
    sixteen[16] = 16;
    writeFileBytes(dir / "s.tga", sixteen);
    EXPECT_EQ(errorOf([&] { readTga(dir / "s.tga"); }), "Unsupported TGA");
    std::vector<std::uint8_t> cut = make(0x20, {}, 0);
    // Leaves 11 of the 12 pixel bytes, the smallest possible shortfall.
    cut.pop_back();
    writeFileBytes(dir / "c.tga", cut);
    EXPECT_EQ(errorOf([&] { readTga(dir / "c.tga"); }), "Truncated TGA");
    peers::tool("convert", {"-size", "3x2", "xc:#0A141E", "-compress", "none", (dir / "im.tga").string()});
    // The colour has red 10 and blue 30, so checking samples 0 and 2 would reveal a missed swap
    // from the stored B, G, R order.
    FloatImage im = readTga(dir / "im.tga");
    EXPECT_EQ(im.width, 3u);
    EXPECT_FLOAT_EQ(im.pixels[0], 10 / 255.0f);
    EXPECT_FLOAT_EQ(im.pixels[2], 30 / 255.0f);
}
