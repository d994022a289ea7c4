// The volumetric fog of the -fog trace kernels against what the medium gives in closed form
// or by a numerical integral: the attenuation of an emitter seen through it, a sunlit
// fog's single scattering, a distant surface seen through the aerial haze, and a scattering
// fog in a uniform sky that neither gains nor loses light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "kernels/path/fog_medium.h"
#include "kernels/path/fog_phase.h"
#include "renderer/core/frame_settings.h"
#include "path_fixture.h"
#include "support/peer_tools.h"

namespace {

using namespace path_test;
namespace w = lighting::word;

float extinction(float visibility) { return 1 / visibility; }

// What a NumPy script prints for these numbers as its arguments.
std::string pythonWith(const char* script, std::initializer_list<double> numbers) {
    std::vector<std::string> args;
    for (double a : numbers) {
        std::ostringstream o;
        o.precision(9);
        o << a;
        args.push_back(o.str());
    }
    return peers::python(script, args);
}

void fogOn(Scene& s, float visibility, V3 colour, float anisotropy = 0, bool multiple = true) {
    s.settings[w::fogEnabled] = 1;
    s.settings[w::fogDistance] = visibility;
    s.settings[w::fogColorRed] = colour.x;
    s.settings[w::fogColorGreen] = colour.y;
    s.settings[w::fogColorBlue] = colour.z;
    s.settings[w::fogAnisotropy] = anisotropy;
    s.settings[w::fogMultiple] = multiple ? 1.0f : 0.0f;
}

class Fog : public PathRender {
protected:
    // A white emitter of radiance 1 filling a 32 x 32 orthographic view at distance d: every
    // camera ray crosses exactly d metres of the room.
    Scene emitterAt(float d) {
        Scene s;
        Mesh m;
        m.quad({-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, 1);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.rows.push_back(Row{}.emission({1, 1, 1}));
        s.emitterSampling = false;
        s.width = s.height = 32;
        s.camera.eye = {0, -d, 0};
        s.settings[w::cameraProjection] = 1;
        s.settings[w::orthoWidth] = 0.02f;  // rays a hair apart: each meets the start sphere as the centre does
        s.settings[w::pathDepth] = 1;
        return s;
    }
    double meanOf(const std::vector<float>& image, int channel) {
        return pixelStats(image, scene.width, channel, [](std::uint32_t, std::uint32_t) { return true; }).mean;
    }
};

TEST_F(Fog, AbsorbingFogAttenuatesAnEmitterByItsOpticalDepth) {
    // Black fog only absorbs: the emitter keeps exp(-sigma * the metres of fog crossed).
    struct Case {
        const char* what;
        float height, falloff, start;
        bool box;
        double fogMetres;  // sigma-weighted length along the 4 m between camera and emitter
    };
    const float falloff = 1.5f;  // metres
    const Case cases[] = {
        {"homogeneous", 100, 0, 0, false, 4.0},
        {"start distance 1.5 m", 100, 0, 1.5f, false, 2.5},
        {"box over the last 1.2 m", 100, 0, 0, true, 1.2},
        {"above the fog height, its falloff", -0.5f, falloff, 0, false, 4.0 * std::exp(-0.5 / falloff)},
        {"above the fog height without falloff", -0.5f, 0, 0, false, 0.0},
    };
    for (const Case& c : cases) {
        Scene s = emitterAt(4);
        fogOn(s, 8, {0, 0, 0});
        s.settings[w::fogHeight] = c.height;
        s.settings[w::fogFalloff] = c.falloff;
        s.settings[w::fogStart] = c.start;
        if (c.box) {
            s.settings[w::fogBoxMinX] = -5, s.settings[w::fogBoxMinY] = -1.2f, s.settings[w::fogBoxMinZ] = -5;
            s.settings[w::fogBoxMaxX] = 5, s.settings[w::fogBoxMaxY] = 1, s.settings[w::fogBoxMaxZ] = 5;
        }
        build(s);
        const std::vector<float> image = render("ray-fog.dxil", 256);
        const double expected = std::exp(-extinction(8) * c.fogMetres);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(meanOf(image, ch), expected, 0.01 * expected) << c.what << " channel " << ch;
    }
}

TEST_F(Fog, PlainKernelIgnoresTheFogWords) {
    Scene s = emitterAt(4);
    fogOn(s, 20, {0, 0, 0});
    build(s);
    EXPECT_NEAR(meanOf(render("ray.dxil", 4), 1), 1.0, 1e-6);
}

TEST_F(Fog, SunlitFogScattersAsTheNumericalIntegralOfTheSameMedium) {
    // No surfaces and a black sky: a camera below the fog height looks up through it and
    // its falloff (2 m) above; the sun lights the fog through its own slant path. Single
    // scattering, Henyey-Greenstein g = 0.4.
    const float visibility = 2, height = 0, falloff = 2, g = 0.4f, sunElevation = 30, sunAzimuth = 90;
    const V3 eye{0, 0, -1}, forward = shading::normalize(V3{1, 0, 0.3f});
    Scene s;
    s.width = s.height = 16;
    s.camera.eye = eye;
    s.camera.forward = forward;
    s.camera.right = {0, -1, 0};
    s.camera.up = shading::cross(s.camera.right, forward);
    s.camera.lensScale = std::tan(0.25f * shading::kPi / 180);
    s.settings[w::skyMode] = 1;  // the physical sky's sun, with no sky light
    s.settings[w::environmentIntensity] = 0;
    s.settings[w::sunIntensity] = 2;
    s.settings[w::sunAzimuth] = sunAzimuth;
    s.settings[w::sunElevation] = sunElevation;
    s.settings[w::pathDepth] = 2;
    fogOn(s, visibility, {1, 1, 1}, g, false);
    s.settings[w::fogHeight] = height;
    s.settings[w::fogFalloff] = falloff;
    build(s);
    const std::vector<float> image = render("ray-fog.dxil", 256);
    const double mean = pixelStats(image, 16, 1, [](std::uint32_t, std::uint32_t) { return true; }).mean;

    // The sun's irradiance in the green channel is 3.45 per unit of sun intensity.
    const char* script = R"(
import sys, numpy as np
sigma, h, k, g, el, az, E = map(float, sys.argv[1:8])
eye = np.array(list(map(float, sys.argv[8:11]))); v = np.array(list(map(float, sys.argv[11:14])))
el, az = np.radians(el), np.radians(az)
sun = np.array([np.cos(az) * np.cos(el), np.sin(az) * np.cos(el), np.sin(el)])
def density(z): return np.where(z <= h, sigma, sigma * np.exp(-np.maximum(z - h, 0) / k))
trap = getattr(np, "trapezoid", None) or np.trapz
t = np.linspace(0, 60, 3001)
z = eye[2] + v[2] * t
dens = density(z)
tau = np.concatenate([[0], np.cumsum(0.5 * (dens[1:] + dens[:-1]) * np.diff(t))])
s = np.linspace(0, 60, 2001)
zs = z[:, None] + sun[2] * s[None, :]
ds = density(zs)
tau_sun = trap(ds, s, axis=1)
c = v @ sun
phase = (1 - g * g) / (4 * np.pi * (1 + g * g - 2 * g * c) ** 1.5)
print(trap(dens * np.exp(-tau) * phase * E * np.exp(-tau_sun), t))
)";
    const double expected = std::stod(pythonWith(
        script, {double(extinction(visibility)), double(height), double(falloff), double(g), double(sunElevation),
                 double(sunAzimuth), 3.45 * 2.0, double(eye.x), double(eye.y), double(eye.z), double(forward.x),
                 double(forward.y), double(forward.z)}));
    ASSERT_GT(expected, 0.01);
    EXPECT_NEAR(mean, expected, 0.03 * expected);
}

TEST_F(Fog, AerialPerspectiveHazesADistantSurfaceAsTheIntegralOfTheSkyLitHaze) {
    // A dim emitting wall 1500 m away seen through the aerial haze, in a sky whose colour
    // changes with the polar angle row by row: once looking up at it (the haze takes the
    // sky in the ray's direction) and once looking down (the sky just above the horizon).
    // No fog, one vertex. The camera's view stays inside one row of the sky table.
    const float visibility = 900, hazeHeight = 400, inscatter = 1.3f, wallX = 1500;
    const V3 wall{0.05f, 0.1f, 0.2f};
    struct Case {
        const char* what;
        float eyeZ, polarRow;  // the view's polar angle: the middle of that row
    };
    const Case cases[] = {{"looking up", 20, 200.5f}, {"looking down", 150, 256.9f}};
    for (const Case& c : cases) {
        Scene s;
        Mesh m;
        m.quad({wallX, -400, -2000}, {wallX, -400, 2000}, {wallX, 400, 2000}, {wallX, 400, -2000}, 1);
        s.meshes = {m};
        s.instances = {Instance{}};
        s.rows.push_back(Row{}.emission(wall));
        s.emitterSampling = false;
        s.environmentSampling = false;
        s.environment.assign(std::size_t(1024) * 512 * 4, 1.0f);
        for (std::size_t r = 0; r < 512; ++r)
            for (std::size_t col = 0; col < 1024; ++col) {
                float* t = &s.environment[4 * (r * 1024 + col)];
                t[0] = 0.2f + 0.6f * r / 511, t[1] = 0.5f + 0.2f * r / 511, t[2] = 1.0f - 0.7f * r / 511;
            }
        const float theta = c.polarRow * shading::kPi / 512;
        const V3 eye{0, 0, c.eyeZ}, forward{std::sin(theta), 0, std::cos(theta)};
        s.width = s.height = 16;
        s.camera.eye = eye;
        s.camera.forward = forward;
        s.camera.right = {0, -1, 0};
        s.camera.up = shading::cross(s.camera.right, forward);
        s.camera.lensScale = std::tan(0.05f * shading::kPi / 180);
        s.settings[w::pathDepth] = 1;
        s.settings[w::aerialEnabled] = 1;
        s.settings[w::aerialVisibility] = visibility;
        s.settings[w::aerialHeight] = hazeHeight;
        s.settings[w::aerialInscatter] = inscatter;
        build(s);
        const std::vector<float> image = render("ray-fog.dxil", 16);

        // Along the ray the haze's extinction e^(-z/H) / A takes the surface's light and adds
        // k times the sky in the ray's direction lifted to 0.02 above the horizon, at each
        // metre as much as it takes there.
        const char* script = R"(
import sys, numpy as np
A, H, k, X = map(float, sys.argv[1:5])
wall = np.array(list(map(float, sys.argv[5:8])))
eye = np.array(list(map(float, sys.argv[8:11]))); v = np.array(list(map(float, sys.argv[11:14])))
d = np.array([v[0], v[1], max(v[2], 0.02)]); d /= np.linalg.norm(d)
row = min(511, int(np.arccos(d[2]) * 512 / np.pi))
sky = np.array([0.2 + 0.6 * row / 511, 0.5 + 0.2 * row / 511, 1.0 - 0.7 * row / 511])
trap = getattr(np, "trapezoid", None) or np.trapz
t = np.linspace(0, (X - eye[0]) / v[0], 20001)
sigma = np.exp(-(eye[2] + v[2] * t) / H) / A
tau = np.concatenate([[0], np.cumsum(0.5 * (sigma[1:] + sigma[:-1]) * np.diff(t))])
inscattered = trap(sigma * np.exp(-tau), t) * k * sky
print(*(np.exp(-tau[-1]) * wall + inscattered))
)";
        std::istringstream expected(pythonWith(
            script, {double(visibility), double(hazeHeight), double(inscatter), double(wallX), double(wall.x),
                     double(wall.y), double(wall.z), double(eye.x), double(eye.y), double(eye.z), double(forward.x),
                     double(forward.y), double(forward.z)}));
        for (int ch = 0; ch < 3; ++ch) {
            double e = 0;
            expected >> e;
            ASSERT_GT(e, 0.1) << c.what;
            const double surfaceAlone = ch == 0 ? wall.x : ch == 1 ? wall.y : wall.z;
            ASSERT_GT(std::fabs(e - surfaceAlone), 0.1 * e) << c.what << ": the haze must matter";
            EXPECT_NEAR(meanOf(image, ch), e, 0.03 * e) << c.what << " channel " << ch;
        }
    }
}

