// Proxy frames: refused frames change nothing; a swapped mesh's faces keep the layer overrides
// (metal flag, a layer hidden by its opacity) seen by host ray queries, its face runs follow
// the new slot, slots are reused while a frame fits, and the frame's BLAS is the one shown
// once the overrides go.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "renderer/scene_build_test_support.h"
#include "support/add_bundle_writer.h"
#include "support/process_driver.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

namespace fs = std::filesystem;
namespace abw = add_bundle_writer;
using namespace scene_build_test;
using tiny_scene::translation;

// Mesh 0 (the proxy): a quad at z = -4, face 0 (x > y) on layer 1, face 1 on layer 2.
// Mesh 1: a quad at x = 3 on layer 1. Three material rows.
std::unique_ptr<Asset> proxyScene() {
    tiny_scene::Builder s;
    s.place(s.quad(0.5f, 1), translation(0, 0, -4));
    s.place(s.quad(0.5f, 1), translation(3, 0, -4));
    s.asset().faceRecords[4 * 1 + 3] = 2;
    s.asset().materialRows.resize(3 * kMaterialRowWords, 0);
    s.asset().shadingNormals.assign(3 * 4, 0x7FFF7FFFu);
    return s.take();
}

bool octahedral(const Renderer& r) {
    const auto& table = r.sceneBuild().layerHeaders[0];
    return table.size() >= 2 && table[1] == 1;
}

// A bundle of one mesh whose face f uses layers[f]; `extraVertices` unused vertices pad it.
fs::path bundle(const Renderer& r, const std::string& name, abw::Mesh mesh, const std::vector<std::uint32_t>& layers,
                std::size_t meshes = 1) {
    abw::Bundle b;
    for (std::size_t k = 0; k < meshes; ++k) b.meshes.push_back(mesh);
    b.instances.push_back({});
    b.normalEncoding = octahedral(r) ? 1 : 0;
    const fs::path dir = test_support::freshFolder(name);
    abw::writeBundle(dir, b);
    std::string faces = abw::facesBytes(abw::faceCount(b), 0);
    for (std::size_t f = 0; f < abw::faceCount(b); ++f) {
        const std::uint32_t layer = layers[f % layers.size()];
        std::memcpy(&faces[16 + 16 * f + 12], &layer, 4);
    }
    abw::writeText(dir / "add-faces.bin", faces);
    return dir;
}

scene_rays::Hit proxyDown(Renderer& r, float x, float y) {
    const float o[3] = {x, y, 0}, d[3] = {0, 0, -1};
    return scene_rays::closer(r.staticTlas(), r.dynamicTlas(), o, d);
}

}  // namespace

