// Slice images of live material edits: the BC1/BC3 block encoder against an independent
// encoder, the level walk with its edge repetition and threads, the map loader, and
// decoding by Pillow and ImageMagick.
#include "renderer/live/texture_slice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <cmath>
#include <random>
#include <sstream>

#include "platform/imaging/imaging.h"
#include "renderer/scene_build/live_material_helpers.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string readText(const fs::path& path) {
    std::vector<std::uint8_t> b = readBytes(path);
    return {b.begin(), b.end()};
}

std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

// A colour that runs along one line through colour space, so BC1 keeps it closely.
std::uint32_t ramp(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t t = (2 * x + y) % 256;
    return rgb(t, t / 2 + 40, 200 - t / 2);
}

// A DDS file holding one level of DXT1 or DXT5 blocks.
void writeDds(const fs::path& path, std::uint32_t side, const char* fourCc, const std::vector<std::uint8_t>& blocks) {
    std::uint32_t header[32] = {};
    std::memcpy(&header[0], "DDS ", 4);
    header[1] = 124;
    header[2] = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000;
    header[3] = side;
    header[4] = side;
    header[5] = static_cast<std::uint32_t>(blocks.size());
    header[19] = 32;
    header[20] = 0x4;
    std::memcpy(&header[21], fourCc, 4);
    header[27] = 0x1000;
    std::vector<std::uint8_t> file(sizeof header);
    std::memcpy(file.data(), header, sizeof header);
    file.insert(file.end(), blocks.begin(), blocks.end());
    writeBytes(path, file.data(), file.size());
}

void writePng(const fs::path& path, std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& rgba) {
    std::vector<std::uint8_t> bgra(rgba.size() * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        bgra[i * 4 + 0] = static_cast<std::uint8_t>(rgba[i] >> 16);
        bgra[i * 4 + 1] = static_cast<std::uint8_t>(rgba[i] >> 8);
        bgra[i * 4 + 2] = static_cast<std::uint8_t>(rgba[i]);
        bgra[i * 4 + 3] = static_cast<std::uint8_t>(rgba[i] >> 24);
    }
    imaging::writeFile(path, imaging::encodePng({width, height, imaging::PixelLayout::Bgra8, width * 4u, bgra.data()}));
}

}  // namespace

TEST(LiveTextureSlice, Bc1BlocksEqualAnIndependentEncoder) {
    std::vector<std::uint32_t> pixels;
    std::mt19937 random(7);
    // Crafted blocks: one colour, black and white, two colours, ties between palette entries,
    // the extremes of each channel; then random and smooth blocks.
    auto add = [&](auto colourOf) {
        for (int i = 0; i < 16; ++i) pixels.push_back(colourOf(i));
    };
    add([](int) { return rgb(90, 140, 33); });
    add([](int i) { return i % 2 ? rgb(255, 255, 255) : rgb(0, 0, 0); });
    add([](int i) { return i < 8 ? rgb(10, 200, 30) : rgb(240, 20, 130); });
    add([](int i) { return rgb(i * 17, 0, 0); });
    add([](int i) { return rgb(0, i * 17, 0); });
    add([](int i) { return rgb(0, 0, 255 - i * 17); });
    add([](int i) { return rgb(128 + (i & 1), 128, 127); });
    for (int b = 0; b < 400; ++b) add([&](int) { return random() | 0xFF000000u; });
    for (int b = 0; b < 400; ++b) {
        const std::uint32_t base = random(), spread = 1 + random() % 40;
        add([&](int) {
            std::uint32_t p = 0;
            for (int c = 0; c < 3; ++c) p |= std::min<std::uint32_t>(255, ((base >> (8 * c)) & 0xFF) + random() % spread) << (8 * c);
            return p | (random() & 0xFF000000u);  // alpha plays no part
        });
    }
    const fs::path dir = test_support::freshFolder("bc1_peer");
    writeBytes(dir / "pixels.bin", pixels.data(), pixels.size() * 4);
    peers::python(readText(fs::path(HALCYTE_SOURCE_DIR) / "tests/renderer/bc1_bounding_box_peer.py"),
                  {(dir / "pixels.bin").string(), (dir / "blocks.bin").string()});
    const std::vector<std::uint8_t> expected = readBytes(dir / "blocks.bin");
    ASSERT_EQ(expected.size(), pixels.size() / 2);
    for (std::size_t b = 0; b < pixels.size() / 16; ++b) {
        std::uint8_t block[8];
        live_slice::encodeBc1Block(&pixels[b * 16], block);
        ASSERT_EQ(0, std::memcmp(block, &expected[b * 8], 8)) << "block " << b;
    }
    // One colour: color0 = color1 and every index 0.
    std::uint8_t solid[8];
    live_slice::encodeBc1Block(&pixels[0], solid);
    EXPECT_EQ(solid[0] | solid[1] << 8, solid[2] | solid[3] << 8);
    EXPECT_EQ(0u, solid[4] | solid[5] | solid[6] | solid[7]);
}

