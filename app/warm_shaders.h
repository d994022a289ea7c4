#pragma once
// `halcyte --warm-shaders [--threads N]`: compiles every kernel pipeline that opening a
// scene needs into the pipeline cache, then exits.

// Returns 0 when every pipeline was built, 1 on a failure, 2 on a usage error.
int warmShadersCommand(int argc, char** argv);
