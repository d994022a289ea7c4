// The sky correction tables as the renderer holds them: the listed rows, the value ranges,
// the filler rule and the reachability rule behind it, and the lookups.
#include "renderer/sky/correction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// The match is exact, so e has to be one of the listed elevations: 45 gives 6, while a value not
// in the list gives the node count, one past the last valid node.
int sunNode(float e) { return static_cast<int>(std::find(sky::kSunElevations.begin(), sky::kSunElevations.end(), e) - sky::kSunElevations.begin()); }
int turbidityNode(float t) { return static_cast<int>(std::find(sky::kTurbidities.begin(), sky::kTurbidities.end(), t) - sky::kTurbidities.begin()); }

}  // namespace

TEST(SkyCorrection, ListedRowsComeOutToThreeDecimals) {
    struct Row {
        int table;
        float sun, turbidity;
        int viewNode;
        float values[4][3];  // at the angles 0, 8, 90 and 180 degrees
    } rows[] = {
        {1, 45, 2.5f, 0, {{0.546f, 0.471f, 0.428f}, {0.546f, 0.471f, 0.428f}, {0.609f, 0.687f, 0.650f}, {0.546f, 0.471f, 0.428f}}},
        {1, 45, 2.5f, 7, {{0.546f, 0.471f, 0.428f}, {0.481f, 0.424f, 0.390f}, {0.578f, 0.383f, 0.348f}, {0.546f, 0.471f, 0.428f}}},
        {1, 2, 2.5f, 0, {{0.152f, 0.084f, 0.443f}, {0.156f, 0.089f, 0.278f}, {0.071f, 0.076f, 0.169f}, {0.056f, 0.074f, 0.199f}}},
        {2, 45, 2.5f, 3, {{0.839f, 0.839f, 0.839f}, {0.839f, 0.839f, 0.839f}, {0.914f, 0.914f, 0.914f}, {0.839f, 0.839f, 0.839f}}},
        {2, 2, 2.5f, 0, {{1.214f, 1.219f, 1.223f}, {1.107f, 1.108f, 1.139f}, {1.032f, 1.034f, 1.045f}, {1.048f, 1.050f, 1.062f}}},
        {3, 45, 2.5f, 0, {{0.574f, 0.686f, 0.692f}, {0.574f, 0.686f, 0.692f}, {0.991f, 1.535f, 1.559f}, {0.574f, 0.686f, 0.692f}}},
        {3, 90, 2.0f, 7, {{0.377f, 0.627f, 0.432f}, {0.396f, 0.632f, 0.467f}, {0.582f, 0.753f, 0.706f}, {0.582f, 0.753f, 0.706f}}},
    };
    // Angle nodes, not degrees: nodes 0, 2, 7 and 10 stand at the four angles for which each row
    // lists its values.
    const int angles[4] = {0, 2, 7, 10};
    // The tolerance of 5e-4 is half a unit of the third decimal, the most that rounding the listed
    // values can have moved them.
    for (const Row& r : rows)
        for (int a = 0; a < 4; ++a)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(sky::correctionTable(r.table)[sky::correctionIndex(sunNode(r.sun), turbidityNode(r.turbidity),
                                                                                r.viewNode, angles[a], c)],
                            r.values[a][c], 5e-4)
                    << "T" << r.table << " sun " << r.sun << " view node " << r.viewNode << " angle node " << angles[a];
}

