/*
 * Picks a place for the sun from the machine's time zone and locale. regionFactsFromSystem gathers
 * the zone name, standard offset and territory; sunRegionFor turns them into coordinates, first
 * from the built-in city table, then from the system's zone files, and last from a default
 * SunRegion. The city table also serves lookups by coordinates. Apart from that, a mutex guards
 * one default location that callers set and read.
 */
#include "app/process/sun_region.h"
#include "platform/os/ascii_text.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

// The order of rows matters: lookupRegionCity takes the first row of a country that has the wanted
// offset, or the country's first row when none has it. Offsets are standard time without daylight
// saving, to agree with standardOffsetHours: New York is -5 all year.
const RegionCity kCities[] = {
    {"VN", 7, "Hồ Chí Minh", 10.7769, 106.7009, "Asia"},
    {"VN", 7, "Hà Nội", 21.0285, 105.8542, "Asia"},
    {"VN", 7, "Đà Nẵng", 16.0544, 108.2022, "Asia"},
    {"TH", 7, "Bangkok", 13.7563, 100.5018, "Asia"},
    {"KH", 7, "Phnom Penh", 11.5564, 104.9282, "Asia"},
    {"LA", 7, "Vientiane", 17.9757, 102.6331, "Asia"},
    {"MM", 6.5, "Yangon", 16.8409, 96.1735, "Asia"},
    {"MY", 8, "Kuala Lumpur", 3.139, 101.6869, "Asia"},
    {"SG", 8, "Singapore", 1.3521, 103.8198, "Asia"},
    {"ID", 7, "Jakarta", -6.2088, 106.8456, "Asia"},
    {"ID", 8, "Bali (Denpasar)", -8.6705, 115.2126, "Asia"},
    {"PH", 8, "Manila", 14.5995, 120.9842, "Asia"},
    {"HK", 8, "Hong Kong", 22.3193, 114.1694, "Asia"},
    {"CN", 8, "Shanghai", 31.2304, 121.4737, "Asia"},
    {"CN", 8, "Beijing", 39.9042, 116.4074, "Asia"},
    {"CN", 8, "Shenzhen", 22.5431, 114.0579, "Asia"},
    {"TW", 8, "Taipei", 25.033, 121.5654, "Asia"},
    {"KR", 9, "Seoul", 37.5665, 126.978, "Asia"},
    {"JP", 9, "Tokyo", 35.6762, 139.6503, "Asia"},
    {"JP", 9, "Osaka", 34.6937, 135.5023, "Asia"},
    {"IN", 5.5, "New Delhi", 28.6139, 77.209, "Asia"},
    {"IN", 5.5, "Mumbai", 19.076, 72.8777, "Asia"},
    {"IN", 5.5, "Bengaluru", 12.9716, 77.5946, "Asia"},
    {"BD", 6, "Dhaka", 23.8103, 90.4125, "Asia"},
    {"NP", 5.75, "Kathmandu", 27.7172, 85.324, "Asia"},
    {"LK", 5.5, "Colombo", 6.9271, 79.8612, "Asia"},
    {"PK", 5, "Karachi", 24.8607, 67.0011, "Asia"},
    {"KZ", 5, "Almaty", 43.222, 76.8512, "Asia"},
    {"UZ", 5, "Tashkent", 41.2995, 69.2401, "Asia"},
    {"AE", 4, "Dubai", 25.2048, 55.2708, "Middle East and Africa"},
    {"AE", 4, "Abu Dhabi", 24.4539, 54.3773, "Middle East and Africa"},
    {"QA", 3, "Doha", 25.2854, 51.531, "Middle East and Africa"},
    {"SA", 3, "Riyadh", 24.7136, 46.6753, "Middle East and Africa"},
    {"IR", 3.5, "Tehran", 35.6892, 51.389, "Middle East and Africa"},
    {"TR", 3, "Istanbul", 41.0082, 28.9784, "Middle East and Africa"},
    {"IL", 2, "Tel Aviv", 32.0853, 34.7818, "Middle East and Africa"},
    {"EG", 2, "Cairo", 30.0444, 31.2357, "Middle East and Africa"},
    {"MA", 1, "Casablanca", 33.5731, -7.5898, "Middle East and Africa"},
    {"NG", 1, "Lagos", 6.5244, 3.3792, "Middle East and Africa"},
    {"KE", 3, "Nairobi", -1.2921, 36.8219, "Middle East and Africa"},
    {"ZA", 2, "Johannesburg", -26.2041, 28.0473, "Middle East and Africa"},
    {"ZA", 2, "Cape Town", -33.9249, 18.4241, "Middle East and Africa"},
    {"GB", 0, "London", 51.5074, -0.1278, "Europe"},
    {"IE", 0, "Dublin", 53.3498, -6.2603, "Europe"},
    {"PT", 0, "Lisbon", 38.7223, -9.1393, "Europe"},
    {"IS", 0, "Reykjavík", 64.1466, -21.9426, "Europe"},
    {"ES", 1, "Madrid", 40.4168, -3.7038, "Europe"},
    {"ES", 1, "Barcelona", 41.3874, 2.1686, "Europe"},
    {"FR", 1, "Paris", 48.8566, 2.3522, "Europe"},
    {"BE", 1, "Brussels", 50.8503, 4.3517, "Europe"},
    {"NL", 1, "Amsterdam", 52.3676, 4.9041, "Europe"},
    {"DE", 1, "Berlin", 52.52, 13.405, "Europe"},
    {"DE", 1, "Munich", 48.1351, 11.582, "Europe"},
    {"CH", 1, "Zurich", 47.3769, 8.5417, "Europe"},
    {"AT", 1, "Vienna", 48.2082, 16.3738, "Europe"},
    {"IT", 1, "Milan", 45.4642, 9.19, "Europe"},
    {"IT", 1, "Rome", 41.9028, 12.4964, "Europe"},
    {"CZ", 1, "Prague", 50.0755, 14.4378, "Europe"},
    {"PL", 1, "Warsaw", 52.2297, 21.0122, "Europe"},
    {"DK", 1, "Copenhagen", 55.6761, 12.5683, "Europe"},
    {"NO", 1, "Oslo", 59.9139, 10.7522, "Europe"},
    {"SE", 1, "Stockholm", 59.3293, 18.0686, "Europe"},
    {"FI", 2, "Helsinki", 60.1699, 24.9384, "Europe"},
    {"GR", 2, "Athens", 37.9838, 23.7275, "Europe"},
    {"RO", 2, "Bucharest", 44.4268, 26.1025, "Europe"},
    {"UA", 2, "Kyiv", 50.4501, 30.5234, "Europe"},
    {"RU", 3, "Moscow", 55.7558, 37.6173, "Europe"},
    {"US", -5, "New York", 40.7128, -74.006, "North America"},
    {"US", -5, "Washington, D.C.", 38.9072, -77.0369, "North America"},
    {"US", -5, "Miami", 25.7617, -80.1918, "North America"},
    {"US", -6, "Chicago", 41.8781, -87.6298, "North America"},
    {"US", -6, "Houston", 29.7604, -95.3698, "North America"},
    {"US", -7, "Denver", 39.7392, -104.9903, "North America"},
    {"US", -7, "Phoenix", 33.4484, -112.074, "North America"},
    {"US", -8, "Los Angeles", 34.0522, -118.2437, "North America"},
    {"US", -8, "San Francisco", 37.7749, -122.4194, "North America"},
    {"US", -8, "Seattle", 47.6062, -122.3321, "North America"},
    {"US", -10, "Honolulu", 21.3069, -157.8583, "North America"},
    {"CA", -5, "Toronto", 43.6532, -79.3832, "North America"},
    {"CA", -5, "Montreal", 45.5017, -73.5673, "North America"},
    {"CA", -8, "Vancouver", 49.2827, -123.1207, "North America"},
    {"MX", -6, "Mexico City", 19.4326, -99.1332, "North America"},
    {"PA", -5, "Panama City", 8.9824, -79.5199, "Central and South America"},
    {"CO", -5, "Bogotá", 4.711, -74.0721, "Central and South America"},
    {"PE", -5, "Lima", -12.0464, -77.0428, "Central and South America"},
    {"CL", -4, "Santiago", -33.4489, -70.6693, "Central and South America"},
    {"AR", -3, "Buenos Aires", -34.6037, -58.3816, "Central and South America"},
    {"BR", -3, "São Paulo", -23.5505, -46.6333, "Central and South America"},
    {"BR", -3, "Rio de Janeiro", -22.9068, -43.1729, "Central and South America"},
    {"AU", 10, "Sydney", -33.8688, 151.2093, "Oceania"},
    {"AU", 10, "Melbourne", -37.8136, 144.9631, "Oceania"},
    {"AU", 10, "Brisbane", -27.4698, 153.0251, "Oceania"},
    {"AU", 9.5, "Adelaide", -34.9285, 138.6007, "Oceania"},
    {"AU", 8, "Perth", -31.9505, 115.8605, "Oceania"},
    {"NZ", 12, "Auckland", -36.8485, 174.7633, "Oceania"},
};
// Adding or removing a row needs this count changed too.
static_assert(std::size(kCities) == 95);

