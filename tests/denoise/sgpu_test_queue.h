#pragma once
// The shared software-GPU harness on a private adapter of the denoiser tests' own (its name,
// vendor and LUID), with float RGBA upload and readback of textures in any uncompressed format.

#include <cstdint>
#include <string>

#include "recording_ngx.h"
#include "support/sgpu_harness.h"

namespace denoise_test {

struct TestGpu : test_support::SgpuHarness {
    explicit TestGpu(std::uint32_t luid, std::uint32_t vendor = 0x5347, const std::string& name = "sgpu software GPU (CPU)") {
        device = deviceOn(name, vendor, luid);
        openQueue();
    }
};

}  // namespace denoise_test
