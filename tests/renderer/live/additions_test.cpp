// Live additions: a cube added to a running scene is hit exactly as in the scene exported
// with it; a refused addition leaves every table as it was; bundle layers come from the
// reserve and the faces follow them.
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

const std::vector<float> kCubePositions{-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f,
                                        -0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  0.5f, 0.5f, 0.5f,  -0.5f, 0.5f, 0.5f};
const std::vector<std::uint32_t> kCubeIndices{0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                              3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
// Turned a little so that no face lies flat to the camera rays.
const tiny_scene::Transform kCubePlace{0.8f, -0.6f, 0, 0.3f, 0.6f, 0.8f, 0, -0.2f, 0, 0, 1, -3};

// A floor quad on layer 1 and a wall quad on layer 2; with `cube`, the cube on layer 1 placed last.
std::unique_ptr<Asset> scene(bool cube) {
    tiny_scene::Builder s;
    s.place(s.quad(3.0f, 1), translation(0, 0, -5));
    s.place(s.quad(0.5f, 2), translation(-1.5f, 1, -4));
    if (cube) s.place(s.mesh(kCubePositions, kCubeIndices, 1), kCubePlace);
    Asset& a = s.asset();
    a.materialRows.resize(3 * kMaterialRowWords, 0);
    a.shadingNormals.assign(a.faceRecords.size() / 4 * 3, 0x7FFF7FFFu);
    return s.take();
}

bool octahedral(const Renderer& r) {
    const auto& table = r.sceneBuild().layerHeaders[0];
    return table.size() >= 2 && table[1] == 1;
}

// A bundle folder of the cube placed as in the exported scene, every face on `layer`.
fs::path cubeBundle(const Renderer& r, const std::string& name, std::uint32_t layer,
                    std::vector<std::string> layerLines = {}) {
    abw::Bundle b;
    b.meshes.push_back({kCubePositions, kCubeIndices});
    abw::Instance instance;
    std::copy(kCubePlace.begin(), kCubePlace.end(), instance.transform.begin());
    b.instances.push_back(instance);
    b.faceLayer = layer;
    b.normalEncoding = octahedral(r) ? 1 : 0;
    b.layerLines = std::move(layerLines);
    const fs::path dir = test_support::freshFolder(name);
    abw::writeBundle(dir, b);
    abw::writeText(dir / "add-faces.bin", abw::facesBytes(abw::faceCount(b), layer));
    return dir;
}

// Every hit of a 24 x 24 fan of rays from the origin looking down -z.
std::vector<scene_rays::Hit> hits(Renderer& r) {
    std::vector<scene_rays::Hit> out;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const float o[3] = {0, 0, 0}, d[3] = {(x - 11.5f) / 20.0f, (y - 11.5f) / 20.0f, -1};
            out.push_back(scene_rays::closer(r.staticTlas(), r.dynamicTlas(), o, d));
        }
    return out;
}

}  // namespace

