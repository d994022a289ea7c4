/*
 * Writes scenes to disk with the scene writer, loads them through Asset and compares the loaded
 * arrays with the scene in memory. expectMatchesScene carries most of that comparison and serves
 * small scenes, both geometry read paths and a scene of 720,000 faces. The last test then damages
 * one file at a time and expects the exact error message, restoring the file before the next case.
 * One further test loads the sample interior from the fixtures folder instead of a written scene.
 */
#include "scene/asset.h"
#include "scene/instance_transform_rule.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace sw = scene_writer;

namespace {

using scene_test::writeFixture;

// Copies through memcpy, so the offset need not be aligned for T. There is no bounds check: offset
// + count * sizeof(T) must lie within the string.
template <typename T>
std::vector<T> wordsOf(const std::string& bytes, std::size_t offset, std::size_t count) {
    std::vector<T> out(count);
    std::memcpy(out.data(), bytes.data() + offset, count * sizeof(T));
    return out;
}

// A failed ASSERT_EQ leaves only this helper, and the calling test carries on with its next
// statement.
void expectMatchesScene(const Asset& a, const sw::Scene& s) {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices, colours;
    std::uint32_t firstVertex = 0, firstTriangle = 0;
    ASSERT_EQ(a.meshes.size(), s.meshes.size());
    for (std::size_t m = 0; m < s.meshes.size(); ++m) {
        const sw::Mesh& mesh = s.meshes[m];
        positions.insert(positions.end(), mesh.positions.begin(), mesh.positions.end());
        // Indices are joined without adding firstVertex, so they stay local to their mesh. Two
        // meshes of 4 vertices each both use indices 0 to 3, and the second is told apart by
        // firstVertex = 4.
        indices.insert(indices.end(), mesh.indices.begin(), mesh.indices.end());
        colours.insert(colours.end(), mesh.colours.begin(), mesh.colours.end());
        const std::uint32_t v = static_cast<std::uint32_t>(mesh.positions.size() / 3);
        const std::uint32_t t = static_cast<std::uint32_t>(mesh.indices.size() / 3);
        EXPECT_EQ(a.meshes[m].firstVertex, firstVertex);
        EXPECT_EQ(a.meshes[m].firstTriangle, firstTriangle);
        EXPECT_EQ(a.meshes[m].vertexCount, v);
        EXPECT_EQ(a.meshes[m].triangleCount, t);
        firstVertex += v;
        firstTriangle += t;
    }
    EXPECT_EQ(a.positions, positions);
    EXPECT_EQ(a.indices, indices);
    EXPECT_EQ(a.faceColours, colours);
    ASSERT_EQ(a.instances.size(), s.instances.size());
    for (std::size_t i = 0; i < s.instances.size(); ++i) {
        EXPECT_EQ(a.instances[i].instanceId(), s.instances[i].mesh);
        // An instance whose transform cannot be traced is hidden as it loads.
        const bool untraceable = instanceTransformFault(s.instances[i].transform.data()) != nullptr;
        EXPECT_EQ(a.instances[i].instanceMask(), untraceable ? 0u : 0xFFu);
        // 48 bytes are the 12 floats of the transform. Comparing bytes demands that the load
        // leaves them bit for bit alone, even in an instance it hides.
        EXPECT_EQ(std::memcmp(a.instances[i].transform, s.instances[i].transform.data(), 48), 0);
        EXPECT_EQ(a.instances[i].contributionAndFlags, 0u);
        EXPECT_EQ(a.instances[i].accelerationStructure, 0u);
    }
    EXPECT_EQ(a.movingInstance, s.movingInstance);
    EXPECT_EQ(a.faceRecords, s.faceRecords);
    EXPECT_EQ(a.textureTexels, s.textureTexels);
    EXPECT_EQ(a.shadingNormals, s.normals);
    EXPECT_EQ(a.materialVersion, s.materialVersion);
    EXPECT_EQ(a.materialLayerCount, s.layerCount);
    EXPECT_EQ(a.textureLayerCount, s.layerCount);
    EXPECT_EQ(a.textureSize, s.textureSize);
    const std::string env = sw::environmentBytes(s);
    EXPECT_EQ(a.environmentTexels, wordsOf<float>(env, 0, 2097152));
    // A scene without a light list must load with no lights, so the null case counts as zero and
    // the loop below never dereferences it.
    ASSERT_EQ(a.lights.size(), s.lights ? s.lights->size() : 0u);
    for (std::size_t l = 0; l < a.lights.size(); ++l)
        EXPECT_EQ(std::memcmp(&a.lights[l], (*s.lights)[l].data(), 96), 0);
}

}  // namespace

