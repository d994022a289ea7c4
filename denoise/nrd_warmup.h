#pragma once
// Pipeline warm-up of the real-time denoiser, run by `--warm-shaders` beside the kernel
// pipelines.

namespace gpu {

// Compiles the denoiser's pipelines on the warm-up device and returns the seconds taken;
// a negative value when there is nothing to compile (the denoiser has no GPU pipelines
// yet). Raises on failure.
double warmNrdPipelines();

}  // namespace gpu