TEST(LiveAdditions, AddedCubeIsHitAsInTheExportedScene) {
    auto exported = scene(true);
    Renderer want(0, *exported, kRay, 16, 16);
    auto base = scene(false);
    Renderer r(0, *base, kRay, 16, 16);
    r.prepareLiveBaseline(*base);

    LogCapture log;
    std::uint32_t first = 99, count = 99;
    r.applyLiveAdditions({cubeBundle(r, "cube", 1)}, false, &first, &count);
    frame(r);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(count, 1u);
    const std::string line = log.last("LIVE ADD ");
    EXPECT_EQ(line.rfind("LIVE ADD bundles=1 meshes=1 instances=1 faces=12 first_instance=2 grown_bytes=", 0), 0u)
        << line;

    // The tables first: positions, indices and face flag words as the export wrote them (the
    // bundle's texture coordinates are its own).
    const LiveSceneState& s = *r.liveScene();
    ASSERT_EQ(s.faceCount, 16u);
    ASSERT_EQ(s.vertexCount, 16u);
    EXPECT_EQ(r.readBufferRange(r.vertexPositions(), 0, 16 * 12, "x"),
              want.readBufferRange(want.vertexPositions(), 0, 16 * 12, "x"));
    EXPECT_EQ(r.readBufferRange(r.triangleIndices(), 0, 16 * 12, "x"),
              want.readBufferRange(want.triangleIndices(), 0, 16 * 12, "x"));
    const auto faces = r.readBufferRange(r.materialFaceRecords(), 0, 16 * 16, "x");
    const auto wantFaces = want.readBufferRange(want.materialFaceRecords(), 0, 16 * 16, "x");
    for (std::size_t f = 0; f < 16; ++f) EXPECT_EQ(faces[4 * f + 3], wantFaces[4 * f + 3]) << f;
    EXPECT_EQ(s.meshes.back().firstTriangle, 4u);
    EXPECT_EQ(s.meshInstanceStart.back(), s.meshInstances.size());
    EXPECT_EQ(s.meshInstances.back(), 2u);
    EXPECT_EQ(s.layerFaceRuns[1], (std::vector<FaceRun>{{0, 2}, {4, 12}}));
    EXPECT_EQ(s.instanceMesh.back(), 2u);
    EXPECT_EQ(r.instanceToMesh().back(), 2u);
    EXPECT_EQ(r.blasList().size(), 3u);

    const auto got = hits(r), expected = hits(want);
    int cubeHits = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].hit, expected[k].hit) << k;
        EXPECT_EQ(got[k].t, expected[k].t) << k;
        EXPECT_EQ(got[k].instance, expected[k].instance) << k;
        EXPECT_EQ(got[k].primitive, expected[k].primitive) << k;
        cubeHits += got[k].instance == 2u;
    }
    EXPECT_GT(cubeHits, 20);

    // A hidden addition keeps its visible mask aside and is not hit.
    r.applyLiveAdditions({cubeBundle(r, "hidden", 1)}, false, &first, nullptr, true);
    frame(r);
    EXPECT_NE(log.last("LIVE ADD ").find(" hidden=1 history=kept first_instance=3 "), std::string::npos);
    EXPECT_EQ(s.baselineMasks.back(), 0xFF);
    EXPECT_EQ(s.hiddenInstances.at(3), 1);
    EXPECT_EQ(r.staticDescriptors().back().instanceMask(), 0u);
    for (const scene_rays::Hit& h : hits(r)) EXPECT_NE(h.instance, 3u);
}