TEST(SkyCorrection, TablesKeepTheirRangesAndVaryWithinEveryBlock) {
    // Lowest and highest allowed value of each table. Tables are numbered from 1, so table t reads
    // row t - 1.
    const double ranges[3][2] = {{0.04, 2.9}, {0.48, 2.0}, {0.11, 7.0}};
    for (int t = 1; t <= 3; ++t) {
        const sky::CorrectionTable& table = sky::correctionTable(t);
        const auto [lo, hi] = std::minmax_element(table.begin(), table.end());
        // The relative slack is for float rounding: 0.04f is slightly less than the double 0.04,
        // so a value right at the limit would fail a bare comparison.
        EXPECT_GE(*lo, ranges[t - 1][0] * (1 - 1e-6)) << "T" << t;
        EXPECT_LE(*hi, ranges[t - 1][1] * (1 + 1e-6)) << "T" << t;
        // The values span the range rather than sit in a corner of it.
        EXPECT_LE(*lo, 2 * ranges[t - 1][0]) << "T" << t;
        // With the check above, table 1 needs its minimum within 0.04 to 0.08 and its maximum
        // within 1.45 to 2.9.
        EXPECT_GE(*hi, ranges[t - 1][1] / 2) << "T" << t;
        for (int s = 0; s < sky::kSunElevationNodes; ++s)
            for (int u = 0; u < sky::kTurbidityNodes; ++u) {
                // A block is one pair of sun elevation and turbidity. Its 8 x 11 x 3 values are
                // pooled over the channels, so the count below is for the whole block and not per
                // channel.
                std::set<float> distinct;
                int ones = 0;
                for (int v = 0; v < sky::kViewElevationNodes; ++v)
                    for (int g = 0; g < sky::kSunAngleNodes; ++g)
                        for (int c = 0; c < 3; ++c) {
                            const float x = table[sky::correctionIndex(s, u, v, g, c)];
                            distinct.insert(x);
                            ones += x == 1.0f;
                        }
                // A block filled with one constant has a single distinct value and fails here.
                EXPECT_GE(distinct.size(), 10u) << "T" << t << " block " << s << "," << u;
                // Single cells may be exactly 1, but ten or more in a block fail, as a block left
                // at a neutral 1 would.
                EXPECT_LT(ones, 10) << "T" << t << " block " << s << "," << u;
            }
    }
}

TEST(SkyCorrection, UnreachableCellsOfABlockShareOneFiller) {
    for (int t = 1; t <= 3; ++t)
        for (int s = 0; s < sky::kSunElevationNodes; ++s)
            for (int u = 0; u < sky::kTurbidityNodes; ++u)
                for (int c = 0; c < 3; ++c) {
                    // Both sets are per channel: the filler has to be the same across the
                    // unreachable cells of one channel, while the three channels of a block may
                    // have different fillers.
                    std::set<float> fillers, reached;
                    for (int v = 0; v < sky::kViewElevationNodes; ++v)
                        for (int g = 0; g < sky::kSunAngleNodes; ++g) {
                            const float x = sky::correctionTable(t)[sky::correctionIndex(s, u, v, g, c)];
                            (sky::correctionCellReachable(sky::kSunElevations[s], v, g) ? reached : fillers).insert(x);
                        }
                    // At sun elevations where every cell can be reached there is no filler, and
                    // begin() of the empty set must not be dereferenced below.
                    if (!fillers.empty()) { EXPECT_EQ(fillers.size(), 1u) << "T" << t << " block " << s << "," << u; }
                    EXPECT_GE(reached.size(), 4u);
                    // A reached cell may happen to equal the filler; what fails is a channel whose
                    // reached cells all hold it.
                    if (!fillers.empty()) { EXPECT_FALSE(reached.count(*fillers.begin()) && reached.size() == 1); }
                }
    // A high sun leaves many cells out of reach (high views never see the sun's back).
    int unreachableAt45 = 0;
    // Reachability depends on the sun elevation and the two nodes alone, so one pass over the 88
    // cells is enough, without tables or turbidity.
    for (int v = 0; v < sky::kViewElevationNodes; ++v)
        for (int g = 0; g < sky::kSunAngleNodes; ++g) unreachableAt45 += !sky::correctionCellReachable(45, v, g);
    EXPECT_GT(unreachableAt45, 20);
}