TEST_F(Fog, ScatteringFogInAUniformSkyKeepsItsRadiance) {
    // A white fog in a box around the camera, lit by a sky of radiance 1 all round: whatever
    // the phase function, every ray sees 1 (the paths' bounces cover the box's depth).
    for (float g : {0.0f, 0.6f, -0.5f}) {
        Scene s;
        s.width = s.height = 24;
        s.camera.eye = {0, 0, 0};
        s.uniformEnvironment({1, 1, 1});
        s.settings[w::pathDepth] = 8;
        fogOn(s, 2, {1, 1, 1}, g, true);
        s.settings[w::fogBoxMinX] = -1, s.settings[w::fogBoxMinY] = -1, s.settings[w::fogBoxMinZ] = -1;
        s.settings[w::fogBoxMaxX] = 1, s.settings[w::fogBoxMaxY] = 1, s.settings[w::fogBoxMaxZ] = 1;
        build(s);
        const std::vector<float> image = render("ray-fog.dxil", 64);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(meanOf(image, ch), 1.0, 0.01) << "g " << g << " channel " << ch;
    }
}

TEST_F(Fog, MultipleScatteringFollowsItsSwitchWhateverInteractiveLevelTheFrameAdds) {
    // The frame writes 2 x the interactive fog level + the switch into the word while the
    // view moves: the -fog kernels render the same image for each level.
    const auto imageWith = [&](float word) {
        Scene s;
        s.width = s.height = 16;
        s.uniformEnvironment({1, 1, 1});
        s.settings[w::pathDepth] = 8;
        fogOn(s, 2, {1, 1, 1});
        s.settings[w::fogMultiple] = word;
        s.settings[w::fogBoxMinX] = -1, s.settings[w::fogBoxMinY] = -1, s.settings[w::fogBoxMinZ] = -1;
        s.settings[w::fogBoxMaxX] = 1, s.settings[w::fogBoxMaxY] = 1, s.settings[w::fogBoxMaxZ] = 1;
        build(s);
        return render("ray-fog.dxil", 8);
    };
    const std::vector<float> single = imageWith(0), multiple = imageWith(1);
    EXPECT_LT(meanOf(single, 1), meanOf(multiple, 1) - 0.05) << "single scattering ends the paths";
    for (int level = 1; level <= 3; ++level) {
        EXPECT_EQ(imageWith(2.0f * level), single) << "level " << level << ", multiple scattering off";
        EXPECT_EQ(imageWith(2.0f * level + 1), multiple) << "level " << level << ", multiple scattering on";
    }
}

