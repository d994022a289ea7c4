/*
 * Turns IES photometric text into a regular grid of intensities for a light. Data runs from
 * readIesFile through parseIesText, which checks and scales the numbers, to resampleIesProfile,
 * which puts them on one-degree vertical steps and, unless the light is rotationally symmetric,
 * five-degree horizontal ones. packIesProfile and iesProfileSolidAngle both divide that grid by
 * its largest value, so the packed shape and its solid angle refer to the same normalisation.
 * Errors are thrown as std::runtime_error, and the resampling relies on the strictly increasing
 * angles that the parser enforces.
 */
#include "renderer/lights/ies_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Numbers between the tilt data and the first vertical angle; parseIesText reads six of them by
// index.
constexpr std::size_t kHeaderNumbers = 13;

// Closes the file on every way out of readIesFile, including the throws.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The text after the TILT= line, and the tilt value; throws when there is no such line.
std::string_view tiltSection(std::string_view text, std::string& tilt) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, lineEnd - at);
        // On a last line without a newline this ends up one past the text size, which is why the
        // return below tests the position before calling substr.
        at = lineEnd + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty()) continue;
        // Trailing blanks are already gone, so a non-empty line has a non-blank character and the
        // search cannot fail.
        const std::size_t first = line.find_first_not_of(" \t");
        if (line.substr(first).starts_with("TILT=")) {
            std::string_view value = line.substr(first + 5);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            tilt.assign(value);
            return at < text.size() ? text.substr(at) : std::string_view();
        }
    }
    fail("IES file has no TILT= line");
}

std::vector<double> numbersOf(std::string_view text) {
    std::vector<double> numbers;
    std::string token;
    auto flush = [&] {
        // Adjacent separators produce no number: in "1, 2" the comma ends the 1 and the space
        // finds an empty token.
        if (token.empty()) return;
        const char* begin = token.c_str();
        char* end = nullptr;
        const double value = std::strtod(begin, &end);
        // The whole token has to be consumed, so "12abc" is an error. strtod also accepts "nan"
        // and "inf", so parseIesText tests for finite values itself.
        if (end == begin || *end != '\0') fail("Unexpected token in IES data");
        numbers.push_back(value);
        token.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\n' || c == '\r') flush();
        else token.push_back(c);
    }
    // Text may end without a separator, leaving the last number still in the token.
    flush();
    return numbers;
}

// Equal neighbours fail as well, which keeps the divisor in interpolate above 0.
bool increasing(const std::vector<double>& values) {
    for (std::size_t i = 1; i < values.size(); ++i)
        if (!(values[i] > values[i - 1])) return false;
    return true;
}

// Linear interpolation at x over increasing angles. Beyond either end (by more than 1e-9)
// the answer is 0 with zeroOutside, else the value at that end.
template <typename Value>
double interpolate(const std::vector<double>& angles, double x, Value value, bool zeroOutside) {
    if (x < angles.front() - 1e-9) return zeroOutside ? 0.0 : value(0);
    if (x > angles.back() + 1e-9) return zeroOutside ? 0.0 : value(angles.size() - 1);
    const auto above = std::upper_bound(angles.begin(), angles.end(), x);
    if (above == angles.begin()) return value(0);
    if (above == angles.end()) return value(angles.size() - 1);
    // For angles 0, 10, 20 and x = 12.5, hi is 2 and lo is 1, so t is 0.25 and a quarter of the
    // way from the second value to the third is returned. An x equal to the last angle has already
    // left through the end test above.
    const std::size_t hi = std::size_t(above - angles.begin()), lo = hi - 1;
    const double t = (x - angles[lo]) / (angles[hi] - angles[lo]);
    return value(lo) + (value(hi) - value(lo)) * t;
}

// One plane onto theta = 0, 1, ..., 180; nothing is emitted outside the file's range.
std::vector<double> resampleIesPlane(const std::vector<double>& angles, const double* plane) {
    std::vector<double> out(181);
    // A file whose vertical angles stop at 90 therefore gives 0 from theta 91 to 180.
    for (int theta = 0; theta <= 180; ++theta)
        out[std::size_t(theta)] = interpolate(angles, double(theta), [&](std::size_t i) { return plane[i]; }, true);
    return out;
}

// Appends the mirror images about `about` of every angle but the last, last first.
void mirrorPlanes(std::vector<double>& angles, std::vector<std::vector<double>>& planes, double about) {
    // Angles 0, 45, 90 mirrored about 90 gain 135 and then 180. Going backwards keeps the list
    // increasing, and leaving out the last angle avoids a duplicate at the mirror plane. Angles
    // and planes grow together so that their indices still match.
    for (std::size_t i = angles.size() - 1; i-- > 0;) {
        angles.push_back(2 * about - angles[i]);
        planes.push_back(planes[i]);
    }
}

