/*
 * Keeps the current speed, the scene's default and the last stored speed in one static record. A
 * new scene sets the default from its size and multiplies it by the stored factor; a change by the
 * user goes the other way and stores speed divided by default. The scene should therefore be
 * announced before a user's speed is set, or the factor relates to the wrong default. Parsing
 * typed text and converting slider positions leave the record alone.
 */
#include "ui/navigation/navigation_speed.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/process/log_stream.h"
#include "ui/navigation/navigation_host.h"

namespace navigation {

namespace {

struct SpeedState {
    float speed = 3;
    float sceneDefault = 3;
    // No clamped speed equals -1, so the first write always goes out.
    float lastSaved = -1;
    bool dragging = false;
};

SpeedState& state() {
    static SpeedState s;
    return s;
}

// A number read from the start of `text` in the C locale; the rest after it in `rest`.
std::optional<double> leadingNumber(const std::string& text, std::string& rest) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    rest.assign(end);
    return v;
}

}  // namespace

float navigationSpeed() { return state().speed; }
float sceneDefaultSpeed() { return state().sceneDefault; }
void setSpeedSliderDragging(bool dragging) { state().dragging = dragging; }
bool speedSliderDragging() { return state().dragging; }
void resetNavigationSpeed() { state() = SpeedState{}; }

void setNavigationSpeed(float speed) {
    if (!std::isfinite(speed)) return;
    state().speed = std::clamp(speed, 0.05f, 500.0f);
    if (navigationHost().speedChanged) navigationHost().speedChanged();
    // During a drag nothing is stored, so the final speed needs a writeNavigationSpeedFactor call,
    // or another set, once the drag is over.
    if (!state().dragging) writeNavigationSpeedFactor();
}

float readNavigationSpeedFactor() {
    const NavigationHost& h = navigationHost();
    const std::string text = h.readSpeedFactor ? h.readSpeedFactor() : std::string();
    std::string rest;
    const std::optional<double> v = leadingNumber(text.empty() ? std::string("1") : text, rest);
    // Unreadable, zero, negative or infinite text counts as 1, the plain scene default.
    const double factor = v && std::isfinite(*v) && *v > 0 ? *v : 1.0;
    return float(std::clamp(factor, 0.001, 1000.0));
}

void writeNavigationSpeedFactor() {
    SpeedState& s = state();
    if (s.speed == s.lastSaved) return;
    s.lastSaved = s.speed;
    char text[32];
    // A speed of 6 over a default of 3 is stored as "2".
    std::snprintf(text, sizeof text, "%.6g", double(s.speed) / double(s.sceneDefault));
    if (navigationHost().writeSpeedFactor) navigationHost().writeSpeedFactor(text);
}

void sceneNavigationSpeed(float diagonal) {
    if (!std::isfinite(diagonal) || !(diagonal > 0)) return;
    SpeedState& s = state();
    // A diagonal of 60 m gives a default of 2 m/s, and a stored factor of 1.5 then makes the speed
    // 3.
    s.sceneDefault = std::clamp(diagonal / 30.0f, 0.1f, 100.0f);
    s.speed = std::clamp(readNavigationSpeedFactor() * s.sceneDefault, 0.05f, 500.0f);
    // Marked as saved so that a derived speed does not overwrite the user's factor. With a default
    // of 100 and a factor of 10 the speed clamps to 500, and writing it back would turn the 10
    // into 5.
    s.lastSaved = s.speed;
    if (navigationHost().speedChanged) navigationHost().speedChanged();
    log_stream::Line("NAVIGATION SPEED")
        .field("scene_diagonal", log_stream::formatDefault(diagonal))
        .field("default", log_stream::formatDefault(s.sceneDefault))
        .field("speed", log_stream::formatDefault(s.speed))
        .write();
}

std::optional<float> parseTypedSpeed(const std::string& typed) {
    std::string text = typed.substr(0, 63);
    std::replace(text.begin(), text.end(), ',', '.');
    // strtod would skip leading white space and read "inf" and hex forms: keep to plain numbers.
    std::string rest;
    // "2,5 m/s" arrives here as "2.5 m/s" and splits into 2.5 and " m/s". The range is left to
    // setNavigationSpeed.
    const std::optional<double> v = leadingNumber(text, rest);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    const auto first = rest.find_first_not_of(" \t\r\n");
    std::string unit = first == std::string::npos ? std::string() : rest.substr(first, rest.find_last_not_of(" \t\r\n") - first + 1);
    for (char& ch : unit) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (!unit.empty() && unit != "m/s" && unit != "m") return std::nullopt;
    return float(*v);
}

// Equal steps multiply the speed equally: x = 14 gives 0.05, the middle at 142 gives 5 and 270
// gives 500.
float sliderSpeed(float x) { return 0.05f * std::pow(10000.0f, std::clamp((x - 14) / 256, 0.0f, 1.0f)); }

// Inverse of sliderSpeed: 5 m/s gives 14 + 0.5 * 256 = 142. The speed must be above 0 for the
// logarithm.
int sliderKnob(float speed) {
    return int(std::lround(14 + std::log(speed / 0.05f) / std::log(10000.0f) * 256));
}

}  // namespace navigation
