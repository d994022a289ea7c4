// Solar position against the documented vectors and against an ephemeris (python3-ephem),
// and the search for the hour of a wanted sun elevation.
#include "renderer/sky/solar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>

#include "app/records/view_look.h"
#include "support/peer_tools.h"

namespace {

using sky::SolarAngles;
using sky::SolarQuery;

SolarQuery query(double lat, double lon, double tz, int y, int m, int d, double hour, double north = 0) {
    SolarQuery q;
    q.latitude = lat;
    q.longitude = lon;
    q.timeZone = tz;
    q.year = y;
    q.month = m;
    q.day = d;
    q.hour = hour;
    q.northOffset = north;
    return q;
}

struct Direction {
    double x, y, z;
};

// East, north, up from a compass azimuth and an elevation in degrees.
Direction compassDirection(double azimuth, double elevation) {
    const double a = azimuth * std::numbers::pi / 180.0;
    const double e = elevation * std::numbers::pi / 180.0;
    return {std::sin(a) * std::cos(e), std::cos(a) * std::cos(e), std::sin(e)};
}

double angleBetween(const Direction& a, const Direction& b) {
    const double d = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0, 1.0);
    return std::acos(d) * 180.0 / std::numbers::pi;
}

}  // namespace

TEST(SolarPosition, MatchesTheDocumentedVectors) {
    struct Case {
        int month;
        double azimuth, elevation, sceneAzimuth;
    } cases[] = {{6, 354.30, 77.26, 95.70}, {12, 183.66, 55.73, 266.34}};
    for (const Case& c : cases) {
        const SolarAngles a = sky::solarPosition(query(10.7769, 106.7009, 7, 2026, c.month, 21, 12.0));
        EXPECT_NEAR(a.azimuth, c.azimuth, 0.01) << c.month;
        EXPECT_NEAR(a.elevation, c.elevation, 0.01) << c.month;
        EXPECT_NEAR(a.sceneAzimuth, c.sceneAzimuth, 0.01) << c.month;
        EXPECT_TRUE(a.aboveHorizon);
    }
    // The north offset turns the compass against the scene.
    const SolarAngles turned = sky::solarPosition(query(10.7769, 106.7009, 7, 2026, 6, 21, 12.0, 30));
    EXPECT_NEAR(turned.sceneAzimuth, 65.70, 0.01);
}

TEST(SolarPosition, ClampsTheMonthAndCountsTheLeapDayFromMarch) {
    auto elevation = [](int y, int m, int d) { return sky::solarPosition(query(48, 2, 1, y, m, d, 9.5)).elevation; };
    EXPECT_EQ(elevation(2024, 0, 5), elevation(2024, 1, 5));    // month 0 is January, no leap day
    EXPECT_EQ(elevation(2024, -3, 5), elevation(2024, 1, 5));
    EXPECT_EQ(elevation(2023, 13, 5), elevation(2023, 12, 5));  // above 12 is December
    // In a leap year March 1st is day 60 counted from 0; February's days enter unchanged
    // (February 30th is day 60 too), so only the leap shift tells them apart from the 29th.
    const SolarQuery march = query(48, 2, 1, 2024, 3, 1, 9.5);
    SolarQuery february = query(48, 2, 1, 2024, 2, 29, 9.5);
    EXPECT_NE(sky::solarPosition(march).elevation, sky::solarPosition(february).elevation);
    february.day = 30;
    EXPECT_EQ(sky::solarPosition(march).elevation, sky::solarPosition(february).elevation);
}

TEST(SolarPosition, ElevationZeroIsNotAboveTheHorizon) {
    // Find an hour where the elevation crosses zero and pin aboveHorizon to the strict test.
    const SolarAngles a = sky::solarPosition(query(0, 0, 0, 2026, 3, 20, 6.0));
    EXPECT_EQ(a.aboveHorizon, a.elevation > 0.0);
    SolarQuery q = query(0, 0, 0, 2026, 3, 20, 6.0);
    double lo = 4, hi = 8;
    for (int i = 0; i < 200; ++i) {
        q.hour = (lo + hi) / 2;
        (sky::solarPosition(q).elevation > 0 ? hi : lo) = q.hour;
    }
    q.hour = lo;
    const SolarAngles below = sky::solarPosition(q);
    EXPECT_LE(below.elevation, 0.0);
    EXPECT_FALSE(below.aboveHorizon);
}

