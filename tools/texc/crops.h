#pragma once
// `crops <session> <cache> <dir> albedo:N surface:N ...`: for each requested layer, a PNG
// that sets the 256 x 256 tile with the largest compression error of the source beside the
// decoded cache data and an error view, and one line with the tile and its error figures.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace texc {

// Black through blue and purple to red, then towards white at 1 and above.
std::array<std::uint8_t, 3> errorHeatColor(float x);

// Returns 0; throws for an unreadable cache or session, a bad layer number, a layer beyond
// the cache's table, a cache of another texture size, or a PNG that cannot be written.
int writeCrops(const std::filesystem::path& session, const std::filesystem::path& cache,
               const std::filesystem::path& folder, const std::vector<std::string>& specs);

}  // namespace texc