// Stands in when the facts carry no offset, as with a TZ value that names no known zone.
constexpr double kFallbackOffsetHours = 7.0;

// Guards g_default, which is handed out and replaced as a whole.
std::mutex g_defaultMutex;
DefaultSunLocation g_default;

// Empty fields in the middle are kept and a trailing one is dropped: "a,,b" gives three fields,
// "a," gives one, and an empty line none.
std::vector<std::string> splitFields(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    return fields;
}

// One row of zone1970.tab: country codes, coordinates, zone name.
struct ZoneRow {
    // One zone may serve several countries; sunRegionFor takes the first code as the zone's own
    // country.
    std::vector<std::string> codes;
    std::string coordinates;
    std::string zone;
};

// A missing file gives no rows instead of an error, because getline fails at once; sunRegionFor
// then has only the city table to go by.
std::vector<ZoneRow> readZoneTable(const std::string& zoneinfoFolder) {
    std::vector<ZoneRow> rows;
    std::ifstream in(zoneinfoFolder + "/zone1970.tab");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        auto fields = splitFields(line, '\t');
        // Rows may have a fourth field with remarks, which is ignored; fewer than three cannot
        // fill a ZoneRow.
        if (fields.size() < 3) continue;
        rows.push_back({splitFields(fields[0], ','), fields[1], fields[2]});
    }
    return rows;
}

