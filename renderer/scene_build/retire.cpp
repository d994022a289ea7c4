/*
 * Drops the old top level on the calling thread, then the bottom levels in parallel, and returns
 * after the last release.
 */
#include "renderer/scene_build/retire.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace {

// Bottom levels released by one task.
constexpr std::size_t kReleaseGrain = 64;

}  // namespace

void releasePreviousStructures(sgpu::Ref<sgpu::Resource> topLevel, std::vector<sgpu::Ref<sgpu::Resource>> bottomLevels) {
    topLevel.reset();
    // Tasks reset separate elements, so no lock is needed.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bottomLevels.size(), kReleaseGrain),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t k = r.begin(); k < r.end(); ++k) bottomLevels[k].reset();
                      });
}