TEST(LiveTextureSlice, LevelsRepeatEdgePixelsAndThreadsWriteTheSameBytes) {
    // 1x1 and 2x2 levels are one block of repeated edge pixels; a 6x6 level has a partial
    // second block row and column.
    for (std::uint32_t size : {1u, 2u, 6u}) {
        std::vector<std::uint32_t> level(size * size);
        for (std::uint32_t i = 0; i < level.size(); ++i) level[i] = rgb(i * 7 % 256, i * 31 % 256, 255 - i);
        const std::uint32_t blocks = live_slice::blocksPerSide(size);
        for (bool bc3 : {false, true}) {
            const std::uint32_t bytes = bc3 ? 16 : 8;
            std::vector<std::uint8_t> out(blocks * blocks * bytes);
            live_slice::encodeBlockRows(out.data(), size, level.data(), blocks * bytes, bytes, bc3, 0, 1);
            for (std::uint32_t r = 0; r < blocks; ++r)
                for (std::uint32_t c = 0; c < blocks; ++c) {
                    std::uint32_t px[16];
                    for (std::uint32_t i = 0; i < 16; ++i)
                        px[i] = level[std::min(size - 1, 4 * r + i / 4) * size + std::min(size - 1, 4 * c + i % 4)];
                    std::uint8_t want[16] = {0xFF, 0xFF};
                    live_slice::encodeBc1Block(px, want + (bc3 ? 8 : 0));
                    EXPECT_EQ(0, std::memcmp(&out[(r * blocks + c) * bytes], want, bytes)) << size << " " << bc3;
                }
        }
    }
    // A 256 level (64 block rows) goes over threads and gives the one-thread bytes; a solid
    // level written by copying one block equals encoding every block.
    std::vector<std::uint32_t> big(256 * 256);
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) big[y * 256 + x] = ramp(x, y) ^ (x * y % 7);
    const std::size_t pitch = 64 * 16 + 32;  // a row pitch wider than the blocks
    std::vector<std::uint8_t> one(64 * pitch, 0xCD), many(64 * pitch, 0xCD);
    live_slice::encodeBlockRows(one.data(), 256, big.data(), pitch, 16, true, 0, 1);
    live_slice::encodeLevelBlocks(many.data(), 256, big.data(), pitch, 16, true);
    EXPECT_EQ(one, many);
    std::vector<std::uint32_t> flat(128 * 128, rgb(12, 34, 56));
    std::vector<std::uint8_t> encoded(32 * 32 * 8), copied(32 * 32 * 8);
    live_slice::encodeLevelBlocks(encoded.data(), 128, flat.data(), 32 * 8, 8, false);
    live_slice::fillSolidLevelBlocks(copied.data(), 128, rgb(12, 34, 56), 32 * 8, 8, false);
    EXPECT_EQ(encoded, copied);
}

TEST(LiveTextureSlice, PillowAndImageMagickDecodeTheBlocksNearTheSource) {
    const std::uint32_t side = 64;
    std::vector<std::uint32_t> source(side * side);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) source[y * side + x] = ramp(x, y);
    const fs::path dir = test_support::freshFolder("bc1_dds");
    writeBytes(dir / "source.rgba", source.data(), source.size() * 4);
    for (bool bc3 : {false, true}) {
        const std::uint32_t bytes = bc3 ? 16 : 8;
        std::vector<std::uint8_t> blocks(16 * 16 * bytes);
        live_slice::encodeLevelBlocks(blocks.data(), side, source.data(), 16 * bytes, bytes, bc3);
        const fs::path dds = dir / (bc3 ? "level_dxt5.dds" : "level_dxt1.dds");
        writeDds(dds, side, bc3 ? "DXT5" : "DXT1", blocks);
        const fs::path magickOut = dir / (bc3 ? "magick5.png" : "magick1.png");
        peers::tool("convert", {dds.string(), magickOut.string()});
        const std::string out = peers::python(R"(
import sys
import numpy as np
from PIL import Image
src = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(64, 64, 4).astype(int)
for path in sys.argv[2:]:
    img = np.asarray(Image.open(path).convert("RGBA")).astype(int)
    print(int(np.abs(img[:, :, :3] - src[:, :, :3]).max()), int(img[:, :, 3].min()))
)",
                                              {(dir / "source.rgba").string(), dds.string(), magickOut.string()});
        // The ramp's blocks span at most 12 codes per channel: the nearest of four palette
        // entries lies within a third of that plus the RGB565 rounding.
        std::istringstream lines(out);
        int error = 0, alpha = 0, decoders = 0;
        while (lines >> error >> alpha) {
            ++decoders;
            EXPECT_LE(error, 8) << out;
            EXPECT_EQ(alpha, 255) << out;
        }
        EXPECT_EQ(decoders, 2) << out;
    }
}

