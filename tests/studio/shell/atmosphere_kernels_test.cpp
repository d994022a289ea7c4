// Whether the studio's kernel folder can render the fog and the aerial perspective, as the
// Environment tab asks before it offers them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "studio/shell/environment_hookup.h"

namespace {

namespace fs = std::filesystem;

TEST(AtmosphereKernels, TheBuiltFolderHasThemAndAFolderWithoutRayFogSaysSo) {
    EXPECT_EQ(studio::atmosphereKernelsMissing(fs::path(HALCYTE_BIN).parent_path() / "kernels"), "");

    const fs::path folder = fs::path(HALCYTE_TEST_BINARY_DIR) / "atmosphere-kernels";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "ray.dxil") << "sgpu-kernel 1\n";
    std::ofstream(folder / "ray-shadow-fog.dxil") << "sgpu-kernel 1\n";
    EXPECT_EQ(studio::atmosphereKernelsMissing(folder),
              "Atmosphere kernels missing (" + (folder / "ray-fog.dxil").string() + "): fog / aerial perspective not rendered");
    // A folder in the file's place is no kernel either.
    fs::create_directory(folder / "ray-fog.dxil");
    EXPECT_NE(studio::atmosphereKernelsMissing(folder), "");
    fs::remove(folder / "ray-fog.dxil");
    std::ofstream(folder / "ray-fog.dxil") << "sgpu-kernel 1\n";
    EXPECT_EQ(studio::atmosphereKernelsMissing(folder), "");
    fs::remove(folder / "ray-shadow-fog.dxil");
    EXPECT_EQ(studio::atmosphereKernelsMissing(folder), "Atmosphere kernels missing (" + (folder / "ray-shadow-fog.dxil").string() +
                                                            "): fog / aerial perspective not rendered");
    fs::remove_all(folder);
}

}  // namespace
