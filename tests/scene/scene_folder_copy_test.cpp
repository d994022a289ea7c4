// Copies of a scene folder take the scene's files and leave the folders beside them (the
// render history the studio keeps next to a scene) behind, instead of failing on them.

#include "support/process_driver.h"
#include "support/progressive_fixture.h"
#include "support/scene_folder_copy.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SceneFolderCopy, TakesTheSceneFilesAndLeavesAHistoryFolderBehind) {
    const fs::path sample = test_support::freshFolder("scene-copy-sample");
    scene_writer::writeScene(sample, scene_writer::makeCubeScene());
    const std::vector<std::string> scene = namesIn(sample);
    std::ofstream(sample / "sample.pstudio") << "{}";
    fs::create_directories(sample / "halcyte-history" / "Hall");
    std::ofstream(sample / "halcyte-history" / "Hall" / "render.png") << "png";
    fs::create_directory_symlink(sample / "halcyte-history", sample / "history-link");

    const fs::path copied = test_support::copySampleScene(sample, "scene-copy-of-sample");
    EXPECT_EQ(namesIn(copied), scene);

    const fs::path all = fs::path(test_support::freshFolder("scene-copy-all")) / "room";
    std::uintmax_t bytes = 0;
    for (const std::string& name : scene) bytes += fs::file_size(sample / name);
    EXPECT_EQ(test_support::copySceneFiles(sample, all), bytes + 2);
    std::vector<std::string> withProject = scene;
    withProject.push_back("sample.pstudio");
    std::sort(withProject.begin(), withProject.end());
    EXPECT_EQ(namesIn(all), withProject);
}

}  // namespace
