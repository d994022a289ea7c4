#include "denoise/nrd_denoiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "sgpu_test_queue.h"
#include "support/process_driver.h"
#include "support/program_path.h"

using namespace denoise_test;
using sgpu::ResourceStates;

namespace {

constexpr std::uint32_t kW = 64, kH = 48;

// Matrices written as rows of four acting on column vectors, handed over column by column
// as the denoiser takes them.
void columns(const float rows[16], float m[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[c * 4 + r] = rows[r * 4 + c];
}

// A left-handed perspective (view z forward).
void perspective(float m[16]) {
    const float n = 0.1f, f = 1000.0f, a = f / (f - n);
    const float p[16] = {1.0f, 0, 0, 0, 0, 1.33f, 0, 0, 0, 0, a, -n * a, 0, 0, 1, 0};
    columns(p, m);
}

void translation(float x, float m[16]) {
    const float t[16] = {1, 0, 0, -x, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // world to view of a camera at (x, 0, 0)
    columns(t, m);
}

struct Inputs {
    std::vector<float> motion, normals, viewZ, diffuse, specular;
};

// A plane facing the camera. Depth per column (two planes when `step` is set); radiance from
// `shade` (world x of the pixel's surface point) plus noise of the given amplitude.
Inputs frameInputs(std::uint32_t seed, float noise, float cameraX, bool step,
                   float (*shade)(float worldX) = [](float) { return 0.5f; }) {
    Inputs in;
    const std::size_t n = kW * kH * 4;
    in.motion.assign(n, 0.0f);
    in.normals.assign(n, 0.0f);
    in.viewZ.assign(n, 0.0f);
    in.diffuse.assign(n, 0.0f);
    in.specular.assign(n, 0.0f);
    std::uint32_t state = seed * 747796405u + 2891336453u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state & 0xFFFF) / 65535.0f - 0.5f;
    };
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            const std::size_t i = (y * kW + x) * 4;
            const float z = step && x >= kW / 2 ? 30.0f : 10.0f;
            const float ndcX = (x + 0.5f) / kW * 2 - 1;
            const float worldX = cameraX + ndcX * z;  // sx = 1
            in.normals[i] = in.normals[i + 1] = 0.5f;  // octahedral (0, 0, 1)
            in.normals[i + 2] = 0.4f;
            in.normals[i + 3] = 1.0f;
            in.viewZ[i] = z;
            const float base = step ? (x >= kW / 2 ? 1.0f : 0.2f) : shade(worldX);
            for (int c = 0; c < 3; ++c) {
                in.diffuse[i + c] = std::max(base + noise * next(), 0.0f);
                in.specular[i + c] = std::max(0.25f * base + noise * next(), 0.0f);
            }
            in.diffuse[i + 3] = in.specular[i + 3] = 2.0f;  // hit distance
        }
    return in;
}

struct NrdFixture {
    TestGpu gpu;
    std::unique_ptr<NrdDenoiser> nrd;
    float view[16], proj[16];
    explicit NrdFixture(std::uint32_t luid) : gpu(luid) {
        nrd = NrdDenoiser::create(gpu.device.get(), kW, kH, 0);
        translation(0, view);
        perspective(proj);
    }
    // One frame: inputs written, dispatched, the diffuse output read back.
    std::vector<float> frame(const Inputs& in, bool restart = false, std::uint32_t rw = 0, std::uint32_t rh = 0) {
        nrd->prepareInputs(gpu.list.get());
        const ResourceStates uav = ResourceStates::UnorderedAccess;
        gpu.uploadRgba(nrd->texture(kNrdMotion), uav, in.motion);
        gpu.uploadRgba(nrd->texture(kNrdNormalRoughness), uav, in.normals);
        gpu.uploadRgba(nrd->texture(kNrdViewZ), uav, in.viewZ);
        gpu.uploadRgba(nrd->texture(kNrdNoisyDiffuse), uav, in.diffuse);
        gpu.uploadRgba(nrd->texture(kNrdNoisySpecular), uav, in.specular);
        nrd->ensureTextures();
        const float jitter[2] = {0, 0};
        nrd->dispatch(gpu.list.get(), view, proj, jitter, restart, rw, rh);
        gpu.submit();
        return gpu.readRgba(nrd->texture(kNrdOutputDiffuse), ResourceStates::NonPixelShaderResource);
    }
};

