// Damaged scene folders fail with the exact sentence naming the file, and never allocate
// from a count the file cannot hold.

#include "scene_test_util.h"

#include <gtest/gtest.h>

namespace sw = scene_writer;
using scene_test::loadError;
using scene_test::writeFixture;

namespace {

// Starts from a valid cube scene, damages one thing at a time and compares the whole text returned
// by loadError with the expected sentence. Damage comes in two ways: a field of the sw::Scene is
// changed before writeFixture writes the folder, or a sound folder is written first and one of its
// files is then overwritten or removed. An empty expected string means the scene must still load,
// which pins several limits from the accepted side too. Sentences that contain a full path are put
// together only once writeFixture has returned the folder.
const std::string kTruncated = ". The export is truncated or from an incompatible version; export the scene again.";
const std::string kCheck = ". Check that the file exists, or export the scene again.";

// The comparison is exact, so `what` must repeat the loader's own phrase for the section being
// read, and `file` must be built from the folder that was loaded.
std::string incomplete(const std::filesystem::path& file, const char* what) {
    return "Incomplete scene file: " + file.string() + " (the file ends while reading " + what + ")" + kTruncated;
}

}  // namespace

TEST(SceneFileErrors, PackedSceneFileDamage) {
    const sw::Scene scene = sw::makeCubeScene();
    const std::string good = sw::packedSceneBytes(scene);
    // 16 bytes of file head, 8 bytes of vertex and triangle counts, then 8 vertices of 12 bytes
    // each: the first index is at byte 120.
    const std::size_t indices = 16 + 8 + 8 * 12;  // first index of the only mesh
    // The two instance records of 52 bytes close the file, so they are found by counting 104 bytes
    // back from its end.
    const std::size_t instances = good.size() - 2 * 52;
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;  // "" loads; "@incomplete" is the truncated-file sentence
    };
    // Patches one 32-bit word in a fresh copy, so the length stays right and cases cannot affect
    // each other.
    auto with = [&](std::size_t offset, std::uint32_t value) {
        std::string b = good;
        sw::putU32(b, offset, value);
        return b;
    };
    // Limits are tested on both sides where it matters: with 8 vertices, index 8 is refused and
    // index 7 loads. A wrong total length has its own sentence, but claiming two meshes and
    // cutting the file where the instances began gives the truncated one, because the data ends
    // where the second mesh should start.
    const Case cases[] = {
        {"short head", good.substr(0, 10), "@incomplete"},
        {"wrong magic", with(0, 0x31524750u + 1), "Invalid PGR1 header (scene.pgr)"},
        {"no meshes", with(4, 0), "Invalid PGR1 header (scene.pgr)"},
        {"too many meshes", with(4, 16777217), "Invalid PGR1 header (scene.pgr)"},
        {"moving instance = count", with(12, 2), "Invalid PGR1 header (scene.pgr)"},
        {"zero vertices", with(16, 0), "Invalid mesh size (scene.pgr)"},
        {"zero triangles", with(20, 0), "Invalid mesh size (scene.pgr)"},
        {"huge vertex count", with(16, 0xFFFFFFFFu),
         "Incomplete scene file (mesh / instance sizes do not match its length) (scene.pgr)"},
        {"one byte longer", good + "x", "Incomplete scene file (mesh / instance sizes do not match its length) (scene.pgr)"},
        {"cut in the instances", good.substr(0, good.size() - 4),
         "Incomplete scene file (mesh / instance sizes do not match its length) (scene.pgr)"},
        {"a mesh more than stored", with(4, 2).substr(0, instances), "@incomplete"},
        {"index = vertex count", with(indices, 8), "Invalid mesh indices (scene.pgr)"},
        {"index = vertex count - 1", with(indices, 7), ""},
        {"instance names mesh count", with(instances, 1), "Invalid instance (scene.pgr)"},
    };
    // The expected text does not depend on the switch, so both read modes must report the same
    // damage in the same words.
    for (const char* parallel : {"1", "0"}) {
        scene_test::ScopedSwitch mode("HALCYTE_PARALLEL_SCENE_READ", parallel);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " parallel=" + parallel);
            const auto folder = writeFixture("pgr-damage", scene);
            sw::writeFile(folder / "scene.pgr", c.bytes);
            // The marker is expanded here because the sentence includes the path of the folder
            // just written.
            const std::string expected =
                c.expected == "@incomplete"
                    ? incomplete(folder / "scene.pgr", "the scene geometry (PGR1 meshes and instances)")
                    : c.expected;
            EXPECT_EQ(loadError(folder), expected);
        }
    }
}