TEST(ProxyFrames, RefusalsChangeNothing) {
    auto asset = proxyScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    const LiveSceneState& s = *r.liveScene();
    const auto records = r.readBufferRange(r.materialFaceRecords(), 0, 16 * 4, "x");
    const auto blas = r.blasList();
    const auto runs = s.layerFaceRuns;
    abw::Mesh bigger = abw::quad(0.8f);
    const struct {
        std::vector<ProxyFrame> frames;
        std::string message;
    } cases[] = {
        {{{5, 0, bundle(r, "far", bigger, {1})}}, "Proxy frame names mesh 5 outside this scene"},
        {{{0, 0, bundle(r, "two", bigger, {1}, 2)}}, "Proxy frame bundle must hold one mesh of session layers"},
        {{{0, 0, bundle(r, "layer3", bigger, {1, 3})}}, "Proxy frame names material layer 3 outside this scene"},
        // The reserved live rows and the record pool lie behind the scene's rows.
        {{{0, 0, bundle(r, "reserve", bigger, {300})}}, "Proxy frame names material layer 300 outside this scene"},
        // The first entry of a mesh wins, so a good later bundle does not rescue it.
        {{{1, 0, bundle(r, "bad1", bigger, {7})}, {1, 0, bundle(r, "good1", bigger, {1})}},
         "Proxy frame names material layer 7 outside this scene"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        std::string error;
        EXPECT_FALSE(r.applyProxyFrames(c.frames, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(log.last("PROXY FRAME refused: "), "PROXY FRAME refused: " + c.message);
        EXPECT_EQ(r.readBufferRange(r.materialFaceRecords(), 0, 16 * 4, "x"), records) << c.message;
        EXPECT_EQ(r.blasList(), blas) << c.message;
        EXPECT_EQ(s.layerFaceRuns, runs) << c.message;
        EXPECT_TRUE(r.proxySlots().empty());
    }
    std::string error;
    EXPECT_FALSE(r.applyProxyFrames({{0, 0, fs::path(test_support::freshFolder("missing")) / "none"}}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(r.applyProxyFrames({}, &error));
}

TEST(ProxyFrames, SwapKeepsMetalAndOpacityOverrides) {
    auto asset = proxyScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    LiveSceneState& s = *r.liveScene();
    MaterialOverride metal, hide;
    metal.layer = 1;
    metal.metalness = 1.0f;
    hide.layer = 2;
    hide.opacity = 0.0f;
    r.applyLiveOverrideEffects(std::vector{metal, hide});
    frame(r);
    ASSERT_FALSE(proxyDown(r, -0.2f, 0.2f).hit);

    // A larger quad: its face on layer 1 is metal, its face on layer 2 stays hidden.
    const fs::path first = bundle(r, "frame1", abw::quad(0.8f), {1, 2});
    LogCapture log;
    ASSERT_TRUE(r.applyProxyFrames({{0, 1, first}, {0, 2, bundle(r, "ignored", abw::quad(2.0f), {1})}}));
    frame(r);
    EXPECT_EQ(log.last("PROXY FRAME mesh="), "PROXY FRAME mesh=0 vertices=4 faces=2 slot_vertex=8 bundle=frame1");
    EXPECT_EQ(log.last("PROXY FRAMES").rfind("PROXY FRAMES applied=1 new_slots=1 grown_bytes=", 0), 0u);
    const auto faces = r.readBufferRange(r.materialFaceRecords(), 16 * 4, 16 * 2, "x");
    EXPECT_EQ(faces[3], 1u | 1u << 29);
    EXPECT_EQ(faces[7], 2u);
    EXPECT_EQ(s.meshes[0].firstTriangle, 4u);
    EXPECT_EQ(s.layerFaceRuns[1], (std::vector<FaceRun>{{2, 3}}));  // mesh 1's faces and the frame's face 4
    EXPECT_EQ(s.layerFaceRuns[2], (std::vector<FaceRun>{{5, 1}}));
    const scene_rays::Hit corner = proxyDown(r, 0.7f, -0.7f);  // outside the exported quad
    EXPECT_TRUE(corner.hit);
    EXPECT_EQ(corner.instance, 0u);
    EXPECT_FALSE(proxyDown(r, -0.7f, 0.7f).hit);
    EXPECT_FALSE(proxyDown(r, -0.2f, 0.2f).hit);

    // The frame shown already: nothing to do, no lines.
    LogCapture again;
    EXPECT_TRUE(r.applyProxyFrames({{0, 1, first}}));
    EXPECT_EQ(again.last("PROXY FRAME"), "");

    // Five vertices and two faces fit the slot (capacity 5 and 2); three faces take a new one.
    abw::Mesh five = abw::quad(0.6f);
    five.positions.insert(five.positions.end(), {0, 0, 0});
    ASSERT_TRUE(r.applyProxyFrames({{0, 2, bundle(r, "fits", five, {1, 2})}}));
    EXPECT_EQ(r.proxySlots().at(0).firstVertex, 8u);
    abw::Mesh three = abw::quad(0.6f);
    three.indices.insert(three.indices.end(), {0, 1, 3});
    ASSERT_TRUE(r.applyProxyFrames({{0, 3, bundle(r, "grows", three, {1, 2, 1})}}));
    EXPECT_EQ(r.proxySlots().at(0).firstVertex, 13u);
    EXPECT_EQ(r.proxySlots().at(0).faceCapacity, 3u);
    EXPECT_EQ(s.layerFaceRuns[1], (std::vector<FaceRun>{{2, 2}, {6, 1}, {8, 1}}));

    // Back to the big quad, then the overrides go: every face of the frame shows, not metal,
    // through the frame's own BLAS.
    ASSERT_TRUE(r.applyProxyFrames({{0, 1, first}}));
    r.applyLiveOverrideEffects({});
    frame(r);
    const AssetMesh& row = s.meshes[0];
    const auto plain = r.readBufferRange(r.materialFaceRecords(), 16ull * row.firstTriangle, 32, "x");
    EXPECT_EQ(plain[3], 1u);
    EXPECT_EQ(plain[7], 2u);
    EXPECT_TRUE(proxyDown(r, -0.7f, 0.7f).hit);
    EXPECT_TRUE(proxyDown(r, 0.7f, -0.7f).hit);
    EXPECT_EQ(s.filteredMeshes.count(0), 0u);
}

TEST(ProxyFrames, ASwappedFrameKeepsAPartialOpacityOverridesCutOutFlag) {
    auto asset = proxyScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    MaterialOverride partly;
    partly.layer = 2;
    partly.opacity = 0.5f;
    r.applyLiveOverrideEffects(std::vector{partly});
    frame(r);
    ASSERT_TRUE(r.applyProxyFrames({{0, 1, bundle(r, "frame1", abw::quad(0.8f), {1, 2})}}));
    frame(r);
    const AssetMesh& row = r.liveScene()->meshes[0];
    const auto faces = r.readBufferRange(r.materialFaceRecords(), 16ull * row.firstTriangle, 32, "x");
    EXPECT_EQ(faces[3], 1u);
    EXPECT_EQ(faces[7], 2u | 1u << 30);
    EXPECT_TRUE(proxyDown(r, -0.7f, 0.7f).hit);  // the face stays; the kernels keep half its crossings
    // The override goes: the frame's faces lose the flag with the layer's other faces.
    r.applyLiveOverrideEffects({});
    frame(r);
    const auto plain = r.readBufferRange(r.materialFaceRecords(), 16ull * row.firstTriangle, 32, "x");
    EXPECT_EQ(plain[7], 2u);
}

TEST(ProxyFrames, DeformationAfterASwapWritesTheFramesSlot) {
    auto asset = proxyScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    HostMeshDeform d;
    d.instance = 0;
    d.vertexCount = 4;
    d.runs = {{0, 4}};
    d.positions = {-0.6f, -0.6f, 0, 0.6f, -0.6f, 0, 0.6f, 0.6f, 0, -0.6f, 0.6f, 0};
    r.applyHostDeformation({d}, false);
    ASSERT_TRUE(r.applyProxyFrames({{0, 1, bundle(r, "frame", abw::quad(0.8f), {1})}}));
    for (float& p : d.positions) p *= 1.5f;
    r.applyHostDeformation({d}, false);
    frame(r);
    const auto words = r.readBufferRange(r.vertexPositions(), 12 * 8, 48, "x");
    EXPECT_EQ(std::bit_cast<float>(words[0]), d.positions[0]);
    EXPECT_TRUE(proxyDown(r, 0.85f, 0.85f).hit);
    EXPECT_EQ(r.readBufferRange(r.vertexPositions(), 0, 4, "x")[0], std::bit_cast<std::uint32_t>(-0.6f));
}

TEST(ProxyFrames, SwappedSceneTracesLikeTheExportedFrame) {
    // The export of the frame: mesh 0 is the larger quad with its two layers.
    tiny_scene::Builder e;
    e.place(e.quad(0.8f, 1), translation(0, 0, -4));
    e.place(e.quad(0.5f, 1), translation(3, 0, -4));
    e.asset().faceRecords[4 * 1 + 3] = 2;
    e.asset().materialRows.resize(3 * kMaterialRowWords, 0);
    auto exported = e.take();
    Renderer reference(0, *exported, kRay, 16, 16);

    auto asset = proxyScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    ASSERT_TRUE(r.applyProxyFrames({{0, 1, bundle(r, "frame", abw::quad(0.8f), {1, 2})}}));
    frame(r);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            const float px = -1.0f + 0.2f * float(x) + 0.01f, py = -1.6f + 0.2f * float(y) + 0.01f;
            const scene_rays::Hit a = proxyDown(r, px, py), b = proxyDown(reference, px, py);
            ASSERT_EQ(a.hit, b.hit) << px << "," << py;
            if (!a.hit) continue;
            EXPECT_EQ(a.t, b.t);
            EXPECT_EQ(a.instance, b.instance);
            EXPECT_EQ(a.primitive, b.primitive);
        }
    const AssetMesh& row = r.liveScene()->meshes[0];
    const auto swapped = r.readBufferRange(r.materialFaceRecords(), 16ull * row.firstTriangle, 32, "x");
    const auto wanted = reference.readBufferRange(reference.materialFaceRecords(), 0, 32, "x");
    EXPECT_EQ(swapped[3], wanted[3]);
    EXPECT_EQ(swapped[7], wanted[7]);
}
