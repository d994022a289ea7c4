// Readers of the settings a renderer takes at construction: tuning switches, NEE
// visibility and RR-energy settings and adaptive quality.

#include "renderer/core/renderer_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// The first character of a value that fits a four-byte buffer; 0 otherwise (unset, or too long).
char characterSwitch(const char* name) {
    const char* value = std::getenv(name);
    // Three characters plus the terminator are the limit: "0" and "off" are read by their first
    // character, while "zero" counts as unset.
    if (!value || std::string(value).size() >= 4) return 0;
    return value[0];
}

// An unset or overlong value yields character 0, which differs from '0', so a switch read this way
// defaults to on. "0ff" turns it off as well, because only the first character counts.
bool onUnlessZero(const char* name) { return characterSwitch(name) != '0'; }
// The opposite default: unset, overlong or anything not starting with '1' leaves the switch off.
bool onOnlyWithOne(const char* name) { return characterSwitch(name) == '1'; }

// A value that fits a sixteen-byte buffer, else empty.
std::string numberText(const char* name) {
    const char* value = std::getenv(name);
    if (!value || std::string(value).size() >= 16) return {};
    return value;
}

// `unset` applies just when the variable is absent. A value that is present but too long or not
// numeric reads as 0, so callers must be able to live with 0.
double floating(const char* name, double unset) {
    const char* value = std::getenv(name);
    if (!value) return unset;
    return std::atof(numberText(name).c_str());
}

// Same rule as `floating`: text without a leading number gives 0 rather than `unset`, which
// callers then clamp or compare with 0.
long integer(const char* name, long unset) {
    const char* value = std::getenv(name);
    if (!value) return unset;
    return std::atol(numberText(name).c_str());
}

// The whole text must be "0" to switch off, so "00" or "0.0" switches on. An absent variable keeps
// the caller's `current`.
bool exactZero(const char* name, bool current) {
    const char* value = std::getenv(name);
    if (!value) return current;
    return std::string(value) != "0";
}

// The longest leading decimal number; 0 when there is none.
double leadingNumber(const char* text) { return std::strtod(text, nullptr); }

