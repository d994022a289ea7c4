#pragma once
// The interior fixture scene the studio folder's in-process tests open.

#include <filesystem>

inline const std::filesystem::path kInteriorScene =
    std::filesystem::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "scene.pgr";
