#pragma once
// The experimental wavefront mode: the five stage kernels, the two path-state buffers, the
// two ray queues, the indirect dispatch arguments and their command signature. The init
// pipeline's presence is the mode's flag.

#include <cstdint>

#include "platform/sgpu/sgpu.h"

struct WavefrontState {
    sgpu::Ref<sgpu::PipelineState> init, trace, shade, resolve, kick;
    sgpu::Ref<sgpu::Resource> pathA, pathB, queueA, queueB, arguments;
    sgpu::Ref<sgpu::CommandSignature> signature;
};

namespace wavefront {

inline constexpr std::uint64_t kPathStateBytes = 80;
inline constexpr std::uint64_t kArgumentBytes = 16;

// Bytes of one path-state buffer and of one queue (a count, then one entry per pixel).
inline std::uint64_t pathStateBytes(std::uint32_t width, std::uint32_t height) {
    return std::uint64_t(width) * height * kPathStateBytes;
}
inline std::uint64_t queueBytes(std::uint32_t width, std::uint32_t height) { return std::uint64_t(width) * height * 4 + 4; }

// Bounces of a frame: the "Path depth" word rounded, within 1..8; the frame runs one more
// kick-trace-shade iteration than that.
std::uint32_t bounces(float pathDepth);

}  // namespace wavefront
