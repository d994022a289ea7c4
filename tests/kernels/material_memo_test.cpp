// A decoded material is kept for its layer only when it read nothing of the hit: two hits on
// the same layer with the same footprint and mapped roughness but different coordinates,
// places, normals and triangles decode to the same bits whenever the decoder says the
// material holds for the whole layer, and every kind of layer that reads the hit says it
// does not. Layer k + 1 reads albedo slice k; slices 0, 2, 3 and 4 are one colour each, slice
// 1 a checker.
#include "kernels/path/material_memo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "path_fixture.h"

namespace {

using namespace sgpu;
using shading::V3;
namespace row = trace_layout::row;

constexpr std::uint32_t kSide = 8, kSlices = 5;

class MaterialMemoTest : public path_test::PathRender {
protected:
    void SetUp() override {
        PathRender::SetUp();
        std::vector<std::uint32_t> texels(kSide * kSide * kSlices);
        for (std::uint32_t s = 0; s < kSlices; ++s)
            for (std::uint32_t k = 0; k < kSide * kSide; ++k)
                texels[s * kSide * kSide + k] = s == 1 ? (((k % kSide) / 4 + k / kSide / 4) % 2 ? 0xFFFFFFFFu : 0xFF102030u)
                                                       : 0xFF000000u | (0x30u * (s + 1));
        albedoTexture = texture(Format::R8G8B8A8_UNORM_SRGB, kSide, kSlices, texels.data(), 4);
        ShaderResourceViewDesc v;
        v.format = Format::R8G8B8A8_UNORM_SRGB;
        v.viewDimension = SrvDimension::Texture2DArray;
        v.mipLevels = 1;
        v.arraySize = kSlices;
        device->createShaderResourceView(albedoTexture.get(), &v, slot(0));
        std::string reason;
        ASSERT_TRUE(samplerView(SamplerDesc{}, &sampler, &reason)) << reason;

        // Row 1 plain; 2 checker; 3 gradient emission; 4 triplanar; 5 reflection-mapped; 6
        // past the slices (the face colour). Every row but 2 says its albedo is one colour.
        words.assign(7 * trace_layout::kRowWords, 0.0f);
        for (std::uint32_t r = 1; r < 7; ++r) {
            float* w = &words[r * trace_layout::kRowWords];
            w[row::kReflectionColour] = w[row::kReflectionColour + 1] = w[row::kReflectionColour + 2] = 1.0f;
            headers[r] = {r == 2 ? 0u : std::uint32_t(trace_layout::kLayerUniformAlbedo), 0, 0, 0.5f};
        }
        float* gradient = &words[3 * trace_layout::kRowWords];
        gradient[row::kEmissionFlags] = shading::floatOf(trace_layout::kEmissive | trace_layout::kEmissionGradient);
        gradient[row::kEmission] = 1.0f, gradient[row::kEmissionSecond + 1] = 2.0f;
        float* triplanar = &words[4 * trace_layout::kRowWords];
        triplanar[path::texture_graph::kScale] = 0.5f;
        triplanar[path::texture_graph::kFlags] = shading::floatOf(path::texture_graph::kTriplanar);
        float* mapped = &words[5 * trace_layout::kRowWords];
        mapped[row::kReflectionFlags] = shading::floatOf(trace_layout::kReflectionOn | trace_layout::kReflectionMapped);
        mapped[row::kDiffuseRed] = shading::floatOf(1u);
        rowsView.data = reinterpret_cast<std::uint8_t*>(words.data());
        rowsView.size = words.size() * 4;
        headersView.data = reinterpret_cast<std::uint8_t*>(headers);
        headersView.size = sizeof headers;
        colours[0] = 0xFF0000FFu, colours[1] = 0xFF00FF00u;
        coloursView.data = reinterpret_cast<std::uint8_t*>(colours);
        coloursView.size = sizeof colours;

        t.rows = &rowsView;
        t.layerHeaders = &headersView;
        t.albedoArrays = &heap->views()[0];
        t.albedoViews = 1;
        t.sampler = &sampler;
    }

