#pragma once
// Bindings of the core image kernels, shared by the kernel module and the renderer code
// that dispatches them (the trace kernels read kernels/frame/frame_contract.h). Registers
// follow the global compute root signature:
//   image kernels (filter, tonemap, post, exposure): t1 input float4 pixels (root parameter 1),
//                                    u2 output (root parameter 13), b0 ImageConstants (root parameter 6),
//                                    u0 the ray output image (tonemap only)

#include <cstdint>

namespace core_kernels {

// Root parameter indices of the global root signature used by these kernels.
inline constexpr std::uint32_t kSceneParameter = 0;       // t0
inline constexpr std::uint32_t kImageInputParameter = 1;  // t1
inline constexpr std::uint32_t kTableAParameter = 5;      // u0 ...
inline constexpr std::uint32_t kConstantsParameter = 6;   // b0
inline constexpr std::uint32_t kImageOutputParameter = 13; // u2

inline constexpr std::uint32_t kImageGroup = 8;

struct ImageConstants {
    std::uint32_t width = 0;   // input size in pixels
    std::uint32_t height = 0;
    float scale = 1.0f;        // the glare kernel's factor
    std::uint32_t pad = 0;
};

}  // namespace core_kernels