TEST(LiveAdditions, RefusedAdditionChangesNothing) {
    auto base = scene(false);
    Renderer r(0, *base, kRay, 16, 16);
    r.prepareLiveBaseline(*base);
    LiveSceneState& s = *r.liveScene();
    s.hiddenLayers.insert(2);

    const auto faces = r.readBufferRange(r.materialFaceRecords(), 0, 4 * 16, "x");
    const auto positions = r.readBufferRange(r.vertexPositions(), 0, 8 * 12, "x");
    const std::vector<RaytracingInstanceDesc> descriptors = r.staticDescriptors();
    const std::vector<std::uint32_t> rows = s.materialRows, params = r.sceneBuild().layerHeaders[0];
    const auto runs = s.layerFaceRuns;
    const std::uint32_t inUse = s.layersInUse;
    const fs::path good = cubeBundle(r, "good", 1, {"65280\t0\t0.5\t0.25\t1\t0.5\t1.5\tRed paint"});
    const struct {
        std::vector<fs::path> folders;
        std::string message;
    } cases[] = {
        {{good, cubeBundle(r, "outside", 3)}, "Add bundle names material layer 3 outside this scene"},
        // Rows of the reserve no addition created yet, and the record pool behind them.
        {{good, cubeBundle(r, "reserve", inUse + 1)},
         "Add bundle names material layer " + std::to_string(inUse + 1) + " outside this scene"},
        {{good, cubeBundle(r, "hiddenlayer", 2)},
         "Added object uses a material hidden by opacity; show it first or use Update Scene"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(failure([&] { r.applyLiveAdditions(c.folders, false); }), c.message);
        EXPECT_EQ(log.count("LIVE ADD "), 0u);
    }
    EXPECT_FALSE(failure([&] { r.applyLiveAdditions({good, test_support::freshFolder("empty")}, false); }).empty());
    // A check alone passes and changes nothing either.
    r.applyLiveAdditions({good}, true);

    EXPECT_EQ(r.readBufferRange(r.materialFaceRecords(), 0, 4 * 16, "x"), faces);
    EXPECT_EQ(r.readBufferRange(r.vertexPositions(), 0, 8 * 12, "x"), positions);
    ASSERT_EQ(r.staticDescriptors().size(), descriptors.size());
    EXPECT_EQ(std::memcmp(r.staticDescriptors().data(), descriptors.data(), descriptors.size() * sizeof(descriptors[0])),
              0);
    EXPECT_EQ(s.materialRows, rows);
    EXPECT_EQ(r.sceneBuild().layerHeaders[0], params);
    EXPECT_EQ(s.layerFaceRuns, runs);
    EXPECT_EQ(s.layersInUse, inUse);
    EXPECT_EQ(s.faceCount, 4u);
    EXPECT_EQ(r.blasList().size(), 2u);

    Renderer plain(0, *base, kRay, 16, 16);
    EXPECT_EQ(failure([&] { plain.applyLiveAdditions({good}, true); }),
              "Adding objects live is not available for this scene");
}

TEST(LiveAdditions, BundleLayersComeFromTheReserve) {
    auto base = scene(false);
    Renderer r(0, *base, kRay, 16, 16);
    r.prepareLiveBaseline(*base);
    const LiveSceneState& s = *r.liveScene();
    const std::uint32_t first = s.layersInUse;
    // Two rows with the same bundle id: two layers, the faces take the second.
    r.applyLiveAdditions({cubeBundle(r, "layers", 65280,
                                     {"65280\t0\t0.5\t0.25\t1\t0.5\t1.5\tRed paint",
                                      "65280\t0\t0.1\t0.2\t0.3\t0.5\t1.5\tBlue paint"})},
                         false);
    EXPECT_EQ(s.layersInUse, first + 2);
    ASSERT_EQ(r.addedMaterials().size(), 2u);
    EXPECT_EQ(r.addedMaterials()[1].name, "Blue paint");
    EXPECT_EQ(r.addedMaterials()[1].layer, first + 1);
    EXPECT_EQ(s.layerFaceRuns[first + 1], (std::vector<FaceRun>{{4, 12}}));
    EXPECT_TRUE(s.layerFaceRuns[first].empty());
    const auto words = r.readBufferRange(r.materialFaceRecords(), 4 * 16, 12 * 16, "x");
    for (std::size_t f = 0; f < 12; ++f) EXPECT_EQ(words[4 * f + 3] & 0xFFFFu, first + 1) << f;
}

// Faces of an emissive layer join emitter sampling with the added instance's placement; a
// mirrored placement of them is refused before anything changes.
TEST(LiveAdditions, EmissiveFacesJoinEmitterSampling) {
    auto asset = scene(false);
    asset->materialRows[2 * kMaterialRowWords + 7] = 1;  // layer 2 (the wall) emits
    Renderer r(0, *asset, kRay, 16, 16);
    r.enableEmitterSampling(*asset, false, false, true, false);
    r.prepareLiveBaseline(*asset);
    ASSERT_DOUBLE_EQ(r.emitters().totalArea, 1.0);
    LogCapture log;
    r.applyLiveAdditions({cubeBundle(r, "lamp", 2)}, false);
    EXPECT_NEAR(r.emitters().totalArea, 7.0, 1e-5);  // the cube's six unit sides
    EXPECT_EQ(r.emitters().triangleCount, 14u);
    EXPECT_NE(log.last("LIVE ADD ").find(" emitter_instances=1 emitter_faces=12"), std::string::npos);
    EXPECT_EQ(r.emitters().dependencyFlags.at(2), 2);

    const fs::path mirrored = cubeBundle(r, "mirrored", 2);
    abw::Bundle b;
    b.meshes.push_back({kCubePositions, kCubeIndices});
    abw::Instance flip;
    flip.transform = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -3};
    b.instances.push_back(flip);
    b.normalEncoding = octahedral(r) ? 1 : 0;
    abw::writeText(mirrored / "add.pgr", abw::pgrBytes(b));
    EXPECT_EQ(failure([&] { r.applyLiveAdditions({mirrored}, false); }),
              "Mirrored (negative scale) emissive objects need Update Scene");
    EXPECT_EQ(r.emitters().triangleCount, 14u);
}

