/*
 * Writes TIFF files and checks them from three sides: tiffinfo must accept the structure, Pillow
 * must return the same samples, and a small directory parser checks the layout the writer chose.
 * The test image is a pure function of its dimensions, so the expected samples are generated again
 * instead of being kept. The peer checks need the tiffinfo tool and a Python with Pillow.
 */
#include "image/tiff_writer.h"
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

// Scatters values from 0 to 1 in steps of 0.001, both ends included: sample 0 is 0.0 and sample 1
// is 7919 % 1001 = 912, so 0.912. Neighbours differ widely, so swapped channels or shifted rows
// show up.
FloatImage pattern(std::uint32_t w, std::uint32_t h, std::uint32_t c) {
    FloatImage img{w, h, c, std::vector<float>(static_cast<size_t>(w) * h * c)};
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<float>((i * 7919) % 1001) / 1000.0f;
    return img;
}

// The first image directory, with each entry's four fields kept raw. Whether the last field is a
// value or a file offset depends on the type and count.
struct Directory {
    std::uint32_t offset = 0;
    std::vector<std::array<std::uint32_t, 4>> entries;  // tag, type, count, value or offset
};

// Reads little-endian files only. The header holds the directory's offset at byte 4, and the
// directory starts with a 16-bit entry count.
Directory readDirectory(const std::vector<std::uint8_t>& b) {
    auto u16 = [&](size_t at) { return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    Directory d;
    d.offset = u32(4);
    std::uint32_t n = u16(d.offset);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Entries are 12 bytes each after the 2-byte count, so the second one starts at offset +
        // 14.
        size_t at = d.offset + 2 + 12 * i;
        // The last field is read as 32 bits even for 16-bit values. Those sit in its low half, so
        // they compare correctly as long as the padding is zero.
        d.entries.push_back({u16(at), u16(at + 2), u32(at + 4), u32(at + 8)});
    }
    return d;
}

}  // namespace

TEST(TiffWriter, LibtiffAndPillowReadOurFiles) {
    fs::path dir = test_support::freshFolder("tiff-peers");
    struct Case { std::uint32_t w, h, c, bits; bool premultiplied; std::string photometric; std::string alpha; };
    const Case cases[] = {
        {1000, 10, 3, 8, false, "RGB color", ""},
        {33, 200, 4, 8, true, "RGB color", "Extra Samples: 1<assoc-alpha>"},
        {17, 9, 4, 16, false, "RGB color", "Extra Samples: 1<unassoc-alpha>"},
        {12, 5, 1, 16, false, "min-is-black", ""},
        {20000, 3, 4, 32, false, "RGB color", "Extra Samples: 1<unassoc-alpha>"},
        {7, 3, 1, 32, false, "min-is-black", ""},
    };
    for (const Case& c : cases) {
        std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + "c" + std::to_string(c.c) + "b" + std::to_string(c.bits);
        fs::path file = dir / (name + ".tif");
        FloatImage img = pattern(c.w, c.h, c.c);
        writeTiff(file, img, c.bits, c.premultiplied);
        // With -D tiffinfo also decompresses the image data, so a damaged strip is reported and
        // not just a bad tag.
        std::string info = peers::tool("tiffinfo", {"-D", file.string()});
        SCOPED_TRACE(name + "\n" + info.substr(0, 800));
        EXPECT_NE(info.find("Image Width: " + std::to_string(c.w) + " Image Length: " + std::to_string(c.h)), std::string::npos);
        EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.bits)), std::string::npos);
        EXPECT_NE(info.find("Compression Scheme: AdobeDeflate"), std::string::npos);
        EXPECT_NE(info.find("Photometric Interpretation: " + c.photometric), std::string::npos);
        // Float files are checked for their sample format, the others for their channel count.
        EXPECT_NE(info.find(c.bits == 32 ? "Sample Format: IEEE floating point" : "Samples/Pixel: " + std::to_string(c.c)),
                  std::string::npos);
        // The alpha tag must be present exactly when the case names one; an extra tag on an RGB or
        // grey file fails too.
        EXPECT_EQ(info.find("Extra Samples") != std::string::npos, !c.alpha.empty());
        if (!c.alpha.empty()) { EXPECT_NE(info.find(c.alpha), std::string::npos); }
        EXPECT_EQ(info.find("Error"), std::string::npos);
        EXPECT_EQ(info.find("Warning"), std::string::npos);

    }

    // Pillow decodes the samples of the files it can read (float TIFF only as one
    // channel; associated alpha comes back divided out), all in one run.
    std::vector<std::string> files;
    std::vector<const Case*> decoded;
    for (const Case& c : cases) {
        // Leaves four of the six files. The paths and the cases are pushed together, so output
        // line k belongs to decoded[k].
        if ((c.bits == 32 && c.c != 1) || c.premultiplied) continue;
        files.push_back((dir / (std::to_string(c.w) + "x" + std::to_string(c.h) + "c" + std::to_string(c.c) + "b" +
                                std::to_string(c.bits) + ".tif")).string());
        decoded.push_back(&c);
    }
    std::istringstream lines(peers::python(R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    data = Image.open(path).getdata()
    print(' '.join(repr(float(v)) for px in data for v in (px if isinstance(px, tuple) else (px,))))
)", files));
    for (const Case* c : decoded) {
        FloatImage img = pattern(c->w, c->h, c->c);
        std::string line;
        std::getline(lines, line);
        std::istringstream in(line);
        size_t i = 0;
        for (double v; in >> v; ++i) {
            // Stops before the index passes the image if Pillow returns too many samples; the
            // count after the loop catches too few.
            ASSERT_LT(i, img.pixels.size());
            // Pillow keeps 16 bits for grey only; colour comes back as the high bytes.
            double expected = c->bits == 8    ? conv8(img.pixels[i])
                              : c->bits == 16 ? (c->c == 1 ? conv16(img.pixels[i]) : conv16(img.pixels[i]) >> 8)
                                              : img.pixels[i];
            // Exact equality works for floats as well: repr prints enough digits to restore the
            // double, and widening a float to double loses nothing.
            ASSERT_EQ(v, expected) << c->w << "x" << c->h << " sample " << i;
        }
        EXPECT_EQ(i, img.pixels.size());
    }
}

