#pragma once
// What the sky, sun and cloud kernels read, shared by the kernel modules and the renderer
// code that fills it: the environment table and its alias table, the cloud backdrop's
// packed words, the frame environment block of the frame constants, and the constant block
// and resources of the GPU cloud bake. Layouts here are a contract: offsets never move.

#include <cstddef>
#include <cstdint>

#include "kernels/frame/frame_contract.h"

namespace sky_layout {

// --- Environment table -------------------------------------------------------------------
// 1024 x 512 texels of linear RGBA floats (A = 1), row after row. Texel (r, c) holds the
// radiance from polar angle (r + 0.5) pi / 512 (from +Z, the world is Z-up) and azimuth
// 2 pi ((c + 0.5) / 1024 - 0.5) - sky rotation. Rows 0-255 are the sky, 256-511 the ground.
inline constexpr std::uint32_t kEnvironmentWidth = 1024;
inline constexpr std::uint32_t kEnvironmentHeight = 512;
inline constexpr std::uint32_t kEnvironmentSkyRows = 256;
inline constexpr std::uint32_t kEnvironmentTexels = kEnvironmentWidth * kEnvironmentHeight;  // 524,288
inline constexpr std::uint32_t kEnvironmentFloats = kEnvironmentTexels * 4;                  // 2,097,152
inline constexpr std::uint64_t kEnvironmentBytes = std::uint64_t(kEnvironmentFloats) * 4;    // 8 MiB

// --- Alias table --------------------------------------------------------------------------
// One entry per environment texel, same order (r * 1024 + c).
struct AliasEntry {
    std::uint32_t alias = 0;    // texel taken when the first choice is rejected
    float threshold = 1.0f;     // probability of keeping the texel itself
    float pdf = 0.0f;           // density of choosing this texel, per steradian
    std::uint32_t reserved = 0;
};
static_assert(sizeof(AliasEntry) == 16, "alias entries are four 32-bit words");
static_assert(offsetof(AliasEntry, alias) == 0 && offsetof(AliasEntry, threshold) == 4 &&
              offsetof(AliasEntry, pdf) == 8 && offsetof(AliasEntry, reserved) == 12);
inline constexpr std::uint32_t kAliasWords = kEnvironmentTexels * 4;  // 2,097,152
inline constexpr std::uint64_t kAliasBytes = std::uint64_t(kAliasWords) * 4;

// --- Cloud backdrop -------------------------------------------------------------------------
// W columns over the full circle and W / 4 + 2 rows: W / 4 rows over the upper hemisphere at
// polar step pi / (W / 2), then two ground rows. Each texel is one R9G9B9E5 word.
inline constexpr std::uint32_t kBackdropWidth = 4096;
inline constexpr std::uint32_t backdropRows(std::uint32_t width) { return width / 4 + 2; }
inline constexpr std::uint32_t kBackdropHeight = backdropRows(kBackdropWidth);  // 1026
static_assert(kBackdropHeight == 1026);
// The shared-exponent word: red bits 0-8, green 9-17, blue 18-26, exponent 27-31, bias 15.
inline constexpr std::uint32_t kRgb9e5MantissaBits = 9;
inline constexpr std::uint32_t kRgb9e5GreenShift = 9;
inline constexpr std::uint32_t kRgb9e5BlueShift = 18;
inline constexpr std::uint32_t kRgb9e5ExponentShift = 27;
inline constexpr std::int32_t kRgb9e5ExponentBias = 15;

// Shader-visible descriptor slots after the renderer's descriptor base.
inline constexpr std::uint32_t kBackdropSlot = 13;     // R32_UINT texture 2D
inline constexpr std::uint32_t kCloudShadowSlot = 16;  // R16_FLOAT texture 2D

// Cloud state code of the frame constants.
inline constexpr std::uint32_t kCloudStateBackdropValid = 1;  // bit 0
inline constexpr std::uint32_t kCloudStateGpuMapsValid = 2;   // bit 1

// --- Frame environment ------------------------------------------------------------------------
inline constexpr std::uint32_t kFrameEnvironmentSettingsWords = 132;
inline constexpr std::uint32_t kFrameEnvironmentFlipped = 1u;       // flags bit 0: the environment map is flipped
inline constexpr std::uint32_t kFrameEnvironmentSunInvisible = 2u;  // flags bit 1: the sun disc is invisible
inline constexpr std::uint32_t kFrameEnvironmentOneColour = 4u;     // flags bit 2: every texel of the environment table holds one colour
inline constexpr std::uint32_t kFrameEnvironmentOneDensity = 8u;    // flags bit 3: every entry of its alias table gives one density
inline constexpr std::uint32_t kFrameEnvironmentToScatter = 16u;    // flags bit 4: surfaces leave the environment to their scattered rays

// The sky's part of the frame environment block of the frame contract; the words it leaves
// at zero (and a few inside the settings words) are the trace bindings' to fill.
struct FrameEnvironment {
    float settings[kFrameEnvironmentSettingsWords] = {};  // words 0-131, changed for the kernels
    std::uint32_t lightCount = 0;
    std::uint32_t environmentSampling = 0;
    std::uint32_t bindings0[2] = {};  // the trace bindings' words
    float whiteBalance[3][4] = {};   // three rows of 3 floats, each followed by a zero word
    std::uint32_t bindings1[5] = {};
    std::uint32_t flags = 0;
    std::uint32_t bindings2[2] = {};
};
namespace env_offset = frame_contract::environment_offset;
static_assert(sizeof(FrameEnvironment) == frame_contract::kFrameEnvironmentBytes, "the frame environment block is 624 bytes");
static_assert(kFrameEnvironmentSettingsWords == frame_contract::kEnvironmentSettingsWords);
static_assert(offsetof(FrameEnvironment, lightCount) == env_offset::kLightCount);
static_assert(offsetof(FrameEnvironment, environmentSampling) == env_offset::kEnvironmentSampling);
static_assert(offsetof(FrameEnvironment, whiteBalance) == env_offset::kWhiteBalance);
static_assert(offsetof(FrameEnvironment, flags) == env_offset::kEnvironmentFlags);

// --- GPU cloud bake ----------------------------------------------------------------------------
inline constexpr std::uint32_t kGpuBackdropWidth = 8192;
inline constexpr std::uint32_t kGpuBackdropRows = backdropRows(kGpuBackdropWidth);  // 2050
static_assert(kGpuBackdropRows == 2050);
// The cloud-shadow map: texel (x, y) of 1024 x 1024 holds the share of sunlight (R16_FLOAT,
// 0..1) that reaches the ground through the clouds along the sun where the ray meets the
// cloud base at (origin x + ((x + 0.5) / 1024 - 0.5) extent, origin y + ((y + 0.5) / 1024
// - 0.5) extent) (words 72-74), darkened by the shadow strength (word 50).
inline constexpr std::uint32_t kCloudShadowSize = 1024;
inline constexpr std::uint32_t kNoiseBaseSize = 128;
inline constexpr std::uint32_t kNoiseDetailSize = 64;
inline constexpr std::uint32_t kGroundSumBytes = 256;

// The constant block: 432 32-bit words (floats unless noted), written three times into one
// upload buffer (environment, backdrop and shadow passes), which differ only in words 64-71.
inline constexpr std::uint32_t kCloudBakeWords = 432;
inline constexpr std::uint32_t kCloudBakeBlockBytes = kCloudBakeWords * 4;  // 1728
inline constexpr std::uint32_t kCloudBakeCopyOffsets[3] = {0, 1792, 3584};
inline constexpr std::uint32_t kCloudBakeBufferBytes = 5376;
static_assert(kCloudBakeBlockBytes <= 1792 && 3584 + kCloudBakeBlockBytes <= kCloudBakeBufferBytes);

namespace cloud_word {
enum : std::uint32_t {
    perezY = 0,           // 0-3: A, B, C, D of Y
    perezX = 4,           // 4-7: A, B, C, D of x
    perezYc = 8,          // 8-11: A, B, C, D of y
    perezE = 12,          // 12-14: E of Y, x, y
    skyRotation = 15,
    zenith = 16,          // 16-18: Yz, xz, yz
    groundAlbedo = 19,
    normalisers = 20,     // 20-22: F_Y, F_x, F_y
    turbidity = 23,
    channelScales = 24,   // 24-26
    hazeScale = 27,       // 35148.26175869121 / clamp(turbidity, 1.7, 10)
    sunDirection = 28,    // 28-30
    shadowsSun = 31,
    cloudSun = 32,        // 32-35: colour, 1
    ambient = 36,         // 36-39: E / pi, 0
    ground = 40,          // 40-43: ground light, extra
    cloudBase = 44,       // 44-47: base, top, feature size, extinction
    coverageThreshold = 48,  // 48-51: threshold, softness, shadow strength, cirrus
    cloudOffset = 52,     // 52-55: offset x, y, noise offset x, y
    windSin = 56,         // 56-59: sin, cos of the wind direction, shadow anchor x, y
    anchorWidth = 60,     // 60-63: anchor width, blend weight, cloud offset x 1.6, y x 1.6
    passWidth = 64,       // uint: 1024 | W | 0
    passRows = 65,        // uint: 512 | R | 0
    passFirstRow = 66,    // uint
    passRowCount = 67,    // uint
    passStepAngle = 68,
    passQuality = 69,
    passMaxSteps = 70,
    passDetail = 71,
    shadowOrigin = 72,    // 72-75: origin x, y, extent, 1024
    correction = 76,      // 76-427: 8 x 11 RGB0 entries
    sunLight = 428,       // 428-431: colour, 0
};
}  // namespace cloud_word
static_assert(cloud_word::correction + 8 * 11 * 4 == cloud_word::sunLight);
static_assert(cloud_word::sunLight + 4 == kCloudBakeWords);

// Register layout of the cloud kernels: b0 the constant block; t0-t2 the noise textures;
// u0 environment (structured, 16-byte elements), u1 backdrop (R32_UINT), u2 cloud shadow
// (R16_FLOAT), u3 ground sum (16 x 16 bytes), u4-u6 the noise textures for writing.
inline constexpr std::uint32_t kCloudDescriptorCount = 10;
inline constexpr const char* kCloudKernelFiles[7] = {
    "sky-clouds-noise-base.dxil", "sky-clouds-noise-detail.dxil", "sky-clouds-map.dxil",
    "sky-clouds-ground-sum.dxil", "sky-clouds-ground-fill.dxil",  "sky-clouds-backdrop.dxil",
    "sky-clouds-shadow.dxil"};

}  // namespace sky_layout
