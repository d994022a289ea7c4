#include "scene/scene_workers.h"

#include <algorithm>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

unsigned sceneWorkerCount() {
    // The threads this process may run on (its affinity), not every processor of the machine.
    unsigned n = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
    return std::clamp(n, 1u, 8u);
}

namespace scene_parallel_detail {

void forkJoin(unsigned n, const std::function<void(unsigned)>& body) {
    if (n <= 1) {
        body(0u);
        return;
    }
    tbb::task_arena arena(static_cast<int>(n));
    arena.execute([&] {
        tbb::parallel_for(0u, n, [&](unsigned w) { body(w); }, tbb::static_partitioner());
    });
}

}  // namespace scene_parallel_detail
