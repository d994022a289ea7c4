#pragma once
// The two files of a prepared environment: environment.bin (1024 x 512 texels of four
// floats) and environment-alias.bin (its importance table), read and checked whole.

#include <cstdint>
#include <filesystem>
#include <vector>

struct LiveEnvironmentFiles {
    std::vector<float> map;              // 1024 x 512 x 4 floats, finite and not negative
    std::vector<std::uint32_t> entries;  // four words per texel: alias, probability, weight, reserved
};

// Reads both files of `folder`; raises one sentence (or the scene-file error of a short read)
// on the first fault, so a map that comes back is whole.
LiveEnvironmentFiles readLiveEnvironmentFiles(const std::filesystem::path& folder);
