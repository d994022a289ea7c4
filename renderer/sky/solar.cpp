/*
 * Finds an hour by exhaustive sampling: solarQueryFor turns a location into a query, and
 * hourForSunElevation then changes only the query's hour to sample the whole day, and searches
 * those samples in a second pass once the highest one is known.
 */
#include "renderer/sky/solar.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/records/view_look.h"

namespace sky {

SolarQuery solarQueryFor(const SunLocation& location) {
    SolarQuery q;
    q.latitude = location.latitude;
    q.longitude = location.longitude;
    q.timeZone = location.timeZone;
    q.northOffset = location.northOffset;
    q.year = static_cast<std::int32_t>(std::lround(location.year));
    q.month = static_cast<std::int32_t>(std::lround(location.month));
    q.day = static_cast<std::int32_t>(std::lround(location.day));
    q.hour = location.hour;
    return q;
}

float hourForSunElevation(const SunLocation& location, float elevation, bool afternoon) {
    SolarQuery q = solarQueryFor(location);
    // One sample a minute, both midnights included; noon is the first highest sample.
    std::vector<std::pair<double, double>> samples;
    samples.reserve(1441);
    double noon = 12.0;
    double best = -90.0;
    for (int i = 0; i <= 1440; ++i) {
        q.hour = i / 60.0;
        const double e = solarPosition(q).elevation;
        samples.emplace_back(q.hour, e);
        if (e > best) {
            best = e;
            noon = q.hour;
        }
    }
    // The negated test is also true for a NaN elevation, which therefore gives noon.
    if (!(elevation < best)) return static_cast<float>(noon);
    double found = noon;
    double nearest = 1e9;
    for (const auto& [hour, e] : samples) {
        // The sun usually passes an elevation twice, rising and falling, so only one side of noon
        // is searched.
        if (afternoon ? !(hour > noon) : hour > noon) continue;
        const double distance = std::fabs(e - elevation);
        // Strict, so of two equally near samples the earlier hour stays.
        if (distance < nearest) {
            nearest = distance;
            found = hour;
        }
    }
    return static_cast<float>(found);
}

}  // namespace sky