// Returns the name in the first row with this exact code, or an empty text when the file or the
// code is missing.
std::string countryName(const std::string& zoneinfoFolder, const std::string& code) {
    std::ifstream in(zoneinfoFolder + "/iso3166.tab");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        auto fields = splitFields(line, '\t');
        if (fields.size() >= 2 && fields[0] == code) return fields[1];
    }
    return "";
}

// ISO 6709 "+DDMM+DDDMM" or "+DDMMSS+DDDMMSS" into degrees.
bool parseIso6709(const std::string& text, double& latitude, double& longitude) {
    // The search starts at 1 to step over the latitude's own sign: in "+1045+10640" it finds the
    // sign at index 5.
    size_t split = text.find_first_of("+-", 1);
    if (split == std::string::npos) return false;
    auto part = [](std::string_view s, int degreeDigits, double& out) {
        if (s.size() < 2) return false;
        double sign = s[0] == '-' ? -1.0 : 1.0;
        std::string_view digits = s.substr(1);
        // Latitude has 4 or 6 digits and longitude 5 or 7, depending on whether seconds are given.
        if (digits.size() != static_cast<size_t>(degreeDigits + 2) && digits.size() != static_cast<size_t>(degreeDigits + 4))
            return false;
        int values[3] = {0, 0, 0};
        int widths[3] = {degreeDigits, 2, 2};
        size_t pos = 0;
        // Stops early when there are no seconds, which then stay 0.
        for (int i = 0; i < 3 && pos < digits.size(); ++i) {
            auto r = std::from_chars(digits.data() + pos, digits.data() + pos + widths[i], values[i]);
            // The number must fill its whole width, so a stray character inside a group fails the
            // parse.
            if (r.ec != std::errc() || r.ptr != digits.data() + pos + widths[i]) return false;
            pos += static_cast<size_t>(widths[i]);
        }
        // "+404251" gives 40 + 42/60 + 51/3600, about 40.7142; the sign applies to the whole sum,
        // not just to the degrees.
        out = sign * (values[0] + values[1] / 60.0 + values[2] / 3600.0);
        return true;
    };
    // The latitude may already be written when the longitude fails, so the outputs count only when
    // the result is true.
    return part(std::string_view(text).substr(0, split), 2, latitude) &&
           part(std::string_view(text).substr(split), 3, longitude);
}

bool listsCode(const ZoneRow& row, const std::string& code) {
    for (const auto& c : row.codes)
        if (c == code) return true;
    return false;
}