// Composite records of the new layers: entries point at layers of this scene (bundle ids
// mapped), the record goes into the pool and is linked from its layer; a record that cannot be
// carried leaves its layer on its base entry.
TEST(LiveAdditions, CompositesOfNewLayersAreCarriedIntoThePool) {
    auto asset = scene(false);
    asset->materialRows[2 * kMaterialRowWords + 7] = 1;  // layer 2 emits
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    const LiveSceneState& s = *r.liveScene();
    // One record per case: a header (type, entry count, word 2) and entries naming `layers`.
    auto record = [](std::uint32_t type, std::vector<std::uint32_t> layers) {
        std::vector<std::array<std::uint32_t, 4>> rows(3 + 5 * layers.size(), {0, 0, 0, 0});
        rows[0] = {type, static_cast<std::uint32_t>(layers.size()), 0, 77};
        for (std::size_t e = 0; e < layers.size(); ++e) {
            const std::size_t word = 12 + 20 * e;
            rows[word / 4][word % 4] = layers[e] | 0xAB0000u;
            rows[(word + 10) / 4][(word + 10) % 4] = std::bit_cast<std::uint32_t>(2.7f);
        }
        return rows;
    };
    const struct {
        std::vector<std::array<std::uint32_t, 4>> rows;
        std::string line;
    } cases[] = {
        {record(3, {65280, 1, 65281}), "record=* type=3 entries=3 masks=0"},
        {record(6, {1}), "not carried (invalid record): its base entry shows"},
        {record(1, {0}), "not carried (entry layer 0): its base entry shows"},
        // A reserved layer no addition created.
        {record(1, {s.layerCapacity - 1}),
         "not carried (entry layer " + std::to_string(s.layerCapacity - 1) + "): its base entry shows"},
        {record(1, {1, 2}), "not carried (emissive entry): its base entry shows"},
    };
    for (const auto& c : cases) {
        const std::uint32_t layer = s.layersInUse;
        const std::uint64_t poolBefore = s.recordPoolNext;
        const fs::path dir = cubeBundle(r, "composite", 65280,
                                        {"65280\t0\t0.5\t0.25\t1\t0.5\t1.5\tMix", "65281\t0\t0.1\t0.2\t0.3\t0.5\t1.5\tB"});
        abw::writeText(dir / "add-composite.bin", abw::compositeBytes({1, 0}, c.rows, {}));
        LogCapture log;
        r.applyLiveAdditions({dir}, false);
        const std::string line = log.last("LIVE COMPOSITE layer=");
        const std::uint32_t linked = s.materialRows[std::uint64_t(layer) * kMaterialRowWords + 27];
        if (c.line.rfind("record=", 0) == 0) {
            EXPECT_EQ(line, "LIVE COMPOSITE layer=" + std::to_string(layer) + " record=" + std::to_string(poolBefore / 4) +
                                " type=3 entries=3 masks=0");
            EXPECT_EQ(s.recordPoolNext, poolBefore + 128);
            EXPECT_EQ(linked, poolBefore / 4);
            EXPECT_EQ(s.materialRows[27] & 3u, 3u);
            const std::uint32_t* words = &s.materialRows[poolBefore];
            EXPECT_EQ(words[3], 77u);
            EXPECT_EQ(words[12], layer | 0xAB0000u);
            EXPECT_EQ(words[32], 1u | 0xAB0000u);
            EXPECT_EQ(words[52], (layer + 1) | 0xAB0000u);
            EXPECT_EQ(words[22], 0u);  // no mask without the texture service
        } else {
            EXPECT_EQ(line, "LIVE COMPOSITE layer=" + std::to_string(layer) + " " + c.line);
            EXPECT_EQ(s.recordPoolNext, poolBefore);
            EXPECT_EQ(linked, 0u);
        }
    }
}