// Several hundred seeded places, dates and hours with the sun up: directions within 1 degree
// of the ephemeris without refraction (the series itself is good to about 0.7 degrees).
TEST(SolarPosition, AgreesWithTheEphemerisWithinOneDegree) {
    std::mt19937 random(20260621);
    std::uniform_real_distribution<double> lat(-66, 66), lon(-180, 180), hour(0, 24);
    std::uniform_int_distribution<int> year(1990, 2060), month(1, 12), day(1, 28), zone(-11, 13);
    std::vector<SolarQuery> queries;
    std::ostringstream input;
    input.precision(17);
    while (queries.size() < 400) {
        const SolarQuery q = query(lat(random), lon(random), zone(random), year(random), month(random), day(random),
                                   hour(random));
        if (sky::solarPosition(q).elevation < 2.0) continue;
        queries.push_back(q);
        input << q.latitude << ' ' << q.longitude << ' ' << q.timeZone << ' ' << q.year << ' ' << q.month << ' '
              << q.day << ' ' << q.hour << '\n';
    }
    const std::string python = peers::pythonWithModule("ephem");
    ASSERT_FALSE(python.empty()) << "python3-ephem is not installed (scripts/install.sh installs it)";
    const test_support::ProcessResult r = peers::ephemSunPositions(python, input.str());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream out(r.out);
    double worst = 0;
    std::size_t compared = 0;
    for (const SolarQuery& q : queries) {
        double az = 0, alt = 0;
        ASSERT_TRUE(out >> az >> alt);
        const SolarAngles a = sky::solarPosition(q);
        const double error = angleBetween(compassDirection(a.azimuth, a.elevation), compassDirection(az, alt));
        EXPECT_LT(error, 1.0) << q.latitude << " " << q.longitude << " " << q.year << "-" << q.month << "-" << q.day
                              << " " << q.hour;
        worst = std::max(worst, error);
        ++compared;
    }
    EXPECT_EQ(compared, 400u);
    RecordProperty("worst_degrees", std::to_string(worst));
}

TEST(HourForSunElevation, FindsTheMorningOrAfternoonSideOfTheDay) {
    SunLocation place;  // 10.7769 N, 106.7009 E, UTC+7, 21 June 2026
    // Noon: the first minute of the highest sun.
    sky::SolarQuery q = sky::solarQueryFor(place);
    double noon = 0, best = -90;
    for (int i = 0; i <= 1440; ++i) {
        q.hour = i / 60.0;
        const double e = sky::solarPosition(q).elevation;
        if (e > best) best = e, noon = q.hour;
    }
    struct Case {
        float wanted;
        bool afternoon;
        const char* what;
    } cases[] = {{89.5f, false, "above the day's maximum"}, {89.5f, true, "above the maximum, afternoon"},
                 {20.0f, false, "morning"}, {20.0f, true, "afternoon"}, {-80.0f, false, "never that low: nearest"}};
    for (const Case& c : cases) {
        const float hour = sky::hourForSunElevation(place, c.wanted, c.afternoon);
        if (c.wanted >= best) {
            EXPECT_FLOAT_EQ(hour, static_cast<float>(noon)) << c.what;
            continue;
        }
        EXPECT_TRUE(c.afternoon ? hour > noon : hour <= noon) << c.what;
        q.hour = hour;
        const double at = sky::solarPosition(q).elevation;
        // No other minute on that side is closer.
        for (int i = 0; i <= 1440; ++i) {
            q.hour = i / 60.0;
            if (c.afternoon ? !(q.hour > noon) : q.hour > noon) continue;
            EXPECT_GE(std::fabs(sky::solarPosition(q).elevation - c.wanted), std::fabs(at - c.wanted) - 1e-12) << c.what;
        }
        if (c.wanted > 0) { EXPECT_NEAR(at, c.wanted, 0.25) << c.what; }
    }
}

TEST(HourForSunElevation, TheMorningSearchIncludesNoonAndTheAfternoonStartsAfterIt) {
    SunLocation place;
    const float noon = sky::hourForSunElevation(place, 90.0f, false);
    sky::SolarQuery q = sky::solarQueryFor(place);
    auto at = [&](double hour) {
        q.hour = hour;
        return sky::solarPosition(q).elevation;
    };
    const double top = at(noon);
    const double minute = 1.0 / 60.0;
    // Just below the maximum and above both neighbouring minutes: noon is the nearest
    // morning sample, and the afternoon side begins one minute later.
    const double wanted = top - std::min(top - at(noon - minute), top - at(noon + minute)) / 4;
    EXPECT_FLOAT_EQ(sky::hourForSunElevation(place, static_cast<float>(wanted), false), noon);
    EXPECT_NEAR(sky::hourForSunElevation(place, static_cast<float>(wanted), true), noon + minute, 1e-5);
}
