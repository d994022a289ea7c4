#pragma once
// The white-balance matrix: chromatic adaptation (Bradford) in linear sRGB that neutralises a
// light of a chosen colour temperature and tint.

#include <array>

using Matrix3x3 = std::array<double, 9>;  // row by row

// Identity when off, or when the temperature is exactly 6500 K and the tint exactly 0.
Matrix3x3 whiteBalanceMatrix(bool on, double temperature, double tint);
// XYZ of the white of a temperature (kelvin, clamped to 2000..12000) and tint (-1..1), Y = 1.
std::array<double, 3> tintedWhiteXyz(double temperature, double tint);
// Chromaticity on the Planckian locus (the cubic-spline approximation of Kim et al.).
std::array<double, 2> planckianXy(double temperature);
// Inverse by the adjugate over the determinant.
Matrix3x3 invertMatrix3x3(const Matrix3x3& m);
