#pragma once
// The scene loader's workers: how many run, and one fork-join over them.

#include <functional>

// Worker count for the fork-join steps: hardware threads clamped to 1..8.
unsigned sceneWorkerCount();

namespace scene_parallel_detail {
// Runs body(k) for k in [0, n) on a oneTBB arena of n threads.
void forkJoin(unsigned n, const std::function<void(unsigned)>& body);
}  // namespace scene_parallel_detail
