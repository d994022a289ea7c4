/*
 * Moves a project's viewport, output, exposure, transition, animation and motion blur settings
 * between JSON and StudioProject. The read functions leave a setting at its current value when its
 * key is missing; a bad value either falls back to a default or ends in fail, depending on the
 * key. The write functions leave out several keys whose value is the default, so both sides must
 * agree on defaults, ranges and the order of the name tables. A startExposure rule is applied
 * after the host exposure has been read, because it overrides settings that come from other keys.
 */
#include "storage/project_json.h"

#include "animation/timeline_file.h"
#include "app/process/log_stream.h"
#include "storage/path_text.h"

#include <cmath>
#include <stdexcept>

namespace storage {
namespace {

using namespace project_json;
namespace word = lighting::word;

// Indexed by viewportDenoiserMode when writing. The reader spells out the same names itself, so a
// change here must be repeated in readViewportOptions.
const char* const kDenoiserModes[] = {"auto", "dlss-rr", "nrd"};
// The position is the stored viewportDlssQuality, 0 to 4. Both the reader's loop bound and the
// writer's range check depend on there being five names.
const char* const kDlssQualities[] = {"dlaa", "quality", "balanced", "performance", "ultra-performance"};
const char* const kCausticsQualities[] = {"low", "medium", "high"};
// The order must match the values of TransitionCurve, since the reader casts a position to the
// enum and the writer casts the enum back to a position.
const char* const kCurves[] = {"smooth", "linear", "easeIn", "easeOut"};
// Serves both as the starting exposure and, negated, as a daylight balance, so that the two add up
// to zero.
constexpr float kReferenceExposure = 0.11728859f;
constexpr std::size_t kEnvironmentFileUnitsCap = 4096;

bool motionBlurIsDefault(const MotionBlurSettings& m) {
    return !m.enabled && m.exposure == 1.0 / 60.0 && !m.useCameraShutter && m.intervalCenter == 0.0 && m.steps == 0;
}

// Returns the fallback unchecked when the key is missing. Both bounds are inclusive. The isfinite
// test is needed because NaN would slip through both comparisons.
double motionNumber(const Json& object, const char* key, double fallback, double lo, double hi) {
    const Json* value = find(object, key);
    if (!value) return fallback;
    const double v = asNumber(*value);
    if (!std::isfinite(v) || v < lo || v > hi) fail("Invalid motion blur setting");
    return v;
}

// Replaces the exposure with the host's or the reference value and picks a daylight balance to go
// with it. project.lighting and project.hostExposure must be filled in before the call, since both
// are inputs here.
void applyStartExposure(const Json& root, StudioProject& project) {
    const std::string rule = readString(root, "startExposure");
    if (rule != "reference" && rule != "host") fail("Invalid startExposure");
    const Json* lightingObject = find(root, "lighting");
    // Looks in the JSON and not in the parsed settings, which cannot tell a balance named by the
    // project from a default. A named balance is kept under either rule.
    const bool namedBalance = lightingObject && lightingObject->is_object() && find(*lightingObject, "daylightBalance");
    LightingSettings& l = project.lighting;
    l[word::exposureMode] = 0.0f;
    const HostExposure& host = project.hostExposure;
    // The host rule falls back to the reference exposure when there is no host exposure or its ev
    // is not finite.
    if (rule == "host" && host.present && std::isfinite(host.ev)) {
        // The host ev may be read as anything from -40 to 40, but the lighting value is held to
        // -16 to 16: an ev of 20 starts at 16.
        l[word::exposure] = std::fmin(std::fmax(host.ev, -16.0f), 16.0f);
        if (!namedBalance) l[word::daylightBalance] = 0.0f;
    } else {
        l[word::exposure] = kReferenceExposure;
        if (!namedBalance) {
            // Clamping before rounding makes the equality tests below reliable: 1.6 becomes 2 and
            // 7 becomes 2. A NaN becomes 0, since fmax returns its other argument.
            const float skyMode = std::round(std::fmin(std::fmax(l[word::skyMode], 0.0f), 2.0f));
            float balance;
            // Mode 2 wins over the other settings. Otherwise, without the physical sun and sky,
            // the balance cancels the exposure: 0.11728859 + -0.11728859 = 0. With it, mode 1 or a
            // positive sun intensity gives -5, and the rest cancels the exposure too.
            if (skyMode == 2.0f) balance = 0.0f;
            else if (l[word::physicalSunSky] < 0.5f) balance = -kReferenceExposure;
            else if (skyMode == 1.0f) balance = -5.0f;
            else if (l[word::sunIntensity] > 0.0f) balance = -5.0f;
            else balance = -kReferenceExposure;
            l[word::daylightBalance] = balance;
        }
    }
    // Overrides whatever the useHostExposure and autoExposure keys set earlier.
    // readViewportOptions also sets autoExposure, so it must run before this for automatic
    // exposure to stay off.
    project.useHostExposure = rule == "host" && host.present;
    project.autoExposure = false;
    project.startExposureApplied = true;
    // With the reference exposure the ev100 field comes to 8.617289 - 0.117289, which is about
    // 8.5.
    log_stream::Line("EXPOSURE START")
        .field("rule", rule)
        .field("exposure", log_stream::formatDefault(l[word::exposure]))
        .field("ev100", log_stream::formatDefault(8.617289 - l[word::exposure]))
        .field("balance", log_stream::formatDefault(l[word::daylightBalance]))
        .field("host_present", host.present ? 1 : 0)
        .field("host_ev", log_stream::formatDefault(host.ev))
        .write();
}

}  // namespace

// Mostly forgiving: an unknown mode or quality name selects a default here instead of failing. The
// exceptions are the render elements, the output options and the caustics quality.
void readViewportOptions(const Json& root, StudioProject& p) {
    if (const Json* v = find(root, "viewportPerformance")) {
        const double level = asNumber(*v);
        // Only exactly 1 or 2 is kept; a level of 1.5 or 3 becomes 0.
        p.viewportPerformance = level == 1.0 ? 1 : level == 2.0 ? 2 : 0;
    }
    p.viewportVsync = readBool(root, "viewportVsync", p.viewportVsync);
    // Any name other than "bilinear" selects FSR, and in the same way any finalDenoiser other than
    // "none" selects OIDN. A missing key changes nothing.
    if (find(root, "viewportUpscaler")) p.viewportUpscalerFsr = readString(root, "viewportUpscaler") != "bilinear";
    if (find(root, "finalDenoiser")) p.finalDenoiserOidn = readString(root, "finalDenoiser") != "none";
    p.autoExposure = readBool(root, "autoExposure", p.autoExposure);
    // The parsers report bad text with std::invalid_argument. It is turned into a fail message
    // here, so that the user sees a project error that still carries the parser's reason.
    try {
        if (const Json* elements = find(root, "hqElements")) p.hqElements = parseRenderElements(elements->get<std::string>());
        if (const Json* output = find(root, "renderOutput")) p.renderOutput = parseOutputOptions(output->get<std::string>());
    } catch (const std::invalid_argument& error) {
        fail(std::string("Invalid render output settings: ") + error.what());
    }
    if (find(root, "viewportDenoiserMode")) {
        const std::string mode = readString(root, "viewportDenoiserMode");
        p.viewportDenoiserMode = mode == "dlss-rr" ? 1 : mode == "nrd" ? 2 : 0;
    }
    if (find(root, "viewportDlssQuality")) {
        const std::string quality = readString(root, "viewportDlssQuality");
        // Reset first, so that an unknown name ends as -1 and not as the earlier quality. The
        // writer leaves the key out for -1.
        p.viewportDlssQuality = -1;
        for (int i = 0; i < 5; ++i) {
            if (quality == kDlssQualities[i]) p.viewportDlssQuality = i;
        }
    }
    p.interactiveResolution = readString(root, "interactiveResolution", p.interactiveResolution);
    p.cameraClipping = readBool(root, "cameraClipping", p.cameraClipping);
    if (const Json* caustics = find(root, "caustics")) {
        asObject(*caustics);
        // Once the caustics object is present, its missing members get fixed defaults, off and
        // "medium", and not the project's current values.
        p.caustics.enabled = readBool(*caustics, "enabled", false);
        const std::string quality = readString(*caustics, "quality", "medium");
        // The -1 marks a name that was not found. Unlike the DLSS quality above, it is refused
        // after the loop.
        p.caustics.quality = -1;
        for (int i = 0; i < 3; ++i) {
            if (quality == kCausticsQualities[i]) p.caustics.quality = i;
        }
        if (p.caustics.quality < 0) fail("Invalid caustics quality");
    }
}

// The order matters towards the end: hostExposure and useHostExposure are stored first, then
// startExposure is applied on top of them.
void readOutputAndExposureOptions(const Json& root, StudioProject& p) {
    if (find(root, "outputAspect")) {
        p.outputAspect = readString(root, "outputAspect");
        if (units(p.outputAspect) > 32) fail("Invalid outputAspect");
    }
    p.outputAspectLock = readBool(root, "outputAspectLock", p.outputAspectLock);
    if (const Json* ratio = find(root, "outputAspectRatio")) {
        const double value = asNumber(*ratio);
        // The limits are a hair wider than the writer's 1/512 (0.001953125) and 512, so a ratio
        // saved at either end is not refused over a rounding difference.
        if (!std::isfinite(value) || value < 0.001953124 || value > 512.000000001) fail("Invalid outputAspectRatio");
        p.outputAspectRatio = value;
    }
    if (find(root, "environmentSource")) {
        p.environmentSource = readString(root, "environmentSource");
        if (units(p.environmentSource) > 16) fail("Invalid environmentSource");
    }
    if (find(root, "environmentFile")) {
        p.environmentFile = readString(root, "environmentFile");
        if (units(p.environmentFile) > kEnvironmentFileUnitsCap) fail("Invalid environmentFile");
        // Relative text is turned into a full path through projectFilePath. If that does not give
        // an absolute path, the text stays as it was written.
        if (!isAbsolutePathText(p.environmentFile)) {
            const std::filesystem::path file = projectFilePath(p.environmentFile);
            if (file.is_absolute()) p.environmentFile = file.string();
        }
    }
    if (const Json* host = find(root, "hostExposure")) {
        asObject(*host);
        // Filled in and checked as a local, then stored whole, so a bad member does not leave a
        // half-read exposure in the project.
        HostExposure exposure;
        exposure.present = true;
        exposure.multiplier = static_cast<float>(readBoundedNumber(*host, "multiplier", 1, 1e-9, 1e9));
        // Without an ev, the multiplier's base-2 logarithm is used: a multiplier of 4 gives 2. The
        // multiplier's range of 1e-9 to 1e9 yields roughly -30 to 30, so this default fits within
        // -40 to 40.
        exposure.ev = static_cast<float>(readBoundedNumber(*host, "ev", std::log2(static_cast<double>(exposure.multiplier)), -40, 40));
        exposure.source = readString(*host, "source");
        if (units(exposure.source) > 256) fail("Host exposure source is too long");
        p.hostExposure = exposure;
    }
    p.useHostExposure = readBool(root, "useHostExposure", p.useHostExposure);
    p.interiorScene = readBool(root, "interiorScene", p.interiorScene);
    if (find(root, "startExposure")) applyStartExposure(root, p);
}

// Each of the three settings is independent of the others. The transition and the motion blur are
// built in a local and replace the project's value only after their checks.
void readTransitionAnimationMotion(const Json& root, StudioProject& p) {
    if (const Json* transition = find(root, "stateTransition")) {
        asObject(*transition);
        StateTransition t;
        // A transition without seconds lasts half a second, while zero is accepted as given.
        const double seconds = find(*transition, "seconds") ? asNumber(transition->at("seconds")) : 0.5;
        if (!std::isfinite(seconds) || seconds < 0 || seconds > 10) fail("Invalid stateTransition seconds");
        t.seconds = static_cast<float>(seconds);
        const std::string curve = readString(*transition, "curve", "smooth");
        bool known = false;
        for (int i = 0; i < 4; ++i) {
            if (curve == kCurves[i]) {
                // The name's position in kCurves is the enum value, so "easeIn" gives 2.
                t.curve = static_cast<TransitionCurve>(i);
                known = true;
            }
        }
        if (!known) fail("Invalid stateTransition curve");
        p.stateTransition = t;
    }
    // The timeline has its own text format reader, so the JSON subtree is turned back into text
    // for it. The writer does the reverse with Json::parse.
    if (const Json* animation = find(root, "animation")) p.animation = readTimeline(animation->dump());
    if (const Json* motion = find(root, "motionBlur")) {
        asObject(*motion);
        MotionBlurSettings m;
        m.enabled = readBool(*motion, "enabled", false);
        m.exposure = motionNumber(*motion, "exposure", 1.0 / 60.0, 1e-5, 1);
        m.useCameraShutter = readBool(*motion, "useCameraShutter", false);
        m.intervalCenter = motionNumber(*motion, "intervalCenter", 0, -1, 1);
        // The range is checked before the fraction is cut off: 7.9 becomes 7, but 64.5 is refused.
        m.steps = static_cast<std::int32_t>(std::trunc(motionNumber(*motion, "steps", 0, 0, 64)));
        p.motionBlur = m;
    }
}

// The switches and the denoiser mode are written every time, even at their defaults. The elements,
// output options, DLSS quality and interactive resolution appear only when there is something to
// save.
void writeViewportKeys(Json& root, const StudioProject& p) {
    root["viewportVsync"] = p.viewportVsync;
    root["viewportUpscaler"] = p.viewportUpscalerFsr ? "fsr" : "bilinear";
    root["finalDenoiser"] = p.finalDenoiserOidn ? "oidn" : "none";
    root["autoExposure"] = p.autoExposure;
    if (!p.hqElements.empty()) {
        // The formatted list can be empty although the elements are not, so the text is checked
        // again before the key is added.
        const std::string text = formatRenderElementList(p.hqElements);
        if (!text.empty()) root["hqElements"] = text;
    }
    if (!p.renderOutput.isDefault()) root["renderOutput"] = formatOutputOptions(p.renderOutput);
    // Clamped because it indexes kDenoiserModes: -3 is saved as "auto" and 5 as "nrd".
    const int mode = p.viewportDenoiserMode < 0 ? 0 : p.viewportDenoiserMode > 2 ? 2 : p.viewportDenoiserMode;
    root["viewportDenoiserMode"] = kDenoiserModes[mode];
    if (p.viewportDlssQuality >= 0 && p.viewportDlssQuality <= 4) root["viewportDlssQuality"] = kDlssQualities[p.viewportDlssQuality];
    if (!p.interactiveResolution.empty()) root["interactiveResolution"] = p.interactiveResolution;
}

void writeCausticsKey(Json& root, const StudioProject& p) {
    // Off with quality 1, "medium", is what the reader assumes for an empty caustics object, so
    // nothing is saved for it. A changed quality is kept even while caustics are off.
    if (!p.caustics.enabled && p.caustics.quality == 1) return;
    const int quality = p.caustics.quality < 0 ? 0 : p.caustics.quality > 2 ? 2 : p.caustics.quality;
    root["caustics"] = Json{{"enabled", p.caustics.enabled}, {"quality", kCausticsQualities[quality]}};
}

// Repeats the reader's length limits so that overlong text fails on save and not on the next open.
void writeOutputAspectKeys(Json& root, const StudioProject& p) {
    if (units(p.outputAspect) > 32) fail("Invalid outputAspect");
    if (!p.outputAspect.empty()) root["outputAspect"] = p.outputAspect;
    // Written only when true. Opening the project again therefore relies on the lock being false
    // before the reader runs.
    if (p.outputAspectLock) root["outputAspectLock"] = true;
    // A ratio that is not finite or lies outside 1/512 to 512 is left out without an error, unlike
    // the text fields around it.
    if (std::isfinite(p.outputAspectRatio) && p.outputAspectRatio >= 0.001953125 && p.outputAspectRatio <= 512) {
        root["outputAspectRatio"] = p.outputAspectRatio;
    }
    if (units(p.environmentSource) > 16) fail("Invalid environmentSource");
    if (!p.environmentSource.empty()) root["environmentSource"] = p.environmentSource;
    if (units(p.environmentFile) > kEnvironmentFileUnitsCap) fail("Invalid environmentFile");
    if (!p.environmentFile.empty()) root["environmentFile"] = p.environmentFile;
}

// Host exposure is written only when present, and the two flags only when true.
// viewportPerformance is written every time, with anything but 1 or 2 saved as 0.
void writeExposureKeys(Json& root, const StudioProject& p) {
    if (p.hostExposure.present) {
        const HostExposure& h = p.hostExposure;
        // The reader's ranges, so that the exposure opens again.
        if (!(h.multiplier > 0.0f) || !withinTolerance(h.multiplier, 1e-9, 1e9) || !withinTolerance(h.ev, -40, 40) ||
            units(h.source) > 256) {
            fail("Invalid host exposure");
        }
        root["hostExposure"] = Json{{"multiplier", number(h.multiplier)}, {"ev", number(h.ev)}, {"source", h.source}};
    }
    if (p.useHostExposure) root["useHostExposure"] = true;
    if (p.interiorScene) root["interiorScene"] = true;
    root["viewportPerformance"] = p.viewportPerformance == 1 || p.viewportPerformance == 2 ? p.viewportPerformance : 0;
}

void writeTransitionAnimationMotion(Json& root, const StudioProject& p) {
    if (p.stateTransition) {
        const StateTransition& t = *p.stateTransition;
        // As an unsigned number, a negative enum value becomes very large, so the one test against
        // 3 covers both ends before kCurves is indexed.
        const auto curve = static_cast<unsigned>(t.curve);
        if (!(t.seconds >= 0.0f && t.seconds <= 10.0f) || curve > 3) fail("Cannot save invalid stateTransition");
        root["stateTransition"] = Json{{"seconds", number(t.seconds)}, {"curve", kCurves[curve]}};
    }
    if (!p.animation.isEmpty()) root["animation"] = Json::parse(writeTimeline(p.animation));
    if (!motionBlurIsDefault(p.motionBlur)) {
        const MotionBlurSettings& m = p.motionBlur;
        // The range tests are negated as a whole so that NaN, which fails every comparison, is
        // refused as well.
        if (!(m.exposure >= 1e-5 && m.exposure <= 1) || !(m.intervalCenter >= -1 && m.intervalCenter <= 1) || m.steps < 0 ||
            m.steps > 64) {
            fail("Cannot save invalid motion blur setting");
        }
        Json object = Json::object();
        object["enabled"] = m.enabled;
        object["exposure"] = m.exposure;
        // Left out when false because the reader's fallback is false.
        if (m.useCameraShutter) object["useCameraShutter"] = true;
        object["intervalCenter"] = m.intervalCenter;
        object["steps"] = m.steps;
        root["motionBlur"] = std::move(object);
    }
}

}  // namespace storage
