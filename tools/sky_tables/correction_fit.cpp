#include "tools/sky_tables/correction_fit.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "renderer/sky/preetham.h"
#include "tools/sky_tables/reference_sky.h"

namespace sky_tables {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;
constexpr int kCells = sky::kViewElevationNodes * sky::kSunAngleNodes;  // 88 per block and channel
// Directions of the fit: view elevations at half-degree centres of 1-degree rings, azimuths
// from the sun's at 2.5-degree steps over one half (the sky is symmetric about the sun's plane).
constexpr int kFitElevations = 90;
constexpr int kFitAzimuths = 72;
// Tikhonov weight (relative to the mean diagonal) that pulls a cell the directions barely
// constrain toward the block's overall ratio.
constexpr double kRegularisation = 1e-3;
// Calibration coordinates: degrees of sun elevation, turbidity, view elevation and angle to
// the sun per unit of distance in the Gaussian kernel exp(-d^2).
constexpr double kSunScale = 15.0, kTurbidityScale = 1.5, kViewScale = 20.0, kAngleScale = 40.0;
constexpr double kFitFloor = 1e-3;
constexpr double kRangeMargin = 0.25;

int cellIndex(int view, int angle) { return view * sky::kSunAngleNodes + angle; }

// Normal equations of one least-squares system over the 88 cells of a block.
struct NormalSystem {
    std::vector<double> matrix = std::vector<double>(kCells * kCells, 0.0);
    std::vector<double> rhs = std::vector<double>(kCells, 0.0);
    double modelSquares = 0;   // sum of w P^2 over the directions
    double crossProduct = 0;   // sum of w P R

    void add(const int (&cells)[4], const double (&weights)[4], double model, double reference, double w) {
        for (int a = 0; a < 4; ++a) {
            if (weights[a] == 0.0) continue;
            const double ra = model * weights[a];
            rhs[cells[a]] += w * ra * reference;
            for (int b = 0; b < 4; ++b)
                if (weights[b] != 0.0) matrix[cells[a] * kCells + cells[b]] += w * ra * model * weights[b];
        }
        modelSquares += w * model * model;
        crossProduct += w * model * reference;
    }
};

// Solves a symmetric positive definite system in place by Cholesky decomposition.
std::vector<double> solveSymmetric(std::vector<double> a, std::vector<double> b, int n) {
    for (int j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        if (!(d > 0.0)) throw std::runtime_error("The sky correction fit is not positive definite.");
        const double l = std::sqrt(d);
        a[j * n + j] = l;
        for (int i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / l;
        }
    }
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= a[i * n + k] * b[k];
        b[i] = s / a[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) s -= a[k * n + i] * b[k];
        b[i] = s / a[i * n + i];
    }
    return b;
}

// Fits the reachable cells of one system; the others are left out of the unknowns.
std::vector<double> fitCells(const NormalSystem& system, const std::vector<int>& reachable) {
    const int n = static_cast<int>(reachable.size());
    double diagonal = 0;
    for (int c : reachable) diagonal += system.matrix[c * kCells + c];
    diagonal = std::max(diagonal / std::max(n, 1), 1e-30);
    const double prior = system.modelSquares > 0 ? system.crossProduct / system.modelSquares : 1.0;
    std::vector<double> a(static_cast<std::size_t>(n) * n), b(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) a[i * n + j] = system.matrix[reachable[i] * kCells + reachable[j]];
        a[i * n + i] += kRegularisation * diagonal;
        b[i] = system.rhs[reachable[i]] + kRegularisation * diagonal * prior;
    }
    return solveSymmetric(std::move(a), std::move(b), n);
}

