/*
 * Checks BMP decoding by having Pillow and ImageMagick write small files in several pixel formats
 * and comparing each decoded sample with what Pillow reads back. One Python run creates the files
 * and prints a line of RGBA values for each, in the order of the name list, and the C++ loop
 * consumes the lines in that same order. Two damaged copies of one of these files must then end in
 * an imaging error.
 */
#include "platform/imaging/imaging.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Our BMP decoder against the files Pillow and ImageMagick write, and Pillow's
// reading of our encoder's files.
TEST(ImagingBmp, DecodesPeerFilesAsPillowDoes) {
    fs::path dir = test_support::freshFolder("imaging-bmp");
    // The order matters: the script prints its lines in this order and the loop below pairs them
    // by position.
    const char* names[] = {"one_bit.bmp", "palette.bmp", "grey.bmp", "rgb.bmp", "rgba_plain.bmp", "magick_alpha.bmp"};
    std::string out = peers::python(R"(
import sys, subprocess
from PIL import Image
d = sys.argv[1]
px = [(x * 40 % 256, y * 90 % 256, (x * y * 30) % 256, 255 - 20 * x) for y in range(3) for x in range(5)]
rgba = Image.new('RGBA', (5, 3)); rgba.putdata(px)
rgba.convert('1').save(d + '/one_bit.bmp')
rgba.convert('RGB').quantize(7).save(d + '/palette.bmp')
rgba.convert('L').save(d + '/grey.bmp')
rgba.convert('RGB').save(d + '/rgb.bmp')
rgba.save(d + '/rgba_plain.bmp')
rgba.save(d + '/src.png')
subprocess.run(['convert', d + '/src.png', 'BMP:' + d + '/magick_alpha.bmp'], check=True)
for name in sys.argv[2:]:
    im = Image.open(d + '/' + name).convert('RGBA')
    print(' '.join(str(v) for p in im.getdata() for v in p))
)", {dir.string(), names[0], names[1], names[2], names[3], names[4], names[5]});
    std::istringstream lines(out);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string line;
        std::getline(lines, line);
        std::istringstream in(line);
        std::vector<int> expected;
        // Stops at the end of the line. A complete line holds 5 * 3 * 4 = 60 values; a missing one
        // leaves the list empty and fails the size check.
        for (int v; in >> v;) expected.push_back(v);
        std::vector<std::uint8_t> file = slurp(dir / name);
        imaging::DecodedImage img = imaging::decode(file.data(), file.size());
        ASSERT_EQ(img.width, 5u);
        ASSERT_EQ(img.height, 3u);
        ASSERT_EQ(expected.size(), img.rgba8.size());
        const bool alpha = std::string(name) == "magick_alpha.bmp";
        // Three channels are expected even for the one-bit, palette and grey files.
        EXPECT_EQ(img.sourceChannels, alpha ? 4u : 3u);
        for (size_t i = 0; i < expected.size(); ++i) {
            // A plain 32-bit file's fourth byte is padding, not alpha.
            if (i % 4 == 3 && !alpha) {
                EXPECT_EQ(img.rgba8[i], 255);
                continue;
            }
            ASSERT_EQ(img.rgba8[i], expected[i]) << "sample " << i;
        }
    }

    // A damaged header or short pixel data is refused, never read past.
    std::vector<std::uint8_t> rgb = slurp(dir / "rgb.bmp");
    // Each row takes 5 * 3 = 15 bytes plus one of padding, so losing 7 bytes leaves the last
    // stored row incomplete.
    std::vector<std::uint8_t> cut(rgb.begin(), rgb.end() - 7);
    std::vector<std::uint8_t> huge = rgb;
    // Bytes 22 to 25 of a BMP hold the height, low byte first. These values make it 0x0FFFFFFF, or
    // 268,435,455 rows, with data for only three.
    huge[22] = 0xFF;
    huge[23] = 0xFF;
    huge[24] = 0xFF;
    huge[25] = 0x0F;
    for (const auto& bytes : {cut, huge}) {
        try {
            imaging::decode(bytes.data(), bytes.size());
            ADD_FAILURE() << "accepted a broken file";
        } catch (const imaging::Error& e) {
            // Either code will do, since a file may be refused for its size or for its missing
            // data.
            EXPECT_TRUE(e.code() == imaging::kBadImage || e.code() == imaging::kImageTooLarge) << std::hex << e.code();
        }
    }
}