// Mean and variance of the red channel over columns [x0, x1).
std::pair<double, double> stats(const std::vector<float>& rgba, std::uint32_t x0 = 0, std::uint32_t x1 = kW) {
    double sum = 0, sq = 0;
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            const double v = rgba[(y * kW + x) * 4];
            sum += v;
            sq += v * v;
            ++n;
        }
    const double mean = sum / n;
    return {mean, sq / n - mean * mean};
}

std::string createError(std::uint32_t w, std::uint32_t h, float duration) {
    TestGpu gpu(0x3001);
    try {
        NrdDenoiser::create(gpu.device.get(), w, h, duration);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(NrdDenoiser, CreationChecksAndLine) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { std::uint32_t w, h; float duration; const char* error; };
    const Case cases[] = {
        {16, 16, 0, ""}, {16, 16, 1000, ""}, {16, 16, 1000.001f, "Invalid NRD fixed frame duration"},
        {16, 16, -0.1f, "Invalid NRD fixed frame duration"}, {16, 16, inf, "Invalid NRD fixed frame duration"},
        {16, 16, std::nanf(""), "Invalid NRD fixed frame duration"},
        {0, 16, 0, "Invalid NRD dimensions"}, {16, 65536, 0, "Invalid NRD dimensions"},
    };
    for (const Case& c : cases) EXPECT_EQ(createError(c.w, c.h, c.duration), c.error) << c.w << "x" << c.h;
    // 65535 passes the size check; the device's own texture limit is what refuses it.
    EXPECT_EQ(createError(65535, 1, 16).rfind("NRD texture HRESULT=", 0), 0u);

    std::vector<std::string> lines;
    log_stream::setTee([&](std::string_view l) { lines.emplace_back(l); });
    TestGpu gpu(0x3002);
    auto nrd = NrdDenoiser::create(gpu.device.get(), 32, 16, 0);
    log_stream::setTee({});
    EXPECT_EQ(lines, std::vector<std::string>{"NRD built-in stand-in RELAX_DIFFUSE_SPECULAR pipelines=3 permanent=5 transient=3"});
    EXPECT_EQ(nrd->relaxSettings().diffuseMaxAccumulatedFrameNum, 16u);
    EXPECT_EQ(nrd->relaxSettings().specularMaxFastAccumulatedFrameNum, 3u);
    EXPECT_EQ(nrd->relaxSettings().hitDistanceReconstructionMode, 2u);
    EXPECT_EQ(nrd->relaxSettings().minMaterialForDiffuse, 0u);
    EXPECT_EQ(nrd->textureState(kNrdMotion), 0u);
    nrd->prepareInputs(gpu.list.get());
    EXPECT_EQ(nrd->textureState(kNrdMotion), static_cast<std::uint32_t>(ResourceStates::UnorderedAccess));
    EXPECT_EQ(nrd->textureState(kNrdOutputDiffuse), 0u);  // written by the denoiser, not the trace
}

// A still view converges: the spatial pass reduces the noise at once, the temporal one
// further frame by frame, and a history reset starts again.
TEST(NrdDenoiser, AccumulatesAStillViewAndRestartsOnReset) {
    NrdFixture f(0x3003);
    const auto input = stats(frameInputs(1, 0.4f, 0, false).diffuse);
    const auto first = stats(f.frame(frameInputs(1, 0.4f, 0, false)));
    EXPECT_EQ(f.nrd->lastCommonSettings().accumulationMode, nrd_lib::AccumulationMode::CLEAR_AND_RESTART);
    std::pair<double, double> last;
    for (std::uint32_t i = 2; i <= 10; ++i) last = stats(f.frame(frameInputs(i, 0.4f, 0, false)));
    EXPECT_EQ(f.nrd->lastCommonSettings().accumulationMode, nrd_lib::AccumulationMode::CONTINUE);
    EXPECT_LT(first.second, input.second * 0.5);
    EXPECT_LT(last.second, first.second * 0.3);
    EXPECT_NEAR(last.first, 0.5, 0.02);
    f.nrd->requestHistoryReset();
    const auto reset = stats(f.frame(frameInputs(11, 0.4f, 0, false)));
    EXPECT_EQ(f.nrd->lastCommonSettings().accumulationMode, nrd_lib::AccumulationMode::CLEAR_AND_RESTART);
    EXPECT_GT(reset.second, last.second * 2);
}

// A plane seen at a slant, its depth taken where each frame's jitter puts the sample (up to
// half a pixel from the centre, a few per cent of depth here): a still view accumulates all
// the same, while the edges of the test below still stop the filters.
TEST(NrdDenoiser, AccumulatesASlantedPlaneUnderJitter) {
    NrdFixture f(0x3008);
    std::pair<double, double> first, last;
    for (std::uint32_t i = 1; i <= 10; ++i) {
        Inputs in = frameInputs(i, 0.4f, 0, false);
        const float jitter = static_cast<float>((i * 7) % 10) / 10.0f - 0.45f;
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                in.viewZ[(y * kW + x) * 4] = 10.0f / (1.0f - 0.015f * (y + 0.5f + jitter));  // 1 / z linear, as a plane's
        const auto s = stats(f.frame(in));
        if (i == 1) first = s;
        last = s;
    }
    EXPECT_LT(last.second, first.second * 0.3);
    EXPECT_NEAR(last.first, 0.5, 0.03);
}

// Depth edges stop the filters: two planes at different depths keep their own radiance.
TEST(NrdDenoiser, DepthEdgesStayCrisp) {
    NrdFixture f(0x3004);
    std::vector<float> out;
    for (std::uint32_t i = 1; i <= 4; ++i) out = f.frame(frameInputs(i, 0.05f, 0, true));
    const auto left = stats(out, kW / 2 - 2, kW / 2);
    const auto right = stats(out, kW / 2, kW / 2 + 2);
    EXPECT_NEAR(left.first, 0.2, 0.02);
    EXPECT_NEAR(right.first, 1.0, 0.02);
}

// A moving camera over a tilted plane: history is found by reprojecting each surface point
// into the previous frame, so the same points keep accumulating; history taken from the same
// pixel would show another depth and be dropped, leaving every frame as noisy as the first.
TEST(NrdDenoiser, ReprojectsHistoryWhenTheCameraMoves) {
    NrdFixture f(0x3005);
    std::pair<double, double> first, last;
    for (std::uint32_t i = 1; i <= 8; ++i) {
        const float cameraX = 0.4f * i;  // more than a pixel per frame
        translation(cameraX, f.view);
        Inputs in = frameInputs(i, 0.4f, cameraX, false);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x) {
                const float ndcX = (x + 0.5f) / kW * 2 - 1;
                in.viewZ[(y * kW + x) * 4] = (10.0f + 0.5f * cameraX) / (1.0f - 0.5f * ndcX);  // z = 10 + 0.5 world x
            }
        const auto s = stats(f.frame(in), 8, kW - 8);
        if (i == 1) first = s;
        last = s;
    }
    EXPECT_LT(last.second, first.second * 0.4);
    EXPECT_NEAR(last.first, 0.5, 0.03);
}

