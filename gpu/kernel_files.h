#pragma once
// Kernel files of the kernel folder: variant names, the fixed lists the warm-up is given,
// the scene-opening list, and making a compute pipeline from a file (through the cache).

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sgpu/sgpu.h"

namespace gpu {

using KernelList = std::vector<std::filesystem::path>;

// "-oct" then "-diffuse" inserted before the extension.
std::filesystem::path kernelVariantPath(const std::filesystem::path& path, bool oct, bool diffuse);
// A regular file; other kinds are absent. Status errors other than "not found" throw.
bool isKernelFilePresent(const std::filesystem::path& path);
// Reads the file and creates its pipeline, from the pipeline cache when the device and root
// signature are the warm-up service's. "Cannot open compute shader ..." / "Compute shader is empty: ...".
sgpu::Ref<sgpu::PipelineState> createComputePipeline(sgpu::Device* device, sgpu::RootSignature* rootSignature,
                                                     const std::filesystem::path& path);

KernelList kernelSetFiles(const std::filesystem::path& folder);
KernelList directStreamKernelFiles(const std::filesystem::path& folder);
// The material-records twins of the default and Sobol ray kernels in the given variant:
// "ray[-shadow][-ld]" + the variant's suffixes + "-hmr.dxil", those present.
KernelList hmrTwinFiles(const std::filesystem::path& folder, bool oct, bool diffuse, bool shadow);
// The kernels opening a scene needs, each once, in the order they are needed first.
KernelList listOpenKernels(const std::filesystem::path& folder, bool oct, bool diffuse, bool shadow, bool all,
                           int familyMask);

}  // namespace gpu