// Trapezoid rule for the value times sin(theta) over evenly spaced samples from 0 to pi; a plane
// at its largest value throughout gives about 2. The caller must pass a largest above 0.
double verticalIntegral(const double* values, std::int32_t v, double largest) {
    double sum = 0;
    for (std::int32_t j = 0; j + 1 < v; ++j) {
        const double t0 = j * M_PI / (v - 1), t1 = (j + 1) * M_PI / (v - 1);
        sum += ((values[j] / largest) * std::sin(t0) + (values[j + 1] / largest) * std::sin(t1)) / 2 * (t1 - t0);
    }
    return sum;
}

}  // namespace

IesData readIesFile(const std::filesystem::path& path) {
    // Only a regular file is read, and never more than the cap allows: a FIFO or a device
    // would otherwise block or never end. O_NONBLOCK keeps the open of a FIFO from waiting.
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    // Checking the open descriptor instead of the path ensures that the file tested is the file
    // read.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) fail("Cannot open the IES file");
    std::string text;
    char buffer[65536];
    for (;;) {
        // One byte beyond the cap may be read, which tells a file of exactly the cap size from a
        // larger one. The room never reaches 0 here, which matters because a zero-length read
        // would look like the end of the file.
        const std::size_t room = std::min<std::uint64_t>(sizeof buffer, kIesFileSizeCap + 1 - text.size());
        const ssize_t got = ::read(file.fd, buffer, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("Cannot open the IES file");
        }
        if (got == 0) break;
        text.append(buffer, std::size_t(got));
        if (text.size() > kIesFileSizeCap) fail("IES file too large");
    }
    return parseIesText(text);
}

IesData parseIesText(std::string_view text) {
    std::string tilt;
    const std::vector<double> numbers = numbersOf(tiltSection(text, tilt));

    std::size_t at = 0;
    if (tilt == "INCLUDE") {
        if (numbers.size() < 2) fail("Truncated TILT=INCLUDE block");
        // Lamp geometry, count N, then N angles and N factors.
        const double count = numbers[1];
        // Bounding the count first keeps the cast below valid, and the negated form also rejects
        // NaN. With N = 3 the header starts at number 2 + 2 * 3 = 8.
        if (!(count >= 0 && count <= double(numbers.size()))) fail("Truncated IES header");
        at = 2 + 2 * std::size_t(count);
    } else if (tilt != "NONE") {
        fail("TILT=<file> references are not supported");
    }
    // The size is compared with the position first, because the unsigned subtraction would
    // otherwise wrap around.
    if (numbers.size() < at || numbers.size() - at < kHeaderNumbers) fail("Truncated IES header");
    const double* header = numbers.data() + at;
    const double multiplier = header[2], verticalCount = header[3], horizontalCount = header[4],
                 photometricType = header[5], ballast = header[10], lampFactor = header[11];
    at += kHeaderNumbers;

    // Counts and type are checked as numbers before they become integers.
    if (!(photometricType >= 1 && photometricType < 2)) fail("Only type C IES photometry is supported");
    if (!(verticalCount >= 2 && verticalCount < 4097 && horizontalCount >= 1 && horizontalCount < 4097))
        fail("Invalid IES angle counts");
    // Fractions are cut off, so 2.5 becomes 2. Both counts are at most 4096, so the product in the
    // size check cannot overflow.
    const std::size_t a = std::size_t(verticalCount), n = std::size_t(horizontalCount);
    if (numbers.size() - at < a + n + a * n) fail("Truncated IES candela table");

    IesData data;
    data.verticalAngles.assign(numbers.begin() + std::ptrdiff_t(at), numbers.begin() + std::ptrdiff_t(at + a));
    data.horizontalAngles.assign(numbers.begin() + std::ptrdiff_t(at + a), numbers.begin() + std::ptrdiff_t(at + a + n));
    if (!std::isfinite(multiplier) || !std::isfinite(ballast) || !std::isfinite(lampFactor))
        fail("Non-finite IES data");
    for (double angle : data.verticalAngles)
        if (!std::isfinite(angle)) fail("Non-finite IES data");
    for (double angle : data.horizontalAngles)
        if (!std::isfinite(angle)) fail("Non-finite IES data");
    // A ballast or lamp factor of 0 or less is replaced by 1, so it leaves the candela values
    // unscaled.
    const double b = ballast > 0 ? ballast : 1.0, f = lampFactor > 0 ? lampFactor : 1.0;
    data.candela.reserve(a * n);
    // Values are stored plane by plane, with all vertical samples of one horizontal angle
    // together; resampleIesProfile slices them on that basis.
    for (std::size_t i = 0; i < a * n; ++i) {
        const double value = numbers[at + a + n + i];
        if (!std::isfinite(value)) fail("Non-finite IES data");
        const double scaled = std::max(0.0, value) * b * multiplier * f;
        // Finite factors can still multiply to infinity, so the product is tested again.
        if (!std::isfinite(scaled)) fail("Non-finite IES data");
        data.candela.push_back(scaled);
    }

    if (!increasing(data.verticalAngles) || (n > 1 && !increasing(data.horizontalAngles)))
        fail("IES angles must increase");
    // Testing the two ends is enough because the angles are known to increase by now.
    if (data.verticalAngles.front() < -1e-6 || data.verticalAngles.back() > 180.000001 ||
        data.horizontalAngles.front() < -1e-6 || data.horizontalAngles.back() > 360.000001)
        fail("IES angles out of range");
    return data;
}

