/*
 * Computes the light a viewer on the ground receives from a clear spherical atmosphere by marching
 * along the view ray and adding the sunlight scattered toward the viewer at each sample. Optical
 * lengths to the top are tabulated first; an atmosphere turns them into optical depths with its
 * own coefficients and builds its multiple-scattering table, and the radiance integral reads both
 * tables. The length table depends on geometry and density profiles but not on turbidity or the
 * ozone switch, so one table can serve several atmospheres. The sun has unit strength until the
 * final scaling.
 */
#include "tools/sky_tables/reference_sky.h"

#include <algorithm>
#include <cmath>

namespace sky_tables {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTableTop = kTopRadius - kGroundRadius;
constexpr int kLengthSteps = 96;
constexpr int kViewSteps = 40;

double rayleighDensity(double altitude) { return std::exp(-altitude / kRayleighHeight); }
double mieDensity(double altitude) { return std::exp(-altitude / kMieHeight); }

// Distance from radius r along a direction of cosine mu (to the local zenith) to the top.
double distanceToTop(double r, double mu) {
    // Ray and sphere intersection: d is r²mu² + R² − r², and the far root is the way out. Straight
    // up from the ground this gives 6420 − 6360 = 60 km, along the horizon about 876 km. The
    // clamps at zero absorb rounding at the top itself.
    const double d = r * r * (mu * mu - 1.0) + kTopRadius * kTopRadius;
    return std::max(-r * mu + std::sqrt(std::max(d, 0.0)), 0.0);
}

// Altitudes are spaced by the square of the index, dense near the ground.
double altitudeOf(int i, int count) {
    // Needs a count of at least 2. With 32 altitudes the first step is 60000 / 31², about 62 m,
    // and the last about 3.8 km. The lookups invert this spacing with sqrt(h / kTableTop) × (count
    // − 1), so both sides must change together.
    const double u = static_cast<double>(i) / (count - 1);
    return u * u * kTableTop;
}

}  // namespace

double ozoneDensity(double altitude) {
    // A tent from 10 km to 40 km, peaking at 25 km.
    if (altitude <= 10000.0 || altitude >= 40000.0) return 0.0;
    // Both slopes are 15 km wide, so 17.5 km and 32.5 km each give 0.5 of the peak density.
    return altitude < 25000.0 ? (altitude - 10000.0) / 15000.0 : (40000.0 - altitude) / 15000.0;
}

OpticalLengthTable::OpticalLengthTable() : lengths_(static_cast<std::size_t>(kAltitudes) * kCosines), minCosine_(kAltitudes) {
    for (int a = 0; a < kAltitudes; ++a) {
        const double altitude = altitudeOf(a, kAltitudes);
        const double r = kGroundRadius + altitude;
        // Below this cosine the direction meets the ground.
        minCosine_[a] = -std::sqrt(std::max(1.0 - (kGroundRadius / r) * (kGroundRadius / r), 0.0));
        for (int c = 0; c < kCosines; ++c) {
            const double mu = -1.0 + 2.0 * c / (kCosines - 1);
            // The length runs to the top even for directions that meet the ground. Their samples
            // are clamped to altitude 0 below, so these cells stay finite; lookup can blend such a
            // cell into a direction just above the horizon.
            const double length = distanceToTop(r, mu);
            Vec3 sum = {0, 0, 0};
            // Midpoint rule on a quadratic spacing of the path, dense near its start.
            for (int i = 0; i < kLengthSteps; ++i) {
                const double u = (i + 0.5) / kLengthSteps;
                const double s = length * u * u;
                // The derivative of length × u² times the step in u; over all midpoints these
                // steps add up to the whole length.
                const double ds = length * 2.0 * u / kLengthSteps;
                const double rs = std::sqrt(r * r + s * s + 2.0 * r * mu * s);
                const double h = std::max(rs - kGroundRadius, 0.0);
                sum[0] += rayleighDensity(h) * ds;
                sum[1] += mieDensity(h) * ds;
                sum[2] += ozoneDensity(h) * ds;
            }
            lengths_[static_cast<std::size_t>(a) * kCosines + c] = sum;
        }
    }
}

