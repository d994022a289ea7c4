#pragma once
// The kernels a scene about to be opened needs, queued on the shader warm-up before its
// renderer asks for them, so that the pipelines compile beside the running view.

#include <filesystem>

class Asset;

// Queues the kernel variants `scene` needs (its material version, shadow glass, both kernel
// families) and their material-record twins, at background priority. A failure logs
// "SHADER WARMUP skipped: <what>" and the kernels compile when first used.
void queueSceneWarmup(const std::filesystem::path& kernelPath, const Asset& scene);
