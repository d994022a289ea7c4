// Render elements on the renderer: selection, parameters and feature bits, the automatic
// Z-depth range, the beauty-pass element buffer, the raw readback and the instance query;
// and the renderer's part of the scene statistics.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "kernels/frame/element_contract.h"
#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;
namespace lw = lighting::word;

std::unique_ptr<Asset> sphereAround(float radius) {
    tiny_scene::Builder s;
    addSphere(s, radius, 48, 96);
    place(s, 0, {0, 0, 0});
    return s.take();
}

std::unique_ptr<Renderer> renderer(const Asset& scene, int w = 32, int h = 24) {
    return std::make_unique<Renderer>(0, scene, kernelFolder() / "ray.dxil", w, h);
}

void expectThrows(const std::function<void()>& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no error, expected: " << text;
    } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), text);
    }
}

}  // namespace

TEST(RendererElements, SelectionParametersAndFeatureBits) {
    auto r = renderer(*markerScene({0, 0, -5}, 1));
    LogCapture log;
    expectThrows([&] { r->selectRenderElement(14); }, "Unknown render element");
    expectThrows([&] { r->selectRenderElement(64); }, "Unknown render element");
    r->selectRenderElement(63);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"RENDER ELEMENT rawprimary"});
    EXPECT_EQ(r->elementFeatureBits(), 63u << 8);

    // The same element again keeps the image and logs nothing.
    traceFrame(*r);
    r->selectRenderElement(7);
    traceFrame(*r);
    log.clear();
    r->selectRenderElement(7);
    EXPECT_TRUE(r->renderedImageAvailable());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(r->elementFeatureBits(), 7u << 8);
    r->selectRenderElement(1);
    EXPECT_FALSE(r->renderedImageAvailable());
    EXPECT_EQ(r->elementFeatureBits(), (1u << 8) | element_contract::kFeatureDiffuseFilter);
    r->setEmissionExcluded(true);
    EXPECT_EQ(r->elementFeatureBits() & element_contract::kFeatureEmissionExcluded, element_contract::kFeatureEmissionExcluded);
    r->setEmissionExcluded(false);

    // Parameters: the clamped AO radius, the Z-depth range.
    r->selectRenderElement(13);
    r->setAoRadius(20000);
    EXPECT_EQ(std::bit_cast<float>(r->elementParameter()), 10000.0f);
    expectThrows([&] { r->setAoRadius(0); }, "Ambient occlusion radius must be positive");
    expectThrows([&] { r->setAoRadius(std::nanf("")); }, "Ambient occlusion radius must be positive");
    r->selectRenderElement(8);
    EXPECT_EQ(std::bit_cast<float>(r->elementParameter()), r->zDepthDefaultRange());
    r->setZDepthFarRange(5e7f);
    EXPECT_EQ(std::bit_cast<float>(r->elementParameter()), 1000000.0f);
    r->selectRenderElement(0);
    EXPECT_EQ(r->elementParameter(), 0u);

    // Data elements are presented without bloom, glare, fringes or sharpening.
    LightingSettings s;
    s[lw::bloomEnabled] = s[lw::glareEnabled] = 1;
    s[lw::chromaticAberration] = s[lw::sharpenAmount] = 0.5f;
    s[lw::exposure] = 2;
    EXPECT_EQ(r->elementDisplaySettings(s), s);
    r->selectRenderElement(7);
    const LightingSettings shown = r->elementDisplaySettings(s);
    EXPECT_EQ(shown[lw::bloomEnabled] + shown[lw::glareEnabled] + shown[lw::chromaticAberration] + shown[lw::sharpenAmount], 0.0f);
    EXPECT_EQ(shown[lw::exposure], 2.0f);

    // No raw image before a frame; the wavefront kernels take no elements.
    expectThrows([&] { std::vector<float> raw; r->readHistoryRaw(raw); }, "No rendered raw pass available");
    r->selectRenderElement(0);
    r->enableWavefront();
    expectThrows([&] { r->selectRenderElement(2); }, "Render elements are not available with the experimental wavefront kernels");
    expectThrows([&] { r->setBeautyElements(4); }, "Render elements are not available with the experimental wavefront kernels");
}

