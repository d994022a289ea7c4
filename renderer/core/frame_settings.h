#pragma once
// Small functions that turn the settings block into what a frame needs: which words only
// change the post stage, the white-balance matrix, and the fog in-scatter pass option word.

#include <array>
#include <cstdint>

#include "app/records/lighting_settings.h"
#include "renderer/core/renderer_settings.h"

// The words that change only post-processing and display: 0, 8, 21-26, 36-46, 59-62,
// 96-101 and 132-257.
const std::array<int, 155>& postOnlyWords();

// Copies the post-only words of `source` into `destination`; nothing else changes.
void copyPostOnlySettings(LightingSettings& destination, const LightingSettings& source);
// Every post-only word of 0..101 equal as a float (a NaN never is, +0 equals -0) and words
// 132..257 equal byte for byte.
bool samePostOnlySettings(const LightingSettings& stored, const LightingSettings& current);
// Equal byte for byte once both have the post-only words of a default block.
bool sameExceptPostOnly(LightingSettings a, LightingSettings b);

using Matrix3d = std::array<double, 9>;  // row by row

// The chromatic adaptation (Bradford) that neutralises a light of temperature (kelvin) and
// tint, applied to linear sRGB; the identity when off or at exactly 6500 K and tint 0.
Matrix3d whiteBalanceMatrix(bool on, double temperature, double tint);
// The XYZ of that light's white, Y = 1.
std::array<double, 3> tintedWhiteXyz(double temperature, double tint);
// The chromaticity (x, y) of the Planckian locus at a temperature (the Kim et al. spline).
std::array<double, 2> planckianXy(double temperature);
// The inverse by the adjugate and the determinant (no test for a zero determinant).
Matrix3d invertMatrix3x3(const Matrix3d& m);
// A · B of 3 x 3 double matrices stored row by row; the destination is returned.
double* multiplyMatrix3x3(double destination[9], const double a[9], const double b[9]);

// The fog in-scatter pass kernels' groups: 4 x 4 cells of a level (their manifests' group).
inline constexpr std::uint32_t kFogPassGroupSize = 4;
inline constexpr std::uint32_t fogPassGroups(std::uint32_t cells) {
    return (cells + kFogPassGroupSize - 1) / kFogPassGroupSize;
}

// The packed root constant of the fog in-scatter pass dispatches.
std::uint32_t fogPassOptionWord(const FogPassSettings& options, std::uint32_t parity, std::uint8_t secondBit,
                                std::uint8_t coarseLevel);
