#pragma once
// The file and version of the module that holds a given address. A shared library's version is
// the numeric suffix of its real file name: "libforest.so.7.2.1" is 7, 2, 1, 0.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace forest_bridge {

struct ModuleVersion {
    std::string path;                   // real path of the module file
    std::array<int32_t, 4> parts{};     // major, minor, build, revision
};

// Parts of the version suffix of a file name ("so." followed by one to four numbers of at
// most 65535, missing parts 0); none when the name has no such suffix.
std::optional<std::array<int32_t, 4>> versionSuffix(std::string_view fileName);

// The module containing `address` (found without taking a reference to it), with its version;
// none when the module, its path or its version cannot be read.
std::optional<ModuleVersion> moduleVersionAt(const void* address);

}  // namespace forest_bridge
