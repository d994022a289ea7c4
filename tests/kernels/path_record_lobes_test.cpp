// The lobes BSDF records lay over a material, rendered: each keeps a white furnace white (or
// loses only what it documents), shows in the picture, and its image is the same whether the
// light is found by sampling the BSDF alone or with light sampling and multiple importance
// sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bsdf_record_fixture.h"

namespace {

using namespace path_test;
namespace rb = path::bsdf_record;

constexpr std::uint32_t kLobeImageSide = 24;

class RecordLobes : public PathRender {
protected:
    // A sphere of radius 1 of row 1 in front of the camera, in an environment of colour `sky`.
    static Scene sphereScene(std::uint32_t colour, const Record& record, int rings = 24) {
        Scene s;
        Mesh m;
        sphere(m, {0, 0, 0}, 1.0f, 1, rings, 2 * rings);
        for (auto& c : m.faceColours) c = colour;
        s.meshes.push_back(m);
        s.instances.push_back(Instance{});
        s.uniformEnvironment({1, 1, 1});
        s.width = s.height = kLobeImageSide;
        s.camera.eye = {0, -3, 0};
        s.ggxTable = true;
        s.settings[lighting::word::pathDepth] = 8;
        s.rows.push_back(Row{});
        attach(s, 1, record);
        return s;
    }
    static bool onSphere(std::uint32_t x, std::uint32_t y) {
        const float px = (x + 0.5f) / kLobeImageSide * 2 - 1, py = (y + 0.5f) / kLobeImageSide * 2 - 1;
        return px * px + py * py < 0.55f;
    }
    // Pixels near the middle of the sphere (seen straight on), and towards its outline
    // (the outline lies at 0.73 in these units).
    static bool centre(std::uint32_t x, std::uint32_t y) {
        const float px = (x + 0.5f) / kLobeImageSide * 2 - 1, py = (y + 0.5f) / kLobeImageSide * 2 - 1;
        return px * px + py * py < 0.02f;
    }
    static bool rim(std::uint32_t x, std::uint32_t y) {
        const float px = (x + 0.5f) / kLobeImageSide * 2 - 1, py = (y + 0.5f) / kLobeImageSide * 2 - 1;
        const float d = px * px + py * py;
        return d > 0.5f && d < 0.65f;
    }
};

Record sheenRecord(V3 colour, float glossiness, float weight = 1) {
    return {rb::kSheen,
            {{rb::word::kSheenColour, colour.x}, {rb::word::kSheenColour + 1, colour.y}, {rb::word::kSheenColour + 2, colour.z},
             {rb::word::kSheenGlossiness, glossiness}, {rb::word::kSheenWeight, weight}}};
}

Record anisotropicMetal(float roughness, float anisotropy, float degrees) {
    return {rb::kBase | rb::kAnisotropy,
            {{rb::word::kBaseColour, 1}, {rb::word::kBaseColour + 1, 1}, {rb::word::kBaseColour + 2, 1},
             {rb::word::kRoughness, roughness}, {rb::word::kMetalness, 1}, {rb::word::kAnisotropy, anisotropy},
             {rb::word::kAnisotropyRotation, degrees}}};
}

TEST_F(RecordLobes, WhiteFurnaceStaysWhite) {
    struct Case {
        std::string name;
        Record record;
        double low, high;  // bounds on the sphere's mean
    };
    const std::vector<Case> cases = {
        {"white sheen, glossiness 0.2", sheenRecord({1, 1, 1}, 0.2f), 0.985, 1.015},
        {"white sheen, glossiness 1", sheenRecord({1, 1, 1}, 1.0f), 0.985, 1.015},
        // A stretched lobe is single scattering alone: it loses what that loses.
        {"anisotropic white metal, roughness 0.3", anisotropicMetal(0.3f, 0.8f, 0), 0.9, 1.005},
        {"anisotropic white metal, roughness 0.6", anisotropicMetal(0.6f, -0.8f, 0), 0.65, 1.005},
    };
    for (const Case& c : cases) {
        build(sphereScene(0xFFFFFFFFu, c.record));
        const std::vector<float> image = render("ray-ld.dxil", 32);
        for (int ch = 0; ch < 3; ++ch) {
            const Stats st = pixelStats(image, kLobeImageSide, ch, onSphere);
            ASSERT_GT(st.count, 100u);
            EXPECT_GE(st.mean, c.low) << c.name << " channel " << ch << " sd " << st.sd;
            EXPECT_LE(st.mean, c.high) << c.name << " channel " << ch << " sd " << st.sd;
        }
    }
}

TEST_F(RecordLobes, SheenShowsOverABlackBaseTowardsTheOutline) {
    // A black sphere with a sheen in a white world shows the sheen's colour, brighter where it
    // is seen at grazing angles than straight on; a weight of 0 shows nothing.
    build(sphereScene(0xFF000000u, sheenRecord({1.0f, 0.5f, 0.25f}, 0.5f)));
    const std::vector<float> image = render("ray-ld.dxil", 32);
    const Stats red = pixelStats(image, kLobeImageSide, 0, onSphere), green = pixelStats(image, kLobeImageSide, 1, onSphere);
    EXPECT_GT(red.mean, 0.1);
    EXPECT_NEAR(green.mean / red.mean, 0.5, 0.02);
    EXPECT_GT(pixelStats(image, kLobeImageSide, 0, rim).mean, 1.5 * pixelStats(image, kLobeImageSide, 0, centre).mean);
    // What the sheen reflects it takes from nothing: it stays below the white furnace.
    EXPECT_LT(red.mean, 0.9);

    build(sphereScene(0xFF000000u, sheenRecord({1.0f, 0.5f, 0.25f}, 0.5f, 0.0f)));
    EXPECT_LT(pixelStats(render("ray-ld.dxil", 8), kLobeImageSide, 0, onSphere).mean, 1e-6);
}

TEST_F(RecordLobes, BsdfSamplingAloneAgreesWithLightSampling) {
    // An environment bright in one band: the image of each lobe with the environment sampled
    // (and weighed by multiple importance sampling) against BSDF sampling alone.
    struct Case {
        std::string name;
        std::uint32_t colour;
        Record record;
    };
    const std::vector<Case> cases = {
        {"sheen over grey", 0xFF808080u, sheenRecord({0.9f, 0.7f, 0.4f}, 0.6f)},
        {"sheen over black", 0xFF000000u, sheenRecord({1, 1, 1}, 0.1f)},
        {"anisotropic metal", 0xFFFFFFFFu, anisotropicMetal(0.4f, 0.8f, 30)},
    };
    for (const Case& c : cases) {
        std::vector<float> images[2];
        for (int sampled = 0; sampled < 2; ++sampled) {
            Scene s = sphereScene(c.colour, c.record);
            for (std::size_t t = 0; t < std::size_t(1024) * 512; ++t) {
                const float v = (t / 1024) < 96 ? 6.0f : 0.1f;
                s.environment[4 * t] = s.environment[4 * t + 1] = s.environment[4 * t + 2] = v;
            }
            s.environmentSampling = sampled == 1;
            build(s);
            images[sampled] = render("ray-ld.dxil", 64);
        }
        // Pixel by pixel: the mean difference against its standard error.
        for (int ch = 0; ch < 3; ++ch) {
            double sum = 0, sum2 = 0, level = 0;
            std::size_t n = 0;
            for (std::uint32_t p = 0; p < kLobeImageSide * kLobeImageSide; ++p) {
                if (!onSphere(p % kLobeImageSide, p / kLobeImageSide)) continue;
                const double d = double(images[0][4 * p + ch]) - images[1][4 * p + ch];
                sum += d, sum2 += d * d, level += images[1][4 * p + ch], ++n;
            }
            const double mean = sum / n, error = std::sqrt(std::fmax(0.0, sum2 / n - mean * mean) / n);
            level /= n;
            EXPECT_GT(level, 0.01) << c.name << " channel " << ch;
            EXPECT_LT(std::fabs(mean), 4 * error + 0.005 * level) << c.name << " channel " << ch << " level " << level;
        }
    }
}

TEST_F(RecordLobes, AnisotropyRotatedByAQuarterTurnSwapsTheHighlightsStretch) {
    // A rough anisotropic metal plane seen straight down under a point light above its middle:
    // the highlight's second moments along x and y, for the rotation 0 and 90 degrees.
    auto moments = [&](float degrees) {
        Scene s;
        Mesh m;
        m.quad({-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}, 1 | trace_layout::kFaceMetal);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.rows.push_back(Row{});
        attach(s, 1, anisotropicMetal(0.45f, 0.9f, degrees));
        SceneLight l;
        l.type = light_layout::kPoint;
        l.position = {0, 0, 1};
        l.color = {1, 1, 1};
        l.radiance = 1;
        l.axisV = {-2, -2, 0};
        l.flags = light_layout::kCastsShadows;
        s.lights.push_back(l);
        s.width = s.height = 48;
        s.lookDownOrthographic({0, 0, 10}, 4);
        s.ggxTable = true;
        s.settings[lighting::word::pathDepth] = 2;
        s.environmentSampling = false;
        build(s);
        const std::vector<float> image = render("ray-ld.dxil", 8);
        double sum = 0, xx = 0, yy = 0;
        for (std::uint32_t p = 0; p < 48 * 48; ++p) {
            const double x = (p % 48 + 0.5) / 48 * 4 - 2, y = (p / 48 + 0.5) / 48 * 4 - 2, v = image[4 * p + 1];
            sum += v, xx += v * x * x, yy += v * y * y;
        }
        return std::pair<double, double>{xx / sum, yy / sum};
    };
    const auto [x0, y0] = moments(0);
    const auto [x90, y90] = moments(90);
    EXPECT_GT(x0, 1.5 * y0);
    EXPECT_GT(y90, 1.5 * x90);
    EXPECT_NEAR(x0, y90, 0.05 * x0);
    EXPECT_NEAR(y0, x90, 0.05 * y0);
}

}  // namespace
