// Records behind the material rows. BSDF records: one that restates a row's BSDF renders
// the row's image bit for bit, lobe maps drive its values, and its energy-conserving lobes
// vanish in a white furnace; one that emits lights a row without emission of its own.
// Composites: a part's mask scales its cover.
#include <gtest/gtest.h>

#include "bsdf_record_fixture.h"

namespace {

using namespace path_test;
namespace rb = path::bsdf_record;

class BsdfRecordImage : public PathRender {
protected:
    Scene sphereScene(std::uint32_t layerWord, std::uint32_t colour, int rings = 24) {
        Scene s;
        Mesh m;
        sphere(m, {0, 0, 0}, 1.0f, layerWord, rings, 2 * rings);
        for (auto& c : m.faceColours) c = colour;
        s.meshes.push_back(m);
        s.instances.push_back(Instance{});
        s.uniformEnvironment({1, 1, 1});
        s.width = s.height = 24;
        s.camera.eye = {0, -3, 0};
        s.ggxTable = true;
        s.settings[lighting::word::pathDepth] = 8;
        return s;
    }
    static bool onSphere(std::uint32_t x, std::uint32_t y) {
        const float px = (x + 0.5f) / 24 * 2 - 1, py = (y + 0.5f) / 24 * 2 - 1;
        return px * px + py * py < 0.55f;
    }
};

TEST_F(BsdfRecordImage, RecordThatRestatesTheRowRendersTheRowsImage) {
    using namespace trace_layout;
    constexpr std::uint32_t grey = 0xFFBCBCBCu;
    const V3 colour{0.9f, 0.8f, 0.7f};
    const float roughness = 0.4f;
    struct Case {
        const char* name;
        Scene row, record;
        float tolerance = 0;  // the filtered map may round its constant by an ulp
    };
    std::vector<Case> cases;
    {
        // A glossy Fresnel layer over the face colour, and a record that makes the same layer
        // on a row without reflection flags.
        Case c{"layered", sphereScene(1, grey), sphereScene(1, grey)};
        c.row.rows.push_back(Row{}.reflection(kReflectionOn | kReflectionFresnel | kReflectionGlossy | kReflectionCompensated,
                                              colour, 1.6f));
        c.record.rows.push_back(Row{});
        attach(c.record, 1,
               {rb::kBase | rb::kSpecular,
                {{rb::word::kBaseColour, 1}, {rb::word::kBaseColour + 1, 1}, {rb::word::kBaseColour + 2, 1},
                 {rb::word::kRoughness, roughness}, {rb::word::kSpecularWeight, 1},
                 {rb::word::kSpecularColour, colour.x}, {rb::word::kSpecularColour + 1, colour.y},
                 {rb::word::kSpecularColour + 2, colour.z}, {rb::word::kSpecularIor, 1.6f}}});
        cases.push_back(std::move(c));
    }
    {
        // A metal face, and a record of metalness 1 on a plain face.
        Case c{"metal", sphereScene(1 | kFaceMetal, grey), sphereScene(1, grey)};
        const Row metal = Row{}.reflection(kReflectionOn | kReflectionGlossy | kReflectionCompensated, colour);
        c.row.rows.push_back(metal);
        c.record.rows.push_back(metal);
        attach(c.record, 1,
               {rb::kBase,
                {{rb::word::kBaseColour, 1}, {rb::word::kBaseColour + 1, 1}, {rb::word::kBaseColour + 2, 1},
                 {rb::word::kRoughness, roughness}, {rb::word::kMetalness, 1}}});
        cases.push_back(std::move(c));
    }
    {
        // A partial metalness as live edits write it (flag 0x800, word 58) against the same
        // metalness in a record's base words, over a glossy Fresnel layer.
        Case c{"partial metal", sphereScene(1, grey), sphereScene(1, grey)};
        const Row layer = Row{}.reflection(kReflectionOn | kReflectionFresnel | kReflectionGlossy | kReflectionCompensated,
                                           colour, 1.6f);
        c.row.rows.push_back(layer);
        attach(c.row, 1,
               {rb::kBase,
                {{rb::word::kBaseColour, 1}, {rb::word::kBaseColour + 1, 1}, {rb::word::kBaseColour + 2, 1},
                 {rb::word::kRoughness, roughness}, {rb::word::kMetalness, 0.6f}}});
        c.record.rows.push_back(layer);
        attach(c.record, 1, {rb::kPartialMetal, {{rb::word::kPartialMetalness, 0.6f}}});
        cases.push_back(std::move(c));
    }
    {
        // A base colour from a lobe map (slice 1, mask 0x1) against the same colour as numbers.
        Case c{"lobe map", sphereScene(1, 0xFFFFFFFFu), sphereScene(1, 0xFFFFFFFFu)};
        c.row.rows.push_back(Row{});
        attach(c.row, 1,
               {rb::kBase,
                {{rb::word::kBaseColour, 0.5f}, {rb::word::kBaseColour + 1, 0.25f}, {rb::word::kBaseColour + 2, 1},
                 {rb::word::kRoughness, roughness}}});
        c.record.rows.push_back(Row{});
        attach(c.record, 1,
               {rb::kBase | rb::kLobeMaps,
                {{rb::word::kBaseColour, 1}, {rb::word::kBaseColour + 1, 1}, {rb::word::kBaseColour + 2, 1},
                 {rb::word::kRoughness, roughness}, {rb::word::kLobeSlices, 2}}},
               {{rb::word::kLobeMask, rb::kMapBaseColour}});
        // Map 1 is black, map 2 holds the colour (0.5, 0.25, 1) and a roughness channel of 1.
        c.record.reflectionMapSide = 2;
        c.record.reflectionMapCount = 2;
        c.tolerance = 1e-4f;
        c.record.reflectionMapHalves.assign(2 * 4 * 4, 0);
        for (int t = 0; t < 4; ++t) {
            std::uint16_t* texel = &c.record.reflectionMapHalves[4 * 4 + 4 * t];
            texel[0] = 0x3800, texel[1] = 0x3400, texel[2] = 0x3C00, texel[3] = 0x3C00;
        }
        cases.push_back(std::move(c));
    }
    for (Case& c : cases) {
        for (Scene* s : {&c.row, &c.record}) s->layerRoughness.assign(2, {0, 0, 0, roughness});
        build(c.row);
        const std::vector<float> expected = render("ray-ld.dxil", 8);
        build(c.record);
        const std::vector<float> image = render("ray-ld.dxil", 8);
        if (c.tolerance == 0) {
            EXPECT_EQ(image, expected) << c.name;
            continue;
        }
        ASSERT_EQ(image.size(), expected.size());
        float worst = 0;
        for (std::size_t k = 0; k < image.size(); ++k) worst = std::fmax(worst, std::fabs(image[k] - expected[k]));
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

TEST_F(BsdfRecordImage, EnergyConservingLobesVanishInAWhiteFurnace) {
    using namespace trace_layout;
    struct Case {
        const char* name;
        std::uint32_t face;
        Record record;
        int rings;
        double tolerance;
    };
    const std::vector<Case> cases = {
        {"smooth coat over white", 1, {rb::kCoat, {{rb::word::kCoatWeight, 1}, {rb::word::kCoatIor, 1.5f},
                                                   {rb::word::kCoatColour, 1}, {rb::word::kCoatColour + 1, 1},
                                                   {rb::word::kCoatColour + 2, 1}}}, 24, 0.015},
        {"half metal over white", 1, {rb::kBase, {{rb::word::kBaseColour, 1}, {rb::word::kBaseColour + 1, 1},
                                                  {rb::word::kBaseColour + 2, 1}, {rb::word::kRoughness, 0.7f},
                                                  {rb::word::kMetalness, 0.5f}}}, 24, 0.02},
        // Rough glass loses a few per cent to its single scattering, crossing twice or more.
        {"rough glass", 1 | kFaceGlass, {rb::kRoughGlass, {{rb::word::kGlassRoughness, 0.25f}}}, 64, 0.05},
        {"rough coat over white", 1, {rb::kCoat, {{rb::word::kCoatWeight, 1}, {rb::word::kCoatIor, 1.5f},
                                                  {rb::word::kCoatRoughness, 0.5f}, {rb::word::kCoatColour, 1},
                                                  {rb::word::kCoatColour + 1, 1}, {rb::word::kCoatColour + 2, 1}}}, 24, 0.025},
    };
    for (const Case& c : cases) {
        Scene s = sphereScene(c.face, 0xFFFFFFFFu, c.rings);
        s.rows.push_back((c.face & kFaceGlass) ? Row{}.optics(1.5f, {1, 1, 1}) : Row{});
        attach(s, 1, c.record);
        build(s);
        const std::vector<float> image = render("ray-ld.dxil", 32);
        for (int ch = 0; ch < 3; ++ch) {
            const Stats st = pixelStats(image, 24, ch, onSphere);
            ASSERT_GT(st.count, 100u);
            EXPECT_NEAR(st.mean, 1.0, c.tolerance) << c.name << " channel " << ch << " sd " << st.sd;
        }
    }
    // A record's base colour multiplies the albedo: half of white shows half.
    Scene s = sphereScene(1, 0xFFFFFFFFu);
    s.rows.push_back(Row{});
    attach(s, 1, {rb::kBase, {{rb::word::kBaseColour, 0.5f}, {rb::word::kBaseColour + 1, 0.5f}, {rb::word::kBaseColour + 2, 0.5f},
                              {rb::word::kRoughness, 0.7f}}});
    build(s);
    EXPECT_NEAR(pixelStats(render("ray-ld.dxil", 32), 24, 1, onSphere).mean, 0.5, 0.02);
}

TEST_F(BsdfRecordImage, CompositeMaskScalesItsPartsCover) {
    // A white diffuse sphere whose composite lays a black layer over it with weight 1,
    // masked by a map of (0.25, 0.5, 1, 0.75): the sphere shows 1 - cover.
    struct Case {
        float channel;
        double cover;
    };
    const double luminance = 0.2126 * 0.25 + 0.7152 * 0.5 + 0.0722 * 1.0;
    for (const Case& c : {Case{0, luminance}, Case{1, 0.25}, Case{2, 0.5}, Case{4, 0.75}}) {
        Scene s = sphereScene(1, 0xFFFFFFFFu);
        s.rows = {Row{}, Row{}, Row{}};
        s.rows[0].w[27] = shading::floatOf(1u);                    // the scene has composites
        s.rows[1].w[27] = shading::floatOf(std::uint32_t(7 * 3));  // its first entry follows the rows
        s.extension.assign(4 * 8, 0);
        s.extension[0] = 1, s.extension[1] = 1;                    // kind 1, one part
        s.extension[4 * 3] = 2;                                    // layer 2
        for (int k = 1; k < 4; ++k) s.extension[4 * 3 + k] = shading::bitsOf(1.0f);
        s.extension[4 * 5 + 2] = shading::bitsOf(1.0f);            // mask: map slice 1
        s.extension[4 * 5 + 3] = shading::bitsOf(c.channel);
        attach(s, 2, {rb::kBase, {}});                             // layer 2: base colour 0
        s.reflectionMapSide = 1;
        s.reflectionMapCount = 1;
        s.reflectionMapHalves = {0x3400, 0x3800, 0x3C00, 0x3A00};  // 0.25, 0.5, 1, 0.75
        build(s);
        const Stats st = pixelStats(render("ray-ld.dxil", 32), 24, 1, onSphere);
        EXPECT_NEAR(st.mean, 1 - c.cover, 0.02) << "channel " << c.channel;
    }
}

TEST_F(BsdfRecordImage, TranslucentRecordTintsShadowsWithTheShadowKernels) {
    // A pane high above a plane lit straight down; its record is translucent and lets
    // shadows through (word 140 bit 3): the -shadow kernels tint them by the transmission
    // colour, the others keep the pane opaque.
    Scene s;
    Mesh ground, pane;
    ground.quad({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, 0, 0xFFBCBCBCu);
    pane.quad({-10, -10, 5}, {0, -10, 5}, {0, 10, 5}, {-10, 10, 5}, 1);
    s.meshes = {ground, pane};
    s.instances = {Instance{0}, Instance{1}};
    s.rows.push_back(Row{}.optics(1.5f, {0.2f, 0.5f, 0.8f}));
    attach(s, 1, {rb::kTranslucent, {}}, {{rb::kShadowWord, rb::kShadowBit}});
    SceneLight sun;
    sun.type = light_layout::kDirectional;
    sun.normal = {0, 0, -1};
    sun.color = {1, 1, 1};
    sun.radiance = 2;
    sun.area = 1;
    sun.flags = light_layout::kCastsShadows;
    s.lights.push_back(sun);
    s.width = s.height = 16;
    s.lookDownOrthographic({0, 0, 3}, 4);  // below the pane
    s.settings[lighting::word::pathDepth] = 2;
    s.environment.clear();
    build(s);
    const std::vector<float> tinted = render("ray-shadow-ld.dxil", 4);
    const std::vector<float> opaque = render("ray-ld.dxil", 4);
    const float lit = static_cast<float>(shading::srgbToLinear(188.0f / 255.0f) * 2 / M_PI);
    const std::size_t left = 8 * 16 + 3, right = 8 * 16 + 12;  // under the pane, in the open
    const float colour[3] = {0.2f, 0.5f, 0.8f};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(tinted[4 * right + c], lit, 1e-4f * lit);
        EXPECT_NEAR(tinted[4 * left + c], lit * colour[c], 1e-4f * lit) << c;
        EXPECT_EQ(opaque[4 * left + c], 0.0f);
    }
}

TEST_F(BsdfRecordImage, EmissiveRecordLightsARowWithoutEmissionOfItsOwn) {
    // A quad high above a grey floor, facing down, its row emitting (1, 2, 4) one way or the
    // other; the camera looks up at the quad from the floor's level, then down at the floor.
    const V3 radiance{1, 2, 4};
    const auto emitting = [&](bool record, Row row) {
        Scene s;
        Mesh floor, lamp;
        floor.quad({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, 0, 0xFFBCBCBCu);
        lamp.quad({-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, 1);
        s.meshes = {floor, lamp};
        s.instances = {Instance{0}, Instance{1}};
        if (!record) row.emission(radiance);
        s.rows.push_back(row);
        if (record)
            attach(s, 1, {rb::kEmissive, {{rb::word::kEmission, radiance.x}, {rb::word::kEmission + 1, radiance.y},
                                          {rb::word::kEmission + 2, radiance.z}}});
        s.width = s.height = 16;
        s.settings[lighting::word::pathDepth] = 2;
        return s;
    };
    const auto all = [](std::uint32_t, std::uint32_t) { return true; };
    for (bool ownEmission : {false, true}) {
        SCOPED_TRACE(ownEmission);
        // The camera sees the record's radiance, unless the row emits by itself.
        Scene s = emitting(true, ownEmission ? Row{}.emission({0.5f, 0.5f, 0.5f}) : Row{});
        s.lookDownOrthographic({0, 0, 0.5f}, 1);
        s.camera.forward = {0, 0, 1};
        build(s);
        const std::vector<float> image = render("ray-ld.dxil", 1);
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(pixelStats(image, 16, c, all).mean, ownEmission ? 0.5f : (&radiance.x)[c]);
    }
    // The floor under the record's emission, found by scattered rays alone, as bright as
    // under the row's own, which light sampling finds too.
    double floor[2];
    for (bool record : {false, true}) {
        Scene s = emitting(record, Row{});
        s.lookDownOrthographic({0, 0, 0.5f}, 1);
        build(s);
        floor[record] = pixelStats(render("ray-ld.dxil", 256, record ? 1000 : 0), 16, 1, all).mean;
    }
    EXPECT_GT(floor[0], 0.1);
    EXPECT_NEAR(floor[1], floor[0], 0.03 * floor[0]);
}

}  // namespace