// The raw primary view writes each sample's own record: instance + 1 and the depth along
// the forward axis, never averaged over samples.
TEST(RendererElements, RawPrimaryRecordsAreNotAveraged) {
    tiny_scene::Builder s;
    addSquare(s, 20);
    place(s, 0, {0, 0, -4});
    auto r = renderer(s.asset());
    r->selectRenderElement(63);
    r->resetAccumulation(true);
    const CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    const LightingSettings settings = verticalFov(60, 32, 24);
    std::vector<float> raw;
    for (int sample = 0; sample < 3; ++sample) {
        r->draw(camera, Vec3f{0, 0, 0}, settings);
        r->readHistoryRaw(raw);
        ASSERT_EQ(raw.size(), 32u * 24 * 4);
        for (std::size_t p = 0; p < 32 * 24; ++p) {
            ASSERT_EQ(raw[p * 4], 1.0f);  // instance 0 + 1
            EXPECT_EQ(raw[p * 4 + 1], 2.0f);  // material layer 1 of the square, + 1
            EXPECT_NEAR(raw[p * 4 + 2], 4.0f, 1e-4);
        }
    }
}

TEST(RendererElements, AutomaticDepthRange) {
    const CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    const LightingSettings settings = verticalFov(60, 32, 24);
    struct Case {
        float radius;
        float range;
    };
    // Every depth about 10 gives 10.5; every depth 0.05 gives the floor 0.1.
    for (const Case c : {Case{10, 10.5f}, Case{0.05f, 0.1f}}) {
        auto r = renderer(*sphereAround(c.radius));
        LogCapture log;
        r->selectRenderElement(8);
        r->resetAccumulation(true);
        r->draw(camera, Vec3f{0, 0, 0}, settings);
        EXPECT_NEAR(r->autoDepthRange(), c.range, 0.02f) << c.radius;
        EXPECT_EQ(log.count("ZDEPTH RANGE auto="), 1u);
        r->draw(camera, Vec3f{0, 0, 0}, settings);  // only after the first frame
        EXPECT_EQ(log.count("ZDEPTH RANGE auto="), 1u);
    }
    // Fewer than 16 valid depths in the sampled rows keep the previous range.
    tiny_scene::Builder far;
    addSphere(far, 5);
    place(far, 0, {0, 0, -4000});
    auto r = renderer(far.asset());
    LogCapture log;
    r->selectRenderElement(8);
    r->draw(camera, Vec3f{0, 0, 0}, settings);
    EXPECT_EQ(r->autoDepthRange(), 0.0f);
    EXPECT_EQ(log.count("ZDEPTH RANGE"), 0u);
}

TEST(RendererElements, BeautyElementBuffer) {
    auto r = renderer(*markerScene({0, 0, -5}, 1));
    LogCapture log;
    expectThrows([&] { r->setBeautyElements(0x7C | 2); }, "Only light split elements accumulate in the beauty pass");
    EXPECT_EQ(r->beautyElementMask(), 0u);
    r->setBeautyElements(0x7C);
    EXPECT_EQ(log.last("BEAUTY ELEMENTS"), "BEAUTY ELEMENTS lighting,gi,reflection,refraction,selfillum mb=0");
    const std::uint64_t capacity = r->beautyElementCapacity();
    EXPECT_EQ(capacity, 32u * 24 * 5);
    r->setBeautyElements(0x7C);
    r->setBeautyElements(0x0C);  // smaller: the buffer stays
    EXPECT_EQ(r->beautyElementCapacity(), capacity);
    EXPECT_TRUE(r->beautyElementsActive());
    r->setBeautyElements(0);
    EXPECT_EQ(log.last("BEAUTY ELEMENTS"), "BEAUTY ELEMENTS off");
    EXPECT_TRUE(r->readBeautyElements().empty());

    // A 1920 x 1080 trace with lighting and GI: 66,355,200 bytes, "mb=63".
    r->frameState().quality.traceWidth = 1920;
    r->frameState().quality.traceHeight = 1080;
    r->setBeautyElements(0x0C);
    EXPECT_EQ(r->beautyElementCapacity() * 16, 66355200u);
    EXPECT_EQ(log.last("BEAUTY ELEMENTS"), "BEAUTY ELEMENTS lighting,gi mb=63");
    r->frameState().quality.traceWidth = 32;
    r->frameState().quality.traceHeight = 24;

    // Read back after a full-size frame; a reduced trace is refused.
    traceFrame(*r);
    const auto images = r->readBeautyElements();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images.at(2).size(), 32u * 24 * 3);
    r->frameState().quality.traceReduced = true;
    expectThrows([&] { r->readBeautyElements(); }, "Beauty-pass render elements need a full-resolution final frame");
}

