#pragma once
// Renders and saves one final frame on an already prepared renderer: the frame's own
// inputs are applied, samples accumulate one draw at a time until the count, the time
// limit, adaptive convergence or a cancelling callback, and the output is written.

#include <cstdint>

#include "batch/final_frame_record.h"
#include "batch/output_names.h"
#include "batch/progress_reports.h"

class Renderer;
struct UpscaleRun;

namespace batch {

struct FinalFrameServices {
    Clock clock = steadyClock();
    SleepFunction sleep;  // the waits of the frame writer's retries
};

// Answers the samples traced. Throws "Invalid frame samples or time limit", "Frame
// cancelled", and whatever the renderer and the writers raise.
// upscale: the job's upscale plan, or null (a factor of 0 is no upscale either).
std::uint32_t renderFinalFrame(Renderer& renderer, const FinalFrame& frame, bool denoise,
                               const ProgressCallback& progress, const FinalFrameServices& services = {},
                               const UpscaleRun* upscale = nullptr);

}  // namespace batch