bool OpticalLengthTable::lookup(double altitude, double cosZenith, Vec3& out) const {
    const double h = std::clamp(altitude, 0.0, kTableTop);
    const double fa = std::sqrt(h / kTableTop) * (kAltitudes - 1);
    // At 15 km fa is 0.5 × 127 = 63.5, halfway between rows 63 and 64. The cap at kAltitudes − 2
    // keeps a0 + 1 inside the table at the very top, where the weight becomes 1 instead.
    const int a0 = std::min(static_cast<int>(fa), kAltitudes - 2);
    const double wa = fa - a0;
    const double minimum = minCosine_[a0] + (minCosine_[a0 + 1] - minCosine_[a0]) * wa;
    // The horizon limit is blended between the two altitude rows; at altitude 0 it is 0. A false
    // result leaves out unwritten, so callers have to test it first.
    if (cosZenith < minimum) return false;
    const double fc = (std::clamp(cosZenith, -1.0, 1.0) + 1.0) * 0.5 * (kCosines - 1);
    const int c0 = std::min(static_cast<int>(fc), kCosines - 2);
    const double wc = fc - c0;
    auto at = [&](int ai, int ci) { return lengths_[static_cast<std::size_t>(ai) * kCosines + ci]; };
    for (int k = 0; k < 3; ++k) {
        const double lo = at(a0, c0)[k] + (at(a0, c0 + 1)[k] - at(a0, c0)[k]) * wc;
        const double hi = at(a0 + 1, c0)[k] + (at(a0 + 1, c0 + 1)[k] - at(a0 + 1, c0)[k]) * wc;
        out[k] = lo + (hi - lo) * wa;
    }
    return true;
}

// Keeps a pointer to the length table, which must outlive this object.
ReferenceAtmosphere::ReferenceAtmosphere(const OpticalLengthTable& table, const Atmosphere& atm) : table_(&table) {
    // Aerosol: its optical thickness at 550 nm is (turbidity - 1) times that of the air,
    // with an Angstrom wavelength dependence.
    const double airThickness550 = kRayleighScattering[1] * kRayleighHeight;
    const double mieThickness550 = std::max(atm.turbidity - 1.0, 0.0) * airThickness550;
    for (int c = 0; c < 3; ++c) {
        // An exponential profile holds its sea-level coefficient times its scale height, so
        // dividing the thickness by kMieHeight gives the coefficient. Turbidity 2.5 makes the
        // green thickness 1.5 × 0.1085 = 0.163, or about 1.36e-4 per metre; red gets 0.76 of that
        // and blue 1.34 times it.
        mieScattering_[c] = mieThickness550 / kMieHeight * std::pow(kWavelengths[c] / 550.0, -kAngstromExponent);
        mieExtinction_[c] = mieScattering_[c] / kMieAlbedo;
        ozone_[c] = atm.ozone ? kOzoneAbsorption[c] : 0.0;
    }
    // Must come last: it reads the coefficients set above through medium() and depth().
    buildMultipleScattering();
}

ReferenceAtmosphere::Medium ReferenceAtmosphere::medium(double altitude) const {
    const double r = rayleighDensity(altitude), m = mieDensity(altitude), o = ozoneDensity(altitude);
    Medium out;
    for (int c = 0; c < 3; ++c) {
        out.scattering[c] = kRayleighScattering[c] * r + mieScattering_[c] * m;
        // Ozone absorbs without scattering, so it enters the extinction alone.
        out.extinction[c] = kRayleighScattering[c] * r + mieExtinction_[c] * m + ozone_[c] * o;
    }
    return out;
}

// Expects the lengths in the order the table stores them: air, aerosol, ozone. The coefficients
// must match those of the extinction in medium(), or the sun path and the view path would dim
// differently.
Rgb3 ReferenceAtmosphere::depth(const Vec3& l) const {
    Rgb3 d;
    for (int c = 0; c < 3; ++c) d[c] = kRayleighScattering[c] * l[0] + mieExtinction_[c] * l[1] + ozone_[c] * l[2];
    return d;
}

