#include "denoise/nrd_warmup.h"

namespace gpu {

// The denoiser keeps no GPU pipelines yet, so there is nothing to compile.
double warmNrdPipelines() { return -1; }

}  // namespace gpu
