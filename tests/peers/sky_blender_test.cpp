// The plain Preetham sky (no correction, no channel scales) against Blender's Preetham sky
// texture rendered by Cycles in background mode: luminance relative to the zenith within 2 %
// above 5 degrees of elevation, for three sun elevations and two turbidities.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <sstream>
#include <string>

#include "renderer/sky/preetham.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

// Two degrees per pixel both ways: 360 / 180 in azimuth and 90 / 45 in elevation.
constexpr int kWidth = 180, kHeight = 45;

// Rec. 709 weights, which sum to 1. They turn Blender's RGB into the quantity that the model
// returns directly as Y.
double luminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// Direction through the centre of a pixel, with z up and row 0 at the horizon. Row 0 lies at 1
// degree and row 44 at 89, so no sample falls exactly on the horizon or the zenith.
std::array<double, 3> pixelDirection(int i, int j) {
    const double u = (i + 0.5) / kWidth, v = (j + 0.5) / kHeight;
    const double a = 2 * std::numbers::pi * u - std::numbers::pi, e = std::numbers::pi / 2 * v;
    return {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
}

}  // namespace

// Blender renders all configurations in one run and prints its pixels as text; the model is then
// evaluated in the same directions.
TEST(PreethamSkyPeer, LuminanceRelativeToTheZenithMatchesBlender) {
    const std::string blender = peers::resolve("blender");
    // A missing Blender fails the test instead of skipping it.
    ASSERT_TRUE(std::filesystem::exists(blender)) << "Blender is not installed (scripts/install.sh installs it)";
    const std::string folder = test_support::freshFolder("preetham-blender");
    const std::string script = std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/blender_preetham.py";
    const std::vector<std::pair<float, float>> configs = {{12, 2.5f}, {35, 2.5f}, {65, 2.5f}, {12, 5}, {35, 5}, {65, 5}};
    // Blender stops reading options at the bare "--"; what follows is for the script. Factory
    // startup keeps a user's own preferences out of the render.
    std::vector<std::string> args = {"-b", "--factory-startup", "--python", script, "--", folder,
                                     std::to_string(kWidth), std::to_string(kHeight)};
    for (const auto& [e, t] : configs) {
        std::ostringstream c;
        c << e << "," << t;
        args.push_back(c.str());
    }
    const test_support::ProcessResult r = test_support::runProcess(blender, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // Blender's luminance per configuration and pixel.
    std::map<std::pair<float, float>, std::vector<double>> rendered;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Blender writes messages of its own to standard output, so only lines with this prefix
        // count.
        if (line.rfind("PIXEL ", 0) != 0) continue;
        std::istringstream f(line.substr(6));
        float e = 0, t = 0;
        int i = 0, j = 0;
        double red = 0, green = 0, blue = 0;
        f >> e >> t >> i >> j >> red >> green >> blue;
        auto& image = rendered[{e, t}];
        // Allocates on a configuration's first pixel and changes nothing afterwards. A pixel that
        // is never printed stays 0 and gives an error of 1 below, far over the limit.
        image.resize(kWidth * kHeight);
        image[j * kWidth + i] = luminance(red, green, blue);
    }
    // Must hold before the loop below, where looking up a missing configuration would insert an
    // empty image and then index into it.
    ASSERT_EQ(rendered.size(), configs.size());

    for (const auto& [e, t] : configs) {
        sky::SkyBakeParams p;
        p.mode = 1;
        p.physical = true;
        p.sunElevation = e;
        p.sunAzimuth = 0;
        p.turbidity = t;
        const sky::PreethamSky model(p);
        const std::vector<double>& image = rendered[{e, t}];
        // Both relative to the top row's first pixel, 89 degrees up.
        const std::array<double, 3> top = pixelDirection(0, kHeight - 1);
        const double ours0 = model.xyY(top[0], top[1], top[2])[2];
        // Dividing each side by its own reference cancels any constant brightness factor between
        // the two renderers.
        const double theirs0 = image[(kHeight - 1) * kWidth];
        double worst = 0;
        for (int j = 0; j < kHeight; ++j)
            for (int i = 0; i < kWidth; ++i) {
                const std::array<double, 3> d = pixelDirection(i, j);
                // The z component is the sine of the elevation. Rows 0 and 1, at 1 and 3 degrees,
                // are left out.
                if (d[2] < std::sin(5 * std::numbers::pi / 180)) continue;
                const double ours = model.xyY(d[0], d[1], d[2])[2] / ours0;
                const double theirs = image[j * kWidth + i] / theirs0;
                const double error = std::fabs(theirs / ours - 1);
                worst = std::max(worst, error);
                EXPECT_LT(error, 0.02) << "sun " << e << " turbidity " << t << " pixel " << i << "," << j;
            }
        // Turbidity is multiplied by 10 to keep its decimal in the name: sun 12 with turbidity 2.5
        // is recorded as worst_12_25.
        RecordProperty("worst_" + std::to_string(static_cast<int>(e)) + "_" + std::to_string(static_cast<int>(t * 10)),
                       std::to_string(worst));
    }
}