void ReferenceAtmosphere::buildMultipleScattering() {
    // 64 directions spread evenly over the sphere (a Fibonacci spiral), 20 steps each.
    constexpr int kDirections = 64;
    constexpr int kSteps = 20;
    const double golden = kPi * (3.0 - std::sqrt(5.0));
    std::vector<Vec3> directions(kDirections);
    for (int i = 0; i < kDirections; ++i) {
        // Equal slices in z cover equal areas of the sphere, which is why every direction can
        // later carry the same weight of 1/64.
        const double z = 1.0 - (i + 0.5) * 2.0 / kDirections;
        const double rho = std::sqrt(std::max(1.0 - z * z, 0.0));
        directions[i] = {rho * std::cos(golden * i), rho * std::sin(golden * i), z};
    }
    ms_.assign(static_cast<std::size_t>(kMsAltitudes) * kMsCosines, Rgb3{0, 0, 0});
    for (int a = 0; a < kMsAltitudes; ++a) {
        const double altitude = altitudeOf(a, kMsAltitudes);
        const double r = kGroundRadius + altitude;
        for (int k = 0; k < kMsCosines; ++k) {
            const double muSun = -1.0 + 2.0 * k / (kMsCosines - 1);
            // The sun can stay in the x-z plane because the table depends on its zenith angle and
            // not on its azimuth.
            const Vec3 sun = {std::sqrt(std::max(1.0 - muSun * muSun, 0.0)), 0.0, muSun};
            Rgb3 second = {0, 0, 0}, transfer = {0, 0, 0};
            for (const Vec3& w : directions) {
                // Distance to the ground (when the direction meets it) or to the top.
                const double b = r * w[2];
                const double groundDisc = b * b - (r * r - kGroundRadius * kGroundRadius);
                const bool hitsGround = w[2] < 0 && groundDisc >= 0;
                // The near root is the ground hit. At altitude 0 a downward ray has length 0, so
                // it contributes no air light and just the ground's reflection.
                const double length = hitsGround ? -b - std::sqrt(groundDisc) : distanceToTop(r, w[2]);
                Rgb3 travelled = {0, 0, 0}, light = {0, 0, 0}, fraction = {0, 0, 0};
                const double ds = length / kSteps;
                for (int i = 0; i < kSteps; ++i) {
                    const double s = (i + 0.5) * ds;
                    const Vec3 p = {w[0] * s, w[1] * s, r + w[2] * s};
                    const double rp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                    const double h = std::max(rp - kGroundRadius, 0.0);
                    const Medium m = medium(h);
                    Vec3 toSun;
                    const bool lit = table_->lookup(h, (p[0] * sun[0] + p[1] * sun[1] + p[2] * sun[2]) / rp, toSun);
                    const Rgb3 sunDepth = lit ? depth(toSun) : Rgb3{0, 0, 0};
                    for (int c = 0; c < 3; ++c) {
                        const double half = m.extinction[c] * ds * 0.5;
                        // Transmittance to the middle of the step: the depth of the finished steps
                        // plus half of this one.
                        const double t = std::exp(-(travelled[c] + half));
                        if (lit) light[c] += t * m.scattering[c] * std::exp(-sunDepth[c]) / (4.0 * kPi) * ds;
                        // Gathers what would come back if the surroundings glowed evenly with
                        // strength 1. It counts shaded samples too, since higher orders need no
                        // direct sun there.
                        fraction[c] += t * m.scattering[c] * ds;
                        travelled[c] += 2.0 * half;
                    }
                }
                if (hitsGround) {
                    // Sunlight the ground reflects back toward the point (a Lambertian ground).
                    const Vec3 g = {w[0] * length, w[1] * length, r + w[2] * length};
                    // The hit point lies on the ground sphere, so its distance from the centre is
                    // kGroundRadius and the division yields a cosine.
                    const double cosGround = (g[0] * sun[0] + g[1] * sun[1] + g[2] * sun[2]) / kGroundRadius;
                    Vec3 toSun;
                    if (cosGround > 0 && table_->lookup(0.0, cosGround, toSun)) {
                        const Rgb3 sunDepth = depth(toSun);
                        for (int c = 0; c < 3; ++c)
                            light[c] += std::exp(-travelled[c]) * std::exp(-sunDepth[c]) * cosGround *
                                        kReferenceGroundAlbedo / kPi;
                    }
                }
                for (int c = 0; c < 3; ++c) {
                    second[c] += light[c] / kDirections;
                    transfer[c] += fraction[c] / kDirections;
                }
            }
            Rgb3& out = ms_[static_cast<std::size_t>(a) * kMsCosines + k];
            // Each further order is the previous one times transfer, and the series sums to 1 / (1
            // − transfer): a transfer of 0.5 doubles the second order. The cap at 0.99 limits the
            // gain to 100 and avoids a division by zero.
            for (int c = 0; c < 3; ++c) out[c] = second[c] / (1.0 - std::min(transfer[c], 0.99));
        }
    }
}

