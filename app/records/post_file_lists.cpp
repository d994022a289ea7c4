#include "app/records/post_file_lists.h"

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace render_output {
namespace {

struct FileList {
    std::mutex mutex;
    std::vector<std::filesystem::path> paths;
};

FileList& backplates() {
    static FileList* list = new FileList;  // outlives every static user at exit
    return *list;
}

FileList& luts() {
    static FileList* list = new FileList;
    return *list;
}

float registerIn(FileList& list, const std::filesystem::path& path, const char* fullMessage) {
    if (path.empty()) return 0.0f;
    const std::filesystem::path normal = std::filesystem::absolute(path).lexically_normal();
    std::lock_guard<std::mutex> lock(list.mutex);
    for (size_t i = 0; i < list.paths.size(); ++i) {
        if (list.paths[i] == normal) return static_cast<float>(i + 1);
    }
    if (list.paths.size() >= static_cast<size_t>(kPostFileListCap)) throw std::runtime_error(fullMessage);
    list.paths.push_back(normal);
    return static_cast<float>(list.paths.size());
}

std::filesystem::path lookUp(FileList& list, float index) {
    if (!(index >= 1.0f) || index > static_cast<float>(kPostFileListCap)) return {};
    const size_t position = static_cast<size_t>(std::trunc(index)) - 1;
    std::lock_guard<std::mutex> lock(list.mutex);
    return position < list.paths.size() ? list.paths[position] : std::filesystem::path();
}

}  // namespace

float registerBackplateFile(const std::filesystem::path& path) {
    return registerIn(backplates(), path, "Too many background plate files");
}
float registerLutFile(const std::filesystem::path& path) { return registerIn(luts(), path, "Too many LUT files"); }
std::filesystem::path backplateFileForIndex(float index) { return lookUp(backplates(), index); }
std::filesystem::path lutFileForIndex(float index) { return lookUp(luts(), index); }

}  // namespace render_output