double luminance(const Rgb3& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// One block's fit: three systems per table (one for T2: the luminance), the cells' solid-angle
// mass for the filler, written into the fitted tables.
void fitBlock(const ReferenceAtmosphere& plainAir, const ReferenceAtmosphere& ozoneAir, int sunNode, int turbidityNode,
              GeneratedTables& out) {
    const double e = sky::kSunElevations[sunNode];
    const double tau = sky::kTurbidities[turbidityNode];
    sky::SkyBakeParams params;
    params.physical = true;
    params.turbidity = static_cast<float>(tau);
    params.sunElevation = static_cast<float>(e);
    params.sunAzimuth = 0.0f;
    const sky::PreethamSky preetham(params);
    const Vec3 sun = preetham.sunDirection();
    const std::array<double, 3> scales = preetham.channelScales();

    std::array<NormalSystem, 3> t1, t3;
    NormalSystem t2;
    std::vector<double> mass(kCells, 0.0);
    const double dv = 1.0 / kDegrees;
    const double dphi = 180.0 / kFitAzimuths / kDegrees;
    for (int iv = 0; iv < kFitElevations; ++iv) {
        const double v = (iv + 0.5) * dv;
        for (int ip = 0; ip < kFitAzimuths; ++ip) {
            const double phi = (ip + 0.5) * dphi;
            const Vec3 d = {std::cos(v) * std::cos(phi), std::cos(v) * std::sin(phi), std::sin(v)};
            const double w = std::cos(v) * dv * dphi * 2.0;  // both halves of the sky
            const double gamma = std::acos(std::clamp(d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2], -1.0, 1.0));
            const sky::CorrectionLookup l = sky::correctionLookup(v * kDegrees, gamma * kDegrees);
            const int cells[4] = {cellIndex(l.view, l.angle), cellIndex(l.view, l.angle + 1),
                                  cellIndex(l.view + 1, l.angle), cellIndex(l.view + 1, l.angle + 1)};
            const double weights[4] = {(1 - l.viewWeight) * (1 - l.angleWeight), (1 - l.viewWeight) * l.angleWeight,
                                       l.viewWeight * (1 - l.angleWeight), l.viewWeight * l.angleWeight};
            for (int a = 0; a < 4; ++a) mass[cells[a]] += w * weights[a];

            const std::array<double, 3> raw = preetham.uncorrectedRgb(d[0], d[1], d[2]);
            Rgb3 model;
            for (int c = 0; c < 3; ++c) model[c] = std::max(raw[c], 0.0) * scales[c];
            const Rgb3 plain = plainAir.radiance(d, sun);
            const Rgb3 ozone = ozoneAir.radiance(d, sun);
            for (int c = 0; c < 3; ++c) {
                t1[c].add(cells, weights, model[c], plain[c], w);
                t3[c].add(cells, weights, model[c], ozone[c], w);
            }
            t2.add(cells, weights, luminance(model), luminance(plain), w);
        }
    }

    std::vector<int> reachable;
    for (int v = 0; v < sky::kViewElevationNodes; ++v)
        for (int g = 0; g < sky::kSunAngleNodes; ++g)
            if (sky::correctionCellReachable(e, v, g)) reachable.push_back(cellIndex(v, g));

    auto store = [&](sky::CorrectionTable& table, int channel, const std::vector<double>& values) {
        // Unreachable cells take the mean of the reachable ones, weighted by their mass.
        double sum = 0, total = 0;
        for (std::size_t i = 0; i < reachable.size(); ++i) {
            sum += values[i] * mass[reachable[i]];
            total += mass[reachable[i]];
        }
        const double filler = total > 0 ? sum / total : 1.0;
        for (int v = 0; v < sky::kViewElevationNodes; ++v)
            for (int g = 0; g < sky::kSunAngleNodes; ++g)
                table[sky::correctionIndex(sunNode, turbidityNode, v, g, channel)] = static_cast<float>(filler);
        for (std::size_t i = 0; i < reachable.size(); ++i) {
            const int v = reachable[i] / sky::kSunAngleNodes, g = reachable[i] % sky::kSunAngleNodes;
            table[sky::correctionIndex(sunNode, turbidityNode, v, g, channel)] = static_cast<float>(values[i]);
        }
    };
    const std::vector<double> grey = fitCells(t2, reachable);
    for (int c = 0; c < 3; ++c) {
        store(out.fitted[0], c, fitCells(t1[c], reachable));
        store(out.fitted[1], c, grey);
        store(out.fitted[2], c, fitCells(t3[c], reachable));
    }
}

// The calibration field: an inverse-distance (Shepard) blend of the listed cells' log ratios
// with a background weight of zero ratio. Each listed cell weighs exp(-d^2 / 2) / d^2 at the
// scaled distance d, the background exp(-1/2) (as much as a cell at distance 1), so the field
// passes through every listed cell, stays between their values (no overshoot), and fades to
// zero (the fit unchanged) away from them.
struct SmoothCalibration {
    std::vector<std::vector<double>> points;
    std::vector<double> values;

    double operator()(const std::vector<double>& x) const {
        double weighted = 0, total = std::exp(-0.5);
        for (std::size_t i = 0; i < points.size(); ++i) {
            double d2 = 0;
            for (std::size_t k = 0; k < x.size(); ++k) d2 += (x[k] - points[i][k]) * (x[k] - points[i][k]);
            if (d2 == 0.0) return values[i];
            const double w = std::exp(-0.5 * d2) / d2;
            weighted += w * values[i];
            total += w;
        }
        return weighted / total;
    }
};

