#pragma once
// The denoisers' part of the GPU core's releases: the upscaler runtime and the idle denoise
// device go with the process-wide GPU state, and the runtime of a lost device goes with the
// renderer that used it. Installed once by the program's entry.

void installDenoiserReleaseSteps();
