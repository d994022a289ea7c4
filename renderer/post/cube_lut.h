#pragma once
// ".cube" LUT files: the reader of one- and three-dimensional tables and the LUT block
// that carries a parsed table to the post kernels inside the post data buffer.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

struct CubeLut {
    std::uint32_t size = 0;        // N of the size line
    std::uint32_t dimensions = 3;  // 1 after LUT_1D_SIZE
    std::array<float, 3> domainMin{0, 0, 0};
    std::array<float, 3> domainMax{1, 1, 1};
    std::vector<float> values;     // R, G, B triples in file order
};

inline constexpr std::uint64_t kCubeLutFileCap = 268435456;  // 256 MiB

// Throws one sentence ("LUT entry count does not match its size" ...) or the filesystem
// error of "file_size".
CubeLut parseCubeLut(const std::filesystem::path& path);

// Groups of four floats: (size, dimensions, 0, 0), the domain minimum, the maximum, then
// one (R, G, B, 0) per entry.
std::vector<float> cubeLutBlock(const CubeLut& lut);
