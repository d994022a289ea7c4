#pragma once
// Copies of prepared scene folders for tests and benchmarks.

#include <filesystem>
#include <functional>

namespace test_support {

// Copies the files at the top of the scene folder `from` (the scene file and its side files)
// into `to`, made if missing, each when `wanted` (if given) says so. Folders beside them, such
// as the render history the studio keeps next to a scene, are not the scene's and stay behind;
// so does anything else that is not a regular file. Returns the bytes copied.
std::uintmax_t copySceneFiles(const std::filesystem::path& from, const std::filesystem::path& to,
                              const std::function<bool(const std::filesystem::path&)>& wanted = {});

}  // namespace test_support
