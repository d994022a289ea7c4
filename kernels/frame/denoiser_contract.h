#pragma once
// What the trace kernels hand the real-time denoiser and what its compose kernel makes of
// it. Shared by the trace kernels (kernels/path/denoiser_inputs.h), the compose kernel
// (nrd_compose_kernel.cpp), the renderer and the tests.
//
// With denoiser mode 1 or 2 in the frame constants (not idle, not DLSS) a trace kernel
// splits each pixel's sample at its first surface (the primary vertex):
//   - the light the camera sees there itself (emission, a light shape, the environment or
//     the background of a ray that meets nothing) goes to the linear image as it is, this
//     frame's sample only, never blended into a running mean;
//   - the light the surface scatters towards the camera goes to the denoiser's inputs, split
//     by lobe: what its diffuse lobe scatters, divided by the diffuse factor, and what its
//     other lobes scatter, divided by the specular factor (demodulated radiance), with the
//     distance to the second vertex in alpha. Next-event light is split by the BSDF's own
//     diffuse and glossy parts; light found later follows the lobe sampled at the surface.
//     The factors go to their own inputs, so the compose kernel multiplies back with exactly
//     what was divided: the split never changes the mean.
// The input textures are the seven unordered-access views at heap slots 7.. (root parameter
// 28, registers u8 to u14), in the order of InputSlot.
//
// The delta pass (the "ray-delta" kernels, the frame's secondary pass after the trace, with
// the same bindings) traces the same paths again and takes over the pixels whose first
// surface scatters through delta lobes alone (a smooth mirror, smooth glass): what the
// camera sees through them is a sharp image the denoiser's filter would only blur. Such a
// pixel's whole sample goes to the linear image, its diffuse and specular inputs to zero
// (the specular one keeps the hit distance of what the delta lobe meets) and its factors to
// zero; every other pixel keeps what the trace wrote.
//
// The compose kernel ("ray-nrd-compose.dxil", pass constant 1) then writes, per trace
// pixel, the linear image pixel + denoised diffuse x diffuse factor + denoised specular x
// specular factor (raw mode shows the noisy inputs instead of the denoised ones) and, unless
// the temporal resolve is off (frame flag 8) or the history was reset (flag 1), blends it
// with the previous frame's resolved colour where the same surface was: a running mean
// while the camera rests, a short history while it moves. The result replaces the linear
// image pixel and the current bank's resolved colour. Pass constant 2 (a reduced trace
// without an upscaler) leaves everything as it is: the post stage stretches the reduced
// trace to the output (frame flag kBilinearStretch).
//
// Header only and free of everything else of the program.

#include <cmath>
#include <cstdint>

namespace denoiser_contract {

// The denoiser's input textures, in heap order from slot 7.
enum InputSlot : std::uint32_t {
    kMotion,           // RGBA16F: world-space motion to the previous frame (previous - current position)
    kNormalRoughness,  // R10G10B10A2: octahedral world normal (0.5 n + 0.5) in RG, linear roughness in B
    kViewZ,            // R32F: z of the hit in view space (negative in front of the camera)
    kDiffuse,          // RGBA16F: demodulated diffuse radiance, hit distance
    kSpecular,         // RGBA16F: demodulated specular radiance, hit distance
    kDiffuseFactor,    // RGBA16F: what the diffuse radiance was divided by
    kSpecularFactor,   // RGBA16F: what the specular radiance was divided by
    kInputCount
};
inline constexpr std::uint32_t kInputRegister = 8;  // u8 .. u14, heap slots 7 .. 13

// Pixels without a surface carry this view Z (beyond every denoising range).
inline constexpr float kBackgroundViewZ = -1.0e7f;
// Factors never fall below this, so dark surfaces do not blow up their inputs.
inline constexpr float kLeastFactor = 0.01f;
// Demodulated radiance is kept inside half floats.
inline constexpr float kLargestInput = 60000.0f;

// Root parameter 32: per pixel (y * traceWidth + x) two records.
struct PrimarySunRecord {
    float current[4];      // this sample's sun light at the primary vertex; w 1 when it has one
    float progressive[4];  // the running mean of `current` over the accumulation
};
static_assert(sizeof(PrimarySunRecord) == 32);

// Root parameter 33: two banks of width x height records; bank = frame index & 1, record
// y * traceWidth + x of the bank. The trace kernels write the position, normal and raw
// fields, the compose kernel the resolved colour, its history length and the reason.
struct ResolvedRecord {
    float resolved[3];
    float historyLength;     // frames in the resolved colour, 0 where nothing was composed
    float position[3];       // world position of the primary vertex
    std::uint32_t instance;  // its instance, ~0 without one
    float normal[3];         // geometric normal, towards the camera
    std::uint32_t materialClass;
    float raw[3];            // this frame's whole sample, unfiltered
    std::uint32_t reason;    // how the history was used (Reason)
};
static_assert(sizeof(ResolvedRecord) == 64);

enum MaterialClass : std::uint32_t {
    kClassNone = 0,        // no surface: the environment, the background or a light shape
    kClassDiffuse = 1,
    kClassGlossy = 2,      // a dielectric coat or layer over the diffuse
    kClassMetal = 3,
    kClassGlass = 4,
    kClassEmissive = 5,    // emits light itself
};

enum Reason : std::uint32_t {
    kReasonKept = 0,         // blended with the history
    kReasonReset = 1,        // history reset or the temporal resolve off
    kReasonNoSurface = 2,    // nothing to reproject
    kReasonOffScreen = 3,    // the surface was outside the previous frame
    kReasonDisoccluded = 4,  // the previous frame showed another surface there
};

// Compose passes (root constant 23).
inline constexpr std::uint32_t kComposeTrace = 1, kComposeOutput = 2;
// Resolved history lengths: a resting camera keeps a running mean, a moving one a few frames.
inline constexpr float kRestingHistory = 65536.0f, kMovingHistory = 4.0f;

inline std::uint64_t bankOffset(std::uint32_t frameIndex, std::uint64_t recordsPerBank) {
    return (frameIndex & 1u) * recordsPerBank;
}

// The octahedral encoding of a unit normal into [0, 1]^2, as the denoiser decodes it.
inline void encodeOctahedral(const float n[3], float out[2]) {
    const float sum = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
    float x = sum > 0 ? n[0] / sum : 0.0f, y = sum > 0 ? n[1] / sum : 0.0f;
    if (n[2] < 0) {
        const float ox = x, oy = y;
        x = (1.0f - std::fabs(oy)) * (ox >= 0 ? 1.0f : -1.0f);
        y = (1.0f - std::fabs(ox)) * (oy >= 0 ? 1.0f : -1.0f);
    }
    out[0] = x * 0.5f + 0.5f;
    out[1] = y * 0.5f + 0.5f;
}

// Where a world position lies in a frame seen through a view-projection matrix of the
// renderer's convention (a row vector times the matrix, rows stored one after the other):
// false behind the camera; else the pixel coordinates (centres at + 0.5).
inline bool projectToPixel(const float m[16], const float p[3], float width, float height, float& px, float& py) {
    float clip[4];
    for (int c = 0; c < 4; ++c) clip[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
    if (!(clip[3] > 0)) return false;
    px = (clip[0] / clip[3] * 0.5f + 0.5f) * width;
    py = (0.5f - clip[1] / clip[3] * 0.5f) * height;
    return std::isfinite(px) && std::isfinite(py);
}

}  // namespace denoiser_contract
