#pragma once
// Where the sun stands for a place and a local time (the NOAA general solar position
// series), and the time of day at which it reaches a wanted elevation.

#include <cstdint>

struct SunLocation;

namespace sky {

struct SolarQuery {
    double latitude = 0;     // degrees, north positive
    double longitude = 0;    // degrees, east positive
    double timeZone = 0;     // hours east of UTC
    std::int32_t year = 2026;
    std::int32_t month = 1;  // 1..12; outside values are clamped (month < 1 is January without leap day)
    std::int32_t day = 1;    // any value is accepted
    double hour = 12;        // local clock time, decimal hours
    double northOffset = 0;  // degrees added to the compass azimuth before the scene conversion
};

struct SolarAngles {
    double azimuth = 0;       // compass degrees, 0 = north, 90 = east
    double elevation = 0;     // degrees above the horizon
    double sceneAzimuth = 0;  // degrees counter-clockwise from +X (north is 90 with no offset), 0..360
    bool aboveHorizon = false;
};

SolarAngles solarPosition(const SolarQuery& query);

// The query of a sun location at its own hour (year, month and day rounded, halves away from zero).
SolarQuery solarQueryFor(const SunLocation& location);

// The local hour (one-minute steps) at which the sun is nearest the wanted elevation on the
// location's day: on the morning side (noon included) or after noon. A wanted elevation the
// day never reaches gives the hour of the highest sun.
float hourForSunElevation(const SunLocation& location, float elevation, bool afternoon);

}  // namespace sky
