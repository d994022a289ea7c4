// The GPU cloud bake: its host side (the constant block, the viewport's backdrop bands and the
// scene radius, and whole bakes over stand-in kernels with their alias jobs), and its kernels
// against the CPU cloud bake.
#include "renderer/sky/cloud_gpu_bake.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"
#include "platform/os/file_replace.h"
#include "renderer/sky/backdrop.h"
#include "renderer/sky/bake.h"
#include "renderer/sky/cloud_gpu_baker.h"
#include "renderer/sky/cloud_gpu_constants.h"
#include "renderer/sky/cloud_styles.h"
#include "renderer/sky/clouds.h"
#include "renderer/sky/preetham.h"
#include "renderer/sky_fixture.h"
#include "support/process_driver.h"

namespace {

using namespace lighting::word;
namespace cw = sky_layout::cloud_word;
using sky_test::Gate;
using sky_test::LogLines;

LightingSettings cloudySettings() {
    LightingSettings s;
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[cloudsEnabled] = 1;
    s[cloudCoverage] = 0.35f;
    s[sunElevation] = 40;
    s[sunAzimuth] = 120;
    s[environmentRotation] = 15;
    return s;
}

cloud_gpu::CloudBakeParams bakeParams() {
    cloud_gpu::CloudBakeParams p;
    p.sky = sky::makeSkyBakeParams(cloudySettings(), 1);
    p.sceneCentre = {10, -20, 3};
    p.sceneRadius = 40;
    p.backdrop = true;
    p.firstRow = 264;
    p.rowCount = 132;
    p.shadow = true;
    return p;
}

float f(const cloud_gpu::ConstantBlock& b, std::uint32_t i) { return std::bit_cast<float>(b[i]); }

class CloudGpu : public sky_test::SkyTest {
protected:
    std::filesystem::path kernelFolder() const override { return HALCYTE_CLOUD_TEST_KERNEL_DIR; }
    sgpu::AdapterConfig adapterConfig() const override {
        sgpu::AdapterConfig a;
        a.description = "sgpu software GPU (cloud kernel tests)";
        a.luid = {0x5347, 0xC10D};
        return a;
    }

    // Runs the frame's recorded work and reads the baker's environment table.
    std::vector<float> bakedEnvironment() {
        submit();
        std::vector<float> table(sky_layout::kEnvironmentFloats);
        void* p = nullptr;
        EXPECT_EQ(state.gpu.baker->environmentReadback->map(0, nullptr, &p), sgpu::hr::Ok);
        std::memcpy(table.data(), p, sky_layout::kEnvironmentBytes);
        state.gpu.baker->environmentReadback->unmap(0, nullptr);
        return table;
    }
};

}  // namespace

