// The real-time denoiser end to end on a real renderer with the real kernels: the trace
// kernels' inputs, the built-in denoiser's passes and the compose kernel. A small grey room
// lit by a lamp under its ceiling (direct light and one bounce, so a single sample is noisy).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "denoise/nrd_hooks.h"
#include "kernels/frame/denoiser_contract.h"
#include "kernels/lights/light_layout.h"
#include "oidn_test_support.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "support/process_driver.h"
#include "support/tiny_scene.h"

using namespace denoise_test;

namespace {

constexpr int kSide = 40;

// The room [-1, 1]^3 (its back wall y = 1 faces the camera at y = -0.95) and a point lamp.
std::unique_ptr<Asset> litRoom() {
    tiny_scene::Builder s;
    for (int axis = 0; axis < 3; ++axis)
        for (float at : {-1.0f, 1.0f}) s.place(s.rectangle(axis, at, -1, 1, -1, 1));
    Asset& a = s.asset();
    a.textureTexels = {0xFFBCBCBCu};
    SceneLight l;
    l.type = light_layout::kPoint;
    l.position = {0.4f, 0.3f, 0.8f};
    l.color = {1, 1, 1};
    l.radiance = 3.0f;
    l.axisV = {-2, -2, 0};  // a point light, not a spot
    l.flags = light_layout::kCastsShadows;
    a.lights.push_back(l);
    return s.take();
}

struct Room {
    std::unique_ptr<Asset> scene = litRoom();
    Renderer renderer{0, *scene, programFolder() / "kernels" / "ray.dxil", kSide, kSide};
    CameraState camera;
    LightingSettings settings;
    Room() {
        camera.explicitView = true;
        camera.eye = {0, -0.95f, 0};
        camera.forward = {0, 1, 0};
        camera.up = {0, 0, 1};
        settings[lighting::word::fieldOfView] = 90;
        settings[lighting::word::environmentIntensity] = 0;
        settings[lighting::word::sunIntensity] = 0;
        settings[lighting::word::pathDepth] = 3;
        renderer.resetAccumulation(true);
    }
    // The red channel of the linear image after `frames` more frames.
    std::vector<double> render(int frames) {
        for (int k = 0; k < frames; ++k) renderer.draw(camera, Vec3f{0, 0, 0}, settings);
        std::vector<double> out;
        for (const auto& p : renderer.readLinearImage()) out.push_back(p.rgba[0]);
        return out;
    }
};

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

// Root mean square distance of a picture from the converged one.
double noise(const std::vector<double>& v, const std::vector<double>& reference) {
    double sum = 0;
    for (std::size_t i = 0; i < v.size(); ++i) sum += (v[i] - reference[i]) * (v[i] - reference[i]);
    return std::sqrt(sum / static_cast<double>(v.size()));
}

struct InstalledDenoiser {
    InstalledDenoiser() { installNrdDenoiser(); }
    ~InstalledDenoiser() { setNrdFactory(nullptr); }
};

}  // namespace

// Denoised and raw, the picture keeps the accumulated render's mean: the trace kernels divide
// each pixel's scattered light by the factors they hand the compose kernel, which multiplies
// them back, and the denoiser's filters are means whose weights depend on geometry alone. The
// mean of a resting view is therefore off only by the blur of the lamp's falloff at the
// picture's border (under 1 % here) and the references' own noise (under 0.5 % at these
// samples): 2 % holds both. A single denoised frame lies much closer to the converged picture
// than a single plain sample.
TEST(NrdRender, KeepsTheMeanAndSmoothsASingleSample) {
    InstalledDenoiser installed;
    std::vector<double> reference, plain;
    {
        Room room;
        plain = room.render(1);
        reference = room.render(255);
    }
    std::vector<double> denoised, resting, raw;
    {
        Room room;
        room.renderer.enableNrd(false, 0.0f, true);
        ASSERT_TRUE(room.renderer.isNrdActive());
        denoised = room.render(1);
        resting = room.render(63);
    }
    {
        Room room;
        room.renderer.enableNrd(true, 0.0f, true);
        raw = room.render(64);
    }
    const double m = mean(reference);
    ASSERT_GT(m, 0.02);
    EXPECT_NEAR(mean(resting), m, 0.02 * m);
    EXPECT_NEAR(mean(raw), m, 0.02 * m);
    // The pixel variance around the converged picture.
    const double denoisedVariance = std::pow(noise(denoised, reference), 2), plainVariance = std::pow(noise(plain, reference), 2);
    EXPECT_LT(denoisedVariance, 0.4 * plainVariance) << "denoised " << denoisedVariance << " plain " << plainVariance;
    // Resting, the compose kernel keeps a running mean of its frames: raw, that is the plain
    // accumulation of 64 samples (an eighth of one sample's noise).
    EXPECT_LT(noise(raw, reference), 0.2 * noise(plain, reference));
}

// A camera that steps sideways by several pixels' width: the compose kernel finds each point
// where the previous camera saw it, so the history goes on (capped short while the camera
// moves), and only what the previous frame did not show starts afresh.
TEST(NrdRender, TheResolvedHistoryFollowsAMovingCamera) {
    InstalledDenoiser installed;
    Room room;
    room.renderer.enableNrd(false, 0.0f, true);
    room.render(3);
    room.camera.eye = {0.5f, -0.95f, 0};  // five pixels at the back wall, beyond the match tolerance of three
    room.render(1);
    const std::filesystem::path folder = test_support::freshFolder("nrd-moving-capture");
    std::filesystem::remove(folder);
    room.renderer.saveNrdCapture(folder);
    std::ifstream in(folder / "resolved-history.bin", std::ios::binary);
    std::vector<denoiser_contract::ResolvedRecord> records(kSide * kSide);
    in.read(reinterpret_cast<char*>(records.data()), static_cast<std::streamsize>(records.size() * sizeof records[0]));
    ASSERT_TRUE(in);
    int kept = 0, offScreen = 0, other = 0;
    for (const auto& r : records) {
        if (r.reason == denoiser_contract::kReasonKept) {
            ++kept;
            EXPECT_GE(r.historyLength, 2.0f);
            EXPECT_LE(r.historyLength, denoiser_contract::kMovingHistory);
        } else if (r.reason == denoiser_contract::kReasonOffScreen) {
            ++offScreen;
        } else {
            ++other;
        }
    }
    EXPECT_GT(kept, kSide * kSide * 6 / 10) << "off screen " << offScreen << " other " << other;
    EXPECT_GT(offScreen, 0);
}