// The fog in-scatter pass of the interactive fog: the -fogpass kernel's two levels of cells,
// then the -fogi trace that adds what they hold, frame by frame as the viewport runs them,
// against the -fog kernels' full-resolution medium.
class FogPass : public Fog {
protected:
    struct Options {
        std::uint32_t block, coarse, samples;
        bool paths;
        bool glass = false;
    };
    // A perspective view along +y from the origin of one mesh of one row, lit by the physical
    // sky's sun (no sky light) from the given azimuth, 35 degrees up; paths of depth 4.
    static Scene sunlitView(const Mesh& m, const Row& row, float sunAzimuth) {
        Scene s;
        s.meshes = {m};
        s.instances = {Instance{}};
        s.rows.push_back(row);
        s.width = s.height = 32;
        s.camera.eye = {0, 0, 0};
        s.camera.forward = {0, 1, 0};
        s.camera.right = {1, 0, 0};
        s.camera.up = {0, 0, 1};
        s.camera.lensScale = 0.6f;
        s.settings[w::skyMode] = 1;
        s.settings[w::environmentIntensity] = 0;
        s.settings[w::sunIntensity] = 1;
        s.settings[w::sunAzimuth] = sunAzimuth;
        s.settings[w::sunElevation] = 35;
        s.settings[w::pathDepth] = 4;
        return s;
    }
    // A view through a sunlit white fog towards a dim emitting wall that fills its lower
    // half; the upper half looks into the fog without end.
    void sunlitFog() {
        Mesh m;
        m.quad({-20, 6, -20}, {20, 6, -20}, {20, 6, 0}, {-20, 6, 0}, 1);
        Scene s = sunlitView(m, Row{}.emission({0.2f, 0.3f, 0.4f}), 60);
        s.emitterSampling = false;
        fogOn(s, 4, {0.9f, 0.85f, 0.8f}, 0.3f, true);
        build(s);
    }
    // A grey wall 3 m before the camera fills the view, sunlit from behind the camera through
    // a fog that ends 1.5 m above the eye: most of the wall's light is the fog's, which
    // reaches it past its own surface.
    void sunlitFogBeforeAWall(V3 albedo) {
        Mesh m;
        m.quad({-2.5f, 3, -2.5f}, {2.5f, 3, -2.5f}, {2.5f, 3, 2.5f}, {-2.5f, 3, 2.5f}, 1, 0xFFB0B0B0u);
        Scene s = sunlitView(m, Row{}, 240);
        fogOn(s, 4, albedo, 0.3f, true);
        s.settings[w::fogHeight] = 1.5f;
        build(s);
    }
    // A window of smooth glass (2 cm thick, index 1.5) 1.5 m before the camera fills the
    // middle of the view; behind it a grey wall 4 m away. A white fog fills the room up to
    // 1.5 m above the eye, sunlit from the side.
    void sunlitFogBehindAWindow(bool multiple) {
        Mesh wall, pane;
        wall.quad({-6, 4, -6}, {6, 4, -6}, {6, 4, 6}, {-6, 4, 6}, 1, 0xFFB0B0B0u);
        box(pane, {-0.5f, 1.5f, -0.5f}, {0.5f, 1.52f, 0.5f}, 2 | trace_layout::kFaceGlass, false);
        Scene s = sunlitView(wall, Row{}, 180);
        s.meshes.push_back(pane);
        Instance behind;
        behind.mesh = 1;
        s.instances.push_back(behind);
        s.rows.push_back(Row{}.optics(1.5f, {1, 1, 1}));
        fogOn(s, 4, {0.9f, 0.85f, 0.8f}, 0.3f, multiple);
        s.settings[w::fogHeight] = 1.5f;
        build(s);
    }
    std::uint32_t word(const Options& o, std::uint32_t frame) const {
        const std::uint32_t depth = static_cast<std::uint32_t>(std::lround(scene.settings[w::pathDepth]));
        return (frame & 1u) | (frame > 1 ? 2u : 0u) | (o.block << 2) | (o.coarse << 4) | (depth << 7) | (o.samples << 11) |
               (o.paths ? 0u : 1u << 14) | (o.glass ? 1u << 15 : 0u);
    }
    // `frames` frames of the -fogi trace (or `traceFile`), each after the pass (unless `pass`
    // is false, when the buffer stays empty).
    std::vector<float> renderWithPass(const Options& o, std::uint32_t frames, bool pass = true,
                                      const char* traceFile = "ray-fogi.dxil") {
        using namespace frame_contract;
        Ref<PipelineState> passKernel = kernel("ray-fogpass.dxil"), trace = kernel(traceFile);
        auto level = [](std::uint32_t n, std::uint32_t s) { return (n + (1u << s) - 1) >> s; };
        const std::uint32_t fw = level(scene.width, o.block), fh = level(scene.height, o.block);
        const std::uint32_t cw = level(scene.width, o.coarse), ch = level(scene.height, o.coarse);
        Ref<Resource> cells = buffer(std::uint64_t(fw * fh + cw * ch) * 32, HeapType::Default, true);
        Ref<Resource> envBuffer = data(environmentBlock());
        std::vector<Ref<Resource>> keep;
        for (std::uint32_t n = 1; n <= frames; ++n) {
            const FrameConstants c = constants(n);
            Ref<Resource> cb = data(&c, sizeof c);
            keep.push_back(cb);
            auto bindWith = [&](PipelineState* p, std::uint32_t optionWord) {
                bind(p, cb.get(), envBuffer.get(), false);
                list->setComputeRootUnorderedAccessView(kRootFogPassBuffer, cells->getGPUVirtualAddress());
                list->setComputeRoot32BitConstant(kRootFogPassOptions, optionWord, 0);
            };
            if (pass) {
                bindWith(passKernel.get(), word(o, n));
                list->dispatch(fogPassGroups(fw), fogPassGroups(fh), 1);
                if (o.paths) {
                    list->setComputeRoot32BitConstant(kRootFogPassOptions, word(o, n) | 1u << 13, 0);
                    list->dispatch(fogPassGroups(cw), fogPassGroups(ch), 1);
                }
                ResourceBarrier b = ResourceBarrier::uav(cells.get());
                list->resourceBarrier(1, &b);
            }
            bindWith(trace.get(), word(o, n));
            list->dispatch(traceGroups(scene.width), traceGroups(scene.height), 1);
            ResourceBarrier b = ResourceBarrier::uav(linear.get());
            list->resourceBarrier(1, &b);
            if (keep.size() >= 16) {
                submit();
                keep.clear();
            }
        }
        submit();
        return readBack<float>(linear.get(), std::size_t(scene.width) * scene.height * 4);
    }
    // The cells of the pass buffer that `frames` frames of the pass alone write, its kernel's
    // groups of groupX x groupY cells.
    std::vector<float> passCells(const Options& o, std::uint32_t frames, std::uint32_t groupX, std::uint32_t groupY) {
        using namespace frame_contract;
        std::ifstream in(std::string(HALCYTE_KERNEL_BUILD_DIR) + "/ray-fogpass.dxil", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string group = "\ngroup " + std::to_string(kFogPassGroupSize) + " " + std::to_string(kFogPassGroupSize) + " 1\n";
        const std::size_t at = text.find(group);
        EXPECT_NE(at, std::string::npos) << "the kernel's groups are not the " << kFogPassGroupSize << " x " << kFogPassGroupSize
                                         << " cells the renderer dispatches";
        if (at == std::string::npos) return {};
        text.replace(at, group.size(), "\ngroup " + std::to_string(groupX) + " " + std::to_string(groupY) + " 1\n");
        ComputePipelineStateDesc desc;
        desc.rootSignature = rootSignature.get();
        desc.cs = {text.data(), text.size()};
        Ref<PipelineState> pass;
        EXPECT_EQ(device->createComputePipelineState(desc, pass.put()), hr::Ok);
        auto level = [](std::uint32_t n, std::uint32_t s) { return (n + (1u << s) - 1) >> s; };
        const std::uint32_t fw = level(scene.width, o.block), fh = level(scene.height, o.block);
        const std::uint32_t cw = level(scene.width, o.coarse), ch = level(scene.height, o.coarse);
        const std::size_t count = std::size_t(fw * fh + cw * ch) * 8;
        Ref<Resource> cells = buffer(count * 4, HeapType::Default, true);
        Ref<Resource> envBuffer = data(environmentBlock());
        std::vector<Ref<Resource>> keep;
        for (std::uint32_t n = 1; n <= frames; ++n) {
            const FrameConstants c = constants(n);
            Ref<Resource> cb = data(&c, sizeof c);
            keep.push_back(cb);
            bind(pass.get(), cb.get(), envBuffer.get(), false);
            list->setComputeRootUnorderedAccessView(kRootFogPassBuffer, cells->getGPUVirtualAddress());
            list->setComputeRoot32BitConstant(kRootFogPassOptions, word(o, n), 0);
            list->dispatch((fw + groupX - 1) / groupX, (fh + groupY - 1) / groupY, 1);
            if (o.paths) {
                list->setComputeRoot32BitConstant(kRootFogPassOptions, word(o, n) | 1u << 13, 0);
                list->dispatch((cw + groupX - 1) / groupX, (ch + groupY - 1) / groupY, 1);
            }
            ResourceBarrier b = ResourceBarrier::uav(cells.get());
            list->resourceBarrier(1, &b);
        }
        submit();
        // The cells written: without the coarse level its cells are left as they were.
        return readBack<float>(cells.get(), std::size_t(fw * fh + (o.paths ? cw * ch : 0)) * 8);
    }
    // The mean of a channel over the square of `side` pixels at (x0, y0).
    double squareMean(const std::vector<float>& image, int channel, std::uint32_t x0, std::uint32_t y0, std::uint32_t side) {
        return pixelStats(image, scene.width, channel, [&](std::uint32_t x, std::uint32_t y) {
                   return x >= x0 && x < x0 + side && y >= y0 && y < y0 + side;
               }).mean;
    }
};

TEST_F(FogPass, AtItsBlockSizesAgreesWithTheFullResolutionMedium) {
    sunlitFog();
    const std::vector<float> reference = render("ray-fog.dxil", 512);
    // Without the pass the -fogi trace shows the wall through the fog and no in-scatter:
    // the fog's own light is most of the picture, so a pass that lost it could not pass.
    const std::vector<float> unlit = renderWithPass({2, 6, 2, true}, 4, false);
    EXPECT_LT(meanOf(unlit, 1), 0.5 * meanOf(reference, 1));
    // Frames per case from its own noise (the standard deviation over independent seeds of its
    // worst comparison, against that comparison's tolerance): the cell per pixel and the 2-pixel
    // cells' whole paths are at 0.24 and 0.13 of it at 512 frames; the 4-pixel cells keep 1024
    // (0.18 there) and so do the 8-pixel cells, whose few coarse paths are the noisiest (about
    // the whole tolerance at 1024).
    struct Case {
        Options o;
        std::uint32_t frames;
    };
    const Case cases[] = {
        {{2, 6, 2, true}, 1024},  // the defaults: 4-pixel cells, one 64-pixel coarse cell for the paths
        {{3, 4, 1, true}, 1024},  // 8-pixel cells, two paths each a frame, 16-pixel coarse cells
        {{0, 1, 1, true}, 512},   // a cell per pixel, 2-pixel coarse cells
        {{1, 6, 1, false}, 512},  // 2-pixel cells that take the whole paths, no coarse level
    };
    for (const auto& [o, frames] : cases) {
        const std::vector<float> image = renderWithPass(o, frames);
        // A cell stands for the pixels it covers: the two agree over the view, and over squares
        // of whole cells (of 16 pixels at least; the 64-pixel coarse cell covers the view)
        // within the noise of a coarse cell's few thousand paths through the endless fog above.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(meanOf(image, ch), meanOf(reference, ch), 0.03 * meanOf(reference, ch))
                << "block " << o.block << " coarse " << o.coarse << " samples " << o.samples << " paths " << o.paths
                << " channel " << ch;
        const std::uint32_t shift = std::max({o.block, o.paths ? o.coarse : 0u, 4u});
        const std::uint32_t side = std::min<std::uint32_t>(1u << shift, scene.width);
        for (std::uint32_t y0 = 0; y0 < scene.height; y0 += side)
            for (std::uint32_t x0 = 0; x0 < scene.width; x0 += side)
                for (int ch = 0; ch < 3; ++ch) {
                    const double want = squareMean(reference, ch, x0, y0, side), got = squareMean(image, ch, x0, y0, side);
                    EXPECT_NEAR(got, want, 0.08 * want) << "block " << o.block << " coarse " << o.coarse << " samples "
                                                        << o.samples << " paths " << o.paths << " square " << x0 << ","
                                                        << y0 << " channel " << ch;
                }
    }
}

// A group's lanes take as many cells' paths as they hold: a group of few cells (the coarse
// level's, one at the grid's edge) traces several paths of each at once, a full group one
// path of every cell at a time. A cell's estimate is the same whichever cells share its
// group: the buffer after two frames (the second blending in the first) comes out bit for
// bit the same with groups of 8 x 8 cells as with smaller groups, odd ones among them.
TEST_F(FogPass, ACellsEstimateDoesNotDependOnHowManyCellsShareItsGroup) {
    sunlitFogBeforeAWall({0.9f, 0.85f, 0.8f});
    struct Case {
        Options o;
        std::uint32_t groupX, groupY;
    };
    const Case cases[] = {
        {{2, 4, 2, true}, 4, 4},   // 8 x 8 fine cells, 2 x 2 coarse cells, in the renderer's groups
        {{2, 4, 2, true}, 4, 2},   // half of those
        {{2, 4, 2, true}, 1, 1},   // a cell per group: its paths side by side
        {{2, 4, 2, true}, 3, 5},   // groups cut by the grid's edges
        {{1, 6, 1, false}, 3, 5},  // 16 x 16 cells that take the whole paths, no coarse level
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.o.block << " paths " << c.o.paths << " group " << c.groupX << " x "
                                        << c.groupY);
        const std::vector<float> full = passCells(c.o, 2, 8, 8), small = passCells(c.o, 2, c.groupX, c.groupY);
        ASSERT_EQ(small.size(), full.size());
        // Every cell was written: its banks hold one frame (the first's) and two (the
        // second's, blending the first in), and the colours are not all black.
        double sum = 0;
        std::size_t differing = 0, first = full.size();
        for (std::size_t i = 0; i < full.size(); ++i) {
            if (i % 8 < 3) sum += full[i];
            if (i % 4 == 3) {
                ASSERT_EQ(full[i], i % 8 == 3 ? 2.0f : 1.0f) << "cell " << i / 8;
            }
            if (std::memcmp(&full[i], &small[i], 4) != 0 && differing++ == 0) first = i;
        }
        EXPECT_GT(sum, 0);
        EXPECT_EQ(differing, 0u) << "first at cell " << first / 8 << " word " << first % 8 << ": " << full[first] << " against "
                                 << small[first];
    }
}