TEST(TiffWriter, DirectoryLayout) {
    fs::path dir = test_support::freshFolder("tiff-layout");
    struct Case { std::uint32_t w, h, c, bits; size_t entries; std::uint32_t rowsPerStrip, strips; bool inlineStrips; };
    // Wide rows get a strip each: 20000 pixels of four floats are 320000 bytes, giving 100 strips.
    // Small rows are grouped by 64, so 500 rows make 8 strips, the last one partly filled.
    const Case cases[] = {
        {1000, 10, 3, 8, 11, 64, 1, true},
        {20000, 100, 4, 32, 12, 1, 100, false},
        {30, 500, 1, 8, 11, 64, 8, false},
    };
    for (const Case& c : cases) {
        // Flat samples keep the large cases quick to compress.
        FloatImage flat{c.w, c.h, c.c, std::vector<float>(static_cast<size_t>(c.w) * c.h * c.c, 0.5f)};
        writeTiff(dir / "t.tif", flat, c.bits, false);
        std::vector<std::uint8_t> b = readFileBytes(dir / "t.tif");
        Directory d = readDirectory(b);
        // TIFF requires the directory to begin on an even offset, and the odd length of compressed
        // strips does not ensure that.
        EXPECT_EQ(d.offset % 2, 0u);
        ASSERT_EQ(d.entries.size(), c.entries);
        std::vector<std::uint32_t> tags;
        for (auto& e : d.entries) tags.push_back(e[0]);
        // TIFF requires entries in ascending tag order, and readers may rely on it.
        EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
        for (auto& e : d.entries) {
            if (e[0] == 278) { EXPECT_EQ(e[3], c.rowsPerStrip); }
            if (e[0] == 273) {
                EXPECT_EQ(e[2], c.strips);
                // A single strip offset fits in the entry itself and is 8, directly after the file
                // header. With several strips the field points to an array stored elsewhere.
                if (c.inlineStrips) EXPECT_EQ(e[3], 8u);
                else EXPECT_GT(e[3], 8u);
            }
            // Bits per sample carries one value per channel, so its count is the channel count.
            if (e[0] == 258) { EXPECT_EQ(e[2], c.c); }
            if (e[0] == 262) { EXPECT_EQ(e[3], c.c == 1 ? 1u : 2u); }
        }
    }
    // Non-finite samples become 0.0 in a float file.
    FloatImage bad{2, 1, 1, {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}};
    writeTiff(dir / "f.tif", bad, 32, false);
    std::string out = peers::python(R"(
import sys
from PIL import Image
print(list(Image.open(sys.argv[1]).getdata()))
)", {(dir / "f.tif").string()});
    EXPECT_EQ(out, "[0.0, 0.0]\n");

    FloatImage ok = pattern(2, 2, 3);
    try {
        writeTiff(dir / "x.tif", ok, 12, false);
        // FAIL returns from the test at once, so the check that no file exists is reached only
        // after the exception.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TIFF supports 8, 16 or 32 (float) bits per channel");
    }
    // The bit depth has to be rejected before the output file is created, or an empty file would
    // remain.
    EXPECT_FALSE(fs::exists(dir / "x.tif"));
}
