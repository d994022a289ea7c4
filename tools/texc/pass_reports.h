#pragma once
// The reports of the two passes: the content digest stamped into their arrays, one CSV row
// per layer, and the "albedo" and "surface" blocks of the run report.

#include "tools/texc/cache_writer.h"

#include <cstdint>
#include <vector>

namespace texc {

void writeAlbedoReport(CacheWriter& writer, const std::vector<LayerResult>& summaries,
                       const std::vector<std::uint64_t>& hashes, const PassStats& stats, std::uint32_t layers,
                       std::uint32_t size);

void writeSurfaceReport(CacheWriter& writer, const std::vector<LayerResult>& summaries,
                        const std::vector<std::uint64_t>& hashes, const PassStats& stats, std::uint32_t layers,
                        std::uint32_t size);

}  // namespace texc