TEST(LiveTextureSlice, MapsLoadScaledOpaqueOrFailWithTheirPath) {
    const fs::path dir = test_support::freshFolder("material_maps");
    // Not square, with alpha: stretched to the slice and opaque. Against Pillow's box filter
    // (which weighs whole source pixels by their centres): noise at whole-number ratios,
    // where both filters cover the same pixels, and a smooth map at a fractional ratio.
    std::mt19937 random(3);
    std::vector<std::uint32_t> noisy(256 * 192);
    for (std::uint32_t& p : noisy) p = random();
    std::vector<std::uint32_t> smooth(300 * 200);
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 300; ++x)
            smooth[y * 300 + x] = rgb(static_cast<std::uint32_t>(127.5 + 120 * std::sin(x * 0.02 + y * 0.01)),
                                      static_cast<std::uint32_t>(127.5 + 120 * std::cos(y * 0.03)), (x + y) / 2,
                                      (x * 5) % 256);
    writePng(dir / "noisy.png", 256, 192, noisy);
    writePng(dir / "smooth.png", 300, 200, smooth);
    for (const char* name : {"noisy", "smooth"}) {
        const std::vector<std::uint32_t> pixels = live_slice::loadMaterialMapPixels(dir / (std::string(name) + ".png"), 64);
        ASSERT_EQ(pixels.size(), 64u * 64u);
        for (std::uint32_t p : pixels) ASSERT_EQ(p >> 24, 255u);
        writeBytes(dir / "ours.rgba", pixels.data(), pixels.size() * 4);
        const std::string worst = peers::python(R"(
import sys
import numpy as np
from PIL import Image
box = np.asarray(Image.open(sys.argv[1]).convert("RGB").resize((64, 64), Image.BOX)).astype(int)
ours = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(64, 64, 4)[:, :, :3].astype(int)
print(int(np.abs(box - ours).max()))
)",
                                                {(dir / (std::string(name) + ".png")).string(), (dir / "ours.rgba").string()});
        EXPECT_LE(std::stoi(worst), 2) << name;
    }

    auto messageOf = [](const fs::path& path) {
        try {
            live_slice::loadMaterialMapPixels(path, 16);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    writeBytes(dir / "text.png", "not an image", 12);
    fs::create_directory(dir / "folder.png");
    EXPECT_EQ(messageOf(dir / "missing.png"), "Material map not found: " + (dir / "missing.png").string());
    EXPECT_EQ(messageOf(dir / "folder.png"), "Material map not found: " + (dir / "folder.png").string());
    EXPECT_EQ(messageOf(dir / "text.png"),
              "Material map format is not readable (use PNG, JPEG, TIFF or BMP): " + (dir / "text.png").string());
}

TEST(LiveTextureSlice, SliceLevelsFromSolidColoursAndMaps) {
    // A solid colour fills every level down to 1x1 and past it; its pixel is the sRGB code.
    EXPECT_EQ(encodeSrgbByte(0.5f), 188);
    EXPECT_EQ(linearToSrgb8(-1.0f), 0);
    EXPECT_EQ(linearToSrgb8(2.0f), 255);
    const std::uint32_t colour = live_slice::solidSlicePixel(0.5f, 0.0f, 1.0f);
    EXPECT_EQ(colour, rgb(188, 0, 255));
    const auto solid = live_slice::sliceLevels({true, {colour}}, 4, 4);
    ASSERT_EQ(solid.size(), 4u);
    EXPECT_EQ(solid[2].side, 1u);
    EXPECT_EQ(solid[3].side, 1u);
    EXPECT_EQ(solid[3].texels, std::vector<std::uint32_t>{colour});
    // A map has log2(S) + 1 levels; asking for more is refused, fewer are cut.
    std::vector<std::uint32_t> map(8 * 8, colour);
    EXPECT_EQ(live_slice::sliceLevels({false, map}, 8, 2).size(), 2u);
    try {
        live_slice::sliceLevels({false, map}, 8, 5);
        FAIL() << "five levels of an 8x8 map";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Material map mip chain is incomplete");
    }
    EXPECT_EQ(live_slice::sliceFormatOf(28), live_slice::SliceFormat::Rgba8);
    EXPECT_EQ(live_slice::sliceFormatOf(72), live_slice::SliceFormat::Bc1);
    EXPECT_EQ(live_slice::sliceFormatOf(77), live_slice::SliceFormat::OtherBlocks);
}
