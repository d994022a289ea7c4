#pragma once
// The default sun location: a well-known city of the user's region whose UTC offset
// matches the computer's, else the coordinates of the region's time zone, else the
// built-in location. The region comes from the locale's territory (or, without one,
// from the time zone's country); the offset from the time zone.

#include <optional>
#include <span>
#include <string>
#include <string_view>

struct SunRegion {
    double latitude = 10.7769;
    double longitude = 106.7009;
    double utcOffsetHours = 7.0;   // fractional offsets such as 5.5 or 5.75 allowed
    std::string name = "H\xE1\xBB\x93 Ch\xC3\xAD Minh";
};

struct RegionCity {
    const char* code;              // ISO 3166-1 alpha-2, upper case
    double utcOffsetHours;
    const char* city;
    double latitude;
    double longitude;
    const char* group;
};

// The 95 cities, in their fixed order; the first row is the built-in location.
std::span<const RegionCity> regionCityTable();

// The first city whose latitude and longitude both differ by less than 0.001 degrees from
// the given ones; -1 when none does.
int cityIndexForLocation(double latitude, double longitude);
// "Location preset:  " followed by that city's name, or "Custom", and "  ▾".
std::string locationPresetLabel(double latitude, double longitude);

// The first row with the code and an offset within 0.001 h, else the first row with the
// code; false when the code is empty or has no row.
bool lookupRegionCity(std::string_view code, double utcOffsetHours, SunRegion& out);

// What the computer says about its region.
struct RegionFacts {
    std::optional<double> utcOffsetHours;  // standard offset; none when the zone is unknown
    std::string timeZoneName;              // "Europe/Berlin", empty when it has no name
    std::string territory;                 // the locale's territory ("US"), empty when none
};

// Reads TZ (else /etc/localtime, /etc/timezone) and the locale variables (LC_ALL,
// LC_TIME, LANG) of this process.
RegionFacts regionFactsFromSystem();

// The locale text's territory ("en_US.UTF-8" gives "US"); empty when it has none.
std::string territoryOfLocale(std::string_view locale);

// The decision for the given facts, with the zone tables of `zoneinfoFolder`
// (zone1970.tab for the zone's countries and coordinates, iso3166.tab for names).
SunRegion sunRegionFor(const RegionFacts& facts, const std::string& zoneinfoFolder = "/usr/share/zoneinfo");

// sunRegionFor(regionFactsFromSystem()).
SunRegion defaultSunRegion();

// The process-wide default sun location that new projects use (single precision);
// the built-in location until the studio sets it at start-up.
struct DefaultSunLocation {
    float latitude = 10.7769f;
    float longitude = 106.7009f;
    float utcOffsetHours = 7.0f;
};
DefaultSunLocation defaultSunLocation();
void setDefaultSunLocation(const DefaultSunLocation& location);
