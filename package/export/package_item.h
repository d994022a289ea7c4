#pragma once
// One file that goes into a player package.

#include <filesystem>
#include <string>

struct PackageItem {
    std::filesystem::path source;  // the file on disk
    std::string path;              // archive path, relative, forward slashes
    std::string role;              // "scene", "asset", "project", "thumbnail", "cover" or "logo"
};