TEST(SceneFileErrors, MaterialCacheDamage) {
    const sw::Scene cube = sw::makeCubeScene();
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture; all they need must
        // come through the scene argument.
        void (*change)(sw::Scene&);
        std::string expected;
    };
    const std::string badCache = "Invalid scene material cache (materials.bin)";
    // Each face has four words and the changed one is the last: index 3 is face 0, 7 is face 1 and
    // 47 (4 * 11 + 3) is face 11. The low bits hold the layer and the high bits hold flags, so
    // 0x08000001 is layer 1 with the pure diffuse flag and loads, while 0x18000001 adds a
    // conflicting flag.
    const Case cases[] = {
        {"texture size", [](sw::Scene& s) { s.textureSize = 256; }, badCache},
        {"version digit", [](sw::Scene& s) { s.materialVersion = 0; }, badCache},
        {"layer above count", [](sw::Scene& s) { s.faceRecords[3] = 3; }, "Invalid material layer assignment (materials.bin)"},
        {"layer 0 with bit 30", [](sw::Scene& s) { s.faceRecords[3] = 0x40000000u; },
         "Invalid material layer assignment (materials.bin)"},
        {"pure diffuse in PGM1",
         [](sw::Scene& s) {
             // The version has to change along with the flag, since the same flag is accepted in
             // the cube's default version.
             s.materialVersion = 1;
             s.faceRecords[7] = 0x08000001u;
         },
         "Pure diffuse material requires a PGM2 cache (materials.bin)"},
        {"pure diffuse glass", [](sw::Scene& s) { s.faceRecords[47] = 0x18000001u; },
         "Pure diffuse material conflicts with metal/glass flags (materials.bin)"},
        {"pure diffuse is fine alone", [](sw::Scene& s) { s.faceRecords[47] = 0x08000001u; }, ""},
        {"BC-only without a cache", [](sw::Scene& s) { s.textureTexels.clear(); },
         "This scene keeps its textures only in materials.k4bc, which is missing or does not match the scene files (or "
         "K4_TEXTURE_CACHE=0). Update the scene (prepare it again) to rebuild its textures. (materials.bin)"},
        {"2048 layers without a cache",
         [](sw::Scene& s) {
             s.textureSize = 2048;
             // Texels for two full layers are supplied so that the size of the layers is reported,
             // not absent texels as in the case before.
             s.textureTexels.assign(std::size_t(2048) * 2048 * 2, 0);
         },
         "2048 texture layers need the BC texture cache (materials.k4bc) (materials.bin)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sw::Scene s = cube;
        c.change(s);
        EXPECT_EQ(loadError(writeFixture("materials-damage", s)), c.expected);
    }
}

TEST(SceneFileErrors, MaterialHeadFaceCountMustMatchTheGeometry) {
    const sw::Scene cube = sw::makeCubeScene();
    const auto folder = writeFixture("materials-faces", cube);
    std::string bytes = sw::materialsBytes(cube);
    // The cube has 12 triangles; a head that says 11 must be refused although the face records
    // themselves are unchanged.
    sw::putU32(bytes, 4, 11);
    sw::writeFile(folder / "materials.bin", bytes);
    EXPECT_EQ(loadError(folder), "Invalid scene material cache (materials.bin)");
}

