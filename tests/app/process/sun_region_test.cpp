/*
 * Checks how a default sun position region is chosen from the time zone, the locale and a table of
 * cities. The lookup by country code and offset comes first, and the coordinates of the time zone
 * stand in when the country has no city. If that fails too, the first table row is used. Tests
 * that change the environment do so in a forked child, and the last one feeds facts and a small
 * zone table directly.
 */
#include "app/process/sun_region.h"
#include "support/forked_child.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cmath>
#include <cstring>
#include <set>

namespace {

TEST(SunRegion, CityTableRowsAreWellFormed) {
    auto table = regionCityTable();
    ASSERT_EQ(table.size(), 95u);
    // The first row doubles as the built-in default, so it must agree with a default-constructed
    // SunRegion.
    EXPECT_STREQ(table[0].city, SunRegion{}.name.c_str());
    EXPECT_EQ(table[0].latitude, SunRegion{}.latitude);
    // Row order matters, since a code without a matching offset takes its first row.
    EXPECT_STREQ(table[94].city, "Auckland");
    const std::set<std::string> groups = {"Asia", "Middle East and Africa", "Europe", "North America",
                                          "Central and South America", "Oceania"};
    for (const auto& row : table) {
        EXPECT_EQ(std::strlen(row.code), 2u);
        // The lookup compares codes exactly, so a lower-case code in the table would not be found
        // by an upper-case territory.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(row.code[0])) && std::isupper(static_cast<unsigned char>(row.code[1])));
        EXPECT_LE(std::fabs(row.latitude), 90.0);
        EXPECT_LE(std::fabs(row.longitude), 180.0);
        EXPECT_TRUE(row.utcOffsetHours >= -12 && row.utcOffsetHours <= 14);
        EXPECT_TRUE(groups.count(row.group)) << row.city;
    }
}

TEST(SunRegion, LookupPrefersTheMatchingOffsetThenTheFirstRowOfTheCode) {
    struct Case {
        const char* code;
        double offset;
        const char* city;  // null: no row
    };
    // For US, -6 finds Chicago, while -9 matches no row and falls back to New York, the first US
    // row. -8.0005 still finds Los Angeles, so offsets are compared with a small tolerance.
    // Lower-case "us" finds nothing.
    const Case cases[] = {
        {"US", -8, "Los Angeles"}, {"US", -6, "Chicago"},    {"US", -9, "New York"},   {"US", -8.0005, "Los Angeles"},
        {"IN", 5.5, "New Delhi"},  {"NP", 5.75, "Kathmandu"}, {"NP", 5.5, "Kathmandu"}, {"AU", 9.5, "Adelaide"},
        {"ID", 8, "Bali (Denpasar)"}, {"CA", -8, "Vancouver"}, {"", 7, nullptr},       {"XX", 0, nullptr},
        {"us", -8, nullptr},
    };
    for (const auto& c : cases) {
        SunRegion r;
        // Shows that a failed lookup leaves the caller's region as it was.
        r.name = "untouched";
        bool found = lookupRegionCity(c.code, c.offset, r);
        EXPECT_EQ(found, c.city != nullptr) << c.code << " " << c.offset;
        EXPECT_EQ(r.name, c.city ? c.city : "untouched") << c.code << " " << c.offset;
    }
}

TEST(SunRegion, LocaleTerritories) {
    // Encoding and modifier are cut off and "br" is raised to upper case. The numeric area 419 is
    // no two-letter territory and gives an empty string, as do C and POSIX.
    const std::pair<const char*, const char*> cases[] = {
        {"en_US.UTF-8", "US"}, {"de_DE@euro", "DE"}, {"pt_br", "BR"}, {"C.UTF-8", ""},
        {"POSIX", ""},         {"es_419.UTF-8", ""}, {"", ""},        {"sr_RS.UTF-8@latin", "RS"},
    };
    for (const auto& [locale, territory] : cases) EXPECT_EQ(territoryOfLocale(locale), territory) << locale;
}

// Runs defaultSunRegion in a child with this environment.
std::string regionInChild(const char* tz, const char* lcAll, const char* lang) {
    // The child keeps the changed environment, and any time zone state the C library holds, out of
    // later tests.
    auto r = test_support::runForked([&] {
        auto put = [](const char* name, const char* value) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        };
        put("TZ", tz);
        put("LC_ALL", lcAll);
        // Cleared so that a value from the machine running the test cannot decide the result.
        put("LC_TIME", nullptr);
        put("LANG", lang);
        SunRegion region = defaultSunRegion();
        std::printf("%s|%.4f|%.4f|%g", region.name.c_str(), region.latitude, region.longitude, region.utcOffsetHours);
        return 0;
    });
    return r.out;
}