TEST(CloudBakeConstants, BlockLayoutAndGoldenWords) {
    const cloud_gpu::CloudBakeParams p = bakeParams();
    const cloud_gpu::CloudConstants c = cloud_gpu::buildCloudConstants(p);
    const sky::PreethamSky model(p.sky);
    const cloud_gpu::ConstantBlock& env = c.copies[0];
    // The clear sky words come from the sky model.
    EXPECT_EQ(f(env, cw::perezY + 1), static_cast<float>(model.perez()[0][1]));
    EXPECT_EQ(f(env, cw::perezE + 2), static_cast<float>(model.perez()[2][4]));
    EXPECT_EQ(f(env, cw::zenith), static_cast<float>(model.zenith()[0]));
    EXPECT_EQ(f(env, cw::sunDirection + 2), static_cast<float>(model.sunDirection()[2]));
    EXPECT_EQ(f(env, cw::skyRotation), 15.0f);
    EXPECT_EQ(f(env, cw::correction + (3 * 11 + 4) * 4 + 1), model.correction()[3][4][1]);
    EXPECT_EQ(f(env, cw::correction + (3 * 11 + 4) * 4 + 3), 0.0f);
    EXPECT_FLOAT_EQ(f(env, cw::hazeScale), static_cast<float>(35148.26175869121 / 2.5));
    // Coverage 0.35 is the noise threshold 0.392683.
    EXPECT_NEAR(f(env, cw::coverageThreshold), 0.392683f, 1e-6f);
    EXPECT_EQ(f(env, cw::cloudBase + 1), 1500.0f + 1100.0f);
    EXPECT_FLOAT_EQ(f(env, cw::cloudBase + 3), 0.5f * 0.045f);
    // The passes differ in words 64-71 only.
    EXPECT_EQ(env[cw::passWidth], 1024u);
    EXPECT_EQ(env[cw::passRows], 512u);
    EXPECT_EQ(f(env, cw::passMaxSteps), 48.0f);
    const cloud_gpu::ConstantBlock& back = c.copies[1];
    EXPECT_EQ(back[cw::passWidth], 8192u);
    EXPECT_EQ(back[cw::passRows], 2050u);
    EXPECT_EQ(back[cw::passFirstRow], 264u);
    EXPECT_EQ(back[cw::passRowCount], 132u);
    EXPECT_EQ(f(back, cw::passDetail), 2.0f);
    for (std::uint32_t i = 64; i < 72; ++i) EXPECT_EQ(c.copies[2][i], 0u) << i;
    for (std::uint32_t i = 0; i < 432; ++i) {
        if (i < 64 || i >= 72) {
            ASSERT_TRUE(env[i] == back[i] && env[i] == c.copies[2][i]) << i;
        }
    }
    // Shadow map: origin along the sun to the cloud base, extent from the scene radius.
    const double z = model.sunDirection()[2];
    EXPECT_FLOAT_EQ(f(env, cw::shadowOrigin), static_cast<float>(10 + model.sunDirection()[0] * (1500 - 3) / z));
    const double extent = std::clamp(2 * 40 * (std::min(std::sqrt(1 - z * z) / z, 20.0) + 1) + 200, 300.0, 40000.0);
    EXPECT_FLOAT_EQ(f(env, cw::shadowOrigin + 2), static_cast<float>(extent));
    EXPECT_FLOAT_EQ(c.mapParameters[2], static_cast<float>(1 / extent));
    EXPECT_EQ(c.mapParameters[3], 1500.0f);
    // The upload: three copies at 0, 1792 and 3584 of 5376 bytes.
    const std::vector<std::uint8_t> bytes = cloud_gpu::constantBufferBytes(c);
    ASSERT_EQ(bytes.size(), 5376u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(std::memcmp(bytes.data() + sky_layout::kCloudBakeCopyOffsets[k], c.copies[k].data(), 1728), 0);
    EXPECT_EQ(bytes[1728], 0);

    // The whole block against its golden copy (tests/renderer/golden/cloud_bake_constants.bin).
    const std::filesystem::path golden =
        std::filesystem::path(HALCYTE_SOURCE_DIR) / "tests" / "renderer" / "golden" / "cloud_bake_constants.bin";
    if (!std::filesystem::exists(golden)) {
        os_files::replaceFileContents(golden, std::string(bytes.begin(), bytes.end()));
        FAIL() << "wrote the missing golden copy " << golden << "; check it and commit it";
    }
    const std::string want = os_files::readFileBytes(golden);
    ASSERT_EQ(want.size(), bytes.size()) << golden;
    for (std::size_t i = 0; i < bytes.size(); i += 4)
        ASSERT_EQ(std::memcmp(bytes.data() + i, want.data() + i, 4), 0) << "word " << (i % 1792) / 4 << " of copy " << i / 1792;
}

TEST(CloudBakeConstants, CoverageThresholdInvertsTheTable) {
    struct Case {
        float coverage, threshold;
    } cases[] = {{0, 0}, {0.35f, 0.392683f}, {0.45f, 0.45f}, {0.999f, 1.0f}, {1.0f, 1.35f}, {-1, 0}, {0.5f, 0.4784091f}};
    for (const Case& c : cases) EXPECT_NEAR(cloud_gpu::coverageThreshold(c.coverage), c.threshold, 1e-5f) << c.coverage;
}

TEST(CloudBakeConstants, ViewportBandsAndSceneRadius) {
    std::vector<std::uint32_t> bands;
    for (std::uint32_t done = 0; done < 2050;) {
        bands.push_back(cloud_gpu::backdropBand(done, false));
        done += bands.back();
    }
    std::vector<std::uint32_t> want(13, 132);
    want.insert(want.end(), {66, 66, 33, 33, 33, 33, 70});
    EXPECT_EQ(bands, want);
    EXPECT_EQ(cloud_gpu::backdropBand(0, true), 2050u);
    EXPECT_EQ(cloud_gpu::backdropBand(500, true), 1550u);
    // Bounds with a diagonal of 4 give 10; of 20000, 5000.
    EXPECT_EQ(cloud_gpu::sceneRadius({0, 0, 0}, {4, 0, 0}), 10.0f);
    EXPECT_EQ(cloud_gpu::sceneRadius({-10000, 0, 0}, {10000, 0, 0}), 5000.0f);
    EXPECT_EQ(cloud_gpu::sceneRadius({0, 0, 0}, {60, 80, 0}), 50.0f);
}

TEST_F(CloudGpu, ViewportBakesTheEnvironmentAtOnceAndTheBackdropInTwentyBands) {
    LogLines log;
    frame.sceneMin = {-5, -5, 0};
    frame.sceneMax = {5, 5, 3};
    const LightingSettings s = cloudySettings();
    update(s);
    ASSERT_TRUE(state.gpu.baker);
    EXPECT_TRUE(state.gpu.active);
    EXPECT_TRUE(state.gpu.mapsValid);
    EXPECT_EQ(state.environmentTable.get(), state.gpu.baker->cloudEnvironment.get());
    EXPECT_EQ(sky::cloudState(state), 2u);
    EXPECT_TRUE(log.starting("SKY BAKE").empty());  // no CPU bake
    auto bakes = log.starting("CLOUD GPU BAKE ");
    ASSERT_EQ(bakes.size(), 1u);
    EXPECT_EQ(bakes[0].rfind("CLOUD GPU BAKE full rows=0/2050 backdrop=0 quality=0 shadow=1 scene_radius=10 record_ms=", 0), 0u)
        << bakes[0];

    // The map pass's sky rows are the CPU bake's clear sky.
    const std::vector<float> gpuTable = bakedEnvironment();
    sky::SkyBakeParams clear = sky::makeSkyBakeParams(s, 1);
    clear.clouds = false;
    const std::vector<float> cpuTable = sky::bakeSkyTable(clear);
    for (std::size_t i = 0; i < 256 * 1024 * 4; i += 37)
        ASSERT_NEAR(gpuTable[i], cpuTable[i], 1e-4f * std::fabs(cpuTable[i]) + 1e-6f) << "texel " << i / 4;

    // Twenty bands over the next frames; then the backdrop is valid and the history restarts.
    const int restarts = historyInvalidations;
    for (int frameNumber = 0; frameNumber < 20; ++frameNumber) {
        EXPECT_FALSE(state.cloudBackdropValid);
        update(s);
        submit();
    }
    EXPECT_TRUE(state.cloudBackdropValid);
    EXPECT_EQ(state.gpu.backdropRowsDone, 2050u);
    EXPECT_EQ(historyInvalidations, restarts + 1);
    EXPECT_EQ(sky::cloudState(state), 3u);
    bakes = log.starting("CLOUD GPU BAKE band");
    ASSERT_EQ(bakes.size(), 20u);
    EXPECT_EQ(bakes[0].rfind("CLOUD GPU BAKE band rows=132/2050 backdrop=1 quality=0 shadow=1", 0), 0u) << bakes[0];
    EXPECT_EQ(bakes[19].rfind("CLOUD GPU BAKE band rows=2050/2050", 0), 0u) << bakes[19];
    update(s);
    EXPECT_EQ(log.starting("CLOUD GPU BAKE").size(), 21u);  // nothing more to bake

    // Every backdrop row was written by its band.
    EXPECT_EQ(state.gpu.baker->backdropWidth, 8192u);
    const SgpuView& backdrop = view(sky_layout::kBackdropSlot);
    EXPECT_EQ(backdrop.height, 2050u);
    for (std::uint32_t row : {0u, 131u, 132u, 1715u, 2049u}) {
        std::uint32_t word = 0;
        std::memcpy(&word, backdrop.data + std::uint64_t(row) * backdrop.rowPitch + 8191 * 4, 4);
        EXPECT_EQ(word, 0x80000000u | row);
    }
    EXPECT_EQ(view(sky_layout::kCloudShadowSlot).format, 54u);  // R16_FLOAT

    // The alias table of the baked environment arrives from its thread.
    while (state.cloudAliasJob && state.cloudAliasJob->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        state.cloudAliasJob->result.wait();
    sky::pollCloudAlias(state, gpu, work, true);
    EXPECT_TRUE(sky::sameSkyKey(state.cloudAliasKey, state.skyKey));
    EXPECT_EQ(state.environmentSampling, 1);
    EXPECT_EQ(log.starting("CLOUD GPU ALIAS wait_ms=").size(), 1u);
    EXPECT_EQ(log.starting("CLOUD GPU TIMES map_ms=").size(), 1u);
}

TEST_F(CloudGpu, FinalRenderBakesEverythingInOneFrameWithAMatchingAliasTable) {
    LogLines log;
    frame.highQuality = true;
    update(cloudySettings());
    EXPECT_TRUE(state.cloudBackdropValid);
    EXPECT_EQ(state.gpu.backdropRowsDone, 2050u);
    EXPECT_TRUE(sky::sameSkyKey(state.cloudAliasKey, state.skyKey));  // waited for before tracing
    const auto bakes = log.starting("CLOUD GPU BAKE ");
    ASSERT_EQ(bakes.size(), 1u);
    EXPECT_EQ(bakes[0].rfind("CLOUD GPU BAKE full rows=2050/2050 backdrop=1 quality=1 shadow=1", 0), 0u) << bakes[0];

    // A viewport backdrop followed by a final render of the same key is baked again at quality 1.
    frame.highQuality = false;
    LightingSettings other = cloudySettings();
    other[cloudCoverage] = 0.5f;
    update(other);
    submit();
    for (int i = 0; i < 20; ++i) {
        update(other);
        submit();
    }
    ASSERT_TRUE(state.cloudBackdropValid);
    EXPECT_EQ(state.gpu.backdropQuality, 0);
    frame.highQuality = true;
    update(other);
    EXPECT_TRUE(state.cloudBackdropValid);
    EXPECT_EQ(state.gpu.backdropQuality, 1);
    EXPECT_EQ(log.starting("CLOUD GPU BAKE band rows=2050/2050 backdrop=1 quality=1").size(), 1u);
}

TEST_F(CloudGpu, ClearSkyLeavesGpuModeAndAStaleAliasIsDiscarded) {
    LogLines log;
    Gate gate;
    const sky::SkyWork real = sky::defaultSkyWork();
    work.aliasTable = [&](const std::vector<float>& table) {
        gate.future.wait();
        return real.aliasTable(table);
    };
    update(cloudySettings());
    submit();
    update(cloudySettings());  // starts the alias job of the first bake, held by the gate
    ASSERT_TRUE(state.cloudAliasJob);
    // The environment changes before the job is collected: its result is discarded silently.
    LightingSettings other = cloudySettings();
    other[cloudCirrus] = 0.3f;
    update(other);
    submit();
    gate.open();
    std::shared_ptr<sky::CloudAliasJob> job = state.cloudAliasJob;
    ASSERT_TRUE(job);
    job->result.wait();
    sky::collectCloudAlias(state, gpu, true);
    EXPECT_TRUE(log.starting("CLOUD GPU ALIAS").empty());
    EXPECT_FALSE(state.cloudAliasJob);

    LightingSettings clear = cloudySettings();
    clear[cloudsEnabled] = 0;
    update(clear);
    EXPECT_FALSE(state.gpu.active);
    EXPECT_FALSE(state.gpu.mapsValid);
    EXPECT_EQ(state.cloudAliasKey[0], -2.0f);
    EXPECT_FALSE(state.gpu.baker->cloudBackdrop);
    EXPECT_EQ(state.gpu.baker->backdropWidth, 0u);
    EXPECT_EQ(sky::cloudState(state), 0u);
    EXPECT_EQ(log.starting("SKY BAKE mode=1 cpu_ms=").size(), 1u);  // rebaked on the CPU
    const SgpuView& shadow = view(sky_layout::kCloudShadowSlot);
    EXPECT_TRUE(shadow.kind == SGPU_VIEW_NULL || shadow.data == nullptr);
}

TEST_F(CloudGpu, AMissingKernelKeepsTheRendererOnTheCpuBake) {
    // The baker reads its kernel files from this folder; the device loads their module from its own.
    const std::filesystem::path folder = test_support::freshFolder("cloud-kernels-without-shadow");
    for (const auto& entry : std::filesystem::directory_iterator(HALCYTE_CLOUD_TEST_KERNEL_DIR))
        if (entry.path().filename() != "sky-clouds-shadow.dxil") std::filesystem::copy(entry.path(), folder / entry.path().filename());
    gpu.kernelFolder = folder;
    LogLines log;
    LightingSettings thin = cloudySettings();  // cirrus alone keeps the CPU bakes quick
    thin[cloudCoverage] = 0;
    thin[cloudCirrus] = 0.4f;
    update(thin);
    thin[cloudCirrus] = 0.2f;
    update(thin);
    const auto lines = log.starting("CLOUD GPU unavailable");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "CLOUD GPU unavailable (missing sky-clouds-shadow.dxil): CPU cloud bake");
    EXPECT_TRUE(state.gpu.unavailable);
    EXPECT_FALSE(state.gpu.baker);
    EXPECT_EQ(log.starting("SKY BAKE mode=1 clouds=1").size(), 2u);
}

// The device bake: the kernels of kernels/sky against the CPU cloud bake, the reference: the
// environment table's sky and ground rows, a band of backdrop rows and the cloud-shadow map
// of a few cloud styles, texel by texel.

namespace device_bake {

using namespace lighting::word;
constexpr double kPi = std::numbers::pi;

struct Style {
    const char* name;
    LightingSettings settings;
};

LightingSettings sunAt(float elevation, float azimuth) {
    LightingSettings s;
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[sunElevation] = elevation;
    s[sunAzimuth] = azimuth;
    s[environmentRotation] = 25;
    return s;
}

std::vector<Style> styles() {
    std::vector<Style> out;
    LightingSettings fair = sunAt(38, 140);
    sky::applyCloudStyle(0, fair);  // fair-weather cumulus with a little cirrus
    out.push_back({"fair-weather cumulus", fair});
    LightingSettings strato = sunAt(22, 250);
    sky::applyCloudStyle(4, strato);
    strato[cloudSeed] = 7;
    strato[cloudWindDirection] = 35;
    strato[cloudWindSpeed] = 12;
    strato[cloudTime] = 40;
    strato[cloudOffsetX] = 900;
    out.push_back({"stratocumulus, variety 7, in the wind", strato});
    LightingSettings plain = sunAt(55, 60);  // the plain (not physical) sky
    plain[physicalSunSky] = 0;
    plain[cloudsEnabled] = 1;
    plain[cloudCoverage] = 0.55f;
    plain[cloudDensity] = 1.4f;
    plain[cloudSoftness] = 0.8f;
    plain[cloudCirrus] = 0.5f;
    plain[cloudSeed] = 123456;
    out.push_back({"dense cumulus under the plain sky, variety 123456", plain});
    // Offsets of thousands of kilometres put the noise's cells far beyond what a float
    // resolves at its finer octaves.
    LightingSettings far = sunAt(30, 300);
    sky::applyCloudStyle(0, far);
    far[cloudScale] = 0.5f;
    far[cloudOffsetX] = 9e6f;
    far[cloudOffsetY] = -7e6f;
    out.push_back({"small cumulus 9,000 km off the origin", far});
    return out;
}

float halfToFloat(std::uint16_t h) {
    const int exponent = (h >> 10) & 31, mantissa = h & 1023;
    const float v = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                  : std::ldexp(static_cast<float>(mantissa | 1024), exponent - 25);
    return (h & 0x8000) ? -v : v;
}

float unpack(std::uint32_t word, int channel) {
    const int exponent = static_cast<int>(word >> 27) - 15 - 9;
    return std::ldexp(static_cast<float>((word >> (9 * channel)) & 511u), exponent);
}

// Counts texels whose device value lies within the tolerance of the reference.
struct Agreement {
    double tolerance;
    std::size_t texels = 0, within = 0;
    double deviceSum = 0, referenceSum = 0, worst = 0;
    void add(double device, double reference) {
        ++texels;
        const double error = std::fabs(device - reference) / (std::fabs(reference) + 1e-4);
        within += error <= tolerance;
        worst = std::max(worst, error);
        deviceSum += device;
        referenceSum += reference;
    }
    double share() const { return texels ? static_cast<double>(within) / texels : 0.0; }
    double meanRatio() const { return deviceSum / referenceSum; }
};

class CloudDeviceBake : public sky_test::SkyTest {
protected:
    // One bake on the device: the environment table and its ground, a band of backdrop rows
    // of a final render and the shadow map.
    void bake(const LightingSettings& s, std::uint32_t firstRow, std::uint32_t rowCount, float sceneRadius = 2000) {
        std::string error;
        baker = std::make_unique<cloud_gpu::Baker>();
        ASSERT_TRUE(baker->init(device.get(), HALCYTE_KERNEL_BUILD_DIR, error)) << error;
        params.sky = sky::makeSkyBakeParams(s, 1);
        params.sceneCentre = {0, 0, 0};
        params.sceneRadius = sceneRadius;  // 2000: a shadow map of some 14 km
        params.backdrop = true;
        params.firstRow = firstRow;
        params.rowCount = rowCount;
        params.quality = 1;
        params.shadow = true;
        std::vector<cloud_gpu::ResourceRef> kept;
        baker->bake(list.get(), params, kept);
        submit();
        ASSERT_TRUE(baker->readEnvironment(environment));
        backdrop = &readTexture(baker->cloudBackdrop.get(), sgpu::Format::R32_UINT, 20);
        shadow = &readTexture(baker->cloudShadow.get(), sgpu::Format::R16_FLOAT, 21);
    }

    const SgpuView& readTexture(sgpu::Resource* texture, sgpu::Format format, std::uint32_t slot) {
        sgpu::ShaderResourceViewDesc v;
        v.format = format;
        v.viewDimension = sgpu::SrvDimension::Texture2D;
        v.mipLevels = 1;
        device->createShaderResourceView(texture, &v, sky::skyDescriptor(gpu, slot));
        return view(slot);
    }

    std::uint32_t backdropWord(std::uint32_t row, std::uint32_t column) const {
        std::uint32_t word = 0;
        std::memcpy(&word, backdrop->data + std::uint64_t(row) * backdrop->rowPitch + std::uint64_t(column) * 4, 4);
        return word;
    }
    float shadowTexel(std::uint32_t x, std::uint32_t y) const {
        std::uint16_t h = 0;
        std::memcpy(&h, shadow->data + std::uint64_t(y) * shadow->rowPitch + std::uint64_t(x) * 2, 2);
        return halfToFloat(h);
    }

    std::unique_ptr<cloud_gpu::Baker> baker;
    cloud_gpu::CloudBakeParams params;
    std::vector<float> environment;
    const SgpuView* backdrop = nullptr;
    const SgpuView* shadow = nullptr;
};

// The CPU backdrop bake's texel before its blur: clear sky, then the clouds.
void cpuTexel(const sky::PreethamSky& model, const sky::CloudLighting& lighting, const sky::Vec3d& d, double stepAngle,
              double jitter, double quality, float rgb[3]) {
    const sky::Rgb clear = model.radiance(d[0], d[1], d[2]);
    for (int k = 0; k < 3; ++k) rgb[k] = clear[k];
    lighting.field.composite(lighting, d, stepAngle, jitter, rgb, quality);
}

}  // namespace device_bake

using device_bake::CloudDeviceBake;

TEST_F(CloudDeviceBake, DrawsTheCloudsOfTheCpuBake) {
    for (const device_bake::Style& style : device_bake::styles()) {
        SCOPED_TRACE(style.name);
        const std::uint32_t firstRow = 600, rowCount = 24;
        ASSERT_NO_FATAL_FAILURE(bake(style.settings, firstRow, rowCount));
        const sky::SkyBakeParams& p = params.sky;
        const sky::PreethamSky model(p);
        const sky::CloudLighting lighting = sky::makeCloudLighting(p, model);
        const double rotation = p.skyRotation * device_bake::kPi / 180.0;

        // The environment table's sky rows, texel by texel, against the CPU bake's table.
        sky::Rgb cpuGround{};
        const std::vector<float> cpu = sky::bakeSkyTableWithClouds(p, model, &cpuGround);
        device_bake::Agreement map{0.01};
        for (std::size_t i = 0; i < std::size_t(1024) * 256 * 4; ++i)
            if (i % 4 != 3) map.add(environment[i], cpu[i]);
        EXPECT_GE(map.share(), 0.995) << "worst relative error " << map.worst;
        EXPECT_NEAR(map.meanRatio(), 1.0, 0.002);

        // 32 x 32 block means of the sky, and the ground rows.
        double worstBlock = 0;
        for (std::uint32_t br = 0; br < 256; br += 32)
            for (std::uint32_t bc = 0; bc < 1024; bc += 32) {
                double device = 0, reference = 0;
                for (std::uint32_t r = br; r < br + 32; ++r)
                    for (std::uint32_t c = bc; c < bc + 32; ++c)
                        for (int k = 0; k < 3; ++k) {
                            device += environment[(std::size_t(r) * 1024 + c) * 4 + k];
                            reference += cpu[(std::size_t(r) * 1024 + c) * 4 + k];
                        }
                worstBlock = std::max(worstBlock, std::fabs(device / reference - 1.0));
            }
        EXPECT_LT(worstBlock, 0.01);
        for (std::uint32_t r : {256u, 400u, 511u})
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(environment[(std::size_t(r) * 1024 + 17) * 4 + k], cpuGround[k], 0.01 * cpuGround[k]) << r;
                EXPECT_EQ(environment[(std::size_t(r) * 1024 + 17) * 4 + 3], 1.0f);
            }

        // The backdrop band, texel by texel against the CPU backdrop bake's march of the same
        // texels (a final render's quality 1.5), then its shared-exponent words.
        ASSERT_NE(backdrop, nullptr);
        ASSERT_EQ(backdrop->width, 8192u);
        device_bake::Agreement band{0.01};
        for (std::uint32_t r = firstRow; r < firstRow + rowCount; ++r)
            for (std::uint32_t c = r % 3; c < 8192; c += 3) {
                const double theta = (r + 0.5) * device_bake::kPi / 4096, phi = 2.0 * device_bake::kPi * ((c + 0.5) / 8192 - 0.5) - rotation;
                const sky::Vec3d d = {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta)};
                float want[3];
                device_bake::cpuTexel(model, lighting, d, 2.0 * device_bake::kPi / 8192, sky::texelJitter(r, c), 1.5, want);
                const std::uint32_t word = backdropWord(r, c);
                const std::uint32_t packed = sky::packRgb9e5(want[0], want[1], want[2]);
                for (int k = 0; k < 3; ++k) band.add(device_bake::unpack(word, k), device_bake::unpack(packed, k));
            }
        EXPECT_GE(band.share(), 0.995) << "worst relative error " << band.worst;
        EXPECT_NEAR(band.meanRatio(), 1.0, 0.002);
        // Rows outside the band are untouched; a band reaching the ground rows writes the ground.
        EXPECT_EQ(backdropWord(firstRow - 1, 100), 0u);
        EXPECT_EQ(backdropWord(firstRow + rowCount, 100), 0u);

        // The shadow map: the sunlight the clouds let through over each texel, from the ground
        // point whose ray to the sun meets the texel's point of the cloud base.
        const double* sun = lighting.sunDir.data();
        const double z = std::max(sun[2], 0.03);
        const double originX = sun[0] * lighting.field.base / z, originY = sun[1] * lighting.field.base / z;
        const double extent = std::bit_cast<float>(cloud_gpu::buildCloudConstants(params).copies[2][74]);
        const double strength = std::clamp(static_cast<double>(p.shadowStrength), 0.0, 1.0);
        double worstShadow = 0, darkest = 1;
        for (std::uint32_t y = 5; y < 1024; y += 37)
            for (std::uint32_t x = 3; x < 1024; x += 29) {
                const double gx = originX + ((x + 0.5) / 1024 - 0.5) * extent - sun[0] * lighting.field.base / z;
                const double gy = originY + ((y + 0.5) / 1024 - 0.5) * extent - sun[1] * lighting.field.base / z;
                const double through = std::clamp(lighting.field.sunTransmittance(lighting.sunDir, p.turbidity, gx, gy), 0.0, 1.0);
                const double want = 1.0 - strength * (1.0 - through);
                worstShadow = std::max(worstShadow, std::fabs(shadowTexel(x, y) - want));
                darkest = std::min(darkest, want);
            }
        EXPECT_LT(worstShadow, 2e-3);
        EXPECT_LT(darkest, 0.95);  // the map does hold shadows
        // The texel over the scene centre dims the sun as the CPU's sun estimate does.
        const double centre = 1.0 - strength * (1.0 - lighting.transmittance);
        EXPECT_NEAR(shadowTexel(511, 511), centre, 0.03);
    }
}

