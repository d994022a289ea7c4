/*
 * Copies a folder's top-level regular files through an optional filter and sums their sizes.
 */
#include "support/scene_folder_copy.h"

namespace fs = std::filesystem;

namespace test_support {

std::uintmax_t copySceneFiles(const fs::path& from, const fs::path& to, const std::function<bool(const fs::path&)>& wanted) {
    fs::create_directories(to);
    std::uintmax_t bytes = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        if (!entry.is_regular_file() || (wanted && !wanted(entry.path()))) continue;
        // Throws if the target already holds a file of that name, as no overwrite option is given.
        fs::copy_file(entry.path(), to / entry.path().filename());
        bytes += entry.file_size();
    }
    return bytes;
}

}  // namespace test_support
