// Records behind the material rows. BSDF records: one that restates a row's BSDF renders
// the row's image bit for bit, lobe maps drive its values, and its energy-conserving lobes
// vanish in a white furnace; one that emits lights a row without emission of its own.
// Composites: a part's mask scales its cover, and each kind shows what it names: two-sided
// sheets their back part and translucency, overrides their parts to the rays they name,
// wrappers their GI weights, car paint its flakes and coat.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "bsdf_record_fixture.h"
#include "kernels/path/bsdf_record.h"
#include "path_fixture.h"
#include "renderer/scene_build/viewer_material_rows.h"

namespace {

using namespace path_test;
namespace rb = path::bsdf_record;

// A square of half-width 20 at height z on layer word `word`, its front up or down.
Mesh level(float z, std::uint32_t word, bool frontDown = false, std::uint32_t colour = 0xFFFFFFFFu) {
    Mesh m;
    if (frontDown) m.quad({-20, -20, z}, {-20, 20, z}, {20, 20, z}, {20, -20, z}, word, colour);
    else m.quad({-20, -20, z}, {20, -20, z}, {20, 20, z}, {-20, 20, z}, word, colour);
    return m;
}
// Adds a mesh and one instance of it.
void place(Scene& s, const Mesh& m) {
    s.meshes.push_back(m);
    s.instances.push_back(Instance{static_cast<std::uint32_t>(s.meshes.size() - 1)});
}
// A pane high above a grey floor lit straight down (irradiance 2), seen from below the
// pane by an orthographic camera: the left half of the view lies under the pane, the right
// half in the open, both lit by the sun alone (depth 2).
Scene paneOverFloor(std::uint32_t paneWord) {
    Scene s;
    Mesh pane;
    pane.quad({-10, -10, 5}, {0, -10, 5}, {0, 10, 5}, {-10, 10, 5}, paneWord);
    place(s, level(0, 0, false, 0xFFBCBCBCu));
    place(s, pane);
    s.lights.push_back(directionalLight({0, 0, 1}, 2));
    s.width = s.height = 16;
    s.lookDownOrthographic({0, 0, 3}, 4);  // below the pane
    s.settings[lighting::word::pathDepth] = 2;
    s.environment.clear();
    return s;
}
// What the floor of paneOverFloor shows where the sun reaches it, and two of its pixels.
const float kFloorLit = static_cast<float>(shading::srgbToLinear(188.0f / 255.0f) * 2 / M_PI);
constexpr std::size_t kUnderThePane = 8 * 16 + 3, kInTheOpen = 8 * 16 + 12;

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

// The reflection layer of a new dielectric (the viewer row's record: a fitted coat of the
// material's index and roughness) over a white base keeps at most what the sky sends, and
// loses nothing, rough or smooth: what its single scattering does not reflect, the base
// under it takes.
TEST_F(BsdfRecordImage, DielectricLayerOverWhiteStaysWithinItsSingleScattering) {
    struct Case {
        float roughness, ior;
        double loss;  // the most the sphere's mean may fall below the sky
    };
    const Case cases[] = {{0.04f, 1.5f, 0.01}, {0.1f, 1.5f, 0.01}, {0.4f, 1.5f, 0.01}, {1.0f, 1.5f, 0.01},
                          {0.4f, 3.0f, 0.01}};
    for (const Case& c : cases) {
        ViewerMaterialLayer v;
        v.roughness = c.roughness;
        v.ior = c.ior;
        const std::array<std::uint32_t, 52> words = dielectricLayerRecord(v);
        Record record{words[0], {}};
        for (std::uint32_t k = 1; k < words.size(); ++k)
            if (words[k]) record.words.emplace_back(k, shading::floatOf(words[k]));
        Scene s = sphereScene(1, 0xFFFFFFFFu);
        s.rows.push_back(Row{});
        attach(s, 1, record);
        build(s);
        const std::vector<float> image = render("ray-ld.dxil", 32);
        for (int ch = 0; ch < 3; ++ch) {
            const Stats st = pixelStats(image, 24, ch, onSphere);
            ASSERT_GT(st.count, 100u);
            EXPECT_LE(st.mean, 1.0 + 3 * st.sd / std::sqrt(double(st.count)) + 1e-3)
                << "roughness " << c.roughness << " index " << c.ior << " channel " << ch;
            EXPECT_GE(st.mean, 1.0 - c.loss) << "roughness " << c.roughness << " index " << c.ior << " channel " << ch;
        }
    }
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
    Scene s = paneOverFloor(1);
    s.rows.push_back(Row{}.optics(1.5f, {0.2f, 0.5f, 0.8f}));
    attach(s, 1, {rb::kTranslucent, {}}, {{rb::kShadowWord, rb::kShadowBit}});
    build(s);
    const std::vector<float> tinted = render("ray-shadow-ld.dxil", 4);
    const std::vector<float> opaque = render("ray-ld.dxil", 4);
    const float lit = kFloorLit;
    const std::size_t left = kUnderThePane, right = kInTheOpen;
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

// Composite kinds. A part of a composite: its layer, its weight words and the words of its
// second entry; head entries 1 and 2 carry the kind's own words.
struct Part {
    std::uint32_t layer;
    V3 weights{1, 1, 1};
    std::array<float, 4> second{};
};
void composite(Scene& s, std::size_t row, std::uint32_t kind, const std::vector<Part>& parts,
               std::array<float, 4> head1 = {}, std::array<float, 4> head2 = {}) {
    const std::uint32_t position = static_cast<std::uint32_t>(7 * s.rows.size() + s.extension.size() / 4);
    std::vector<std::uint32_t> e(4 * (3 + 5 * parts.size()), 0u);
    e[0] = kind;
    e[1] = static_cast<std::uint32_t>(parts.size());
    for (int k = 0; k < 4; ++k) e[4 + k] = shading::bitsOf(head1[k]), e[8 + k] = shading::bitsOf(head2[k]);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const std::size_t first = 4 * (3 + 5 * p);
        e[first] = parts[p].layer;
        e[first + 1] = shading::bitsOf(parts[p].weights.x);
        e[first + 2] = shading::bitsOf(parts[p].weights.y);
        e[first + 3] = shading::bitsOf(parts[p].weights.z);
        for (int k = 0; k < 4; ++k) e[first + 4 + k] = shading::bitsOf(parts[p].second[k]);
    }
    s.extension.insert(s.extension.end(), e.begin(), e.end());
    // Row 0's word 27: the scene has composites (bit 0), some of kind 3 or 4 (bit 1).
    const std::uint32_t flags = shading::bitsOf(s.rows[0].w[27]) | 1u | (kind == 3 || kind == 4 ? 2u : 0u);
    s.rows[0].w[27] = shading::floatOf(flags);
    s.rows[row].w[27] = shading::floatOf(position);
}
// Gives row r a record of base colour c (a Lambert of that albedo under white faces). The
// records lie behind the rows: every row is added before the first record.
void paint(Scene& s, std::size_t r, V3 c) {
    attach(s, r, {rb::kBase, {{rb::word::kBaseColour, c.x}, {rb::word::kBaseColour + 1, c.y},
                              {rb::word::kBaseColour + 2, c.z}, {rb::word::kRoughness, 0.7f}}});
}
std::size_t colouredRow(Scene& s, V3 c) {
    s.rows.push_back(Row{});
    paint(s, s.rows.size() - 1, c);
    return s.rows.size() - 1;
}
V3 meanColour(const std::vector<float>& image) {
    double c[3] = {0, 0, 0};
    const std::size_t n = image.size() / 4;
    for (std::size_t p = 0; p < n; ++p)
        for (int k = 0; k < 3; ++k) c[k] += image[4 * p + k];
    return V3{static_cast<float>(c[0] / n), static_cast<float>(c[1] / n), static_cast<float>(c[2] / n)};
}
void expectColour(V3 got, V3 want, float tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

class CompositeKinds : public PathRender {
protected:
    // A point light half way between a ceiling z = 1 and a floor z = 0, and an orthographic
    // camera between them looking down.
    static void betweenCeilingAndFloor(Scene& s) {
        SceneLight l;
        l.type = light_layout::kPoint;
        l.position = {0, 0, 0.5f};
        l.color = {1, 1, 1};
        l.radiance = 1;
        l.axisV = {-2, -2, 0};  // no cone
        l.flags = light_layout::kCastsShadows;
        s.lights.push_back(l);
        s.width = s.height = 8;
        s.lookDownOrthographic({0, 0, 0.6f}, 0.5f);
    }
    // A ceiling that wraps a white layer (part 0, of weight words generate GI g and receive
    // GI r; head entry 1 word 0 its matte switch) over a white floor, a point light between
    // them, the camera looking down at the floor or up at the ceiling.
    static Scene wrapped(float g, float r, bool seeFloor, float matte = 0) {
        Scene s;
        place(s, level(1, 1));
        place(s, level(0, 2));
        s.rows = {Row{}, Row{}, Row{}, Row{}};
        composite(s, 1, 4, {Part{3, {g, r, 1}}}, {matte, 0, 0, 0});
        betweenCeilingAndFloor(s);
        if (!seeFloor) s.camera.forward = {0, 0, 1};
        s.settings[lighting::word::pathDepth] = 3;
        return s;
    }
    // A sheet z = 0 (its front up) wider than the view, under a uniform white sky, seen
    // straight on from above or from below by an orthographic camera.
    static Scene sheet(bool fromBelow) {
        Scene s;
        place(s, level(0, 1));
        s.rows.push_back(Row{});
        s.width = s.height = 16;
        s.lookDownOrthographic({0, 0, 5}, 2);
        if (fromBelow) {
            s.camera.eye = {0, 0, -5};
            s.camera.forward = {0, 0, 1};
        }
        s.settings[lighting::word::pathDepth] = 2;
        return s;
    }
};

TEST_F(CompositeKinds, TwoSidedShowsItsBackPartOnBackFaces) {
    // Front red, back blue, no translucency: under a white sky each side shows its colour.
    const V3 red{0.8f, 0.2f, 0.1f}, blue{0.1f, 0.3f, 0.9f};
    for (bool below : {false, true}) {
        Scene s = sheet(below);
        s.uniformEnvironment({1, 1, 1});
        s.rows.push_back(Row{});
        paint(s, 1, red);
        paint(s, 2, blue);
        composite(s, 1, 2, {Part{2, {0, 0, 0}}});
        build(s);
        expectColour(meanColour(render("ray-ld.dxil", 16)), below ? blue : red, 0.02f, below ? "back" : "front");
    }
}

TEST_F(CompositeKinds, TwoSidedTranslucencySendsItsShareThroughTheSheet) {
    // A white sheet lit straight down (irradiance 2) and translucency t: the lit side shows
    // (1 - t) 2 / pi, the side away from the light t 2 / pi, which only a light sample taken
    // on the far side finds (depth 2: direct light alone).
    for (float t : {0.25f, 0.5f}) {
        for (bool below : {false, true}) {
            Scene s = sheet(below);
            s.rows.push_back(Row{});
            composite(s, 1, 2, {Part{2, {t, t, t}}});
            s.lights.push_back(directionalLight({0, 0, 1}, 2));
            build(s);
            const float want = (below ? t : 1 - t) * 2 / shading::kPi;
            const float got = meanColour(render("ray-ld.dxil", 256)).y;
            EXPECT_NEAR(got, want, 0.03f * want) << "t " << t << (below ? " below" : " above");
        }
    }
}

TEST_F(CompositeKinds, OverrideShowsItsBaseToTheCameraAndItsPartsToTheRaysTheyName) {
    // A ceiling z = 1 over a floor z = 0, a point light between them. The ceiling is an
    // override whose base and parts are white or black; each view reaches the ceiling by one
    // kind of ray: straight from the camera, from a white diffuse floor, in a mirror floor,
    // through a glass pane. Each image matches the plain white or plain black ceiling's.
    enum Floor { kDiffuse, kMirror, kGlassPane, kNone };
    struct Case {
        const char* name;
        Floor floor;
        int whitePart;  // the part (0 GI, 1 reflection, 2 refraction) that is white, -1 the base
    };
    auto scene = [](Floor floor, int ceiling /* 0 black, 1 white, 2 override */, int whitePart) {
        Scene s;
        place(s, level(1, 1, true));
        const std::uint32_t floorWord = floor == kMirror ? (2 | trace_layout::kFaceMetal) : 2;
        if (floor != kNone) place(s, level(0, floorWord));
        if (floor == kGlassPane) place(s, level(0.4f, 3 | trace_layout::kFaceGlass));
        s.rows = {Row{}, Row{}, Row{}, Row{}};
        const std::size_t white = 2;  // the floor's row is white too
        const std::size_t black = colouredRow(s, {0, 0, 0});
        if (ceiling == 0) attach(s, 1, {rb::kBase, {}});
        if (ceiling == 2) {
            if (whitePart != -1) attach(s, 1, {rb::kBase, {}});
            std::vector<Part> parts;
            for (int p = 0; p < 3; ++p)
                parts.push_back(Part{static_cast<std::uint32_t>(p == whitePart ? white : black)});
            composite(s, 1, 3, parts);
        }
        betweenCeilingAndFloor(s);
        if (floor == kNone || floor == kGlassPane) {
            s.camera.eye = {0, 0, floor == kNone ? 0.6f : 0.3f};
            s.camera.forward = {0, 0, 1};
        }
        s.settings[lighting::word::pathDepth] = 3;
        return s;
    };
    const Case cases[] = {{"camera", kNone, -1},           {"camera, base black", kNone, 0},
                          {"GI", kDiffuse, 0},             {"GI part black", kDiffuse, 1},
                          {"reflection", kMirror, 1},      {"reflection part black", kMirror, 0},
                          {"refraction", kGlassPane, 2},   {"refraction part black", kGlassPane, 0}};
    for (const Case& c : cases) {
        const int part = c.floor == kNone ? -1 : c.floor == kDiffuse ? 0 : c.floor == kMirror ? 1 : 2;
        const bool seesWhite = c.whitePart == part;
        build(scene(c.floor, 2, c.whitePart));
        const V3 got = meanColour(render("ray-ld.dxil", 64));
        build(scene(c.floor, seesWhite ? 1 : 0, 0));
        const V3 want = meanColour(render("ray-ld.dxil", 64));
        build(scene(c.floor, seesWhite ? 0 : 1, 0));
        const V3 other = meanColour(render("ray-ld.dxil", 64));
        EXPECT_NEAR(got.y, want.y, 0.03f * want.y + 1e-4f) << c.name;
        EXPECT_GT(std::fabs(other.y - want.y), 0.1f * std::fmax(want.y, other.y)) << c.name << ": the views differ";
    }
}

TEST_F(CompositeKinds, WrapperWeighsTheGiItSendsAndReceives) {
    // A ceiling that wraps a white layer over a white floor, a point light between them; its
    // part's weight words are generate GI g and receive GI r. Paths of three vertices: the
    // floor shows its direct light plus the ceiling's bounce, which g scales; the ceiling
    // shows its direct light plus the floor's bounce, which r scales.
    auto scene = [](float g, float r, bool seeFloor) { return wrapped(g, r, seeFloor); };
    struct Case {
        const char* name;
        bool seeFloor;
        bool scalesGenerate;  // the weight under test: generate GI, else receive GI
    };
    for (const Case& c : {Case{"generate GI, floor", true, true}, Case{"receive GI, ceiling", false, false}}) {
        float at[3];
        const float ws[3] = {0, 1, 2};
        for (int k = 0; k < 3; ++k) {
            build(scene(c.scalesGenerate ? ws[k] : 1, c.scalesGenerate ? 1 : ws[k], c.seeFloor));
            at[k] = meanColour(render("ray-ld.dxil", 64)).y;
        }
        const float bounce = at[1] - at[0];
        EXPECT_GT(bounce, 0.1f * at[1]) << c.name;
        EXPECT_NEAR(at[2] - at[0], 2 * bounce, 0.06f * bounce) << c.name;
    }
    // The other weight leaves each view as it is.
    build(scene(1, 1, false));
    const float ceiling = meanColour(render("ray-ld.dxil", 32)).y;
    build(scene(0, 1, false));
    EXPECT_NEAR(meanColour(render("ray-ld.dxil", 32)).y, ceiling, 1e-3f * ceiling);
    build(scene(1, 1, true));
    const float floorSeen = meanColour(render("ray-ld.dxil", 32)).y;
    build(scene(1, 0, true));
    EXPECT_NEAR(meanColour(render("ray-ld.dxil", 32)).y, floorSeen, 1e-3f * floorSeen);
}

TEST_F(CompositeKinds, CarPaintFlakesSparkleAndKeepEnergyInAWhiteFurnace) {
    // A white sphere in a white sky painted with a white base, white flakes (roughness 0.3,
    // spread 0.5) and a clear coat: it may lose a little light to single scattering, never
    // gain any. Over a dark base the flakes show flake by flake (a blend of the same share
    // would converge to one grey), and the coat adds its reflection.
    auto carPaint = [&](V3 base, float density, float coat) {
        Scene s;
        Mesh m;
        sphere(m, {0, 0, 0}, 1.0f, 1, 24, 48);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.uniformEnvironment({1, 1, 1});
        s.width = s.height = 24;
        s.camera.eye = {0, -3, 0};
        s.ggxTable = true;
        s.settings[lighting::word::pathDepth] = 8;
        s.rows = {Row{}, Row{}, Row{}, Row{}};
        const std::size_t baseRow = 2;
        paint(s, baseRow, base);
        s.layerRoughness.assign(s.rows.size(), {0, 0, 0, 0});
        s.layerRoughness[3][3] = 0.3f;
        composite(s, 1, 5, {Part{static_cast<std::uint32_t>(baseRow)}, Part{3, {density, density, density}, {0.15f, 0.5f, 0, 0}}},
                  {coat, 1.5f, 0.0f, 0}, {1, 1, 1, 0});
        return s;
    };
    auto onSphere = [](std::uint32_t x, std::uint32_t y) {
        const float px = (x + 0.5f) / 24 * 2 - 1, py = (y + 0.5f) / 24 * 2 - 1;
        return px * px + py * py < 0.55f;
    };
    build(carPaint({1, 1, 1}, 0.4f, 1));
    const Stats white = pixelStats(render("ray-ld.dxil", 64), 24, 1, onSphere);
    EXPECT_LT(white.mean, 1.005);
    EXPECT_GT(white.mean, 0.93);
    const V3 dark{0.05f, 0.05f, 0.05f};
    build(carPaint(dark, 0.4f, 1));
    const Stats withFlakes = pixelStats(render("ray-ld.dxil", 64), 24, 1, onSphere);
    build(carPaint(dark, 0.0f, 1));
    const Stats coated = pixelStats(render("ray-ld.dxil", 64), 24, 1, onSphere);
    build(carPaint(dark, 0.0f, 0));
    const Stats bare = pixelStats(render("ray-ld.dxil", 64), 24, 1, onSphere);
    EXPECT_GT(withFlakes.mean, coated.mean + 0.1);
    EXPECT_GT(withFlakes.sd, 0.25);  // pixels on flakes and pixels between them
    EXPECT_GT(coated.mean, bare.mean + 0.04);
}

TEST_F(CompositeKinds, OverrideShadowPartIsWhatShadowRaysSee) {
    // The pane over the floor is an override (row 1: white parts for the GI, reflection and
    // refraction, row 2) whose shadow part, with its cover, is an opaque layer (row 3), a layer
    // its opacity cuts out (row 4: alpha 0) or a translucent record (row 5). Under the pane the
    // sun reaches the floor by that part alone: through the cut-out part by its cover, through
    // the translucent one, tinted, with the -shadow kernels; the open floor stays lit.
    const V3 tint{0.2f, 0.5f, 0.8f};
    struct Case {
        const char* name;
        std::uint32_t shadowLayer;  // 0: the override has no shadow part
        float cover;
        const char* kernel;
        V3 passes;  // the share of the sun under the pane
    };
    const Case cases[] = {
        {"no shadow part", 0, 1, "ray-ld.dxil", {0, 0, 0}},
        {"opaque shadow part", 3, 1, "ray-ld.dxil", {0, 0, 0}},
        {"cut-out shadow part", 4, 1, "ray-ld.dxil", {1, 1, 1}},
        {"cut-out shadow part, half cover", 4, 0.5f, "ray-ld.dxil", {0.5f, 0.5f, 0.5f}},
        {"cut-out shadow part, -shadow kernel", 4, 0.5f, "ray-shadow-ld.dxil", {0.5f, 0.5f, 0.5f}},
        {"translucent shadow part", 5, 1, "ray-shadow-ld.dxil", tint},
        {"translucent shadow part, plain kernel", 5, 1, "ray-ld.dxil", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Scene s = paneOverFloor(1);
        s.rows = {Row{}, Row{}, Row{}, Row{}, Row{}, Row{}.optics(1.5f, {tint.x, tint.y, tint.z})};
        s.textureSide = 1;
        s.textureTexels = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x00FFFFFFu, 0xFFFFFFFFu};
        std::vector<Part> parts = {Part{2}, Part{2}, Part{2}};
        if (c.shadowLayer) parts.push_back(Part{c.shadowLayer, {c.cover, c.cover, c.cover}});
        composite(s, 1, 3, parts);
        attach(s, 5, {rb::kTranslucent, {}}, {{rb::kShadowWord, rb::kShadowBit}});
        build(s);
        const std::vector<float> image = render(c.kernel, 4);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(image[4 * kInTheOpen + k], kFloorLit, 1e-4f * kFloorLit) << c.name;
            EXPECT_NEAR(image[4 * kUnderThePane + k], kFloorLit * (&c.passes.x)[k], 1e-4f * kFloorLit) << c.name << " channel " << k;
        }
    }
}

TEST_F(CompositeKinds, LightThroughAnOverridesShadowPartTakesItsWholeWeight) {
    // A white floor under a ceiling (an override whose GI part is black and whose shadow part
    // its opacity cuts out) and a white sky: light samples reach the sky through the ceiling,
    // scattered rays meet its black GI part. What the light samples bring is all the sky
    // gives, so the floor shows what it shows under the open sky.
    auto floorUnder = [](bool ceiling) {
        Scene s;
        place(s, level(0, 0));
        if (ceiling) place(s, level(1, 1, true));
        s.rows = {Row{}, Row{}, Row{}, Row{}};
        s.textureSide = 1;
        s.textureTexels = {0xFFFFFFFFu, 0xFF000000u, 0x00FFFFFFu};
        composite(s, 1, 3, {Part{2}, Part{2}, Part{2}, Part{3}});
        s.uniformEnvironment({1, 1, 1});
        s.width = s.height = 8;
        s.lookDownOrthographic({0, 0, 0.6f}, 0.5f);
        s.settings[lighting::word::pathDepth] = 2;
        return s;
    };
    build(floorUnder(false));
    const float open = meanColour(render("ray-ld.dxil", 256)).y;
    build(floorUnder(true));
    const float covered = meanColour(render("ray-ld.dxil", 256)).y;
    EXPECT_GT(open, 0.9f);
    EXPECT_NEAR(covered, open, 0.03f * open);
}

TEST_F(CompositeKinds, MatteWrapperShowsTheCameraTheBackgroundAndTheRestItsPart) {
    // The wrapped ceiling, matte, under a coloured sky: looking up, the camera sees the sky
    // where the ceiling is (or the background, when that is overridden); looking down, the
    // floor still gets the ceiling's bounce as from the part itself.
    const V3 sky{0.2f, 0.4f, 0.6f}, background{1, 0.5f, 0.25f};
    auto underSky = [&](bool seeFloor, float matte) {
        Scene s = wrapped(1, 1, seeFloor, matte);
        s.uniformEnvironment(sky);
        return s;
    };
    for (bool overridden : {false, true}) {
        Scene s = underSky(false, 1);
        if (overridden) {
            s.settings[lighting::word::backgroundOverride] = 1;
            s.settings[lighting::word::backgroundIntensity] = 1;
            s.settings[lighting::word::backgroundRed] = background.x;
            s.settings[lighting::word::backgroundGreen] = background.y;
            s.settings[lighting::word::backgroundBlue] = background.z;
        }
        build(s);
        expectColour(meanColour(render("ray-ld.dxil", 4)), overridden ? background : sky, 1e-4f,
                     overridden ? "matte, background overridden" : "matte");
    }
    build(underSky(false, 0));
    EXPECT_GT(std::fabs(meanColour(render("ray-ld.dxil", 4)).y - sky.y), 0.05f) << "the plain wrapper shows its part";
    build(underSky(true, 0));
    const float floorSeen = meanColour(render("ray-ld.dxil", 32)).y;
    build(underSky(true, 1));
    EXPECT_NEAR(meanColour(render("ray-ld.dxil", 32)).y, floorSeen, 1e-3f * floorSeen);
}
