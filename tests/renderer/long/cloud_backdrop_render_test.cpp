// Camera rays that reach a cloudy sky, rendered through the trace kernels: on a final render
// they show the 4096-column cloud backdrop the CPU bakes, finer than the environment table;
// while the backdrop is not there yet they show the table. Seconds per bake: labelled long.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <numbers>

#include "app/records/lighting_settings.h"
#include "kernels/sky/rgb9e5.h"
#include "kernels/sky/sky_layout.h"
#include "renderer/frame_test_support.h"
#include "renderer/sky/backdrop.h"
#include "renderer/sky/bake.h"
#include "renderer/sky/params.h"
#include "renderer/sky/preetham.h"
#include "support/process_driver.h"

namespace {

using namespace frame_test;
using namespace lighting::word;

constexpr int kSide = 33;  // odd: the middle pixel looks straight along the camera's forward
constexpr std::uint32_t kW = sky_layout::kBackdropWidth;

LightingSettings cloudySky() {
    LightingSettings s = verticalFov(2, kSide, kSide);
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[cloudsEnabled] = 1;
    s[cloudCoverage] = 0.45f;
    s[sunElevation] = 35;
    s[sunAzimuth] = 200;
    s[spatialFilter] = 0;
    return s;
}

// The direction through the centre of backdrop texel (r, c), the sky unrotated.
Vec3f texelDirection(std::uint32_t r, std::uint32_t c) {
    const double pi = std::numbers::pi;
    const double theta = (r + 0.5) * pi / (kW / 2), phi = 2 * pi * ((c + 0.5) / kW - 0.5);
    return {static_cast<float>(std::cos(phi) * std::sin(theta)), static_cast<float>(std::sin(phi) * std::sin(theta)),
            static_cast<float>(std::cos(theta))};
}

// What the middle pixel of a new frame looking along `forward` shows.
std::array<float, 3> middlePixel(Renderer& r, Vec3f forward, const LightingSettings& s, bool finalRender) {
    if (finalRender) r.resetAccumulation(true);
    r.frameState().accumulation.historyValid = false;
    r.frameState().accumulation.frameIndex = 0;
    r.draw(explicitCamera({0, 0, 0}, forward, {0, 0, 1}), Vec3f{0, 0, 0}, s);
    const auto image = r.readLinearImage();
    const auto& cam = r.frameState().accumulation.previousCameraBlock;
    EXPECT_EQ(cam.width % 2, 1u);
    EXPECT_EQ(cam.height % 2, 1u);
    const auto& p = image[(cam.height / 2) * cam.width + cam.width / 2];
    return {p.rgba[0], p.rgba[1], p.rgba[2]};
}

std::array<float, 3> unpacked(std::uint32_t word) {
    std::array<float, 3> rgb{};
    rgb9e5::unpack(word, rgb.data());
    return rgb;
}

void expectNear(const std::array<float, 3>& got, const std::array<float, 3>& want, const char* what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 5e-3f * want[k] + 1e-6f) << what << " channel " << k;
}

std::unique_ptr<Asset> squareBehind() {
    tiny_scene::Builder s;
    addSquare(s, 1);
    place(s, 0, {0, 0, -30});  // below the camera, out of every view the test takes
    return s.take();
}

// The renderer's own backdrop job, watched: its bake as the renderer asked for it, kept for the
// test, then held back until the test lets it end, so that the frames before that are frames
// whose backdrop job is still running.
struct WatchedBackdrop {
    sky::SkyBakeParams params;
    std::uint32_t width = 0;
    sky::Rgb ground{};
    std::vector<std::uint32_t> words;
    std::promise<void> baked, released;
    std::shared_future<void> release = released.get_future().share();
    bool open = false;
    void letEnd() {
        if (!open) released.set_value();
        open = true;
    }

    sky::SkyWork work() {
        sky::SkyWork w = sky::defaultSkyWork();
        w.backdropBake = [this, bake = w.backdropBake](const sky::SkyBakeParams& p, std::uint32_t columns,
                                                       const sky::Rgb& g) {
            params = p;
            width = columns;
            ground = g;
            words = bake(p, columns, g);
            baked.set_value();
            release.wait_for(std::chrono::minutes(10));
            return words;
        };
        return w;
    }
};

// Lets the watched job end when the test leaves (the renderer waits for its job on the way out).
struct LetEndOnLeaving {
    WatchedBackdrop& job;
    ~LetEndOnLeaving() { job.letEnd(); }
};

}  // namespace

