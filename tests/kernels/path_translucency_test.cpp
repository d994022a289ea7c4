// Thin translucency of BSDF records: a sheet whose diffuse part sends its translucency
// colour's share of the light to the far side. It neither makes nor loses light in a white
// furnace, a lamp behind it lights its far side as a Lambert transmitter does, the light
// through it is counted once when its record also lets shadows through, and light sampling
// on and off render the same image.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bsdf_record_fixture.h"
#include "kernels/path/translucency.h"

namespace {

using namespace path_test;
namespace rb = path::bsdf_record;

// A record of thin translucency `colour` (its flag, words 128-130) over `base`'s flags and words.
std::vector<std::pair<std::uint32_t, std::uint32_t>> translucencyWords(V3 colour) {
    return {{path::translucency::kColourWord, shading::bitsOf(colour.x)},
            {path::translucency::kColourWord + 1, shading::bitsOf(colour.y)},
            {path::translucency::kColourWord + 2, shading::bitsOf(colour.z)}};
}
void attachTranslucent(Scene& s, std::size_t row, V3 colour, Record base = {},
                       std::vector<std::pair<std::uint32_t, std::uint32_t>> more = {}) {
    base.flags |= path::translucency::kFlag;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bits = translucencyWords(colour);
    bits.insert(bits.end(), more.begin(), more.end());
    attach(s, row, base, bits);
}

// A white glossy layer of index 1.5 and roughness 0.3 over the base colour.
Record glossyLayer() {
    return {rb::kBase | rb::kSpecular,
            {{rb::word::kBaseColour, 1}, {rb::word::kBaseColour + 1, 1}, {rb::word::kBaseColour + 2, 1},
             {rb::word::kRoughness, 0.3f}, {rb::word::kSpecularWeight, 1}, {rb::word::kSpecularColour, 1},
             {rb::word::kSpecularColour + 1, 1}, {rb::word::kSpecularColour + 2, 1}, {rb::word::kSpecularIor, 1.5f}}};
}

V3 meanOf(const std::vector<float>& image) {
    double c[3] = {0, 0, 0};
    const std::size_t n = image.size() / 4;
    for (std::size_t p = 0; p < n; ++p)
        for (int k = 0; k < 3; ++k) c[k] += image[4 * p + k];
    return V3{static_cast<float>(c[0] / n), static_cast<float>(c[1] / n), static_cast<float>(c[2] / n)};
}
float channel(V3 v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

class ThinTranslucency : public PathRender {
protected:
    // A large horizontal sheet of row 1 and face colour `colour` at z = 0, seen straight down
    // from above or straight up from below.
    static Scene sheet(bool fromBelow, std::uint32_t colour = 0xFFFFFFFFu) {
        Scene s;
        Mesh m;
        m.quad({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, 1, colour);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.rows.push_back(Row{});
        s.width = s.height = 16;
        s.lookDownOrthographic({0, 0, 5}, 2);
        if (fromBelow) {
            s.camera.eye = {0, 0, -5};
            s.camera.forward = {0, 0, 1};
        }
        s.ggxTable = true;
        s.settings[lighting::word::pathDepth] = 2;
        return s;
    }
};

TEST_F(ThinTranslucency, WhiteFurnaceSplitsWhatTheMaterialReflectsBetweenItsSides) {
    // A white sky above the sheet and none below: seen from above the sheet shows what it
    // reflects, from below what it passes, and the two add up to what the same material
    // without translucency reflects (never more than 1; exactly 1 for white Lambert). A
    // Lambert sheet of colour d and translucency t reflects (1 - t) d and passes t d.
    struct Case {
        std::string name;
        std::uint32_t face;
        V3 colour;
        bool glossy;
    };
    const std::vector<Case> cases = {
        {"white, translucency white", 0xFFFFFFFFu, {1, 1, 1}, false},
        {"white, translucency grey", 0xFFFFFFFFu, {0.5f, 0.5f, 0.5f}, false},
        {"white, translucency coloured", 0xFFFFFFFFu, {0.9f, 0.4f, 0.1f}, false},
        {"grey, translucency coloured", 0xFFBCBCBCu, {0.9f, 0.4f, 0.1f}, false},
        {"white under a glossy layer, translucency white", 0xFFFFFFFFu, {1, 1, 1}, true},
        {"white under a glossy layer, translucency coloured", 0xFFFFFFFFu, {0.9f, 0.4f, 0.1f}, true},
    };
    auto skyAbove = [](Scene& s) {
        s.uniformEnvironment({1, 1, 1});
        for (std::size_t t = std::size_t(1024) * 256; t < std::size_t(1024) * 512; ++t)
            s.environment[4 * t] = s.environment[4 * t + 1] = s.environment[4 * t + 2] = 0.0f;
        s.settings[lighting::word::pathDepth] = 4;
    };
    for (const Case& c : cases) {
        Scene plain = sheet(false, c.face);
        skyAbove(plain);
        if (c.glossy) attach(plain, 1, glossyLayer());
        build(plain);
        const V3 albedo = meanOf(render("ray-ld.dxil", 256));
        V3 seen[2];
        for (bool below : {false, true}) {
            Scene s = sheet(below, c.face);
            skyAbove(s);
            attachTranslucent(s, 1, c.colour, c.glossy ? glossyLayer() : Record{});
            build(s);
            seen[below] = meanOf(render("ray-ld.dxil", 256));
        }
        const float d = c.face == 0xFFFFFFFFu ? 1.0f : static_cast<float>(shading::srgbToLinear(188.0f / 255.0f));
        for (int k = 0; k < 3; ++k) {
            const float reflected = channel(seen[0], k), passed = channel(seen[1], k), t = channel(c.colour, k);
            const std::string what = c.name + " channel " + std::to_string(k);
            EXPECT_NEAR(reflected + passed, channel(albedo, k), 0.02f * channel(albedo, k)) << what;
            EXPECT_LE(reflected + passed, 1.01f) << what;
            if (!c.glossy) {
                EXPECT_NEAR(reflected, (1 - t) * d, 0.015f) << what;
                EXPECT_NEAR(passed, t * d, 0.015f) << what;
                if (c.face == 0xFFFFFFFFu) {
                    EXPECT_NEAR(reflected + passed, 1.0f, 0.01f) << what;
                }
            } else {
                // The glossy layer stays on the lit side; what its base passes shows below.
                EXPECT_GT(passed, 0.5f * t * (channel(albedo, k) - 0.1f)) << what;
            }
        }
    }
}

TEST_F(ThinTranslucency, ALampBehindTheSheetLightsItsFarSideAsALambertTransmitter) {
    // A white Lambert sheet lit straight down (irradiance 2), translucency t per channel:
    // the lit side shows (1 - t) 2 / pi, the side away from the light t 2 / pi, which only a
    // light sample taken on the far side finds at depth 2 (direct light alone).
    for (V3 t : {V3{0.5f, 0.5f, 0.5f}, V3{0.8f, 0.4f, 0.2f}}) {
        for (bool below : {false, true}) {
            Scene s = sheet(below);
            attachTranslucent(s, 1, t);
            s.lights.push_back(directionalLight({0, 0, 1}, 2));
            s.environment.clear();
            build(s);
            const V3 got = meanOf(render("ray-ld.dxil", 256));
            for (int k = 0; k < 3; ++k) {
                const float share = below ? channel(t, k) : 1 - channel(t, k);
                const float want = share * 2 / shading::kPi;
                EXPECT_NEAR(channel(got, k), want, 0.03f * want + 1e-4f)
                    << "t " << channel(t, k) << (below ? " below" : " above") << " channel " << k;
            }
        }
    }
}

TEST_F(ThinTranslucency, ALampJustBehindTheSheetLightsItAsItsScatteredRaysFindIt) {
    // A small lamp (an emissive quad) above the sheet, which is seen from below: its light
    // reaches the camera only through the sheet. The light samples, whose shadow rays leave
    // from the far side (and whose emitter samples are taken there where the vertex scatters
    // on that side), agree with the scattered rays alone (emitter sampling off). Run along
    // the sampled direction from 2 eps beside the point the sample was taken from, the
    // shadow rays met the lamp short of its sampled point, and the lamp stopped its own light.
    // Under a glossy layer too, whose base passes its share through the sheet the same way.
    struct Case {
        const char* name;
        V3 centre, v;  // the lamp's second half-side; the first is 0.1 along -x
        bool glossy;
    };
    for (const Case& c : {Case{"square, 0.5 above", {0, 0, 0.5f}, {0, 0.1f, 0}, false},
                          Case{"slanted 40 degrees, 0.12 above", {0, 0, 0.12f}, {0, 0.077f, 0.064f}, false},
                          Case{"square, 0.5 above, under a glossy layer", {0, 0, 0.5f}, {0, 0.1f, 0}, true}}) {
        SCOPED_TRACE(c.name);
        double mean[2];
        for (bool sampled : {false, true}) {
            Scene s = sheet(true, 0xFFBCBCBCu);
            s.environment.clear();
            Mesh lamp;
            const V3 u{-0.1f, 0, 0};  // facing the sheet
            lamp.quad(c.centre - u - c.v, c.centre + u - c.v, c.centre + u + c.v, c.centre - u + c.v, 2);
            s.meshes.push_back(lamp);
            s.instances.push_back(Instance{1});
            s.rows.push_back(Row{}.emission({20, 20, 20}));
            attachTranslucent(s, 1, {0.5f, 0.5f, 0.5f}, c.glossy ? glossyLayer() : Record{});  // (its record behind the rows)
            s.emitterSampling = sampled;
            build(s);
            mean[sampled] = meanOf(render("ray-ld.dxil", sampled ? 256 : 4096)).y;
        }
        EXPECT_GT(mean[0], 0.01);
        EXPECT_NEAR(mean[1], mean[0], 0.03 * mean[0]);
    }
}

TEST_F(ThinTranslucency, EveryLightSampleLightsTheSideItsLightIsOn) {
    // The sheet of the test above under its lamp, at 4 samples a pixel: whichever side a
    // vertex scatters on, its light sample lights the side the lamp is on, reflection seen
    // from above, transmission from below, so each sample shows the same value and so does
    // every pixel. Under a glossy layer too (its base passes its share the same way).
    struct Case {
        std::string name;
        V3 colour;
        bool glossy;
    };
    const std::vector<Case> cases = {
        {"Lambert, translucency coloured", {0.8f, 0.4f, 0.2f}, false},
        {"Lambert, translucency grey", {0.5f, 0.5f, 0.5f}, false},
        {"under a glossy layer", {0.6f, 0.6f, 0.6f}, true},
    };
    for (const Case& c : cases)
        for (bool below : {false, true}) {
            Scene s = sheet(below);
            attachTranslucent(s, 1, c.colour, c.glossy ? glossyLayer() : Record{});
            s.lights.push_back(directionalLight({0, 0, 1}, 2));
            s.environment.clear();
            build(s);
            const std::vector<float> image = render("ray-ld.dxil", 4);
            const V3 mean = meanOf(image);
            const std::string what = c.name + (below ? ", below" : ", above");
            for (int k = 0; k < 3; ++k) {
                const float share = below ? channel(c.colour, k) : 1 - channel(c.colour, k);
                if (!c.glossy) {
                    EXPECT_NEAR(channel(mean, k), share * 2 / shading::kPi, 1e-3f) << what << " channel " << k;
                }
                float low = 1e30f, high = -1e30f;
                for (std::size_t p = 0; p < image.size() / 4; ++p)
                    low = std::fmin(low, image[4 * p + k]), high = std::fmax(high, image[4 * p + k]);
                EXPECT_GT(low, 0.0f) << what << " channel " << k;
                EXPECT_LT(high - low, 1e-3f * channel(mean, k)) << what << " channel " << k;
            }
        }
}

TEST_F(ThinTranslucency, ASphereLightLightsEachSideAsItsClosedForm) {
    // A large sphere light close above a white Lambert sheet: a point that sees all of it
    // gets E = pi L R^2 cos(theta) / d^2, reflects (1 - t) E / pi and passes t E / pi. Its
    // shape meets scattered rays (MIS), and the sphere is large enough against its distance
    // that both techniques carry weight: a density either side of the weight gets wrong for
    // a side's choice shows as a bias.
    const V3 centre{0, 0.4f, 2};
    const float radius = 1.5f, radiance = 2;
    // The closed form at the pixels' centres (2 units across, 16 pixels), and its mean.
    double want = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const V3 p{-1 + (x + 0.5f) / 8, -1 + (y + 0.5f) / 8, 0};
            const V3 d = centre - p;
            const double d2 = shading::dot(d, d);
            want += M_PI * radiance * radius * radius * (d.z / std::sqrt(d2)) / d2 / M_PI;
        }
    want /= 256;
    for (V3 t : {V3{0.5f, 0.5f, 0.5f}, V3{0.8f, 0.4f, 0.2f}})
        for (bool below : {false, true}) {
            Scene s = sheet(below);
            attachTranslucent(s, 1, t);
            SceneLight l;
            l.type = light_layout::kSphere;
            l.position = {centre.x, centre.y, centre.z};
            l.color = {1, 1, 1};
            l.radiance = radiance;
            l.radius = radius;
            l.area = 4 * shading::kPi * radius * radius;
            l.flags = light_layout::kCastsShadows | light_layout::kAffectsReflections | light_layout::kCameraInvisible;
            s.lights.push_back(l);
            s.environment.clear();
            build(s);
            const V3 got = meanOf(render("ray-ld.dxil", 64));
            for (int k = 0; k < 3; ++k) {
                const double share = below ? channel(t, k) : 1 - channel(t, k);
                EXPECT_NEAR(channel(got, k), share * want, 0.02 * share * want)
                    << "t " << channel(t, k) << (below ? " below" : " above") << " channel " << k;
            }
        }
}

TEST_F(ThinTranslucency, LightThroughASheetThatAlsoPassesShadowsIsCountedOnce) {
    // A wide sheet at z = 1 over a grey ground, lit straight down; its record is translucent
    // (grey 0.5) and lets shadows through (flag 0x20000, word 140 bit 3) with a transmission
    // colour of its own. The ground under it gets the light the sheet's far side sends, and
    // only that: with the -shadow kernels too, its shadow rays stop at the sheet.
    const V3 t{0.5f, 0.5f, 0.5f};
    const float ground = static_cast<float>(shading::srgbToLinear(188.0f / 255.0f));
    Scene s;
    Mesh floor, cover;
    floor.quad({-2000, -2000, 0}, {2000, -2000, 0}, {2000, 2000, 0}, {-2000, 2000, 0}, 0, 0xFFBCBCBCu);
    cover.quad({-2000, -2000, 1}, {2000, -2000, 1}, {2000, 2000, 1}, {-2000, 2000, 1}, 1);
    s.meshes = {floor, cover};
    s.instances = {Instance{0}, Instance{1}};
    s.rows.push_back(Row{}.optics(1.5f, {0.2f, 0.5f, 0.8f}));
    Record rec;
    rec.flags = rb::kTranslucent;
    attachTranslucent(s, 1, t, rec, {{rb::kShadowWord, rb::kShadowBit}});
    s.lights.push_back(directionalLight({0, 0, 1}, 2));
    s.environment.clear();
    s.width = s.height = 16;
    s.lookDownOrthographic({0, 0, 0.5f}, 2);  // between the ground and the sheet
    s.settings[lighting::word::pathDepth] = 3;
    build(s);
    // The sheet's underside sends t 2 / pi over (nearly) the ground's whole sky.
    const float want = ground * t.x * 2 / shading::kPi;
    for (const char* kernel : {"ray-ld.dxil", "ray-shadow-ld.dxil"}) {
        const V3 got = meanOf(render(kernel, 256));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(channel(got, k), want, 0.04f * want) << kernel << " channel " << k;
    }
}

TEST_F(ThinTranslucency, BsdfSamplingAloneAgreesWithLightSampling) {
    // A grey sheet seen from below, under a sky bright in a band about the zenith and dim
    // everywhere else: what it shows is mostly the band's light through it. The image with
    // the sky sampled (and weighed by multiple importance sampling) against BSDF sampling
    // alone, pixel by pixel; either shows more than the dim sky the sheet reflects.
    // Seen from above, the band lights the side the camera sees: the same two ways.
    struct Case {
        std::string name;
        V3 colour;
        bool glossy;
        bool below;
    };
    const std::vector<Case> cases = {
        {"Lambert, coloured", {0.8f, 0.5f, 0.2f}, false, true},
        {"under a glossy layer", {0.6f, 0.6f, 0.6f}, true, true},
        {"Lambert, coloured, seen from above", {0.8f, 0.5f, 0.2f}, false, false},
        {"under a glossy layer, seen from above", {0.6f, 0.6f, 0.6f}, true, false},
    };
    constexpr std::uint32_t side = 16;
    for (const Case& c : cases) {
        std::vector<float> images[2];
        for (int sampled = 0; sampled < 2; ++sampled) {
            Scene s = sheet(c.below, 0xFFBCBCBCu);
            s.uniformEnvironment({1, 1, 1});
            for (std::size_t t = 0; t < std::size_t(1024) * 512; ++t) {
                const float v = (t / 1024) < 96 ? 6.0f : 0.1f;
                s.environment[4 * t] = s.environment[4 * t + 1] = s.environment[4 * t + 2] = v;
            }
            s.environmentSampling = sampled == 1;
            s.settings[lighting::word::pathDepth] = 8;
            attachTranslucent(s, 1, c.colour, c.glossy ? glossyLayer() : Record{});
            build(s);
            images[sampled] = render("ray-ld.dxil", 64);
        }
        for (int ch = 0; ch < 3; ++ch) {
            double sum = 0, sum2 = 0, level = 0;
            std::size_t n = 0;
            for (std::uint32_t p = 0; p < side * side; ++p) {
                const double d = double(images[0][4 * p + ch]) - images[1][4 * p + ch];
                sum += d, sum2 += d * d, level += images[1][4 * p + ch], ++n;
            }
            const double mean = sum / n, error = std::sqrt(std::fmax(0.0, sum2 / n - mean * mean) / n);
            level /= n;
            // The dim sky alone, reflected, gives at most 0.1 times the albedo (0.5).
            EXPECT_GT(level, 0.1) << c.name << " channel " << ch;
            EXPECT_LT(std::fabs(mean), 4 * error + 0.005 * level) << c.name << " channel " << ch << " level " << level;
        }
    }
}

}  // namespace
