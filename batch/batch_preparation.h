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

}  // namespace batch