TEST_F(CloudDeviceBake, TheBackdropsGroundRowsHoldTheGround) {
    LightingSettings s = device_bake::sunAt(30, 200);
    sky::applyCloudStyle(2, s);  // high cirrus: a quick march
    ASSERT_NO_FATAL_FAILURE(bake(s, 2040, 64));
    sky::Rgb cpuGround{};
    sky::bakeSkyTableWithClouds(params.sky, sky::PreethamSky(params.sky), &cpuGround);
    for (std::uint32_t r : {2048u, 2049u})
        for (std::uint32_t c : {0u, 4000u, 8191u})
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(device_bake::unpack(backdropWord(r, c), k), cpuGround[k], 0.01 * cpuGround[k]);
    EXPECT_NE(backdropWord(2047, 10), backdropWord(2048, 10));
}

TEST_F(CloudDeviceBake, ASmallScenesShadowMapMarchesEveryFewTexelsAndAgreesBetween) {
    LightingSettings s = device_bake::sunAt(38, 140);
    sky::applyCloudStyle(4, s);
    s[cloudScale] = 1.2f;  // smaller clouds: shadow edges inside the map
    for (float radius : {30.0f, 100.0f}) {  // maps of about 340 m and 660 m: steps of 4 and 2 texels
        SCOPED_TRACE(radius);
        ASSERT_NO_FATAL_FAILURE(bake(s, 0, 1, radius));
        const sky::SkyBakeParams& p = params.sky;
        const sky::CloudLighting lighting = sky::makeCloudLighting(p, sky::PreethamSky(p));
        const double extent = std::bit_cast<float>(cloud_gpu::buildCloudConstants(params).copies[2][74]);
        const double strength = std::clamp(static_cast<double>(p.shadowStrength), 0.0, 1.0);
        double worst = 0, lightest = 0, darkest = 1;
        for (std::uint32_t y = 1; y < 1024; y += 13)
            for (std::uint32_t x = 2; x < 1024; x += 11) {
                // Every texel's ground point, relative to the scene centre under the map's origin.
                const double gx = ((x + 0.5) / 1024 - 0.5) * extent, gy = ((y + 0.5) / 1024 - 0.5) * extent;
                const double through = std::clamp(lighting.field.sunTransmittance(lighting.sunDir, p.turbidity, gx, gy), 0.0, 1.0);
                const double want = 1.0 - strength * (1.0 - through);
                worst = std::max(worst, std::fabs(shadowTexel(x, y) - want));
                lightest = std::max(lightest, want);
                darkest = std::min(darkest, want);
            }
        EXPECT_LT(worst, 5e-3);  // half a percent of the sunlight between the marched texels
        EXPECT_GT(lightest - darkest, 0.05) << "the map holds a shadow's edge";
    }
}
