#pragma once
// The still road of a batch render: the requested samples of one frame on the prepared
// renderer (one sample set per pose in the motion test modes), stopped early by the time
// limit, the stop file or adaptive convergence, with its progress lines, then the output
// image and the diagnostics.

#include <chrono>

#include "batch/batch_run.h"
#include "batch/progress_reports.h"

namespace batch {

struct StillResult {
    std::uint32_t traced = 0;
    std::chrono::steady_clock::time_point loaded;  // T0: the elapsed seconds of "SAVED" count from here
};

StillResult renderStillFrame(BatchRun& run, const Clock& clock);

}  // namespace batch
