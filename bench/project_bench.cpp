// Load and save of projects with millions of object keys, as time per million keys, at
// several sizes so that the growth shows (it must stay O(n log n) or better).
//
// The key lists go through the section reader and writer at up to 4,000,000 keys (the
// most a list may hold); whole project files go through load and save at the largest
// size the 32 MiB file cap admits.

#include "app/process/log_stream.h"
#include "storage/project_file.h"
#include "storage/project_generator.h"
#include "storage/project_json.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> objectKeys(std::size_t count, const char* prefix) {
    std::vector<std::string> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) keys.push_back(prefix + std::to_string(i * 2654435761u % 4294967291u));
    return keys;
}

void benchKeyLists(std::size_t count) {
    const std::vector<std::string> keys = objectKeys(count, "obj/");
    auto start = Clock::now();
    const std::string text = storage::writeHiddenObjectKeys(keys).dump();
    const double saveMs = millisecondsSince(start);
    start = Clock::now();
    const std::vector<std::string> read = storage::readHiddenObjectKeys(storage::Json::parse(text));
    const double loadMs = millisecondsSince(start);
    if (read != keys) std::fprintf(stderr, "keys read back differently\n");
    const double millions = static_cast<double>(count) / 1e6;
    log_stream::Line("PROJECT BENCH key list")
        .field("keys", count)
        .field("bytes", text.size())
        .field("save_ms", saveMs)
        .field("load_ms", loadMs)
        .field("save_ms_per_million", saveMs / millions)
        .field("load_ms_per_million", loadMs / millions)
        .write();
}

void benchProjectFile(std::size_t count, const std::filesystem::path& folder) {
    test_support::ProjectShape shape;
    shape.hiddenObjects = 0;
    StudioProject project = test_support::generateProject(1, folder, shape);
    project.hiddenObjects = objectKeys(count / 2, "h");
    project.deletedObjects = objectKeys(count - count / 2, "d");
    const std::filesystem::path path = folder / "project.pstudio";
    auto start = Clock::now();
    storage::writeStudioProjectFile(path, project);
    const double saveMs = millisecondsSince(start);
    start = Clock::now();
    const StudioProject loaded = storage::loadStudioProject(path);
    const double loadMs = millisecondsSince(start);
    if (loaded.hiddenObjects != project.hiddenObjects) std::fprintf(stderr, "project read back differently\n");
    const double millions = static_cast<double>(count) / 1e6;
    log_stream::Line("PROJECT BENCH file")
        .field("keys", count)
        .field("bytes", std::filesystem::file_size(path))
        .field("save_ms", saveMs)
        .field("load_ms", loadMs)
        .field("save_ms_per_million", saveMs / millions)
        .field("load_ms_per_million", loadMs / millions)
        .write();
}

}  // namespace

int main() {
    for (std::size_t count : {250000u, 1000000u, 4000000u}) benchKeyLists(count);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "halcyte-project-bench";
    for (std::size_t count : {250000u, 1000000u, 2000000u}) benchProjectFile(count, folder);
    std::filesystem::remove_all(folder);
    return 0;
}