TEST(NrdDenoiser, RectanglesModesAndPools) {
    NrdFixture f(0x3006);
    const Inputs in = frameInputs(1, 0.2f, 0, false);
    f.frame(in);
    EXPECT_EQ(f.nrd->lastCommonSettings().rectSize[0], kW);  // 0 × 0: the whole resource
    f.frame(in, false, 32, 24);
    EXPECT_EQ(f.nrd->lastCommonSettings().accumulationMode, nrd_lib::AccumulationMode::RESTART);
    EXPECT_EQ(f.nrd->lastCommonSettings().rectSizePrev[0], kW);
    f.frame(in, false, 32, 24);
    EXPECT_EQ(f.nrd->lastCommonSettings().accumulationMode, nrd_lib::AccumulationMode::CONTINUE);
    f.frame(in, true, 32, 24);
    EXPECT_EQ(f.nrd->lastCommonSettings().accumulationMode, nrd_lib::AccumulationMode::RESTART);
    const float jitter[2] = {0, 0};
    try {
        f.nrd->dispatch(f.gpu.list.get(), f.view, f.proj, jitter, false, kW + 1, kH);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NRD rectangle exceeds its resources");
    }
    EXPECT_EQ(f.nrd->frameIndex(), 4u);  // the failed dispatch changed nothing

    const std::uint64_t full = f.nrd->gpuMemoryBytes();
    f.nrd->releasePools();
    EXPECT_TRUE(f.nrd->poolsReleased());
    EXPECT_LT(f.nrd->gpuMemoryBytes(), full);
    EXPECT_GT(f.nrd->ensureTextures(), 0.0);
    EXPECT_EQ(f.nrd->gpuMemoryBytes(), full);
    EXPECT_EQ(f.nrd->ensureTextures(), 0.0);
    f.frame(in, false, 32, 24);
    EXPECT_EQ(f.nrd->lastCommonSettings().accumulationMode, nrd_lib::AccumulationMode::CLEAR_AND_RESTART);
    EXPECT_EQ(f.nrd->lastCommonSettings().frameIndex, 0u);
}