// The viewport's reduced builds of the fog and the interactive fog take the medium as the
// full kernels do: through black fog the emitter keeps exp(-sigma d), the -fogi camera ray
// exactly (its transmittance, with nothing from an empty pass).
TEST_F(FogPass, TheReducedBuildsAttenuateAnEmitterByItsOpticalDepth) {
    Scene s = emitterAt(4);
    fogOn(s, 8, {0, 0, 0});
    build(s);
    const double expected = std::exp(-extinction(8) * 4.0);
    for (const char* file : {"ray-fog-core.dxil", "ray-fog-lean.dxil"}) {
        const std::vector<float> image = render(file, 256);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(meanOf(image, ch), expected, 0.01 * expected) << file << " channel " << ch;
    }
    for (const char* file : {"ray-fogi.dxil", "ray-fogi-core.dxil", "ray-fogi-lean.dxil"}) {
        const std::vector<float> image = renderWithPass({2, 6, 2, true}, 1, false, file);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(meanOf(image, ch), expected, 1e-4) << file << " channel " << ch;
    }
}

TEST_F(FogPass, TheTraceSeesSurfacesThroughTheFogAndThePassGathersAllTheFogScatters) {
    // The interactive trace alone (an empty pass buffer) meets no fog: it is the surfaces
    // seen and lit through the fog's transmittance, as the full medium's paths that never
    // collide, which a black fog of the same extinction leaves alone.
    sunlitFogBeforeAWall({0, 0, 0});
    const std::vector<float> unscattered = render("ray-fog.dxil", 512);
    sunlitFogBeforeAWall({0.9f, 0.85f, 0.8f});
    const std::vector<float> reference = render("ray-fog.dxil", 512);
    const std::vector<float> trace = renderWithPass({2, 6, 2, true}, 256, false);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(meanOf(trace, ch), meanOf(unscattered, ch), 0.02 * meanOf(unscattered, ch)) << "channel " << ch;
        EXPECT_LT(meanOf(trace, ch), 0.8 * meanOf(reference, ch)) << "channel " << ch;
    }
    // The pass adds the rest, the fog the wall reflects included, over whole cells. Frames per
    // case from its own noise: the worst comparison's standard deviation over independent seeds
    // is 0.15 of its tolerance for the coarse paths at 1024 frames, 0.05 for the 2-pixel cells'
    // whole paths at 256.
    const std::pair<Options, std::uint32_t> cases[] = {{{2, 6, 2, true}, 1024}, {{1, 6, 1, false}, 256}};
    for (const auto& [o, frames] : cases) {
        const std::vector<float> image = renderWithPass(o, frames);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(meanOf(image, ch), meanOf(reference, ch), 0.03 * meanOf(reference, ch))
                << "block " << o.block << " paths " << o.paths << " channel " << ch;
        const std::uint32_t side = std::min<std::uint32_t>(1u << std::max({o.block, o.paths ? o.coarse : 0u, 4u}), scene.width);
        for (std::uint32_t y0 = 0; y0 < scene.height; y0 += side)
            for (std::uint32_t x0 = 0; x0 < scene.width; x0 += side) {
                const double want = squareMean(reference, 1, x0, y0, side), got = squareMean(image, 1, x0, y0, side);
                EXPECT_NEAR(got, want, 0.08 * want) << "block " << o.block << " paths " << o.paths << " square " << x0
                                                    << "," << y0;
            }
    }
}

