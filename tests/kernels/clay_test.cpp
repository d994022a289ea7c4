// Clay turns each kind of decoded material into grey clay unless its option keeps it: glass
// with "keep refraction", metals with "keep reflection", a layered material's reflection
// over the grey; emission always stays. The feature word carries the clay word beside the
// frame's own bits, and the bump and cut-out options follow their bits.
#include "kernels/path/clay.h"

#include <gtest/gtest.h>

namespace {

using shading::V3;

path::Material decoded(std::uint32_t model) {
    path::Material m;
    m.bsdf.model = model;
    m.bsdf.diffuse = V3{0.6f, 0.3f, 0.1f};
    m.bsdf.tint = V3{0.9f, 0.7f, 0.3f};
    m.bsdf.alpha = 0.09f;
    m.bsdf.eta = 1.5f;
    m.bsdf.coat = 0.5f;
    m.emission = V3{2, 2, 2};
    m.emissive = true;
    m.glassShadow = model == shading::kModelGlass;
    return m;
}

TEST(Clay, EachKindOfMaterialBecomesClayUnlessItsOptionKeepsIt) {
    constexpr std::uint32_t on = 0x20000u, refraction = 0x40000u, reflection = 0x80000u;
    constexpr std::uint32_t grey64 = 64u << 25;  // 64 / 127
    struct Case {
        std::uint32_t model, word;
        bool kept;               // the material is left as it was
        bool clayDiffuse;        // else: pure clay diffuse (false: only the diffuse turns grey)
    } cases[] = {
        {shading::kModelDiffuse, 0, true, false},
        {shading::kModelDiffuse, on | grey64, false, true},
        {shading::kModelDiffuse, 0xFFFDFFFFu, true, false},  // every option but "on"
        {shading::kModelGlass, on | refraction | grey64, true, false},
        {shading::kModelGlass, on | reflection | grey64, false, true},
        {shading::kModelConductor, on | reflection | grey64, true, false},
        {shading::kModelConductor, on | refraction | grey64, false, true},
        {shading::kModelLayered, on | grey64, false, true},
        {shading::kModelLayered, on | reflection | grey64, false, false},
    };
    const float grey = 64.0f / 127.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " word " << std::hex << c.word);
        path::Material m = decoded(c.model);
        path::applyClay(m, c.word);
        EXPECT_TRUE(m.emissive);
        EXPECT_EQ(m.emission.x, 2.0f);
        if (c.kept) {
            EXPECT_EQ(m.bsdf.model, c.model);
            EXPECT_EQ(m.bsdf.diffuse.x, 0.6f);
            continue;
        }
        EXPECT_EQ(m.bsdf.diffuse.x, grey);
        EXPECT_EQ(m.bsdf.diffuse.z, grey);
        EXPECT_EQ(m.diffuseFilter.y, grey);
        if (c.clayDiffuse) {
            EXPECT_EQ(m.bsdf.model, shading::kModelDiffuse);
            EXPECT_EQ(m.bsdf.coat, 0.0f);
            EXPECT_FALSE(m.glassShadow);
        } else {
            EXPECT_EQ(m.bsdf.model, shading::kModelLayered);
            EXPECT_EQ(m.bsdf.tint.x, 0.9f);
        }
    }
}

TEST(Clay, TheFeatureWordCarriesTheClayWordAndItsOptions) {
    // Bits 0-16, 23 and 24 are the frame's own; clay off hides every clay bit.
    EXPECT_EQ(path::clayOfFeatures(0xFFFFFFFFu), 0xFE7E0000u);
    EXPECT_EQ(path::clayOfFeatures(0xFFFDFFFFu), 0u);
    struct Case {
        std::uint32_t word;
        bool bump, cutouts, glass, translucent;  // what still acts as without clay
    } cases[] = {{0, true, true, true, true},
                 {0x20000u, false, false, false, false},
                 {0x120000u, true, false, false, false},
                 {0x220000u, false, true, false, false},
                 {0x60000u, false, false, true, false},
                 {0x3C0000u, true, true, true, true} /* options without "on" */};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(path::clayKeepsBump(c.word), c.bump);
        EXPECT_EQ(path::clayKeepsCutouts(c.word), c.cutouts);
        EXPECT_EQ(path::clayPassesGlass(c.word), c.glass);
        EXPECT_EQ(path::clayPassesTranslucent(c.word), c.translucent);
    }
}

TEST(Clay, TheEdgeOverlayLiesWithinTheConeWidthOfAnEdge) {
    path::Surface s;
    s.edge1 = V3{2, 0, 0};
    s.edge2 = V3{0, 2, 0};
    struct Case {
        float u, v, width;
        bool edge;
    } cases[] = {
        {0.3f, 0.3f, 0.01f, false},    // inside
        {0.5f, 0.004f, 0.01f, true},   // 0.008 from the edge along edge1
        {0.004f, 0.5f, 0.01f, true},   // along edge2
        {0.497f, 0.497f, 0.01f, true}, // 0.0085 from the long edge
        {0.49f, 0.49f, 0.01f, false},  // 0.028 from it
        {0.5f, 0.004f, 0.0f, false},   // no cone: no line
    };
    for (const Case& c : cases) EXPECT_EQ(path::onClayEdge(s, c.u, c.v, c.width), c.edge) << c.u << " " << c.v;
    path::Surface flat;
    flat.edge1 = flat.edge2 = V3{1, 0, 0};
    EXPECT_FALSE(path::onClayEdge(flat, 0.1f, 0.1f, 1.0f));
}

}  // namespace
