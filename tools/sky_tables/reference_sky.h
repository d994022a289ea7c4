#pragma once
// The reference clear sky the sky correction tables are fitted to: single scattering of
// sunlight by air molecules (Rayleigh) and aerosol (Mie) in a spherical atmosphere, seen
// from the ground, at three wavelengths (680, 550 and 440 nm for red, green and blue),
// optionally with ozone absorption. See README.md in this folder.

#include <array>
#include <vector>

namespace sky_tables {

using Vec3 = std::array<double, 3>;
using Rgb3 = std::array<double, 3>;

inline constexpr double kGroundRadius = 6360000.0;
inline constexpr double kTopRadius = 6420000.0;
inline constexpr double kRayleighHeight = 8000.0;
inline constexpr double kMieHeight = 1200.0;
inline constexpr Rgb3 kRayleighScattering = {5.802e-6, 13.558e-6, 33.1e-6};  // per metre at sea level
inline constexpr Rgb3 kOzoneAbsorption = {0.650e-6, 1.881e-6, 0.085e-6};      // per metre at the ozone peak
inline constexpr Rgb3 kWavelengths = {680.0, 550.0, 440.0};                    // nanometres
inline constexpr double kAngstromExponent = 1.3;
inline constexpr double kMieAlbedo = 0.9;
inline constexpr double kMieAsymmetry = 0.76;
// Solar illuminance above the atmosphere in the sky's unit (kcd/m2 times the physical
// channel scale 2 pi / 3 of the daylight model), so that reference and model compare directly.
inline constexpr double kSolarScale = 128.0 * 2.0 * 3.14159265358979323846 / 3.0;

// Optical lengths (metres of sea-level-equivalent air, aerosol and peak ozone) from a point
// to the top of the atmosphere, tabulated over altitude and the cosine of the direction's
// zenith angle; directions into the ground are marked unreachable.
class OpticalLengthTable {
public:
    OpticalLengthTable();
    // False when the direction meets the ground.
    bool lookup(double altitude, double cosZenith, Vec3& lengths) const;

private:
    static constexpr int kAltitudes = 128;
    static constexpr int kCosines = 512;
    std::vector<Vec3> lengths_;  // [altitude][cosine]
    std::vector<double> minCosine_;
};

struct Atmosphere {
    double turbidity = 2.5;
    bool ozone = false;
};

// Ground albedo under the reference sky (the daylight model's default ground).
inline constexpr double kReferenceGroundAlbedo = 0.2;

// One atmosphere: its scattering and extinction coefficients and its multiple-scattering
// table, the isotropic light that all orders above the first add at a point, as a function of
// altitude and the cosine of the sun's zenith angle there (second order scattered from 64
// directions, the higher orders as the geometric series of the same transfer).
class ReferenceAtmosphere {
public:
    ReferenceAtmosphere(const OpticalLengthTable& table, const Atmosphere& atmosphere);

    // Radiance arriving at a viewer on the ground from the unit view direction (z up) while
    // the sun shines from the unit sun direction, in the sky's unit.
    Rgb3 radiance(const Vec3& view, const Vec3& sun) const;

private:
    static constexpr int kMsAltitudes = 32;
    static constexpr int kMsCosines = 32;
    struct Medium {
        Rgb3 scattering;  // total scattering per metre
        Rgb3 extinction;
    };
    Medium medium(double altitude) const;
    Rgb3 depth(const Vec3& lengths) const;  // optical depth of optical lengths
    Rgb3 multipleScattering(double altitude, double cosSun) const;
    void buildMultipleScattering();

    const OpticalLengthTable* table_;
    Rgb3 mieScattering_{}, mieExtinction_{}, ozone_{};
    std::vector<Rgb3> ms_;  // [altitude][cosine]
};

double ozoneDensity(double altitude);

}  // namespace sky_tables
