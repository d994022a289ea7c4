#include "support/session_folder.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "scene/parallel_scene_read.h"
#include "support/bc_cache_writer.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

namespace session_folder {

void completeSessionFolder(const std::filesystem::path& folder) {
    // The side files of a prepared cube scene, where the writer left none.
    const std::filesystem::path prepared = test_support::freshFolder("session-folder-prepared");
    scene_writer::writeScene(prepared, scene_writer::makeCubeScene());
    for (const auto& entry : std::filesystem::directory_iterator(prepared))
        if (!std::filesystem::exists(folder / entry.path().filename()))
            std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
    // One BC array over materials.bin's layers, stamped with that file and the checksum of
    // its face records.
    std::ifstream in(folder / "materials.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t head[4] = {};
    std::memcpy(head, bytes.data(), std::min(bytes.size(), sizeof head));
    bc_cache_writer::Array albedo;
    albedo.size = head[2];
    albedo.faceChecksum = parallelCrc32(bytes.data() + 16, bytes.size() - 16);
    albedo.layers.assign(head[3], bc_cache_writer::Layer{71, 0, {}});
    bc_cache_writer::stampSource(albedo, folder / "materials.bin");
    bc_cache_writer::writeCache(folder / "materials.k4bc", {albedo});
}

}  // namespace session_folder