    // A hit on layer `r`; `which` moves everything of it that is not the key.
    path::Surface hit(std::uint32_t r, int which) const {
        path::Surface s;
        s.row = s.layerWord = r;
        s.position = which ? V3{3.1f, -0.7f, 2.2f} : V3{0.2f, 0.9f, -1.4f};
        s.frontNormal = s.shadingNormal = which ? V3{0, 1, 0} : shading::normalize(V3{1, 0.2f, 0.3f});
        s.uv[0] = which ? 0.8f : 0.1f;
        s.uv[1] = which ? 0.7f : 0.6f;
        s.faceColours = &coloursView;
        s.triangle = static_cast<std::uint32_t>(which);
        return s;
    }

    Ref<Resource> albedoTexture;
    SgpuView sampler{}, rowsView{}, headersView{}, coloursView{};
    std::vector<float> words;
    path::MaterialTables::Header headers[7] = {};
    std::uint32_t colours[2] = {};
    path::MaterialTables t;
};

TEST_F(MaterialMemoTest, OnlyMaterialsThatReadNothingOfTheHitAreKept) {
    const struct {
        std::uint32_t row;
        bool layerOnly;
        const char* what;
    } cases[] = {
        {1, true, "one colour"},           {2, false, "checker"},         {3, false, "gradient emission"},
        {4, false, "triplanar"},           {5, false, "reflection map"},  {6, false, "face colour"},
    };
    for (const auto& c : cases)
        for (const float footprint : {-20.0f, -1.5f}) {
            bool first = !c.layerOnly, second = !c.layerOnly;
            const path::Material a = path::decodeMaterial(t, hit(c.row, 0), footprint, -1.0f, 1.0f, &first);
            const path::Material b = path::decodeMaterial(t, hit(c.row, 1), footprint, -1.0f, 1.0f, &second);
            EXPECT_EQ(first, c.layerOnly) << c.what;
            EXPECT_EQ(second, c.layerOnly) << c.what;
            if (first && second) {
                EXPECT_EQ(shading::bitsOf(a.bsdf.diffuse.x), shading::bitsOf(b.bsdf.diffuse.x)) << c.what;
                EXPECT_EQ(shading::bitsOf(a.bsdf.diffuse.z), shading::bitsOf(b.bsdf.diffuse.z)) << c.what;
                EXPECT_EQ(shading::bitsOf(a.emission.y), shading::bitsOf(b.emission.y)) << c.what;
            } else {
                // What makes these layers local shows: the hits differ.
                const bool differ = a.bsdf.diffuse.x != b.bsdf.diffuse.x || a.bsdf.diffuse.y != b.bsdf.diffuse.y ||
                                    a.bsdf.diffuse.z != b.bsdf.diffuse.z || a.emission.y != b.emission.y;
                if (c.row != 4 && c.row != 5) {
                    EXPECT_TRUE(differ) << c.what;  // one colour projected; no map bound
                }
            }
        }
}

TEST_F(MaterialMemoTest, KeptMaterialsAnswerOnlyTheirOwnKey) {
    path::MaterialMemo memo;
    const path::Surface s = hit(1, 0);
    const path::Material m = path::decodeMaterial(t, s, -20.0f);
    const auto key = path::MaterialMemo::keyOf(s, -20.0f, -1.0f);
    EXPECT_EQ(memo.find(key), nullptr);
    memo.keep(key, m);
    ASSERT_NE(memo.find(key), nullptr);
    EXPECT_EQ(std::memcmp(&memo.find(key)->bsdf.diffuse, &m.bsdf.diffuse, sizeof m.bsdf.diffuse), 0);
    path::Surface glass = s;
    glass.layerWord |= trace_layout::kFaceGlass;
    EXPECT_EQ(memo.find(path::MaterialMemo::keyOf(glass, -20.0f, -1.0f)), nullptr);
    EXPECT_EQ(memo.find(path::MaterialMemo::keyOf(s, -19.0f, -1.0f)), nullptr);
    EXPECT_EQ(memo.find(path::MaterialMemo::keyOf(s, -20.0f, 0.5f)), nullptr);
    // A layer in the same slot takes it over.
    path::Surface other = hit(1 + 16, 0);
    memo.keep(path::MaterialMemo::keyOf(other, -20.0f, -1.0f), m);
    EXPECT_EQ(memo.find(key), nullptr);
}

}  // namespace