IesProfile resampleIesProfile(const IesData& data) {
    const std::size_t a = data.verticalAngles.size(), n = data.horizontalAngles.size();
    std::vector<std::vector<double>> planes(n);
    for (std::size_t k = 0; k < n; ++k)
        planes[k].assign(data.candela.begin() + std::ptrdiff_t(k * a), data.candela.begin() + std::ptrdiff_t((k + 1) * a));

    IesProfile profile;
    profile.verticalCount = 181;
    bool symmetric = true;
    // The tolerance is relative above 1 and absolute below it: a value of 1000 may differ by 1e-6.
    // A file with one plane skips the loop and counts as symmetric whatever its horizontal angle.
    for (std::size_t k = 1; k < n && symmetric; ++k)
        for (std::size_t i = 0; i < a; ++i)
            if (std::fabs(planes[k][i] - planes[0][i]) > 1e-9 * std::max(1.0, planes[0][i])) {
                symmetric = false;
                break;
            }
    if (symmetric) {
        profile.horizontalCount = 1;
        profile.values = resampleIesPlane(data.verticalAngles, planes[0].data());
        return profile;
    }

    // Quadrant and bilateral files cover the full circle by mirroring.
    std::vector<double> angles = data.horizontalAngles;
    // A quadrant file needs both steps: 0 to 90 becomes 0 to 180 here, and the next test then
    // extends it to 360. Angles 0, 45, 90 end up as nine planes.
    if (std::fabs(angles.back() - 90.0) <= 1e-6) mirrorPlanes(angles, planes, 90.0);
    if (std::fabs(angles.back() - 180.0) <= 1e-6) mirrorPlanes(angles, planes, 180.0);
    else if (std::fabs(angles.back() - 360.0) > 1e-6) fail("Unsupported IES horizontal angle range");
    if (angles.front() > 1e-6) fail("IES horizontal angles must start at 0");

    std::vector<std::vector<double>> vertical;
    vertical.reserve(planes.size());
    // Resampling vertically first gives the planes a common 181-step grid, so the horizontal step
    // can blend them index by index.
    for (const auto& plane : planes) vertical.push_back(resampleIesPlane(data.verticalAngles, plane.data()));
    // Steps of 5 degrees from 0 to 360 inclusive give 73 planes, so the last one faces the same
    // way as the first and closes the circle.
    profile.horizontalCount = 73;
    profile.values.assign(181 * 73, 0.0);
    for (std::size_t i = 0; i < 181; ++i)
        for (std::size_t k = 0; k < 73; ++k)
            profile.values[181 * k + i] =
                interpolate(angles, 5.0 * double(k), [&](std::size_t p) { return vertical[p][i]; }, false);
    return profile;
}

// The layout is the two counts, two zeros and then the values scaled to a peak of 1: 185 floats
// for a symmetric profile, 13217 for a full one. Scaling drops the absolute candela level, and a
// profile without a positive value throws.
std::vector<float> packIesProfile(const IesProfile& profile) {
    double largest = 0;
    for (double v : profile.values) largest = std::max(largest, v);
    if (!(largest > 0)) fail("IES profile emits no light");
    std::vector<float> out;
    out.reserve(4 + profile.values.size());
    out.push_back(float(profile.verticalCount));
    out.push_back(float(profile.horizontalCount));
    out.push_back(0.0f);
    out.push_back(0.0f);
    for (double v : profile.values) out.push_back(float(v / largest));
    return out;
}

// Integrates the normalised profile over the sphere, so a uniform light gives about 4 pi. Unlike
// packIesProfile, it returns 0 for a profile with no positive value.
double iesProfileSolidAngle(const IesProfile& profile) {
    double largest = 0;
    for (double v : profile.values) largest = std::max(largest, v);
    if (!(largest > 0)) return 0.0;
    const std::int32_t v = profile.verticalCount, h = profile.horizontalCount;
    if (h <= 1) return 2 * M_PI * verticalIntegral(profile.values.data(), v, largest);
    double sum = 0;
    // Neighbouring planes are averaged and weighted by their angular step, 2 pi / 72 for 73
    // planes. This relies on the last plane repeating the direction of the first.
    for (std::int32_t k = 0; k + 1 < h; ++k)
        sum += (verticalIntegral(profile.values.data() + std::size_t(v) * k, v, largest) +
                verticalIntegral(profile.values.data() + std::size_t(v) * (k + 1), v, largest)) /
               2 * 2 * M_PI / (h - 1);
    return sum;
}
