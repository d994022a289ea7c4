/*
 * Computes the sun's direction in steps: day of the year, equation of time and declination, hour
 * angle, then elevation and azimuth. It keeps no state.
 */
#include "app/process/solar_position.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sky {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegrees = 180.0 / kPi;

}  // namespace

SolarAngles solarPosition(const SolarQuery& q) {
    // Fractional year from the day number; the leap day counts from March on.
    const bool leap = (q.year % 4 == 0 && q.year % 100 != 0) || q.year % 400 == 0;
    const double daysInYear = leap ? 366.0 : 365.0;
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int month = std::clamp(q.month, 1, 12);
    const int leapDay = leap && q.month >= 3 ? 1 : 0;
    // Days since 1 January: 1 March gives 59 + 1 - 1 = 59, or 60 in a leap year.
    const double n = kDaysBefore[month - 1] + q.day - 1 + leapDay;
    const double g = 2.0 * kPi / daysInYear * (n + (q.hour - 12.0) / 24.0);

    // Equation of time (minutes) and declination (radians).
    const double eot = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                                 0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
    const double decl = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                        0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);

    // Hour angle from the true solar time.
    const double solarMinutes = eot + 60.0 * q.hour + 4.0 * q.longitude - 60.0 * q.timeZone;
    // Four minutes make one degree, and true solar noon is zero: 720 minutes give 0 and 900 give
    // 45 degrees, so afternoons are positive.
    const double h = (solarMinutes / 4.0 - 180.0) / kDegrees;
    const double phi = q.latitude / kDegrees;

    SolarAngles a;
    // Rounding can push the sum just past 1, where acos would return NaN.
    const double c = std::clamp(std::cos(decl) * std::cos(phi) * std::cos(h) + std::sin(decl) * std::sin(phi), -1.0, 1.0);
    a.elevation = 90.0 - std::acos(c) * kDegrees;
    // atan2 measures from south with west positive; 180 turns that into a compass angle, and the
    // further 360 keeps the operand of fmod from going negative.
    a.azimuth = std::fmod(
        std::atan2(std::sin(h), std::cos(h) * std::sin(phi) - std::tan(decl) * std::cos(phi)) * kDegrees + 180.0 + 360.0,
        360.0);
    // East (90) becomes 0 and south (180) becomes 270; the 720 keeps the operand positive for
    // offsets up to 450 degrees.
    a.sceneAzimuth = std::fmod(90.0 - (a.azimuth + q.northOffset) + 720.0, 360.0);
    a.aboveHorizon = a.elevation > 0.0;
    return a;
}

}  // namespace sky