TEST(RendererElements, InstanceWorldTransform) {
    auto r = renderer(*markerScene({1, 2, 3}, 1));
    float m[12];
    ASSERT_TRUE(r->instanceWorldTransform(0, m));
    EXPECT_EQ(m[3], 1.0f);
    EXPECT_EQ(m[11], 3.0f);
    float untouched[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(r->instanceWorldTransform(r->instanceCount(), untouched));
    EXPECT_EQ(untouched[0], 7.0f);
}

TEST(SceneStatisticsOfTheRenderer, KnownScene) {
    tiny_scene::Builder s;
    addSphere(s, 1, 4, 8);  // 64 triangles, 45 vertices
    addSquare(s, 2);        // 2 triangles, 4 vertices
    place(s, 0, {0, 0, 0});
    place(s, 0, {5, 0, 0});
    place(s, 1, {0, 0, -1});
    auto r = renderer(s.asset(), 40, 30);
    ViewerLight lamp;
    r->setViewerLights({lamp, lamp}, false);
    SceneStatistics stats;
    r->sceneStatistics(stats);
    EXPECT_EQ(stats.meshes, 2u);
    EXPECT_EQ(stats.instances, 3u);
    EXPECT_EQ(stats.trianglesUnique, 66u);
    EXPECT_EQ(stats.trianglesInstanced, 130u);
    EXPECT_EQ(stats.vertices, 49u);
    EXPECT_EQ(stats.materialLayers, 1u);  // one layer; the default row 0 is none
    EXPECT_EQ(stats.viewerLights, 2u);
    EXPECT_EQ(stats.sceneLights, 0u);
    EXPECT_EQ(stats.blasCount, 2u);
    EXPECT_GT(stats.blasBytes, 0u);
    EXPECT_GT(stats.tlasBytes, 0u);
    EXPECT_GE(stats.frameBufferBytes, 40u * 30 * 16 * 2);
    EXPECT_FALSE(stats.streaming);
    EXPECT_EQ(stats.streamResident + stats.streamBudget + stats.streamPeak, 0u);
    EXPECT_FALSE(stats.texturesCompressed);
    EXPECT_EQ(stats.renderWidth, 40u);
    EXPECT_EQ(stats.renderHeight, 30u);
    EXPECT_EQ(stats.boundsMin, (std::array<float, 3>{-2, -2, -1}));
    EXPECT_EQ(stats.boundsMax, (std::array<float, 3>{6, 2, 1}));
    EXPECT_NEAR(stats.sceneSize, std::sqrt(64.0f + 16 + 4), 1e-4);
    EXPECT_TRUE(stats.gpuName.empty());  // the studio's members stay at their defaults
    EXPECT_EQ(stats.vramUsed, 0u);

    // A scene without geometry keeps the default range of 100.
    auto empty = renderer(*tiny_scene::Builder().take());
    EXPECT_EQ(empty->sceneStatistics(stats).sceneSize, 100.0f);
    EXPECT_EQ(stats.instances, 0u);
    EXPECT_EQ(stats.materialLayers, 1u);
}