TEST(CloudBackdropRender, CameraRaysSeeTheBackdropOnAFinalRenderAndTheTableUntilThen) {
    const LightingSettings s = cloudySky();
    const std::unique_ptr<Asset> scene = squareBehind();
    const std::filesystem::path folder = kernelFolderWithoutCloudKernels();

    // The ground colour of the cloudy table, baked here on its own from the same settings (the
    // renderer bakes that table first; it fills the backdrop's ground rows).
    const sky::SkyBakeParams params = sky::makeSkyBakeParams(s, 1);
    sky::Rgb ground{};
    sky::bakeSkyTableWithClouds(params, sky::PreethamSky(params), &ground);

    // One renderer shows both sides: its viewport frames come first, while its own backdrop
    // bakes in the background (its one 4096-column bake, which the test reads as it comes out
    // and holds back until those frames are seen), and its final renders take that bake. That
    // bake is most of the test's half minute of CPU.
    WatchedBackdrop job;
    Renderer r(0, *scene, folder / "ray.dxil", kSide, kSide);
    const LetEndOnLeaving leaving{job};
    r.setSkyWork(job.work());
    // A first viewport frame starts the job and does not wait for it.
    middlePixel(r, texelDirection(600, 0), s, false);
    ASSERT_FALSE(r.skyState().cloudBackdropValid);
    ASSERT_EQ(job.baked.get_future().wait_for(std::chrono::minutes(10)), std::future_status::ready);
    // The renderer bakes the backdrop of these settings, at full width, with the ground colour
    // the reference took.
    EXPECT_TRUE(job.params == params);
    EXPECT_EQ(job.width, kW);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(job.ground[k], ground[k]) << "the job's ground, channel " << k;
    const std::vector<std::uint32_t>& backdrop = job.words;
    ASSERT_EQ(backdrop.size(), std::size_t(kW) * sky_layout::kBackdropHeight);
    // Two texels of one environment-table texel (4 x 4 backdrop texels) that differ most: a
    // cloud edge inside one table texel.
    // (Away from the sun, whose disc the backdrop leaves to the kernels.)
    const double a = 200 * std::numbers::pi / 180, e = 35 * std::numbers::pi / 180;
    const Vec3f sun{static_cast<float>(std::cos(a) * std::cos(e)), static_cast<float>(std::sin(a) * std::cos(e)),
                    static_cast<float>(std::sin(e))};
    std::uint32_t row = 0, first = 0;
    float widest = 0;
    for (std::uint32_t r4 = 120; r4 < 240; ++r4)
        for (std::uint32_t c4 = 0; c4 < kW / 4; ++c4) {
            const std::uint32_t rr = r4 * 4 + 1;
            const Vec3f d = texelDirection(rr, c4 * 4);
            if (d.x * sun.x + d.y * sun.y + d.z * sun.z > std::cos(10 * std::numbers::pi / 180)) continue;
            const float a = unpacked(backdrop[std::size_t(rr) * kW + c4 * 4])[1];
            const float b = unpacked(backdrop[std::size_t(rr) * kW + c4 * 4 + 3])[1];
            const float spread = std::fabs(a - b) / std::max(a, b);
            if (spread > widest) widest = spread, row = rr, first = c4 * 4;
        }
    ASSERT_GT(widest, 0.2f) << "the settings give no cloud edge";

    // Where the backdrop is smooth.
    std::uint32_t smoothRow = 0, smoothColumn = 0;
    float flattest = 1;
    for (std::uint32_t rr = 500; rr < 900; rr += 7)
        for (std::uint32_t c = 1; c + 1 < kW; c += 13) {
            const Vec3f d = texelDirection(rr, c);
            if (d.x * sun.x + d.y * sun.y + d.z * sun.z > std::cos(10 * std::numbers::pi / 180)) continue;
            const float middle = unpacked(backdrop[std::size_t(rr) * kW + c])[1];
            float most = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    most = std::max(most, std::fabs(unpacked(backdrop[std::size_t(rr + dr) * kW + c + dc])[1] - middle) / middle);
            if (most < flattest) flattest = most, smoothRow = rr, smoothColumn = c;
        }
    ASSERT_LT(flattest, 0.004f);

    // Viewport frames while the backdrop job runs do not wait for it: both directions read the
    // one table texel they share.
    const auto tableLeft = middlePixel(r, texelDirection(row, first), s, false);
    ASSERT_FALSE(r.skyState().cloudBackdropValid);
    const auto tableRight = middlePixel(r, texelDirection(row, first + 3), s, false);
    ASSERT_FALSE(r.skyState().cloudBackdropValid);
    const std::uint32_t texel = (row / 4) * sky_layout::kEnvironmentWidth + first / 4;
    const std::vector<std::uint32_t> words =
        r.readBufferRange(r.skyState().environmentTable.get(), std::uint64_t(texel) * 16, 16, "table texel");
    float table[4];
    std::memcpy(table, words.data(), 16);
    expectNear(tableLeft, {table[0], table[1], table[2]}, "table, left");
    expectNear(tableRight, {table[0], table[1], table[2]}, "table, right");
    // The renderer's cloudy table gives its backdrop the ground colour the reference took.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.skyState().skyGroundColor[k], ground[k]) << "ground, channel " << k;

    // The job may end now; a final render waits for it.
    job.letEnd();

    // A final render's sample lies anywhere in its pixel (a fraction of a backdrop texel at
    // this field of view): each side of the edge shows its own texel, the two as far apart.
    const auto left = unpacked(backdrop[std::size_t(row) * kW + first]);
    const auto right = unpacked(backdrop[std::size_t(row) * kW + first + 3]);
    const auto seenLeft = middlePixel(r, texelDirection(row, first), s, true);
    ASSERT_TRUE(r.skyState().cloudBackdropValid);
    const auto seenRight = middlePixel(r, texelDirection(row, first + 3), s, true);
    ASSERT_TRUE(r.skyState().cloudBackdropValid);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(seenLeft[k], left[k], 0.1f * std::fabs(left[k] - right[k])) << "left of the edge, channel " << k;
        EXPECT_NEAR(seenRight[k], right[k], 0.1f * std::fabs(left[k] - right[k])) << "right of the edge, channel " << k;
    }
    EXPECT_GT(std::fabs(seenLeft[1] - seenRight[1]) / std::max(seenLeft[1], seenRight[1]), 0.8f * widest);

    // Where the backdrop is smooth, the pixel is its texel.
    expectNear(middlePixel(r, texelDirection(smoothRow, smoothColumn), s, true),
               unpacked(backdrop[std::size_t(smoothRow) * kW + smoothColumn]), "a smooth texel");
}