Rgb3 ReferenceAtmosphere::multipleScattering(double altitude, double cosSun) const {
    // Same inverse spacing as the optical length lookup, but without a horizon test: cells for a
    // sun below the horizon hold usable values, so twilight blends smoothly.
    const double h = std::clamp(altitude, 0.0, kTableTop);
    const double fa = std::sqrt(h / kTableTop) * (kMsAltitudes - 1);
    const int a0 = std::min(static_cast<int>(fa), kMsAltitudes - 2);
    const double wa = fa - a0;
    const double fc = (std::clamp(cosSun, -1.0, 1.0) + 1.0) * 0.5 * (kMsCosines - 1);
    const int c0 = std::min(static_cast<int>(fc), kMsCosines - 2);
    const double wc = fc - c0;
    auto at = [&](int ai, int ci) { return ms_[static_cast<std::size_t>(ai) * kMsCosines + ci]; };
    Rgb3 out;
    for (int k = 0; k < 3; ++k) {
        const double lo = at(a0, c0)[k] + (at(a0, c0 + 1)[k] - at(a0, c0)[k]) * wc;
        const double hi = at(a0 + 1, c0)[k] + (at(a0 + 1, c0 + 1)[k] - at(a0 + 1, c0)[k]) * wc;
        out[k] = lo + (hi - lo) * wa;
    }
    return out;
}

Rgb3 ReferenceAtmosphere::radiance(const Vec3& view, const Vec3& sun) const {
    const double cosTheta = std::clamp(view[0] * sun[0] + view[1] * sun[1] + view[2] * sun[2], -1.0, 1.0);
    const double rayleighPhase = 3.0 / (16.0 * kPi) * (1.0 + cosTheta * cosTheta);
    const double g = kMieAsymmetry;
    // With g = 0 this reduces to the Rayleigh phase above. With g = 0.76 light scattered straight
    // ahead is about 394 times as strong as light scattered straight back, (1.76 / 0.24)³, which
    // forms the glow around the sun.
    const double miePhase = 3.0 / (8.0 * kPi) * (1.0 - g * g) * (1.0 + cosTheta * cosTheta) /
                            ((2.0 + g * g) * std::pow(1.0 + g * g - 2.0 * g * cosTheta, 1.5));

    const double r = kGroundRadius;
    const double mu = std::max(view[2], 0.0);
    const double length = distanceToTop(r, mu);
    Rgb3 result = {0, 0, 0};
    Rgb3 travelled = {0, 0, 0};  // optical depth from the viewer to the current sample
    Rgb3 previousHalf = {0, 0, 0};
    for (int i = 0; i < kViewSteps; ++i) {
        // Quadratic spacing: dense near the viewer, where the air is densest.
        const double u = (i + 0.5) / kViewSteps;
        const double s = length * u * u;
        const double ds = length * 2.0 * u / kViewSteps;
        const Vec3 p = {view[0] * s, view[1] * s, r + view[2] * s};
        const double rp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double h = std::max(rp - kGroundRadius, 0.0);
        const Medium m = medium(h);
        // The densities are needed apart from the medium's sum because air and aerosol each take
        // their own phase function.
        const double rayleigh = rayleighDensity(h), mie = mieDensity(h);
        // Half of the previous step and half of this one lie between the two samples.
        for (int c = 0; c < 3; ++c) {
            travelled[c] += previousHalf[c] + m.extinction[c] * ds * 0.5;
            // Steps grow along the path, so the two halves differ and this one has to be carried
            // over. At the first sample the carried half is zero.
            previousHalf[c] = m.extinction[c] * ds * 0.5;
        }
        const double cosSun = (p[0] * sun[0] + p[1] * sun[1] + p[2] * sun[2]) / rp;
        const Rgb3 multiple = multipleScattering(h, cosSun);
        Vec3 toSun;
        const bool lit = table_->lookup(h, cosSun, toSun);
        // toSun holds no value when the ground hides the sun, so it must not be read then.
        const Rgb3 sunDepth = lit ? depth(toSun) : Rgb3{0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            // The multiple-scattering light is already a mean over all directions, so it takes the
            // full scattering coefficient with no phase function. It is added in the ground's
            // shadow too.
            double in = m.scattering[c] * multiple[c];
            if (lit)
                in += std::exp(-sunDepth[c]) *
                      (kRayleighScattering[c] * rayleigh * rayleighPhase + mieScattering_[c] * mie * miePhase);
            result[c] += std::exp(-travelled[c]) * in * ds;
        }
    }
    // The integral is linear in the sun's strength, so one factor at the end replaces scaling both
    // the direct and the multiple light.
    for (double& c : result) c *= kSolarScale;
    return result;
}

}  // namespace sky_tables
