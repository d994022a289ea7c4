#include "scene/scene_read_context.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

namespace {

std::string errorOf(std::ifstream& in, std::uint64_t words) {
    std::uint32_t buffer[8];
    try {
        readSceneWords(in, buffer, words);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(SceneReadContext, ErrorsNameTheFileAndWhatItWasReadFor) {
    const std::filesystem::path folder = test_support::freshFolder("read-context");
    const std::filesystem::path file = folder / "normals.bin", missing = folder / "missing.bin";
    { std::ofstream(file, std::ios::binary) << "abcd"; }
    const std::string truncated = ". The export is truncated or from an incompatible version; export the scene again.";
    const std::string check = ". Check that the file exists, or export the scene again.";

    struct Case {
        std::filesystem::path open, context;
        const char* what;
        std::uint64_t words;
        std::string expected;
    };
    const Case cases[] = {
        {file, file, "the shading normals", 0, ""},
        {file, file, "the shading normals", 1, ""},
        {file, file, "the shading normals", 2,
         "Incomplete scene file: " + file.string() + " (the file ends while reading the shading normals)" + truncated},
        {missing, missing, "the lights", 1, "Cannot open scene file: " + missing.string() + " (needed for the lights)" + check},
        {file, file, nullptr, 2, "Incomplete scene file: " + file.string() + truncated},
        {missing, {}, nullptr, 1, "Cannot open scene file" + check},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::ifstream in = openSceneFile(c.open);
        SceneReadScope scope(c.context, c.what);
        EXPECT_EQ(errorOf(in, c.words), c.expected);
    }
    EXPECT_TRUE(currentSceneReadContext().path.empty());
}

TEST(SceneReadContext, InnerContextsRestoreTheOuterFile) {
    const std::filesystem::path folder = test_support::freshFolder("read-context-nested");
    std::ifstream none;
    {
        SceneReadScope outer(folder / "scene.pgr", "the scene geometry (PGR1 meshes and instances)");
        try {
            SceneReadScope inner(folder / "lights.bin", "the lights");
            throw sceneError("Invalid scene light cache");
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Invalid scene light cache (lights.bin)");
        }
        EXPECT_EQ(currentSceneReadContext().path.filename(), "scene.pgr");
        EXPECT_EQ(std::string(sceneError("Invalid PGR1 header").what()), "Invalid PGR1 header (scene.pgr)");
    }
    EXPECT_TRUE(currentSceneReadContext().path.empty());
    EXPECT_EQ(currentSceneReadContext().what, nullptr);
}
