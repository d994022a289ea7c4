#pragma once
// The second half of a `--render` set-up: the scene is loaded, the project's state is
// carried onto it, the renderer is built and every feature the options ask for is switched
// on, so that the still road (or the serve loop) can start tracing.

#include "batch/batch_run.h"

namespace batch {

// Loads the scene and builds `run.renderer`; may replace `run.samples` by the parity count.
void prepareSceneAndRenderer(BatchRun& run);

// Plans an upscale of the options' factor for the run's renderer (printing its plan line) and
// switches on what the plan needs: the denoiser's guide images, and for DLSS Ray
// Reconstruction the viewport denoisers it renders through.
UpscaleRun planRunUpscale(BatchRun& run, const BatchOptions& options);

// Once the large transients of a set-up are done (the scene build's staging, scratch and
// scene copy; the first frame's own), gives back to the host what would otherwise stay with
// the process through the render: the freed device memory kept for reuse, and the free pages
// of the C heap.
void releaseSetUpMemory(Renderer& renderer);

}  // namespace batch
