#pragma once
// Fuzz targets: bad input must never crash or allocate from an unchecked count.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scene_fuzz {

// Reads the bytes as a packed scene file (scene.pgr), both serially and in parallel.
int packedSceneFile(const std::uint8_t* data, std::size_t size);
// Parses the bytes as material-records.bin.
int materialRecords(const std::uint8_t* data, std::size_t size);

// Valid inputs to start from.
std::vector<std::string> packedSceneSeeds();
std::vector<std::string> materialRecordsSeeds();

}  // namespace scene_fuzz