// With the glass bit the pass's collisions on the camera ray go on straight through glass:
// the fog seen through a window reaches the fine cells (its light sample) as the fog before
// it does, and the pass and the trace still add up to the full medium's estimate, with the
// bit and without it.
TEST_F(FogPass, WithTheGlassBitTheFineCellsTakeTheFogSeenThroughAWindow) {
    sunlitFogBehindAWindow(true);
    std::vector<float> reference = render("ray-fog.dxil", 512);
    // Frames per case from its own noise: the worst comparison's standard deviation over
    // independent seeds is 0.14 of its tolerance for the coarse paths at 2048 frames (at 1024 it
    // is 0.3), 0.06 for the 2-pixel cells' whole paths at 512.
    const std::pair<Options, std::uint32_t> cases[] = {{{2, 4, 2, true, false}, 2048},
                                                       {{2, 4, 2, true, true}, 2048},
                                                       {{1, 6, 1, false, false}, 512},
                                                       {{1, 6, 1, false, true}, 512}};
    for (const auto& [o, frames] : cases) {
        const std::vector<float> image = renderWithPass(o, frames);
        SCOPED_TRACE(testing::Message() << "coarse " << o.coarse << " paths " << o.paths << " glass " << o.glass);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(meanOf(image, ch), meanOf(reference, ch), 0.03 * meanOf(reference, ch)) << "channel " << ch;
        // Squares of whole cells: 16 pixels (the coarse cells, or the 2-pixel cells that take
        // whole paths).
        for (std::uint32_t y0 = 0; y0 < scene.height; y0 += 16)
            for (std::uint32_t x0 = 0; x0 < scene.width; x0 += 16) {
                const double want = squareMean(reference, 1, x0, y0, 16), got = squareMean(image, 1, x0, y0, 16);
                EXPECT_NEAR(got, want, 0.08 * want) << "square " << x0 << "," << y0;
            }
    }
    // At the defaults (one coarse cell for the whole view) in a fog that scatters once, the
    // fog behind the window comes to the window's fine cells with the bit; without it, only
    // through the coarse cell, spread over the whole view (which also carries what the fog
    // scatters more than once, so the comparison takes a fog that scatters once). Over the
    // window's fine cells (the middle 16 x 16 pixels) the image lies much nearer the full
    // medium's with the bit.
    sunlitFogBehindAWindow(false);
    reference = render("ray-fog.dxil", 512);
    auto windowError = [&](const std::vector<float>& image) {
        double sum = 0;
        int n = 0;
        for (std::uint32_t y0 = 8; y0 < 24; y0 += 4)
            for (std::uint32_t x0 = 8; x0 < 24; x0 += 4) {
                const double want = squareMean(reference, 1, x0, y0, 4), got = squareMean(image, 1, x0, y0, 4);
                sum += (got - want) * (got - want) / (want * want);
                ++n;
            }
        return std::sqrt(sum / n);
    };
    const double without = windowError(renderWithPass({2, 6, 2, true, false}, 256));
    const double with = windowError(renderWithPass({2, 6, 2, true, true}, 256));
    EXPECT_LT(with, 0.6 * without) << "with the glass bit " << with << ", without " << without;
}