TEST(SceneFileErrors, CountsLargerThanTheFileFailBeforeAllocating) {
    const sw::Scene cube = sw::makeCubeScene();
    // 65,535 layers of 1024 x 1024 texels would be 256 GiB; the file holds two layers.
    sw::Scene s = cube;
    s.layerCount = 65535;
    s.textureSize = 1024;
    // Puts all 12 faces on layer 1, which is valid, so the missing texel data is the only thing
    // left to report.
    for (std::size_t f = 0; f < 12; ++f) s.faceRecords[4 * f + 3] = 1;
    auto folder = writeFixture("huge-layers", s);
    EXPECT_EQ(loadError(folder), incomplete(folder / "materials.bin", "the material faces / texture layers"));

    // A light count within the limit but a file without the records.
    s = cube;
    folder = writeFixture("short-lights", s);
    std::string lights = sw::lightsBytes(s);
    sw::putU32(lights, 12, 131072);
    sw::writeFile(folder / "lights.bin", lights);
    EXPECT_EQ(loadError(folder), incomplete(folder / "lights.bin", "the lights"));
}

TEST(SceneFileErrors, RequiredFilesAndLights) {
    const sw::Scene cube = sw::makeCubeScene();
    auto folder = writeFixture("no-environment", cube);
    std::filesystem::remove(folder / "environment.bin");
    EXPECT_EQ(loadError(folder), "Cannot open scene file: " + (folder / "environment.bin").string() +
                                     " (needed for the environment map)" + kCheck);
    // A fresh fixture for each removal keeps exactly one file missing at a time.
    folder = writeFixture("no-normals", cube);
    std::filesystem::remove(folder / "normals.bin");
    EXPECT_EQ(loadError(folder),
              "Cannot open scene file: " + (folder / "normals.bin").string() + " (needed for the shading normals)" + kCheck);
    folder = writeFixture("no-materials", cube);
    std::filesystem::remove(folder / "materials.bin");
    EXPECT_EQ(loadError(folder), "Cannot open scene file: " + (folder / "materials.bin").string() +
                                     " (needed for the material faces / texture layers)" + kCheck);

    struct Case {
        const char* name;
        void (*change)(sw::Scene&);
        std::string expected;
    };
    // Light values are stored as raw 32-bit words, so 0x7FC00000 is a NaN. The 4097 lights are
    // copies of the first, which leaves the count as the only fault. The scene has two instances:
    // two links load, three are refused.
    const Case lightCases[] = {
        {"LGT2 below version 5", [](sw::Scene& s) { s.lightsVisibility = true; }, "Invalid scene light cache (lights.bin)"},
        {"too many lights", [](sw::Scene& s) { s.lights->resize(4097, (*s.lights)[0]); },
         "Invalid scene light cache (lights.bin)"},
        {"non-finite light", [](sw::Scene& s) { (*s.lights)[0][0] = 0x7FC00000u; }, "Non-finite scene light value"},
        {"point light without a unit normal", [](sw::Scene& s) { (*s.lights)[0][17] = sw::floatBits(-2); },
         "Invalid analytic light parameters"},
        {"link count above the instances", [](sw::Scene& s) { s.lightLinks = std::vector<std::uint32_t>(3, 1); },
         "Invalid light link section (lights.bin)"},
        {"links for every instance", [](sw::Scene& s) { s.lightLinks = std::vector<std::uint32_t>(2, 1); }, ""},
    };
    for (const Case& c : lightCases) {
        SCOPED_TRACE(c.name);
        sw::Scene s = cube;
        c.change(s);
        EXPECT_EQ(loadError(writeFixture("lights-damage", s)), c.expected);
    }
    // Four bytes after the profiles: a short link head.
    folder = writeFixture("lights-tail", cube);
    // The tag alone starts a link section that ends at once, so this counts as a truncated file
    // and not as an invalid link section.
    sw::writeFile(folder / "lights.bin", sw::lightsBytes(cube) + "LNK1");
    EXPECT_EQ(loadError(folder), incomplete(folder / "lights.bin", "the lights"));
}
