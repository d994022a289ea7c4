/*
 * Holds the arithmetic and wording behind the panel's controls, working on the settings and
 * memories the caller passes in. Switch words are floats read as on from 0.5, while for shutter,
 * ISO, f-number and the clip planes a value that is not positive means unset. Functions that
 * toggle something save the old values into a memory before overwriting them, and the text
 * functions read the resulting state back in the same order of precedence.
 */
#include "ui/cameras/camera_option_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/records/render_choices.h"
#include "storage/viewer_settings.h"
#include "ui/cameras/output_size.h"

namespace cameras {
namespace {

namespace w = lighting::word;

bool orthographic(const LightingSettings& s) { return s[w::cameraProjection] >= 0.5f; }
bool physical(const LightingSettings& s) { return s[w::exposureMode] >= 0.5f; }

// The pattern must hold exactly one conversion for a double; longer results are cut to 63
// characters.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

const char* panoramaShortName(int mode) {
    static const char* const names[] = {"Perspective", "Spherical 360", "Cube 6x1 (V-Ray)", "Cube 6x1 (Pano2VR)",
                                        "Cube 6x1 (krpano)", "VR180"};
    // Any mode outside 0..5 reads as "Perspective", so the index never leaves the array.
    return mode >= 0 && mode <= 5 ? names[mode] : names[0];
}

const char* stereoShortName(int layout) {
    static const char* const names[] = {"Mono", "Stereo side-by-side", "Stereo top-bottom"};
    return layout >= 0 && layout <= 2 ? names[layout] : names[0];
}

// A panorama mode hides the orthographic switch. Mono adds nothing to the text, and a mode outside
// 1..5 falls back to the flat projection's name.
std::string cameraTypeText(const LightingSettings& settings) {
    const int mode = projectionMode(settings);
    std::string text = "Camera type: ";
    if (mode >= 1 && mode <= 5) {
        text += panoramaShortName(mode);
        const int stereo = panoramaStereoMode(settings);
        if (stereo == 1) text += ", stereo L|R";
        if (stereo == 2) text += ", stereo T/B";
    } else {
        text += orthographic(settings) ? "Orthographic" : "Perspective";
    }
    return text + "  \u25B8";
}

bool stereoRowsShown(const LightingSettings& settings) {
    return projectionMode(settings) != 0 && panoramaStereoMode(settings) != 0;
}

// None lives only in the memory, not in a settings word, so it has to be tested before the
// physical switch.
ExposureMode currentExposureMode(const ExposureMemory& memory, const LightingSettings& settings) {
    if (memory.none) return ExposureMode::None;
    return physical(settings) ? ExposureMode::Physical : ExposureMode::Value;
}

// Walks the cycle one mode at a time, because each step saves or restores something the next
// relies on. Value at 1.5 EV to Physical passes through None: 1.5 is saved, exposure becomes 0,
// then 1.5 is carried along. Going back to Value restores 1.5. No change takes more than two
// steps; the limit of three only bounds the loop.
bool chooseExposureMode(ExposureMemory& memory, LightingSettings& settings, ExposureMode chosen, bool autoExposure) {
    if (currentExposureMode(memory, settings) == chosen) return false;
    for (int step = 0; step < 3 && currentExposureMode(memory, settings) != chosen; ++step) {
        switch (currentExposureMode(memory, settings)) {
            case ExposureMode::Value:
                memory.savedForNone = settings[w::exposure];
                settings[w::exposure] = 0;
                memory.none = true;
                break;
            case ExposureMode::None:
                memory.none = false;
                settings[w::exposureMode] = 1;
                memory.carried = memory.savedForNone;
                memory.fromNone = true;
                // Physical mode needs usable numbers, so unset ones become ISO 100, 1/125 s and
                // f/8; values already set are kept.
                if (!(settings[w::physicalIso] > 0)) settings[w::physicalIso] = 100;
                if (!(settings[w::physicalShutter] > 0)) settings[w::physicalShutter] = 125;
                if (!(settings[w::physicalFNumber] > 0)) settings[w::physicalFNumber] = 8;
                break;
            case ExposureMode::Physical:
                settings[w::exposureMode] = 0;
                // With auto exposure on, the exposure word is left alone and the carried value
                // stays marked for a later return to Value. Physical mode that was not entered
                // from None has nothing to bring back.
                if (memory.fromNone && !autoExposure) {
                    settings[w::exposure] = memory.carried;
                    memory.fromNone = false;
                }
                break;
        }
    }
    return true;
}

std::string exposureModeText(const ExposureMemory& memory, const LightingSettings& settings, bool autoExposure) {
    if (memory.none) return "Exposure mode: None (0 EV)  \u25B8";
    if (physical(settings))
        return autoExposure ? "Exposure mode: Physical (auto exposure overrides)  \u25B8" : "Exposure mode: Physical  \u25B8";
    return "Exposure mode: Value (EV)  \u25B8";
}

// Auto exposure shows only the compensation. Otherwise EV100 comes from the exposure word, or in
// Physical mode from the three camera numbers: f/8, 1/125 s and ISO 100 give log2(8000), shown as
// 13.0. The host is compared before the reference, so a host value equal to the reference reads
// "Host camera".
std::string exposureReadoutText(const LightingSettings& settings, bool autoExposure, bool hostInUse,
                                std::optional<float> hostEv) {
    const float ev = settings[w::exposure];
    if (autoExposure) return format("Exposure: Auto (compensation %+.1f EV)", ev);
    const char* kind = "Manual";
    // The scale runs the other way: a higher exposure word means a lower EV100. The reference
    // 0.11728859 gives 8.5.
    double ev100 = 8.617289 - ev;
    if (physical(settings)) {
        const double iso = settings[w::physicalIso] > 0 ? settings[w::physicalIso] : 100.0;
        const double shutter = settings[w::physicalShutter] > 0 ? settings[w::physicalShutter] : 125.0;
        const double n = settings[w::physicalFNumber] > 0 ? settings[w::physicalFNumber] : 8.0;
        ev100 = std::log2(n * n * shutter) - std::log2(iso / 100.0);
    } else if (hostInUse && hostEv && std::fabs(ev - std::clamp(*hostEv, -16.0f, 16.0f)) < 0.001f) {
        kind = "Host camera";
    } else if (std::fabs(ev - kReferenceExposure) < 0.001f) {
        kind = "Reference";
    }
    return format("Exposure: EV100 %.1f", ev100) + "  \u00B7  " + kind;
}

float fieldOfViewForFocalLength(float millimetres) {
    const double degrees = 2.0 * std::atan(18.0 / millimetres) * 180.0 / 3.14159265358979323846;
    return static_cast<float>(std::clamp(degrees, 15.0, 100.0));
}

float walkEyeHeightFromText(const std::string& text) {
    // Text without a number and a non-finite number both become 0, which the lower limit then
    // raises to 0.3.
    const double value = storage::leadingNumber(text).value_or(0.0);
    return static_cast<float>(std::clamp(std::isfinite(value) ? value : 0.0, 0.3, 3.0));
}

std::string walkEyeHeightText(float metres) { return format("%.3g", metres); }

// Dividing by 360 instead of 180 halves the angle while converting it to radians. At distance 10
// and 60 degrees the width is 2 * 10 * tan(30°), about 11.55. The floor of 0.01 keeps a zero
// distance from giving a zero width, which would count as unset.
float orthographicWidthFor(float distance, float fieldOfViewDeg) {
    const double width = 2.0 * distance * std::tan(fieldOfViewDeg * 3.14159265358979323846 / 360.0);
    return static_cast<float>(std::max(width, 0.01));
}

std::pair<std::uint32_t, std::uint32_t> panoramicOutputFor(int projection, int stereo) {
    for (std::uint32_t edge : {2048u, 1024u, 512u}) {
        const auto size = panoramicOutputSize(projection, stereo, edge);
        if (size.first <= 8192 && size.second <= 8192) return size;
    }
    // The last resort is returned without checking it against 8192.
    return panoramicOutputSize(projection, stereo, 256);
}

bool toggleCameraClipping(ClippingMemory& memory, LightingSettings& settings) {
    float& near = settings[w::clipNear];
    float& far = settings[w::clipFar];
    // One positive plane is enough to count as on; only when neither is positive does the switch
    // turn clipping on.
    if (!(near > 0) && !(far > 0)) {
        near = memory.near > 0 ? memory.near : 0.5f;
        far = memory.far > 0 ? memory.far : 0.0f;
        return true;
    }
    // near and far are references into the settings, so they must be remembered before they are
    // zeroed.
    memory.near = near;
    memory.far = far;
    near = 0;
    far = 0;
    return false;
}

std::string formatDistance(double metres) {
    // The limits are compared before rounding, so 9.999 still takes two decimals and reads "10.00
    // m".
    if (metres >= 100) return format("%.0f m", metres);
    if (metres >= 10) return format("%.1f m", metres);
    return format("%.2f m", metres);
}

std::optional<std::string> clippingNoticeText(ClippingNotice& seen, bool applied, float near, float far) {
    if (seen.applied == applied && seen.near == near && seen.far == far) return std::nullopt;
    // Recorded before deciding whether there is anything to say: switching clipping off is silent
    // but remembered, so switching it on again with the same planes shows the notice once more.
    seen = {applied, near, far};
    if (!applied || (!(near > 0) && !(far > 0))) return std::nullopt;
    std::string planes;
    if (!(far > 0)) planes = "near " + formatDistance(near);
    else if (!(near > 0)) planes = "far " + formatDistance(far);
    else planes = "near " + formatDistance(near) + ", far " + formatDistance(far);
    return "Camera clipping (" + planes +
           ") hides geometry outside the planes. Camera tab: Camera clipping, or Apply clipping planes (all cameras) "
           "to turn it off.";
}

void writeBackMotionBlur(const MotionBlurMirrors& mirrors, MotionBlurSettings& settings) {
    // A mirror that still shows the stored value keeps the stored double as it is.
    if (static_cast<float>(settings.exposure) != mirrors.exposure)
        settings.exposure = std::clamp(static_cast<double>(mirrors.exposure), 0.00001, 1.0);
    if (static_cast<float>(settings.intervalCenter) != mirrors.intervalCenter)
        settings.intervalCenter = std::clamp(static_cast<double>(mirrors.intervalCenter), -1.0, 1.0);
    // Whole steps within 0..64: 2.6 becomes 3, 80 becomes 64, and a non-finite entry becomes 0.
    // The check comes before the integer cast, which has no defined result for NaN.
    const double steps = std::isfinite(mirrors.steps) ? std::round(mirrors.steps) : 0.0;
    settings.steps = static_cast<std::int32_t>(std::clamp(steps, 0.0, 64.0));
}

// The camera's shutter word is the denominator of a second, so 125 means 0.008 s. A non-finite
// stored time becomes 1/60 s. The result always lies within 0.00001..1, so callers may divide by
// it.
double motionBlurShutterSeconds(const MotionBlurSettings& settings, const LightingSettings& lighting) {
    const double speed = lighting[w::physicalShutter] > 0 ? lighting[w::physicalShutter] : 125.0;
    double seconds = settings.useCameraShutter ? 1.0 / speed : settings.exposure;
    if (!std::isfinite(seconds)) seconds = 1.0 / 60.0;
    return std::clamp(seconds, 0.00001, 1.0);
}

}  // namespace cameras