SmoothCalibration interpolate(const std::vector<std::vector<double>>& points, const std::vector<double>& values) {
    return {points, values};
}

// Keeps a value inside the table's range without flattening it: the identity on the range
// narrowed by a factor of e^kRangeMargin at both ends, and beyond that an exponential
// approach to the end (continuous with its slope), in the logarithm of the value.
double intoRange(double value, const TableRange& range) {
    const double x = std::log(std::max(value, 1e-30));
    const double lo = std::log(range.lowest), hi = std::log(range.highest);
    double y = x;
    if (x > hi - kRangeMargin) y = hi - kRangeMargin * std::exp(-(x - (hi - kRangeMargin)) / kRangeMargin);
    if (x < lo + kRangeMargin) y = lo + kRangeMargin * std::exp((x - (lo + kRangeMargin)) / kRangeMargin);
    return std::clamp(std::exp(y), range.lowest, range.highest);
}

int nodeOf(const std::array<float, 10>& nodes, float value) {
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] == value) return static_cast<int>(i);
    return -1;
}
int turbidityNodeOf(float value) {
    for (int i = 0; i < sky::kTurbidityNodes; ++i)
        if (sky::kTurbidities[i] == value) return i;
    return -1;
}

std::vector<double> cellPoint(double e, double tau, int view, int angle) {
    return {e / kSunScale, (tau - 2.0) / kTurbidityScale, sky::kViewElevations[view] / kViewScale,
            sky::kSunAngles[angle] / kAngleScale};
}
std::vector<double> blockPoint(double e, double tau) { return {e / kSunScale, (tau - 2.0) / kTurbidityScale}; }

// Calibrates one table (0-based) through its listed cells, per channel, and clamps it to its range.
void calibrate(int t, const sky::CorrectionTable& fitted, sky::CorrectionTable& out) {
    out = fitted;
    const TableRange range = tableRange(t + 1);
    for (int c = 0; c < 3; ++c) {
        std::vector<std::vector<double>> cellPoints, fillerPoints;
        std::vector<double> cellValues, fillerValues;
        for (const ListedCell& listed : listedCells()) {
            if (listed.table != t + 1) continue;
            const int sn = nodeOf(sky::kSunElevations, listed.sunElevation);
            const int tn = turbidityNodeOf(listed.turbidity);
            const double f = std::max(
                static_cast<double>(fitted[sky::correctionIndex(sn, tn, listed.viewNode, listed.angleNode, c)]), kFitFloor);
            const double logRatio = std::log(listed.value[c] / f);
            if (sky::correctionCellReachable(listed.sunElevation, listed.viewNode, listed.angleNode)) {
                cellPoints.push_back(cellPoint(listed.sunElevation, listed.turbidity, listed.viewNode, listed.angleNode));
                cellValues.push_back(logRatio);
            } else {
                const std::vector<double> p = blockPoint(listed.sunElevation, listed.turbidity);
                if (std::find(fillerPoints.begin(), fillerPoints.end(), p) != fillerPoints.end()) continue;
                fillerPoints.push_back(p);
                fillerValues.push_back(logRatio);
            }
        }
        const SmoothCalibration cells = interpolate(cellPoints, cellValues);
        const SmoothCalibration fillers = interpolate(fillerPoints, fillerValues);
        for (int sn = 0; sn < sky::kSunElevationNodes; ++sn)
            for (int tn = 0; tn < sky::kTurbidityNodes; ++tn) {
                const double e = sky::kSunElevations[sn], tau = sky::kTurbidities[tn];
                const double fillerFactor = std::exp(fillers(blockPoint(e, tau)));
                for (int v = 0; v < sky::kViewElevationNodes; ++v)
                    for (int g = 0; g < sky::kSunAngleNodes; ++g) {
                        const std::size_t i = sky::correctionIndex(sn, tn, v, g, c);
                        const double f = std::max(static_cast<double>(fitted[i]), kFitFloor);
                        const double factor = sky::correctionCellReachable(e, v, g)
                                                  ? std::exp(cells(cellPoint(e, tau, v, g)))
                                                  : fillerFactor;
                        out[i] = static_cast<float>(intoRange(f * factor, range));
                    }
            }
    }
}

}  // namespace