TEST(SunRegion, DefaultFollowsTheTimeZoneAndLocale) {
    struct Case {
        const char* tz;
        const char* lcAll;
        const char* lang;
        const char* expected;
    };
    // A row brings its own offset: Anchorage is at -9, no US row matches, and New York is returned
    // with -5. In the Sydney case LC_ALL outranks LANG, so the territory is AU and not DE. In
    // "XXX-15" the POSIX sign is reversed, which means 15 hours ahead of UTC.
    const Case cases[] = {
        {"America/Los_Angeles", nullptr, "en_US.UTF-8", "Los Angeles|34.0522|-118.2437|-8"},
        {"America/Chicago", nullptr, "en_US", "Chicago|41.8781|-87.6298|-6"},
        {"America/Anchorage", nullptr, "en_US.UTF-8", "New York|40.7128|-74.0060|-5"},
        {"Asia/Kolkata", nullptr, "hi_IN.UTF-8", "New Delhi|28.6139|77.2090|5.5"},
        {":Asia/Kathmandu", nullptr, "ne_NP", "Kathmandu|27.7172|85.3240|5.75"},
        // Daylight saving is not applied: Adelaide's standard offset is 9.5, its summer one 10.5.
        {"Australia/Adelaide", nullptr, "en_AU.UTF-8", "Adelaide|-34.9285|138.6007|9.5"},
        {"Australia/Sydney", "en_AU.UTF-8", "de_DE.UTF-8", "Sydney|-33.8688|151.2093|10"},
        // No territory in the locale: the time zone's country.
        {"Europe/Berlin", nullptr, "C.UTF-8", "Berlin|52.5200|13.4050|1"},
        // A region without a city: the coordinates of its zone, named after the country.
        {"Europe/Brussels", nullptr, "fr_LU.UTF-8", "Luxembourg|50.8333|4.3333|1"},
        {"Pacific/Kiritimati", nullptr, "en_KI", "Kiribati|1.8667|-157.3333|14"},
        // An offset beyond +14 makes that fallback fail.
        {"XXX-15", nullptr, "en_KI", "H\xE1\xBB\x93 Ch\xC3\xAD Minh|10.7769|106.7009|7"},
        // An unknown zone gives the offset 7 for the lookup.
        {"Nowhere/Atlantis", nullptr, "en_US.UTF-8", "New York|40.7128|-74.0060|-5"},
        {"UTC", nullptr, "C", "H\xE1\xBB\x93 Ch\xC3\xAD Minh|10.7769|106.7009|7"},
    };
    for (const auto& c : cases) EXPECT_EQ(regionInChild(c.tz, c.lcAll, c.lang), c.expected) << c.tz << " " << c.lang;
}

TEST(SunRegion, UnnamedRegionsAreCalledSystemRegion) {
    const std::string folder = test_support::freshFolder("zoneinfo");
    // Coordinates are written as degrees and minutes, with optional seconds: +1030-02015 is 10 +
    // 30/60 = 10.5 and -(20 + 15/60) = -20.25. The second row has seconds and lists two country
    // codes.
    std::ofstream(folder + "/zone1970.tab") << "# test zones\nZZ\t+1030-02015\tTest/Zone\nYY,ZZ\t-103015+0201530\tTest/Other\n";
    struct Case {
        RegionFacts facts;
        const char* name;
        double latitude, longitude, offset;
    };
    // A missing offset becomes 7 but keeps the zone's coordinates. An offset of -13 rejects the
    // zone although its row exists, and an empty zone name leaves nothing to look up; both return
    // the default with its own offset 7.
    const Case cases[] = {
        {{2.0, "Test/Zone", ""}, "system region", 10.5, -20.25, 2},
        {{std::nullopt, "Test/Other", "ZZ"}, "system region", -(10 + 30 / 60.0 + 15 / 3600.0), 20 + 15 / 60.0 + 30 / 3600.0, 7},
        {{-13.0, "Test/Zone", ""}, "H\xE1\xBB\x93 Ch\xC3\xAD Minh", 10.7769, 106.7009, 7},
        {{0.0, "", ""}, "H\xE1\xBB\x93 Ch\xC3\xAD Minh", 10.7769, 106.7009, 7},
    };
    for (const auto& c : cases) {
        SunRegion r = sunRegionFor(c.facts, folder);
        EXPECT_EQ(r.name, c.name);
        // The expected degrees are sums of fractions, so they are compared with a tolerance.
        EXPECT_NEAR(r.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(r.longitude, c.longitude, 1e-9);
        EXPECT_EQ(r.utcOffsetHours, c.offset);
    }
}

}  // namespace
