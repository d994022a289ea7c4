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
// Reads the bytes as a block-compressed texture cache (materials.k4bc) and checks it against
// a folder without sources.
int bcCacheFile(const std::uint8_t* data, std::size_t size);

// Valid inputs to start from.
std::vector<std::string> packedSceneSeeds();
std::vector<std::string> materialRecordsSeeds();
std::vector<std::string> bcCacheSeeds();

// The seeds as the byte lists of a fuzz driver.
std::vector<std::vector<std::uint8_t>> asBytes(const std::vector<std::string>& seeds);

}  // namespace scene_fuzz
