#pragma once
// The solar position of a sun location, and the time of day at which the sun reaches a
// wanted elevation.

#include <cstdint>

#include "app/process/solar_position.h"

struct SunLocation;

namespace sky {

// The query of a sun location at its own hour (year, month and day rounded, halves away from zero).
SolarQuery solarQueryFor(const SunLocation& location);

// The local hour (one-minute steps) at which the sun is nearest the wanted elevation on the
// location's day: on the morning side (noon included) or after noon. A wanted elevation the
// day never reaches gives the hour of the highest sun.
float hourForSunElevation(const SunLocation& location, float elevation, bool afternoon);

}  // namespace sky