// The transmittance's quick answers (a stretch inside a dense fog, an endless ray that
// never climbs out of it) are the transmittance of the optical depth, bit for bit, and
// rays that leave the fog, a box or a start distance take the pieces.
TEST(FogMedium, TransmittanceIsThatOfTheOpticalDepthOnEveryKindOfRay) {
    using path::fog::Medium;
    const auto medium = [](float falloff, bool box, float start) {
        Medium m;
        m.on = true;
        m.sigma = 0.05f;
        m.height = 1.5f;
        m.falloff = falloff;
        m.box = box;
        m.boxMin = {-4, -4, -4}, m.boxMax = {4, 4, 4};
        m.start = start;
        m.eye = {0.2f, 0, 0};
        return m;
    };
    const shading::V3 origins[] = {{0, 0, 0}, {0.5f, -1, 1.5f}, {0, 0, 3}};
    const shading::V3 directions[] = {
        {1, 0, 0}, {0, 0, -1}, {0, 0, 1}, shading::normalize(shading::V3{1, 0, -1e-3f}),
        shading::normalize(shading::V3{1, 0, 1e-3f}), shading::normalize(shading::V3{0.3f, -0.4f, -0.8f}),
        shading::V3{1, 0, -0.0f}};
    for (const Medium& m : {medium(0, false, 0), medium(0.5f, false, 0), medium(0, true, 0), medium(0.5f, false, 0.4f)})
        for (const shading::V3 o : origins)
            for (const shading::V3 d : directions)
                for (const float t : {0.5f, 2.0f, 40.0f, 1e30f}) {
                    const float exact = std::exp(-m.opticalDepth(o, d, t));
                    EXPECT_EQ(m.transmittance(o, d, t), exact)
                        << "falloff " << m.falloff << " box " << m.box << " start " << m.start << " from z " << o.z
                        << " along (" << d.x << ", " << d.y << ", " << d.z << ") to " << t;
                }
}