const std::vector<ListedCell>& listedCells() {
    // Rows: table, sun elevation, turbidity, view node; values at the angle nodes 0, 8, 90, 180 degrees.
    struct Row {
        int table;
        float sun, turbidity;
        int view;
        double values[4][3];
    };
    static const Row rows[] = {
        {1, 45, 2.5f, 0, {{0.546, 0.471, 0.428}, {0.546, 0.471, 0.428}, {0.609, 0.687, 0.650}, {0.546, 0.471, 0.428}}},
        {1, 45, 2.5f, 7, {{0.546, 0.471, 0.428}, {0.481, 0.424, 0.390}, {0.578, 0.383, 0.348}, {0.546, 0.471, 0.428}}},
        {1, 2, 2.5f, 0, {{0.152, 0.084, 0.443}, {0.156, 0.089, 0.278}, {0.071, 0.076, 0.169}, {0.056, 0.074, 0.199}}},
        {2, 45, 2.5f, 3, {{0.839, 0.839, 0.839}, {0.839, 0.839, 0.839}, {0.914, 0.914, 0.914}, {0.839, 0.839, 0.839}}},
        {2, 2, 2.5f, 0, {{1.214, 1.219, 1.223}, {1.107, 1.108, 1.139}, {1.032, 1.034, 1.045}, {1.048, 1.050, 1.062}}},
        {3, 45, 2.5f, 0, {{0.574, 0.686, 0.692}, {0.574, 0.686, 0.692}, {0.991, 1.535, 1.559}, {0.574, 0.686, 0.692}}},
        {3, 90, 2.0f, 7, {{0.377, 0.627, 0.432}, {0.396, 0.632, 0.467}, {0.582, 0.753, 0.706}, {0.582, 0.753, 0.706}}},
    };
    static const std::vector<ListedCell> cells = [] {
        std::vector<ListedCell> out;
        const int angles[4] = {0, 2, 7, 10};  // 0, 8, 90 and 180 degrees
        for (const Row& r : rows)
            for (int k = 0; k < 4; ++k)
                out.push_back({r.table, r.sun, r.turbidity, r.view, angles[k], {r.values[k][0], r.values[k][1], r.values[k][2]}});
        return out;
    }();
    return cells;
}

TableRange tableRange(int table) {
    switch (table) {
        case 2: return {0.48, 2.0};
        case 3: return {0.11, 7.0};
        default: return {0.04, 2.9};
    }
}

GeneratedTables generateCorrectionTables() {
    const OpticalLengthTable lengths;
    // One atmosphere per turbidity node, without and with ozone; each is built on its own.
    std::vector<std::unique_ptr<ReferenceAtmosphere>> atmospheres(2 * sky::kTurbidityNodes);
    tbb::parallel_for(0, 2 * sky::kTurbidityNodes, [&](int i) {
        atmospheres[i] = std::make_unique<ReferenceAtmosphere>(
            lengths, Atmosphere{sky::kTurbidities[i % sky::kTurbidityNodes], i >= sky::kTurbidityNodes});
    });
    GeneratedTables out;
    // Blocks are independent; each writes only its own cells.
    tbb::parallel_for(0, sky::kSunElevationNodes * sky::kTurbidityNodes, [&](int block) {
        const int tn = block % sky::kTurbidityNodes;
        fitBlock(*atmospheres[tn], *atmospheres[sky::kTurbidityNodes + tn], block / sky::kTurbidityNodes, tn, out);
    });
    for (int t = 0; t < 3; ++t) calibrate(t, out.fitted[t], out.tables[t]);

    // The listed numbers must come out to three decimals.
    for (const ListedCell& listed : listedCells()) {
        const int sn = nodeOf(sky::kSunElevations, listed.sunElevation);
        const int tn = turbidityNodeOf(listed.turbidity);
        for (int c = 0; c < 3; ++c) {
            const float v = out.tables[listed.table - 1][sky::correctionIndex(sn, tn, listed.viewNode, listed.angleNode, c)];
            if (!(std::fabs(v - listed.value[c]) <= 0.0005))
                throw std::runtime_error("The sky table calibration misses a listed cell of T" +
                                         std::to_string(listed.table) + ".");
        }
    }
    return out;
}

std::string tableBytes(const sky::CorrectionTable& table) {
    std::string bytes(sizeof(float) * table.size(), '\0');
    std::memcpy(bytes.data(), table.data(), bytes.size());  // little-endian on every target we build
    return bytes;
}

}  // namespace sky_tables
