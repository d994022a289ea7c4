#pragma once
// The kernels of the built-in real-time denoiser that stands in for the vendor's NRD kit:
// temporal accumulation by world-space motion, one à-trous pass guided by normals and view
// depth, and the history update. Shared by the kernel module and the denoiser's library
// (denoise/nrd_library.cpp), which lists the passes, their resources and constants.
//
// Every pass binds: b0 the pass constants (root CBV), t0.. space 1 its shader-resource table,
// u0.. space 1 its unordered-access table, in the orders below. Matrices are rows of four
// acting on column vectors (p' = M · p).

#include <cstdint>

namespace nrd_contract {

inline constexpr std::uint32_t kGroupSize = 8;
inline constexpr std::uint32_t kResourceSpace = 1;

// Accumulation modes, as the common settings carry them.
inline constexpr std::uint32_t kContinue = 0, kRestart = 1, kClearAndRestart = 2;

// Temporal pass. SRVs: motion, normal-roughness, view Z, noisy diffuse, noisy specular,
// history diffuse, history specular, history length, previous view Z, previous normal-roughness.
// UAVs: accumulated diffuse, accumulated specular, accumulated length.
inline constexpr std::uint32_t kTemporalSrvs = 10, kTemporalUavs = 3;
// À-trous pass. SRVs: normal-roughness, view Z, accumulated diffuse, accumulated specular.
// UAVs: output diffuse, output specular.
inline constexpr std::uint32_t kAtrousSrvs = 4, kAtrousUavs = 2;
// History pass. SRVs: normal-roughness, view Z, accumulated diffuse, accumulated specular,
// accumulated length. UAVs: history diffuse, history specular, history length, previous view Z,
// previous normal-roughness.
inline constexpr std::uint32_t kHistorySrvs = 5, kHistoryUavs = 5;

struct PassConstants {
    float clipToView[16];       // current frame
    float viewToWorld[16];      // current frame
    float worldToClipPrev[16];  // previous frame
    float worldToViewPrev[16];  // previous frame
    std::uint32_t rectWidth, rectHeight, resourceWidth, resourceHeight;
    float motionScale[4];       // world-space motion: previous position = position + motion × scale
    std::uint32_t accumulationMode, maxDiffuseFrames, maxSpecularFrames, stepSize;
    float denoisingRange;       // |view Z| at or beyond it is background: passed through
    float depthThreshold;       // relative view-Z tolerance of history and of the à-trous weights
    float normalThreshold;      // least dot product of history normals
    float normalPower;          // à-trous normal weight exponent
};
static_assert(sizeof(PassConstants) == 320, "the pass constants are 320 bytes");

}  // namespace nrd_contract