// A decimal switch clamped to [low, high]; a value that reads as NaN keeps `current` (a clamp
// lets NaN through).
float clampedDecimal(const char* text, float current, float low, float high) {
    // Text without a number reads as 0 and is then raised to `low`, so a mistyped value gives the
    // lower bound and not the default.
    const double v = leadingNumber(text);
    if (std::isnan(v)) return current;
    return static_cast<float>(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace

std::int32_t fogExponent(long value, std::int32_t low, std::int32_t high) {
    // Counts how often 2 can be doubled without passing `value`: for 64 the loop stops at e = 6
    // because 128 is larger. Values below 2, negatives included, give 0 before the clamp.
    std::int32_t e = 0;
    while (e < 31 && (2L << e) <= value) ++e;
    return std::clamp(e, low, high);
}

TuningSwitches readTuningSwitches() {
    TuningSwitches t;
    t.dlssGlassGuides = onUnlessZero("HALCYTE_DLSS_GLASS_GUIDES");
    t.idleFrameMs = floating("HALCYTE_IDLE_FRAME_MS", 24);
    t.idleFrameSettledMs = floating("HALCYTE_IDLE_FRAME_SETTLED_MS", 64);
    // One variable drives two fields: '0' turns the bands off, '2' keeps them on and adds timing,
    // and anything else, unset included, means bands without timing.
    const char bands = characterSwitch("HALCYTE_HQ_BANDS");
    t.hqBands = bands != '0';
    t.hqBandTiming = bands == '2';
    t.idleTwoStage = onOnlyWithOne("HALCYTE_IDLE_TWO_STAGE");
    t.idleEnterStreaming = onOnlyWithOne("HALCYTE_IDLE_ENTER_STREAMING");
    t.idleFinalDepth = onUnlessZero("HALCYTE_IDLE_FINAL_DEPTH");
    const char* fog = std::getenv("HALCYTE_FOG_PASS");
    t.fogPass = fog && std::string(fog) == "1";
    // The variables hold sizes while the fields hold exponents. The unset 4 becomes 2 and the
    // unset 64 becomes 6, matching the defaults in `FogPassSettings`; a block of 100 would give 6
    // and be clamped to 3.
    t.fogPassEnvironment.blockExponent = fogExponent(integer("HALCYTE_FOG_PASS_BLOCK", 4), 0, 3);
    t.fogPassEnvironment.coarseExponent = fogExponent(integer("HALCYTE_FOG_PASS_COARSE", 64), 1, 7);
    t.fogPassEnvironment.depth = static_cast<std::int32_t>(std::clamp(integer("HALCYTE_FOG_PASS_DEPTH", 0), 0L, 15L));
    t.fogPassEnvironment.samples = static_cast<std::int32_t>(std::clamp(integer("HALCYTE_FOG_PASS_SAMPLES", 2), 0L, 3L));
    t.fogPassEnvironment.paths = integer("HALCYTE_FOG_PASS_PATHS", 1) != 0;
    t.fogPassEnvironment.glass = integer("HALCYTE_FOG_PASS_GLASS", 0) != 0;
    t.liveHistory = onUnlessZero("HALCYTE_LIVE_HISTORY");
    const char level = characterSwitch("HALCYTE_FOG_INTERACTIVE");
    // Anything outside '0' to '3' selects 3, including the character 0 that stands for an unset
    // variable.
    t.fogInteractive = level >= '0' && level <= '3' ? level - '0' : 3;
    t.hostEditFinalDepth = onUnlessZero("HALCYTE_HOST_EDIT_FINAL_DEPTH");
    t.restFinalDepth = onUnlessZero("HALCYTE_REST_FINAL_DEPTH");
    t.rrEnergyRest = onOnlyWithOne("HALCYTE_RR_ENERGY_REST");
    t.navFinalDepth = onOnlyWithOne("HALCYTE_NAV_FINAL_DEPTH");
    t.navLightCache = onOnlyWithOne("HALCYTE_NAV_LIGHT_CACHE");
    t.idleNeeVisibility = onUnlessZero("HALCYTE_IDLE_NEE_VISIBILITY");
    return t;
}

// Takes the caller's record by value and overwrites just the fields whose variables are set; the
// `fixed` fields pass through unchanged.
NeeVisibilitySettings readNeeVisibilitySettings(NeeVisibilitySettings s) {
    s.enabled = exactZero("HALCYTE_NEE_VISIBILITY", s.enabled);
    if (const char* v = std::getenv("HALCYTE_NEE_VISIBILITY_PMIN"))
        s.minProbability = clampedDecimal(v, s.minProbability, 0.01f, 1.0f);
    // Text without digits reads as 0 and is raised to 1, so the number of tries never reaches zero
    // through this variable.
    if (const char* v = std::getenv("HALCYTE_NEE_VISIBILITY_MIN_TRIES"))
        s.minTries = static_cast<std::int32_t>(std::clamp(std::strtoll(v, nullptr, 10), 1LL, 60000LL));
    if (const char* v = std::getenv("HALCYTE_NEE_VISIBILITY_CELL"))
        s.cellSize = clampedDecimal(v, s.cellSize, 1.0f, 256.0f);
    s.lane = std::getenv("HALCYTE_NEE_VISIBILITY_LANE") ? exactZero("HALCYTE_NEE_VISIBILITY_LANE", s.lane) : s.lane;
    if (const char* v = std::getenv("HALCYTE_NEE_VISIBILITY_MASK"))
        s.mask = static_cast<std::int32_t>(std::clamp(std::strtoll(v, nullptr, 10), 0LL, 31LL));
    return s;
}

RrEnergySettings readRrEnergySettings() {
    RrEnergySettings s;
    s.enabled = exactZero("HALCYTE_RR_ENERGY", s.enabled);
    if (const char* v = std::getenv("HALCYTE_RR_ENERGY_GRID")) {
        unsigned w = 0, h = 0;
        // Both numbers must parse and be at least 1, otherwise the default grid stays whole.
        // "64x9" gives 32 by 9, since each side is capped separately.
        if (std::sscanf(v, "%ux%u", &w, &h) == 2 && w >= 1 && h >= 1) {
            s.gridWidth = std::min(w, 32u);
            s.gridHeight = std::min(h, 18u);
        }
    }
    if (const char* v = std::getenv("HALCYTE_RR_ENERGY_ALPHA"))
        s.alpha = std::clamp(static_cast<float>(leadingNumber(v)), 0.01f, 1.0f);
    if (const char* v = std::getenv("HALCYTE_RR_ENERGY_MAX"))
        s.maximum = std::clamp(static_cast<float>(leadingNumber(v)), 1.0f, 8.0f);
    s.depthMatch = exactZero("HALCYTE_RR_DEPTH_MATCH", s.depthMatch);
    return s;
}

void readAdaptiveSettings(AdaptiveSettings& s) {
    // Resets the record first, so fields without a variable, such as `minScale`, return to their
    // defaults and nothing set earlier survives a second read.
    s = AdaptiveSettings{};
    auto flag = [](const char* name) {
        const char* value = std::getenv(name);
        // Looks at the first character whatever the length, unlike `characterSwitch`: "0.5" or
        // "0000" turns the flag off here.
        return !(value && value[0] == '0');
    };
    s.enabled = flag("HALCYTE_ADAPTIVE");
    s.resolution = flag("HALCYTE_ADAPTIVE_RES");
    s.bounces = flag("HALCYTE_ADAPTIVE_BOUNCES");
    s.vram = flag("HALCYTE_ADAPTIVE_VRAM");
    s.hidden = flag("HALCYTE_ADAPTIVE_HIDDEN");
    if (const char* v = std::getenv("HALCYTE_TEXTURE_LIMIT"); v && std::string(v).size() <= 15) {
        const long limit = std::atol(v);
        // A limit out of range is ignored rather than clamped: 32 leaves `textureLimit` at its
        // default 0 instead of raising it to 64.
        if (limit >= 64 && limit <= 16384) s.textureLimit = static_cast<std::uint32_t>(limit);
    }
    if (const char* v = std::getenv("HALCYTE_ADAPTIVE_FPS"); v && std::string(v).size() <= 15) {
        const double fps = std::atof(v);
        if (fps >= 5 && fps <= 240) s.targetFps = static_cast<float>(fps);
    }
}

AdaptiveSettings& adaptiveQualitySettings() {
    // The record is built on first use and never destroyed, so the reference stays valid during
    // static destruction. Later changes to the environment are not seen, while a change made
    // through the reference is seen by every caller.
    static AdaptiveSettings* settings = [] {
        auto* s = new AdaptiveSettings;
        readAdaptiveSettings(*s);
        return s;
    }();
    return *settings;
}

double releaseIdleSeconds() {
    static const double ms = [] {
        const char* v = std::getenv("HALCYTE_RELEASE_IDLE_S");
        if (!v) return 10000.0;
        const double s = std::atof(v);
        // A negative age or one above an hour falls back to the default 10000 ms instead of being
        // clamped. "0" is accepted and gives 0 ms.
        return (s < 0 || s > 3600) ? 10000.0 : s * 1000.0;
    }();
    return ms;
}

double standbyReleaseSeconds() {
    static const double ms = [] {
        const char* v = std::getenv("HALCYTE_STANDBY_RELEASE_S");
        if (!v) return 10000.0;
        // Negative delays become 0 and there is no upper bound, unlike `releaseIdleSeconds`:
        // "7200" gives 7200000 ms.
        return std::max(0.0, std::atof(v)) * 1000.0;
    }();
    return ms;
}
