// The sun readout of the Environment tab for six cities, dates and hours: what it shows is
// the solar position series to the last shown digit, and agrees with an ephemeris
// (python3-ephem, without refraction) as closely as that series does (about half a degree).

#include "environment_fixture.h"

#include <cmath>
#include <sstream>

#include "renderer/sky/solar.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

using namespace env_test;

// The interpreter that has the ephemeris module: the one on PATH, else Debian's own, where
// the python3-ephem package installs it.
std::string pythonWithEphem() {
    for (const std::string& candidate : {peers::resolve("python3"), std::string("/usr/bin/python3")}) {
        const test_support::ProcessResult r = test_support::runProcess(candidate, {"-c", "import ephem"});
        if (r.exitCode == 0) return candidate;
    }
    return {};
}

TEST_F(EnvironmentTab, TheSunReadoutAgreesWithTheEphemeris) {
    struct Place {
        int city;
        float year, month, day, hour;
    };
    // Hồ Chí Minh, London, New York, Sydney, Tokyo, Reykjavík (the midnight sun just up).
    const Place places[] = {{0, 2026, 6, 21, 10.5f}, {42, 2026, 3, 20, 12}, {67, 2025, 12, 21, 14},
                            {89, 2027, 1, 15, 9},    {18, 2026, 9, 23, 16}, {45, 2026, 6, 21, 23.5f}};
    sun.geolocation = true;
    build();
    std::ostringstream input;
    input.precision(9);
    std::vector<std::string> readouts;
    std::vector<sky::SolarAngles> series;
    for (const Place& p : places) {
        pendingPopupChoice() = p.city;
        ASSERT_EQ(command(142), 1);
        sun.year = p.year;
        sun.month = p.month;
        sun.day = p.day;
        sun.hour = p.hour;
        environment_tab::onEnvironmentRowChanged(c().locationRows[6]);
        readouts.push_back(text(c().readout));
        series.push_back(sky::solarPosition(sky::solarQueryFor(sun)));
        EXPECT_FLOAT_EQ(settings[lw::sunAzimuth], static_cast<float>(series.back().sceneAzimuth));
        input << sun.latitude << ' ' << sun.longitude << ' ' << sun.timeZone << ' ' << p.year << ' ' << p.month << ' '
              << p.day << ' ' << p.hour << '\n';
    }
    const std::string script = R"(
import sys, math, datetime, ephem
for line in sys.stdin:
    lat, lon, tz, y, m, d, h = line.split()
    local = datetime.datetime(int(float(y)), int(float(m)), int(float(d))) + datetime.timedelta(hours=float(h))
    obs = ephem.Observer()
    obs.lat, obs.lon = math.radians(float(lat)), math.radians(float(lon))
    obs.pressure = 0
    obs.elevation = 0
    obs.date = ephem.Date(local - datetime.timedelta(hours=float(tz)))
    sun = ephem.Sun(obs)
    print(repr(math.degrees(sun.alt)), repr(math.degrees(sun.az)))
)";
    const std::string python = pythonWithEphem();
    ASSERT_FALSE(python.empty()) << "python3-ephem is not installed (scripts/install.sh installs it)";
    test_support::ProcessOptions options;
    options.input = input.str();
    const test_support::ProcessResult r = test_support::runProcess(python, {"-c", script}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream out(r.out);
    for (std::size_t i = 0; i < readouts.size(); ++i) {
        const std::string& readout = readouts[i];
        double alt = 0, az = 0;
        ASSERT_TRUE(out >> alt >> az);
        double elevation = 0, azimuth = 0;
        ASSERT_EQ(std::sscanf(readout.c_str(), "Elevation %lf\xC2\xB0  \xC2\xB7  Azimuth %lf", &elevation, &azimuth), 2) << readout;
        EXPECT_NEAR(elevation, series[i].elevation, 0.005) << readout;
        EXPECT_NEAR(azimuth, series[i].azimuth, 0.005) << readout;
        EXPECT_NEAR(elevation, alt, 0.5) << readout;
        EXPECT_NEAR(std::remainder(azimuth - az, 360.0), 0, 0.5) << readout;
    }
}

}  // namespace
