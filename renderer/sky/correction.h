#pragma once
// The per-direction RGB correction of the Preetham sky: three tables of factors over
// [sun elevation node][turbidity node][view elevation node][angle-to-sun node][channel],
// the grid blended from them for one sun, and its bilinear lookup. The tables are made by
// tools/sky_tables (see its README) and compiled in from renderer/sky/tables/*.bin.

#include <array>
#include <cstddef>

#include "renderer/sky/sun.h"

namespace sky {

inline constexpr int kViewElevationNodes = 8;
inline constexpr int kSunAngleNodes = 11;
inline constexpr std::array<double, kViewElevationNodes> kViewElevations = {0, 2, 5, 10, 20, 35, 55, 90};
inline constexpr std::array<double, kSunAngleNodes> kSunAngles = {0, 3, 8, 15, 25, 40, 60, 90, 120, 150, 180};

inline constexpr std::size_t kCorrectionBlockFloats = kViewElevationNodes * kSunAngleNodes * 3;  // 264
inline constexpr std::size_t kCorrectionTableFloats =
    kSunElevationNodes * kTurbidityNodes * kCorrectionBlockFloats;  // 10,560 floats, 42,240 bytes
using CorrectionTable = std::array<float, kCorrectionTableFloats>;

constexpr std::size_t correctionIndex(int sunNode, int turbidityNode, int viewNode, int angleNode, int channel) {
    return ((static_cast<std::size_t>(sunNode) * kTurbidityNodes + turbidityNode) * kViewElevationNodes + viewNode) *
               kSunAngleNodes * 3 +
           static_cast<std::size_t>(angleNode) * 3 + channel;
}

// Table 1, 2 or 3 (T1 for sky models 1, 2, 4, 5; T2 for model 0; T3 for model 3).
const CorrectionTable& correctionTable(int number);
int correctionTableForModel(int skyModel);

// The grid of one sun: [view elevation node][angle node] RGB.
using SkyCorrectionGrid = std::array<std::array<Rgb, kSunAngleNodes>, kViewElevationNodes>;

SkyCorrectionGrid buildSkyCorrection(float sunElevation, float turbidity, int skyModel);
// The same blend over an explicit table (the table generator's checks use it).
SkyCorrectionGrid blendCorrection(const CorrectionTable& table, float sunElevation, float turbidity);

// The lookup's nodes and weights for a view elevation and an angle to the sun (degrees):
// cells (view, angle), (view, angle + 1), (view + 1, angle), (view + 1, angle + 1) weigh
// (1 - wv)(1 - wa), (1 - wv) wa, wv (1 - wa), wv wa.
struct CorrectionLookup {
    int view = 0;
    int angle = 0;
    double viewWeight = 0;
    double angleWeight = 0;
};
CorrectionLookup correctionLookup(double viewElevation, double angleToSun);

std::array<double, 3> sampleSkyCorrection(const SkyCorrectionGrid& grid, double viewElevation, double angleToSun);

// True when the lookup gives the cell a positive weight for some direction above the horizon
// while the sun stands at this elevation (degrees, 0..90). The cells it never reaches hold
// their block's filler.
bool correctionCellReachable(double sunElevation, int viewNode, int angleNode);

}  // namespace sky
