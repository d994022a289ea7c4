#pragma once
// Where the sun stands for a place and a local time (the NOAA general solar position
// series). A pure function of its query, shared by the sky and the animation sampler.

#include <cstdint>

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

}  // namespace sky