// The standard (not daylight-saving) offset of the process's zone in hours: the
// smaller of the offsets in January and July of this year.
double standardOffsetHours() {
    // localtime_r need not read TZ by itself, so the zone is loaded explicitly first.
    tzset();
    std::time_t now = std::time(nullptr);
    std::tm today{};
    gmtime_r(&now, &today);
    long smallest = 0;
    bool first = true;
    // January and July lie on either side of the clock change in both hemispheres: New York has -5
    // and -4 and gives -5, Sydney has 11 and 10 and gives 10.
    for (int month : {0, 6}) {
        std::tm probe{};
        probe.tm_year = today.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        // timegm reads the probe as UTC, so the instant does not depend on the zone being
        // measured.
        std::time_t t = timegm(&probe);
        std::tm local{};
        localtime_r(&t, &local);
        // The first offset is taken as it is; compared with the initial 0, a zone east of UTC
        // would always come out as 0.
        if (first || local.tm_gmtoff < smallest) smallest = local.tm_gmtoff;
        first = false;
    }
    return smallest / 3600.0;
}

// Cuts the end first, so a text of blanks only is already empty when the start is looked for.
std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

// A variable set to an empty text counts as unset, so an empty LC_ALL lets LC_TIME or LANG decide.
const char* envText(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

}  // namespace

// The span points at the static table and stays valid for the whole run.
std::span<const RegionCity> regionCityTable() { return kCities; }

// The tolerance of 0.001 degrees, roughly 100 metres, lets coordinates match after a trip through
// float or rounded text. 10.7769, 106.7009 gives 0; a place outside the table gives -1.
int cityIndexForLocation(double latitude, double longitude) {
    for (std::size_t i = 0; i < std::size(kCities); ++i)
        if (std::fabs(kCities[i].latitude - latitude) < 0.001 && std::fabs(kCities[i].longitude - longitude) < 0.001)
            return static_cast<int>(i);
    return -1;
}

std::string locationPresetLabel(double latitude, double longitude) {
    const int index = cityIndexForLocation(latitude, longitude);
    return std::string("Location preset:  ") + (index < 0 ? "Custom" : kCities[index].city) + "  \xE2\x96\xBE";
}

// "ID" with 8 finds Bali. "ID" with 9 matches no offset and falls back to Jakarta, and the result
// then carries Jakarta's 7, not the 9 asked for. `out` is left untouched when the country is not
// in the table.
bool lookupRegionCity(std::string_view code, double utcOffsetHours, SunRegion& out) {
    if (code.empty()) return false;
    const RegionCity* firstWithCode = nullptr;
    for (const auto& row : kCities) {
        if (code != row.code) continue;
        if (!firstWithCode) firstWithCode = &row;
        if (std::fabs(row.utcOffsetHours - utcOffsetHours) < 0.001) {
            // An exact offset replaces the fallback row and ends the search.
            firstWithCode = &row;
            break;
        }
    }
    if (!firstWithCode) return false;
    out.latitude = firstWithCode->latitude;
    out.longitude = firstWithCode->longitude;
    out.utcOffsetHours = firstWithCode->utcOffsetHours;
    out.name = firstWithCode->city;
    return true;
}

// "vi_VN.UTF-8" gives "VN" and "sr_RS@latin" gives "RS". "C" has no underscore and "es_419" no
// two-letter territory, so both give an empty text.
std::string territoryOfLocale(std::string_view locale) {
    size_t underscore = locale.find('_');
    if (underscore == std::string_view::npos) return "";
    std::string_view rest = locale.substr(underscore + 1);
    // Without an encoding or modifier this is npos, and substr then takes the whole rest.
    size_t end = rest.find_first_of(".@");
    std::string_view territory = rest.substr(0, end);
    if (territory.size() != 2 || !std::isalpha(static_cast<unsigned char>(territory[0])) ||
        !std::isalpha(static_cast<unsigned char>(territory[1])))
        return "";
    return ascii_text::toUpper(territory);
}

