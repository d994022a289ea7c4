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
    std::uint32_t dataImage = 0;  // tonemap: 1 shows a data element's values (clamped to 0..1) without the curve
};

// What the exposure meter writes into its output buffer (u2), which is zeroed before the
// dispatch: the luminance sum and the pixel count, plus the state the groups share.
struct ExposureMeterResult {
    float luminanceSum = 0.0f;     // word 0: sum of 0.2126 R + 0.7152 G + 0.0722 B over the pixels
    std::uint32_t pixelCount = 0;  // word 1
    std::uint32_t groupsDone = 0;  // word 2: groups finished (the last one writes word 0)
    std::uint32_t reserved = 0;
    std::uint64_t sumUnits[2] = {0, 0};  // the sum in units of 2^-24, 128 bits (low word first)
};
static_assert(sizeof(ExposureMeterResult) == 32, "the exposure result is 32 bytes");

// Pixel luminance is counted in units of 2^-24; a pixel counts at most 2^24 (a negative
// or not-a-number luminance counts 0).
inline constexpr double kExposureUnitsPerLuminance = 16777216.0;
inline constexpr float kExposureMaxLuminance = 16777216.0f;

}  // namespace core_kernels
