#pragma once
// Pipeline warm-up of the real-time denoiser, run by `--warm-shaders` beside the kernel
// pipelines.

namespace gpu {

// Builds the real-time denoiser's pipelines on the default adapter's device and returns the
// seconds taken (a negative value would mean nothing to compile). Raises on failure.
double warmNrdPipelines();

}  // namespace gpu