TEST(FogPhase, SampledDirectionsFollowTheDensityThatIntegratesToOne) {
    const shading::V3 in = shading::normalize(shading::V3{0.3f, -0.5f, 0.8f});
    for (float g : {0.0f, 0.5f, -0.8f, 0.95f}) {
        // The density over the sphere (in cos theta, times 2 pi) integrates to 1.
        double total = 0;
        const int n = 200000;
        for (int k = 0; k < n; ++k) {
            const float c = -1 + 2 * (k + 0.5f) / n;
            total += 2 * shading::kPi * path::fog::henyeyGreenstein(c, g) * (2.0 / n);
        }
        EXPECT_NEAR(total, 1.0, 1e-3) << "g " << g;
        // The sampled cosines fall into ten bins as the density says.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(0, 1);
        const int samples = 200000;
        int bins[10] = {};
        double meanCos = 0;
        for (int k = 0; k < samples; ++k) {
            const shading::V3 out = path::fog::sampleHenyeyGreenstein(in, g, u(rng), u(rng));
            EXPECT_NEAR(shading::dot(out, out), 1.0, 1e-4);
            const float c = shading::dot(in, out);
            meanCos += c;
            ++bins[std::min(9, static_cast<int>((c + 1) * 5))];
        }
        EXPECT_NEAR(meanCos / samples, g, 0.01) << "the mean cosine of g " << g;
        for (int b = 0; b < 10; ++b) {
            double p = 0;
            for (int k = 0; k < 1000; ++k) {
                const float c = -1 + 0.2f * (b + (k + 0.5f) / 1000);
                p += 2 * shading::kPi * path::fog::henyeyGreenstein(c, g) * 0.2 / 1000;
            }
            EXPECT_NEAR(bins[b] / double(samples), p, 4 * std::sqrt(p / samples) + 1e-4) << "g " << g << " bin " << b;
        }
    }
}

}  // namespace