// Each fact is found separately and may stay empty; sunRegionFor copes with any that are missing.
RegionFacts regionFactsFromSystem() {
    RegionFacts facts;
    namespace fs = std::filesystem;
    const fs::path zoneinfo = "/usr/share/zoneinfo";
    // Passing an error code keeps the file checks from throwing on an unreadable path.
    std::error_code ec;
    if (const char* tz = envText("TZ")) {
        // POSIX allows a leading colon before a zone name, which is not part of the name.
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        bool known = false;
        if (!name.empty() && name[0] == '/') {
            known = fs::is_regular_file(name, ec);
            std::string marker = "/zoneinfo/";
            size_t at = name.find(marker);
            // "/usr/share/zoneinfo/Asia/Tokyo" gives "Asia/Tokyo", the form used in the zone
            // table. A zone file kept elsewhere still gives its offset but no name.
            if (known && at != std::string::npos) facts.timeZoneName = name.substr(at + marker.size());
        } else if (!name.empty() && name.find("..") == std::string::npos && fs::is_regular_file(zoneinfo / name, ec)) {
            known = true;
            facts.timeZoneName = name;
        } else {
            // A POSIX rule ("EST5EDT", "XXX-15") carries its offset in digits.
            known = name.find_first_of("0123456789") != std::string::npos;
        }
        // An unknown TZ leaves the offset unset, so that the fallback offset is used and not the
        // UTC that the C library would assume.
        if (known) facts.utcOffsetHours = standardOffsetHours();
    } else {
        // Without TZ the system zone applies; a system without one runs on UTC.
        facts.utcOffsetHours = standardOffsetHours();
        // The link's target tells the zone: ".../zoneinfo/Europe/Paris" gives "Europe/Paris". When
        // /etc/localtime is a plain copy, reading the link fails and /etc/timezone is tried.
        fs::path target = fs::read_symlink("/etc/localtime", ec);
        std::string marker = "zoneinfo/";
        std::string text = target.string();
        size_t at = text.find(marker);
        if (!ec && at != std::string::npos) {
            facts.timeZoneName = text.substr(at + marker.size());
        } else {
            std::ifstream in("/etc/timezone");
            std::string line;
            if (std::getline(in, line)) facts.timeZoneName = trimmed(line);
        }
    }
    // The first variable that is set decides, in the C library's order of precedence, even when it
    // names no territory: LC_ALL=C hides LANG=vi_VN.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (const char* value = envText(name)) {
            facts.territory = territoryOfLocale(value);
            break;
        }
    }
    return facts;
}

// The locale's territory goes before the zone's country, and the offset then chooses among that
// country's cities: "US" with -8 gives Los Angeles. The zone table is consulted for coordinates
// only when the city table lacks the country.
SunRegion sunRegionFor(const RegionFacts& facts, const std::string& zoneinfoFolder) {
    const double offset = facts.utcOffsetHours.value_or(kFallbackOffsetHours);
    const std::vector<ZoneRow> zones = readZoneTable(zoneinfoFolder);
    // Points into `zones`, which must therefore stay unchanged until the end of the function.
    const ZoneRow* zoneRow = nullptr;
    for (const auto& row : zones)
        if (!facts.timeZoneName.empty() && row.zone == facts.timeZoneName) zoneRow = &row;

    // The region: the locale's territory, else the country of the time zone.
    std::string code = facts.territory;
    if (code.empty() && zoneRow && !zoneRow->codes.empty()) code = zoneRow->codes.front();
    // With neither a locale territory nor a known zone there is no country to look up.
    if (code.empty()) return SunRegion{};

    SunRegion region;
    if (lookupRegionCity(code, offset, region)) return region;

    // The region's coordinates: its row of the zone table, preferring the current zone.
    const ZoneRow* place = (zoneRow && listsCode(*zoneRow, code)) ? zoneRow : nullptr;
    // Reached without a place when the zone lies outside the locale's country, for example "HU"
    // with Asia/Tokyo; the first row that lists the country then serves.
    for (const auto& row : zones) {
        if (place) break;
        if (listsCode(row, code)) place = &row;
    }
    double latitude = 0, longitude = 0;
    // Coordinates must lie on the globe and the offset within the range of real time zones, -12 to
    // 14; otherwise the default region is returned.
    if (place && parseIso6709(place->coordinates, latitude, longitude) && std::isfinite(latitude) &&
        std::isfinite(longitude) && std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180 && offset >= -12 &&
        offset <= 14) {
        std::string name = countryName(zoneinfoFolder, code);
        // Unlike a match in the city table, this result keeps the offset of the facts.
        return SunRegion{latitude, longitude, offset, name.empty() ? "system region" : name};
    }
    return SunRegion{};
}

// Reads the environment and the zone files afresh on every call, and is independent of the
// location set below.
SunRegion defaultSunRegion() { return sunRegionFor(regionFactsFromSystem()); }

// Returns a copy made under the lock, so a later change does not reach the caller.
DefaultSunLocation defaultSunLocation() {
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    return g_default;
}

void setDefaultSunLocation(const DefaultSunLocation& location) {
    std::lock_guard<std::mutex> lock(g_defaultMutex);
    g_default = location;
}
