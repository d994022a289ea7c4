// The batch road's scene load, driven as a process: the capacity check measures the
// adapter that the adapter selection chose, and scene files that are not regular files
// are refused instead of blocking the load.
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

test_support::ProcessResult renderScene(const fs::path& scene, const std::map<std::string, std::string>& env,
                                        std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
    static const std::string home = test_support::freshFolder("batch-load-home");
    test_support::ProcessOptions options;
    options.timeout = timeout;
    options.setEnv = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}, {"XDG_DATA_HOME", home + "/data"},
                      {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_STATE_HOME", home + "/state"},
                      {"TMPDIR", home + "/tmp"}};
    for (const auto& [key, value] : env) options.setEnv[key] = value;
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_CAPACITY_GPU_MB", "HALCYTE_CAPACITY_SHARED_MB"};
    // A load that goes on saves a small one-sample frame: what is checked is decided before it.
    return test_support::runProcess(test_support::halcyteBinary(),
                                    {"--render", scene.string(), (scene.parent_path() / "out.png").string(), "1",
                                     "--resolution", "64x36"},
                                    options);
}

std::string lineStartingWith(const std::string& text, const std::string& start) {
    const std::size_t at = text.find("\n" + start);
    if (at == std::string::npos) return text.rfind(start, 0) == 0 ? text.substr(0, text.find('\n')) : "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

}  // namespace

// The capacity line reports the selected adapter's memory, and a GPU too small for the
// scene decides the verdict: too-large when its shared memory cannot take the overflow
// (the load stops with the message), spills when it can (the run goes on and saves).
TEST(BatchSceneLoad, CapacityCheckMeasuresTheSelectedAdapter) {
    const fs::path folder = test_support::freshFolder("batch-capacity");
    scene_writer::writeScene(folder, scene_writer::makeCubeScene());
    struct Case {
        const char* adapters;
        std::string capacity;
        std::string error;  // empty: the render is saved
    };
    const Case cases[] = {
        {"Small GPU,vram_mb=256,shared_mb=64", " gpu_mb=256 shared_mb=64 ram_available_mb=65536 verdict=too-large",
         "This scene needs more memory than this computer has: about 1.5 GB of graphics memory and 1.0 GB of system "
         "memory, while the GPU has 0.2 GB (plus up to 0.1 GB it can borrow from system memory) and 64.0 GB of "
         "system memory is free."},
        {"Small GPU,vram_mb=256,shared_mb=16384", " gpu_mb=256 shared_mb=16384 ram_available_mb=65536 verdict=spills",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapters);
        const auto r = renderScene(folder / "scene.pgr",
                                   {{"HALCYTE_SGPU_ADAPTERS", c.adapters}, {"HALCYTE_CAPACITY_RAM_MB", "65536"}});
        EXPECT_EQ(r.exitCode, c.error.empty() ? 0 : 1) << r.err;
        EXPECT_NE(r.out.find("GPU SELECT Small GPU "), std::string::npos) << r.out;
        const std::string line = lineStartingWith(r.out, "SCENE CAPACITY ");
        EXPECT_NE(line.find(" need_gpu_mb=1536 "), std::string::npos) << line;
        EXPECT_NE(line.find(c.capacity), std::string::npos) << line;
        if (c.error.empty()) EXPECT_NE(r.out.find("\nSAVED "), std::string::npos) << r.out;
        else EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

// A FIFO in place of a scene file would block the open until some writer came: it is
// refused at once with the read context's message. An optional side file that is a FIFO
// counts as unreadable and the load goes on.
TEST(BatchSceneLoad, ScenesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    struct Case {
        const char* fifo;
        const char* neededFor;  // empty: the load goes on
    };
    const Case cases[] = {
        {"scene.pgr", "the scene geometry (PGR1 meshes and instances)"},
        {"materials.bin", "the material faces / texture layers"},
        {"material-records.bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        const fs::path folder = test_support::freshFolder(std::string("batch-fifo-") + c.fifo);
        scene_writer::writeScene(folder, scene_writer::makeCubeScene());
        fs::remove(folder / c.fifo);
        ASSERT_EQ(::mkfifo((folder / c.fifo).c_str(), 0644), 0);
        const auto r = renderScene(folder / "scene.pgr", {}, std::chrono::milliseconds(60000));
        ASSERT_FALSE(r.timedOut) << "the load blocked on the FIFO";
        EXPECT_EQ(r.exitCode, *c.neededFor ? 1 : 0) << r.err;
        if (*c.neededFor) {
            EXPECT_NE(r.err.find("Cannot open scene file: " + (folder / c.fifo).string() + " (needed for " +
                                 c.neededFor + "). Check that the file exists, or export the scene again.\n"),
                      std::string::npos)
                << r.err;
        } else {
            EXPECT_NE(r.out.find("MATERIAL RECORDS ignored (material-records.bin cannot be opened)"), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("\nSAVED "), std::string::npos) << r.out;
        }
    }
}