// The rule against the lookup itself: sweep views above the horizon finely (elevation and the
// angle to the sun over its whole possible span) and collect the cells the lookup weighs.
TEST(SkyCorrection, ReachabilityRuleMatchesTheLookupsWeights) {
    for (float e : sky::kSunElevations) {
        // Pairs of view node and angle node that got a positive weight from at least one view of
        // the sweep.
        std::set<std::pair<int, int>> weighed;
        // Starts at 1 because the horizon itself is left out; 1800 steps of 0.05 degrees end at
        // the zenith.
        for (int iv = 1; iv <= 1800; ++iv) {
            const double v = iv * 0.05;
            // The angle to the sun is least when the view has the sun's azimuth and greatest when
            // it faces the opposite way. With the sun at 45 and the view at 30 it runs from 15 to
            // 105 degrees; at the zenith both ends meet at 45.
            const double lo = std::fabs(v - e), hi = 180.0 - v - e;
            for (int k = 0; k <= 180; ++k) {
                const double g = lo + (hi - lo) * k / 180.0;
                const sky::CorrectionLookup l = sky::correctionLookup(v, g);
                // The four bilinear weights, in the same order as the cells below. The lookup
                // returns the lower node on each axis and the fraction towards the next one.
                const double w[4] = {(1 - l.viewWeight) * (1 - l.angleWeight), (1 - l.viewWeight) * l.angleWeight,
                                     l.viewWeight * (1 - l.angleWeight), l.viewWeight * l.angleWeight};
                const int cells[4][2] = {{l.view, l.angle}, {l.view, l.angle + 1}, {l.view + 1, l.angle}, {l.view + 1, l.angle + 1}};
                // A cell of weight zero contributes nothing, so a view exactly on a node must not
                // count that node's neighbour as reached.
                for (int i = 0; i < 4; ++i)
                    if (w[i] > 0) weighed.insert({cells[i][0], cells[i][1]});
            }
        }
        // Equality checks both directions: a cell the rule calls reachable must have been weighed,
        // and a weighed cell must be called reachable.
        for (int v = 0; v < sky::kViewElevationNodes; ++v)
            for (int g = 0; g < sky::kSunAngleNodes; ++g)
                EXPECT_EQ(sky::correctionCellReachable(e, v, g), weighed.count({v, g}) == 1)
                    << "sun " << e << " view node " << v << " angle node " << g;
    }
}

TEST(SkyCorrection, GridBlendsBlocksAndTheLookupClampsItsInputs) {
    // At a node the grid is the block itself; between nodes it is the blend of the four.
    const sky::SkyCorrectionGrid at45 = sky::buildSkyCorrection(45, 2.5f, 5);
    const sky::CorrectionTable& t1 = sky::correctionTable(1);
    // 45 degrees is sun node 6 and 2.5 is turbidity node 1. The grid keeps just the view, angle
    // and channel indices.
    EXPECT_FLOAT_EQ(at45[3][7][1], t1[sky::correctionIndex(6, 1, 3, 7, 1)]);
    // Halfway on both axes: 52.5 lies between sun nodes 6 and 7, and 3.0 between turbidity nodes 1
    // and 2, hence the factors of 0.5 below.
    const sky::SkyCorrectionGrid mid = sky::buildSkyCorrection(52.5f, 3.0f, 5);
    auto cell = [&](int s, int u) { return t1[sky::correctionIndex(s, u, 2, 4, 0)]; };
    // Turbidity is blended first, at each of the two sun nodes, and the two results are then
    // blended along the sun elevation.
    const float a = cell(6, 1) + (cell(6, 2) - cell(6, 1)) * 0.5f;
    const float b = cell(7, 1) + (cell(7, 2) - cell(7, 1)) * 0.5f;
    EXPECT_FLOAT_EQ(mid[2][4][0], a + (b - a) * 0.5f);
    // Models pick their tables.
    EXPECT_EQ(sky::buildSkyCorrection(45, 2.5f, 0)[3][7][0], sky::correctionTable(2)[sky::correctionIndex(6, 1, 3, 7, 0)]);
    // With the checks above: model 5 reads table 1, model 0 table 2 and model 3 table 3.
    EXPECT_EQ(sky::buildSkyCorrection(45, 2.5f, 3)[3][7][0], sky::correctionTable(3)[sky::correctionIndex(6, 1, 3, 7, 0)]);
    // NaN inputs take 45 degrees and turbidity 2.5.
    EXPECT_EQ(sky::buildSkyCorrection(NAN, NAN, 5), at45);

    // The lookup: outside values clamp to the grid's edges; inside, bilinear along the angle first.
    const auto below = sky::sampleSkyCorrection(at45, -10, -5);
    // Exact equality holds because a clamped input lands on a node, where no neighbour is mixed
    // in.
    EXPECT_EQ(below[0], static_cast<double>(at45[0][0][0]));
    const auto above = sky::sampleSkyCorrection(at45, 100, 200);
    EXPECT_EQ(above[2], static_cast<double>(at45[7][10][2]));
    // Halfway again: 7.5 lies between view nodes 2 and 3, and 11.5 between angle nodes 2 and 3.
    const auto inside = sky::sampleSkyCorrection(at45, 7.5, 11.5);
    const double lo = at45[2][2][1] + (at45[2][3][1] - at45[2][2][1]) * 0.5;
    const double hi = at45[3][2][1] + (at45[3][3][1] - at45[3][2][1]) * 0.5;
    EXPECT_DOUBLE_EQ(inside[1], lo + (hi - lo) * 0.5);
}
