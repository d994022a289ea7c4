#include "renderer/sky/correction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace sky {

// The committed tables, compiled in by the build (renderer/sky/tables/t*.bin).
extern "C" const unsigned char halcyte_sky_correction_t1[];
extern "C" const unsigned char halcyte_sky_correction_t2[];
extern "C" const unsigned char halcyte_sky_correction_t3[];

namespace {

CorrectionTable loadTable(const unsigned char* bytes) {
    CorrectionTable table;
    std::memcpy(table.data(), bytes, sizeof(table));
    return table;
}

template <std::size_t N>
int spanOf(const std::array<double, N>& nodes, double value) {
    int i = 0;
    while (i < static_cast<int>(N) - 2 && value > nodes[i + 1]) ++i;
    return i;
}

}  // namespace

const CorrectionTable& correctionTable(int number) {
    static const CorrectionTable t1 = loadTable(halcyte_sky_correction_t1);
    static const CorrectionTable t2 = loadTable(halcyte_sky_correction_t2);
    static const CorrectionTable t3 = loadTable(halcyte_sky_correction_t3);
    return number == 3 ? t3 : number == 2 ? t2 : t1;
}

int correctionTableForModel(int skyModel) { return skyModel == 3 ? 3 : skyModel == 0 ? 2 : 1; }

SkyCorrectionGrid blendCorrection(const CorrectionTable& table, float sunElevation, float turbidity) {
    if (!std::isfinite(sunElevation)) sunElevation = 45.0f;
    if (!std::isfinite(turbidity)) turbidity = 2.5f;
    sunElevation = std::clamp(sunElevation, 2.0f, 90.0f);
    turbidity = std::clamp(turbidity, 2.0f, 5.0f);
    const NodeSpan e = sunElevationSpan(sunElevation);
    const NodeSpan t = turbiditySpan(turbidity);
    SkyCorrectionGrid grid{};
    for (int v = 0; v < kViewElevationNodes; ++v)
        for (int g = 0; g < kSunAngleNodes; ++g)
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int en, int tn) { return table[correctionIndex(en, tn, v, g, c)]; };
                const float a = at(e.lower, t.lower) + (at(e.lower, t.lower + 1) - at(e.lower, t.lower)) * t.weight;
                const float b =
                    at(e.lower + 1, t.lower) + (at(e.lower + 1, t.lower + 1) - at(e.lower + 1, t.lower)) * t.weight;
                grid[v][g][c] = a + (b - a) * e.weight;
            }
    return grid;
}

SkyCorrectionGrid buildSkyCorrection(float sunElevation, float turbidity, int skyModel) {
    return blendCorrection(correctionTable(correctionTableForModel(skyModel)), sunElevation, turbidity);
}

CorrectionLookup correctionLookup(double viewElevation, double angleToSun) {
    const double v = std::clamp(viewElevation, 0.0, 90.0);
    const double g = std::clamp(angleToSun, 0.0, 180.0);
    CorrectionLookup l;
    l.view = spanOf(kViewElevations, v);
    l.angle = spanOf(kSunAngles, g);
    l.viewWeight = (v - kViewElevations[l.view]) / (kViewElevations[l.view + 1] - kViewElevations[l.view]);
    l.angleWeight = (g - kSunAngles[l.angle]) / (kSunAngles[l.angle + 1] - kSunAngles[l.angle]);
    return l;
}

std::array<double, 3> sampleSkyCorrection(const SkyCorrectionGrid& grid, double viewElevation, double angleToSun) {
    const CorrectionLookup l = correctionLookup(viewElevation, angleToSun);
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c) {
        const double lo = grid[l.view][l.angle][c] + (grid[l.view][l.angle + 1][c] - grid[l.view][l.angle][c]) * l.angleWeight;
        const double hi =
            grid[l.view + 1][l.angle][c] + (grid[l.view + 1][l.angle + 1][c] - grid[l.view + 1][l.angle][c]) * l.angleWeight;
        out[c] = lo + (hi - lo) * l.viewWeight;
    }
    return out;
}

bool correctionCellReachable(double e, int viewNode, int angleNode) {
    // A node weighs on the open interval between its neighbours (an end node also at its
    // own end). A view of elevation v with the sun at e sees every angle between |v - e|
    // and 180 - v - e, so the cell is reached when some v in the node's interval above the
    // horizon has |v - e| below the angle node's upper neighbour and v + e + the angle
    // node's lower neighbour below 180.
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double viewLo = viewNode == 0 ? 0.0 : kViewElevations[viewNode - 1];
    const double viewHi = viewNode == kViewElevationNodes - 1 ? inf : kViewElevations[viewNode + 1];
    const double angleLo = angleNode == 0 ? -inf : kSunAngles[angleNode - 1];
    const double angleHi = angleNode == kSunAngleNodes - 1 ? inf : kSunAngles[angleNode + 1];
    const double lower = std::max({viewLo, 0.0, e - angleHi});                // all strict
    const double upperOpen = std::min({viewHi, e + angleHi, 180.0 - e - angleLo});  // strict
    if (upperOpen > 90.0) return lower < 90.0;  // the zenith itself (v = 90) counts
    return lower < upperOpen;
}

}  // namespace sky
