// The real-time denoiser end to end on a real renderer with the real kernels: the trace
// kernels' inputs, the built-in denoiser's passes and the compose kernel. A small grey room
// lit by a lamp under its ceiling (direct light and one bounce, so a single sample is noisy).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "denoise/nrd_hooks.h"
#include "image/half_float.h"
#include "kernels/frame/denoiser_contract.h"
#include "kernels/lights/light_layout.h"
#include "kernels/path/trace_layout.h"
#include "oidn_test_support.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "support/saved_variable.h"
#include "support/tiny_scene.h"

using namespace denoise_test;

namespace {

constexpr int kSide = 40;

// The room [-1, 1]^3 (its back wall y = 1 faces the camera at y = -0.95) and a point lamp;
// with a panel layer, a square panel of that layer facing the camera at y = panelY (|x|, |z|
// up to 0.5).
std::unique_ptr<Asset> litRoom(std::uint32_t panelLayer = 0, float panelY = 0) {
    tiny_scene::Builder s;
    for (int axis = 0; axis < 3; ++axis)
        for (float at : {-1.0f, 1.0f}) s.place(s.rectangle(axis, at, -1, 1, -1, 1));
    if (panelLayer) s.place(s.rectangle(1, panelY, -0.5f, 0.5f, -0.5f, 0.5f, panelLayer));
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

// The room with a square panel (row 2) in the middle of the view: a smooth mirror (a
// conductor with the delta-mirror flag) just before the back wall, or a pane of smooth glass
// of index 1.5 halfway there, with the lamp behind it.
enum class Panel { kMirror, kGlass };
std::unique_ptr<Asset> roomWithPanel(Panel panel) {
    std::unique_ptr<Asset> a = panel == Panel::kMirror ? litRoom(2 | trace_layout::kFaceMetal, 0.9f)
                                                       : litRoom(2 | trace_layout::kFaceGlass, 0.0f);
    const std::size_t row = a->materialRows.size();
    a->materialRows.insert(a->materialRows.end(), a->materialRows.begin() + 28, a->materialRows.begin() + 56);
    if (panel == Panel::kMirror) {
        a->materialRows[row + trace_layout::row::kReflectionFlags] |= trace_layout::kReflectionOn | trace_layout::kReflectionDeltaMirror;
    } else {
        const float ior = 1.5f;
        std::memcpy(&a->materialRows[row + trace_layout::row::kIor], &ior, 4);
    }
    return a;
}

struct Room {
    std::unique_ptr<Asset> scene;
    Renderer renderer;
    CameraState camera;
    LightingSettings settings;
    explicit Room(std::unique_ptr<Asset> s = litRoom())
        : scene(std::move(s)), renderer(0, *scene, programFolder() / "kernels" / "ray.dxil", kSide, kSide) {
        camera.explicitView = true;
        camera.eye = {0, -0.95f, 0};
        camera.forward = {0, 1, 0};
        camera.up = {0, 0, 1};
        settings[lighting::word::fieldOfView] = 90;
        settings[lighting::word::environmentIntensity] = 0;
        settings[lighting::word::sunIntensity] = 0;
        settings[lighting::word::pathDepth] = 3;
        // A held clock: a view that rests for a second and a half is traced at its final depth
        // from a new accumulation, so on a real clock a slow machine would compare pictures of
        // two depths, or one cut short by that restart.
        renderer.setClock([t = std::chrono::steady_clock::now()] { return t; });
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

namespace {

// One channel of a captured denoiser input (four half floats per pixel, rows packed).
std::vector<float> capturedChannel(const std::filesystem::path& file, int channel) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint16_t> halves(kSide * kSide * 4);
    in.read(reinterpret_cast<char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
    EXPECT_TRUE(in) << file;
    std::vector<float> out;
    for (int p = 0; p < kSide * kSide; ++p) out.push_back(halfToFloat(halves[4 * p + channel]));
    return out;
}

// The pixels well inside the panel (it spans 11 pixels or more about the middle), and a
// band of the back wall above it.
bool onPanel(int p) {
    const int x = p % kSide, y = p / kSide;
    return std::abs(2 * x + 1 - kSide) <= 8 && std::abs(2 * y + 1 - kSide) <= 8;
}
bool onWallAbove(int p) {
    const int x = p % kSide, y = p / kSide;
    return std::abs(2 * x + 1 - kSide) <= 8 && y >= 2 && y < 6;
}

std::vector<double> only(const std::vector<double>& v, bool (*keep)(int)) {
    std::vector<double> out;
    for (int p = 0; p < kSide * kSide; ++p)
        if (keep(p)) out.push_back(v[p]);
    return out;
}

}  // namespace

// The scene build holds the delta kernels for a scene with a smooth mirror and says so;
// a scene without one holds none, and its denoised frames run no delta pass. Turned on
// while the denoiser is on, the delta kernel comes at once and the next frame runs the pass.
TEST(NrdRender, TheSceneBuildHoldsTheDeltaKernelsForAMirror) {
    InstalledDenoiser installed;
    test_support::LogCapture log;
    {
        Room mirror(roomWithPanel(Panel::kMirror));
        EXPECT_TRUE(mirror.renderer.deltaKernelHeld());
        EXPECT_EQ(log.count("KERNEL delta=on"), 1u);
    }
    log.clear();
    Room plain;
    EXPECT_FALSE(plain.renderer.deltaKernelHeld());
    EXPECT_EQ(log.count("KERNEL delta="), 0u);
    plain.renderer.enableNrd(false, 0.0f, true);
    std::vector<std::string> commands;
    plain.renderer.setCommandLog(&commands);
    auto deltaDispatches = [&] {
        return std::count_if(commands.begin(), commands.end(),
                             [](const std::string& line) { return line.rfind("dispatch ray-delta", 0) == 0; });
    };
    plain.render(2);
    EXPECT_EQ(deltaDispatches(), 0);
    plain.renderer.setDeltaKernelHeld(true);
    plain.render(1);
    EXPECT_EQ(deltaDispatches(), 1);
    plain.renderer.setCommandLog(nullptr);
}

// With the delta kernels the frame runs the delta pass after the trace: what the camera sees
// through a smooth mirror or smooth glass is shown as traced, around the denoiser's filter
// (the panel's factors are zero, so the compose kernel adds none of the filtered light, and
// the specular input keeps the distance to what the delta lobe meets), and converges as the
// plain accumulation does: resting, 64 frames of it lie within a fifth of a single sample's
// noise of the accumulated render, pixel by pixel (an eighth, and the reference's own noise),
// and their mean within 3 %. The
// back wall around the panel is left to the denoiser. Without the delta kernels no delta pass
// runs and the panel is denoised as before.
TEST(NrdRender, TheDeltaPassShowsMirrorsAndGlassAsTraced) {
    InstalledDenoiser installed;
    struct Case {
        const char* name;
        Panel panel;
        bool delta;
    };
    for (const Case& c : {Case{"mirror", Panel::kMirror, true}, Case{"glass", Panel::kGlass, true},
                          Case{"mirror without the delta kernels", Panel::kMirror, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<double> reference, plain;
        {
            Room room(roomWithPanel(c.panel));
            plain = only(room.render(1), onPanel);
            reference = only(room.render(255), onPanel);
        }
        Room room(roomWithPanel(c.panel));
        // The scene build holds the delta kernels for the mirror and the glass.
        EXPECT_TRUE(room.renderer.deltaKernelHeld());
        if (!c.delta) room.renderer.setDeltaKernelHeld(false);
        room.renderer.enableNrd(false, 0.0f, true);
        std::vector<std::string> commands;
        room.renderer.setCommandLog(&commands);
        room.render(1);
        const auto deltaDispatches = std::count_if(commands.begin(), commands.end(), [](const std::string& line) {
            return line.rfind("dispatch ray-delta", 0) == 0;
        });
        EXPECT_EQ(deltaDispatches, c.delta ? 1 : 0);
        room.renderer.setCommandLog(nullptr);
        const std::vector<double> resting = only(room.render(63), onPanel);

        const std::filesystem::path folder = test_support::freshFolder(std::string("nrd-delta-capture-") + (c.delta ? "on-" : "off-") +
                                                                       (c.panel == Panel::kMirror ? "mirror" : "glass"));
        std::filesystem::remove(folder);
        room.renderer.saveNrdCapture(folder);
        const std::vector<float> factor = capturedChannel(folder / "specular-factor.bin", 0);
        const std::vector<float> specular = capturedChannel(folder / "noisy-specular.bin", 0);
        const std::vector<float> distance = capturedChannel(folder / "noisy-specular.bin", 3);
        int taken = 0, panelPixels = 0, wallLeft = 0, wallPixels = 0;
        for (int p = 0; p < kSide * kSide; ++p) {
            if (onPanel(p)) {
                ++panelPixels;
                if (factor[p] == 0 && specular[p] == 0 && distance[p] > 0) ++taken;
            } else if (onWallAbove(p)) {
                ++wallPixels;
                if (factor[p] > 0) ++wallLeft;
            }
        }
        EXPECT_EQ(wallLeft, wallPixels);
        if (!c.delta) {
            EXPECT_EQ(taken, 0);
            continue;
        }
        EXPECT_EQ(taken, panelPixels);
        if (c.panel == Panel::kMirror) {
            // The mirror shows the front wall behind the camera: 1.9 away along the middle ray.
            const int middle = (kSide / 2) * kSide + kSide / 2;
            EXPECT_NEAR(distance[middle], 1.9f, 0.05f);
        }
        const double m = mean(reference);
        ASSERT_GT(m, 0.01);
        EXPECT_NEAR(mean(resting), m, 0.03 * m);
        EXPECT_LT(noise(resting, reference), 0.2 * noise(plain, reference));
    }
}

// A smooth mirror in a fog, with the viewport's fog pass and the denoiser on: the delta pass
// shows the mirror as traced by the interactive fog trace, which adds the pass's cells, and
// the pass's fine cells take the fog seen in the mirror (its light sample) as they take the
// fog before it. Resting, the denoised mirror keeps the full medium's picture: its mean and
// that of each band of four pixel rows across it (a row of fine cells) within 5 % of 256
// viewport samples of the fog kernels alone (the mirror's own fog is about 7 % of it). The
// fog scatters once and the walls are dark, so that the coarse cell (the whole view), which
// holds the fog seen past a diffuse surface, spread over the view, carries next to nothing.
TEST(NrdRender, TheMirrorShowsTheFogSeenInItWithTheFogPass) {
    InstalledDenoiser installed;
    auto fog = [](Room& room) {
        namespace lw = lighting::word;
        room.settings[lw::fogEnabled] = 1;
        room.settings[lw::fogDistance] = 1.5f;
        room.settings[lw::fogColorRed] = room.settings[lw::fogColorGreen] = room.settings[lw::fogColorBlue] = 0.8f;
        room.settings[lw::fogMultiple] = 0;
    };
    auto darkRoom = [] {
        std::unique_ptr<Asset> a = roomWithPanel(Panel::kMirror);
        a->textureTexels = {0xFF181818u};
        return a;
    };
    std::vector<double> reference;
    {
        Room room(darkRoom());
        fog(room);
        room.renderer.restartAtReducedSize();
        ASSERT_TRUE(room.renderer.ensureAtmosphereKernels(true));
        reference = room.render(256);
    }
    test_support::SavedVariable saved("HALCYTE_FOG_PASS");
    ::setenv("HALCYTE_FOG_PASS", "1", 1);
    Room room(darkRoom());
    fog(room);
    room.renderer.restartAtReducedSize();  // viewport frames, which the fog pass takes
    room.renderer.enableNrd(false, 0.0f, true);
    ASSERT_TRUE(room.renderer.ensureAtmosphereKernels(true));
    ASSERT_TRUE(room.renderer.ensureFogPassKernels(true));
    std::vector<std::string> commands;
    room.renderer.setCommandLog(&commands);
    room.render(1);
    room.renderer.setCommandLog(nullptr);
    auto dispatched = [&](const std::string& kernel) {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& line) { return line.rfind("dispatch " + kernel, 0) == 0; });
    };
    // The interactive fog trace (which runs after the pass) and its delta twin.
    ASSERT_TRUE(dispatched("ray-fogi"));
    ASSERT_TRUE(dispatched("ray-delta-fogi"));
    const std::vector<double> resting = room.render(64);
    auto bandMean = [](const std::vector<double>& v, int from, int to) {
        double sum = 0;
        int n = 0;
        for (int p = 0; p < kSide * kSide; ++p)
            if (onPanel(p) && p / kSide >= from && p / kSide < to) sum += v[p], ++n;
        return sum / n;
    };
    const double m = mean(only(reference, onPanel));
    ASSERT_GT(m, 0.01);
    EXPECT_NEAR(mean(only(resting, onPanel)), m, 0.05 * m);
    for (int y = 16; y < 24; y += 4) {
        const double want = bandMean(reference, y, y + 4);
        EXPECT_NEAR(bandMean(resting, y, y + 4), want, 0.05 * want) << "rows " << y << " to " << y + 3;
    }
}
