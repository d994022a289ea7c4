// Albedo layers of one colour: found on every uploaded mip (a colour that the mips do not
// keep is not one), and marked in the layer headers the kernels read, on the rows of the
// albedo layers only.
#include "renderer/scene_build/uniform_layers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image/mip_chain.h"
#include "kernels/path/trace_layout.h"
#include "renderer/texture_test_support.h"

namespace {

constexpr std::uint32_t kBit = trace_layout::kLayerUniformAlbedo;

std::vector<std::uint32_t> layerOf(std::uint32_t texel, std::uint32_t odd = 0) {
    std::vector<std::uint32_t> t(16 * 16, texel);
    if (odd) t[37] = odd;
    return t;
}

}  // namespace

TEST(UniformLayers, OnlyLayersOfOneValueOnEveryMipAreUniform) {
    struct Case {
        const char* what;
        std::uint32_t texel, odd;
        std::uint32_t firstLevel;
        bool uniform;
    } cases[] = {
        {"an opaque colour", 0xFF4080C0u, 0, 0, true},
        {"one texel apart", 0xFF4080C0u, 0xFF4080C1u, 0, false},
        // Fully transparent texels keep no colour on the smaller mips.
        {"a colour without coverage", 0x00C08040u, 0, 0, false},
        {"the chain past a dropped top mip", 0xFF102030u, 0, 2, true},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> texels = layerOf(c.texel, c.odd);
        EXPECT_EQ(uniformChain(buildMipChain(texels, 16, true, false), c.firstLevel), c.uniform) << c.what;
    }
    EXPECT_FALSE(uniformChain({}, 0));
}

TEST(UniformLayers, TheKernelHeadersCarryTheBitOnUniformAlbedoRowsOnly) {
    // Row 0, three albedo rows (the second brings the bit from its scene), a fourth row past
    // the albedo layers, then a colour-correction entry whose first word is a negative float.
    float hue = -30.0f;
    std::uint32_t hueBits;
    std::memcpy(&hueBits, &hue, 4);
    const std::vector<std::uint32_t> headers = {0, 0, 0, 7,                  // row 0 (chunk word)
                                                0x8, 5, 0, 0,                // row 1: albedo layer 0
                                                0x1 | kBit, 0, 0, 0,         // row 2: albedo layer 1
                                                0x200, 5, 0, 0,              // row 3: albedo layer 2
                                                kBit, 0, 0, 0,               // row 4: no albedo layer
                                                hueBits, hueBits, 0, 0};     // a correction entry
    const std::vector<std::uint32_t> out = kernelLayerHeaders(headers, {true, false, true}, 3);
    std::vector<std::uint32_t> expected = headers;
    expected[4] |= kBit;
    expected[8] &= ~kBit;
    expected[12] |= kBit;
    EXPECT_EQ(out, expected);
    // Fewer headers than albedo layers: the rows there are, nothing past them.
    EXPECT_EQ(kernelLayerHeaders({0, 0, 0, 0, 0x8, 0, 0, 0}, {true, true}, 2), (std::vector<std::uint32_t>{0, 0, 0, 0, 0x8 | kBit, 0, 0, 0}));
}

TEST(UniformLayers, AnUploadReportsItsUniformLayers) {
    texture_test::LogCapture log;
    auto r = texture_test::emptyRenderer();
    std::vector<std::uint32_t> texels = layerOf(0xFF336699u);
    const std::vector<std::uint32_t> grain = layerOf(0xFF336699u, 0xFF000000u), clear = layerOf(0x00336699u);
    texels.insert(texels.end(), grain.begin(), grain.end());
    texels.insert(texels.end(), clear.begin(), clear.end());
    std::vector<bool> uniform;
    r->resetCommandList();
    r->uploadTextureArray(texels, 16, 3, true, 1, 3, &uniform);
    r->submitAndWait();
    EXPECT_EQ(uniform, (std::vector<bool>{true, false, false}));
    EXPECT_NE(log.last("Texture array 1 ").find(" uniform_layers=1"), std::string::npos) << log.last("Texture array 1 ");
}