// The capture: nine raw images and a manifest that Python reads; values that are not finite
// become null, so the manifest stays JSON.
TEST(NrdDenoiser, CaptureIsReadableAndStaysJson) {
    NrdFixture f(0x3007);
    const Inputs in = frameInputs(3, 0.2f, 0, false);
    f.frame(in);
    // A jitter that is not a number (a broken camera) must not break the manifest.
    f.nrd->prepareInputs(f.gpu.list.get());
    const float jitter[2] = {std::nanf(""), 0.25f};
    f.nrd->dispatch(f.gpu.list.get(), f.view, f.proj, jitter, false, 0, 0);
    f.nrd->readbackCapture(f.gpu.list.get());
    f.gpu.submit();
    const std::string folder = test_support::freshFolder("nrd_capture");
    std::filesystem::remove(folder);
    f.nrd->writeCapture(folder);
    std::ifstream manifest(folder + "/capture.json");
    const nlohmann::json j = nlohmann::json::parse(manifest);
    EXPECT_EQ(j["width"], kW);
    EXPECT_EQ(j["frame"], 1);
    EXPECT_TRUE(j["cameraJitter"][0].is_null());
    EXPECT_EQ(j["cameraJitter"][1], 0.25);
    EXPECT_EQ(j["textures"].size(), 9u);
    EXPECT_EQ(j["textures"][2]["file"], "view-z.bin");
    EXPECT_EQ(j["textures"][2]["dxgiFormat"], 41);
    EXPECT_EQ(j["frameClockMode"], "automatic");
    EXPECT_EQ(j["diffuseMaxAccumulatedFrameNum"], 16);

    const std::string script =
        "import json, sys, numpy as np\n"
        "m = json.load(open(sys.argv[1] + '/capture.json'))\n"
        "t = m['textures'][2]\n"
        "z = np.fromfile(sys.argv[1] + '/' + t['file'], dtype=np.float32).reshape(m['height'], t['rowBytes'] // 4)\n"
        "print(z.shape[0], z.shape[1], float(z.min()), float(z.max()))\n";
    auto r = test_support::runProcess(test_support::programPath("python3"), {"-c", script, folder});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "48 64 10.0 10.0\n");

    try {
        f.nrd->writeCapture(test_support::freshFolder("nrd_capture_again"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NRD capture was not recorded");
    }
    try {
        f.nrd->writeCapture(folder);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NRD capture requires a new or empty directory");
    }
    EXPECT_EQ(nrdJsonNumber(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(nrdJsonNumber(16), "16");
    EXPECT_EQ(nrdJsonNumber(0.1234567), "0.123457");
}
