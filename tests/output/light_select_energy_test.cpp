// Light select on the real renderer with every kind of light source at once: the sky, two
// emissive panels (one facing the camera, one lighting the wall), three scene lights and a
// viewer light. The group images add up to the beauty within Monte Carlo bounds, the
// "LIGHTSELECT ENERGY" line says the same, and emission shows in the Emissive group alone.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <sstream>

#include "image/exr.h"
#include "output_fixture.h"
#include "renderer/light_fixtures.h"

using namespace output_test;

namespace {

constexpr std::uint32_t kSamples = 32;
constexpr float kEmission = 2.0f;
constexpr std::uint32_t kPanelX = 23, kPanelY = 11;  // a pixel wholly on the panel facing the camera

// The wall (row 1) at depth 3; the panels (row 2, black, glowing from their fronts): one at
// depth 2.9 facing the camera, one at depth 2 facing the wall.
std::unique_ptr<Asset> litWall() {
    tiny_scene::Builder s;
    addRectangle(s, -1.0f, 0.6f, -0.8f, 0.8f, -3);
    const std::uint32_t facing = s.mesh({0.8f, -0.3f, -2.9f, 1.2f, -0.3f, -2.9f, 1.2f, 0.3f, -2.9f, 0.8f, 0.3f, -2.9f},
                                        {0, 1, 2, 0, 2, 3}, 2);
    const std::uint32_t down = s.mesh({-0.6f, 0.3f, -2, 0, 0.3f, -2, 0, 0.7f, -2, -0.6f, 0.7f, -2}, {0, 2, 1, 0, 3, 2}, 2);
    s.place(facing);
    s.place(down);
    Asset& a = s.asset();
    for (std::size_t f = 2; f < a.faceColours.size(); ++f) a.faceColours[f] = 0xFF000000u;
    a.materialRows.assign(3 * kMaterialRowWords, 0);
    std::uint32_t* panel = &a.materialRows[2 * kMaterialRowWords];
    for (int c = 0; c < 3; ++c) panel[4 + c] = std::bit_cast<std::uint32_t>(kEmission);
    panel[7] = 1;
    a.lights = {light_fixtures::sphereLight({-0.5f, 0.5f, -2.2f}, 0.1f), light_fixtures::sphereLight({0.3f, -0.4f, -2.4f}, 0.1f),
                light_fixtures::sphereLight({-0.2f, -0.6f, -1.8f}, 0.1f)};
    return s.take();
}

double numberAfter(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    return at == std::string::npos ? NAN : std::stod(line.substr(at + key.size()));
}

}  // namespace

TEST(LightSelectEnergy, GroupsAddUpToTheBeautyAndEmissionStaysInItsGroup) {
    Frame f(*litWall(), "light-select-energy");
    ViewerLight lamp;
    lamp.position = {0.2f, 0.2f, -1.5f};
    lamp.power = 20;
    f.plan.viewerLights = {lamp};
    f.renderer->setViewerLights(f.plan.viewerLights, false);
    f.plan.settings.lightSelect = "each";
    f.trace(kSamples);
    const std::vector<float> beauty = f.renderer->readLinearPixels();
    ASSERT_EQ(beauty.size(), std::size_t(kWidth) * kHeight * 4);
    const std::vector<SavedFile> saved = f.save(kSamples);
    std::vector<std::string> names;
    for (const SavedFile& s : saved) names.push_back(s.name);
    ASSERT_EQ(names, (std::vector<std::string>{"ls_Sun", "ls_Environment", "ls_Emissive", "ls_L0", "ls_L1", "ls_L2", "ls_U0"}));

    // The groups' sum against the beauty, pixel by pixel: the differences have mean zero.
    const std::size_t pixels = std::size_t(kWidth) * kHeight;
    std::vector<double> sum(pixels * 3, 0.0);
    for (const SavedFile& s : saved) {
        const ExrImage image = readExr(s.path);
        const char* channels[3] = {"R", "G", "B"};
        for (int c = 0; c < 3; ++c) {
            const std::vector<float>* plane = image.channel(channels[c]);
            ASSERT_NE(plane, nullptr) << s.name;
            ASSERT_EQ(plane->size(), pixels);
            for (std::size_t p = 0; p < pixels; ++p) sum[3 * p + c] += (*plane)[p];
        }
        // Emission shows where the camera sees the panel in the Emissive group, and nowhere else.
        const std::vector<float>& green = *image.channel("G");
        const float panel = green[kPanelY * kWidth + kPanelX];
        if (s.name == "ls_Emissive") EXPECT_NEAR(panel, kEmission, 1e-3f);
        else EXPECT_EQ(panel, 0.0f) << s.name;
    }
    double total[3] = {}, beautyTotal[3] = {}, d = 0, d2 = 0;
    for (std::size_t p = 0; p < pixels; ++p) {
        double difference = 0;
        for (int c = 0; c < 3; ++c) {
            total[c] += sum[3 * p + c];
            beautyTotal[c] += beauty[4 * p + c];
            difference += sum[3 * p + c] - beauty[4 * p + c];
        }
        d += difference;
        d2 += difference * difference;
    }
    const double mean = d / pixels, error = std::sqrt(std::max(1e-30, d2 / pixels - mean * mean) / pixels);
    EXPECT_LT(std::fabs(mean), 4 * error) << "sum - beauty per pixel " << mean << " +- " << error;

    // The energy line gives the same ratios, near 1 within the same bound.
    const std::string line = f.log.last("LIGHTSELECT ENERGY");
    ASSERT_EQ(line.rfind("LIGHTSELECT ENERGY groups=7 sum/beauty r=", 0), 0u) << line;
    const char* keys[3] = {" r=", " g=", " b="};
    for (int c = 0; c < 3; ++c) {
        const double ratio = numberAfter(line, keys[c]);
        EXPECT_NEAR(ratio, total[c] / beautyTotal[c], 1e-3) << keys[c];
        EXPECT_NEAR(ratio, 1.0, 4 * 3 * error * pixels / (beautyTotal[0] + beautyTotal[1] + beautyTotal[2])) << keys[c];
    }
    EXPECT_FALSE(f.renderer->emissionExcluded());
}