TEST(AssetLoad, CubeSceneArraysMatchTheWrittenFiles) {
    const sw::Scene scene = sw::makeCubeScene();
    const auto folder = writeFixture("cube", scene);
    Asset asset(folder / "scene.pgr");
    expectMatchesScene(asset, scene);
    EXPECT_EQ(asset.folder, folder);
    EXPECT_FALSE(asset.bcOnly);
    EXPECT_FALSE(asset.recordsOnly);
    EXPECT_TRUE(asset.notices.empty());
    // Default rows: IOR 1.33, white transmission, no emission, white reflection, IOR 1.5.
    ASSERT_EQ(asset.materialRows.size(), 3u * 28u);
    // The three rows are one more than the cube's two layers. Layers count from 1 in the face
    // records, and row 0 holds the same defaults as the others.
    for (int r = 0; r < 3; ++r) {
        std::vector<std::uint32_t> expected(28, 0);
        expected[0] = sw::floatBits(1.33f);
        expected[1] = expected[2] = expected[3] = sw::floatBits(1.0f);
        expected[20] = expected[21] = expected[22] = sw::floatBits(1.0f);
        expected[23] = sw::floatBits(1.5f);
        EXPECT_EQ(std::vector<std::uint32_t>(asset.materialRows.begin() + 28 * r, asset.materialRows.begin() + 28 * r + 28),
                  expected);
    }
    EXPECT_EQ(asset.surfaceTable, std::vector<std::uint32_t>({512, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(asset.environmentAlias, std::vector<std::uint32_t>(4, 0));
    EXPECT_EQ(asset.reflectionMapTexels, std::vector<std::uint16_t>(4, 0x3C00));
    EXPECT_TRUE(asset.causticsModes.empty());
}

TEST(AssetLoad, SerialAndParallelGeometryReadsAgree) {
    sw::Scene scene = sw::makeCubeScene();
    // The second mesh repeats the first, so its vertex and triangle ranges start above zero. Its
    // 12 triangles need face records and normals of their own, because those arrays run over the
    // faces of all meshes.
    scene.meshes.push_back(scene.meshes[0]);
    for (std::uint32_t f = 0; f < 12; ++f) {
        scene.faceRecords.insert(scene.faceRecords.end(), {f, f, f, 2u});
        scene.normals.insert(scene.normals.end(), {1u, 2u, 3u});
    }
    scene.instances.push_back({1, {1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0}});
    scene.instances.push_back({0, {}});  // all zero: hidden by both reads
    const auto folder = writeFixture("serial", scene);
    Asset parallel(folder / "scene.pgr");
    expectMatchesScene(parallel, scene);
    // The switch is set only after the first load, so the same files go through the default read
    // first and the serial read second.
    scene_test::ScopedSwitch serialRead("HALCYTE_PARALLEL_SCENE_READ", "0");
    Asset serial(folder / "scene.pgr");
    expectMatchesScene(serial, scene);
}

TEST(AssetLoad, SampleInteriorLoads) {
    const std::filesystem::path scene =
        std::filesystem::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "scene.pgr";
    Asset asset(scene);
    EXPECT_EQ(asset.meshes.size(), 2u);  // the room, and the lamp shade apart from the moving instance
    EXPECT_EQ(asset.instances.size(), 2u);
    EXPECT_EQ(asset.lights.size(), 1u);
    EXPECT_EQ(asset.materialLayerCount, 4u);
    EXPECT_TRUE(asset.hasEmissiveMaterials());
    EXPECT_FALSE(asset.hasShadowGlass());
    EXPECT_TRUE(asset.notices.empty());
}

TEST(AssetLoad, ArraysReadInManyPiecesKeepEveryCheck) {
    // 720,000 faces: the indices, face records and normals each span several read pieces,
    // and every damage below sits in the last piece of its array.
    sw::Scene scene = sw::makeCubeScene();
    scene.materialVersion = 5;
    scene.surfaceSettings.assign(scene.layerCount, {1u, 0u, sw::floatBits(1.0f), sw::floatBits(0.5f)});
    scene.surfaceTexels.assign(std::size_t(scene.textureSize) * scene.textureSize * scene.layerCount, 0xFFFF8080u);
    scene.meshes.clear();
    scene.faceRecords.clear();
    scene.normals.clear();
    // Two meshes of 360,000 triangles. The triangle number stays below 2^24, so it fits under the
    // 0xFF top byte of the colour and gives each face of a mesh a different value.
    constexpr std::uint32_t kMeshTriangles = 360000;
    for (int m = 0; m < 2; ++m) {
        sw::Mesh mesh;
        mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (std::uint32_t t = 0; t < kMeshTriangles; ++t) {
            // Taking the corners modulo 4 keeps each index within the mesh's four vertices and the
            // three corners distinct: t = 3 gives 3, 0, 1.
            mesh.indices.insert(mesh.indices.end(), {t % 4, (t + 1) % 4, (t + 2) % 4});
            mesh.colours.push_back(0xFF000000u | t);
        }
        scene.meshes.push_back(std::move(mesh));
    }
    for (std::uint32_t f = 0; f < 2 * kMeshTriangles; ++f) {
        scene.faceRecords.insert(scene.faceRecords.end(), {f, f, f, 1u + f % 2});
        // The multiplication wraps and scatters the values, so a misplaced piece would be noticed.
        // The mask clears bits 15 and 31, which keeps both 16-bit halves away from the reserved
        // 0x8000 that a case below puts in on purpose.
        for (std::uint32_t k = 0; k < 3; ++k) scene.normals.push_back((f * 2654435761u + k) & 0x7FFF7FFFu);
    }
    const auto folder = writeFixture("pieces", scene);
    {
        // The NOC1 head holds zlib's CRC of the face records, which the load computes piece by piece.
        Asset asset(folder / "scene.pgr");
        expectMatchesScene(asset, scene);
    }

    // Each damaged function takes the scene by value, so its change stays in its own copy and the
    // shared scene can still produce the intact file afterwards.
    struct Case {
        const char* name;
        const char* file;
        std::string (*intact)(const sw::Scene&);
        std::function<std::string(sw::Scene)> damaged;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"index = vertex count", "scene.pgr", sw::packedSceneBytes,
         [](sw::Scene s) {
             // Index 4 is the first one past this mesh's 4 vertices. It would be valid against the
             // 8 vertices of the whole scene, so the check has to work per mesh.
             s.meshes[1].indices.back() = 4;
             return sw::packedSceneBytes(s);
         },
         "Invalid mesh indices (scene.pgr)"},
        {"layer above count", "materials.bin", sw::materialsBytes,
         [](sw::Scene s) {
             // Layers 1 and 2 exist, so 3 is one too many. The changed record also disagrees with
             // the face CRC in the untouched normals file, and the expected message shows that the
             // layer check speaks first.
             s.faceRecords.back() = 3;
             return sw::materialsBytes(s);
         },
         "Invalid material layer assignment (materials.bin)"},
        {"reserved normal component", "normals-oct16.bin", sw::normalsBytes,
         [](sw::Scene s) {
             s.normals.back() = 0x80000001u;
             return sw::normalsBytes(s);
         },
         "Reserved NOC1 normal component (normals-oct16.bin)"},
        {"normal payload differs from its CRC", "normals-oct16.bin", sw::normalsBytes,
         [](sw::Scene s) {
             // The bit is flipped after the file is built, so the stored CRC stays that of the old
             // payload. The flipped bit cannot form a reserved component, which leaves the CRC as
             // the only check to fail.
             std::string bytes = sw::normalsBytes(s);
             bytes.back() ^= 1;
             return bytes;
         },
         "Invalid NOC1 normal payload (normals-oct16.bin)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sw::writeFile(folder / c.file, c.damaged(scene));
        EXPECT_EQ(scene_test::loadError(folder), c.error);
        sw::writeFile(folder / c.file, c.intact(scene));
    }
}
