#pragma once
// Rounding doubles to six significant digits, as "%g" prints them, without formatting text
// except near a tie or far from the exponents the power table covers.

namespace forest_bridge {

// Infinities, NaN and both zeros come back unchanged.
double roundG6(double x);

}  // namespace forest_bridge
