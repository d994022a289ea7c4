#pragma once
// `gpu-compare <session> [layers]`: re-encodes a session's layers on the CPU block encoders
// and on the GPU encoder and prints one JSON object with how many blocks and chains came
// out identical, the time each took, and the quality of each encoder's result.

#include <cstdint>
#include <filesystem>

namespace texc {

// 1 when the GPU encoder is unavailable (its reason on standard error), 0 after a complete
// comparison; throws "GPU encode failed" when a GPU chain fails.
int gpuCompare(const std::filesystem::path& session, std::uint32_t layerLimit);

}  // namespace texc
