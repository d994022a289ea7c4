/*
 * Holds the default text of each fixed viewer.ini key and turns stored texts into typed settings.
 * A getter reads the file anew on each call: text and flag getters take their default from the
 * table through read, while the integer getters pass their own fallback and range to
 * readViewerInt.
 */
#include "storage/viewer_setting_keys.h"

#include "storage/viewer_settings.h"

#include <algorithm>
#include <cmath>

namespace storage {
namespace {

// The order is what viewerKeyDefaults hands out. The defaults of guideKinds, guideColor,
// guideOpacity and sampleLimit are repeated as numbers in their readers below, so change both
// together.
constexpr ViewerKeyDefault kKeys[] = {
    {"windowPlacement", ""},
    {"renderFrame", "1"},
    {"sampleLimit", "4000"},
    {"navigation", "3dsmax"},
    {"pageKeysFly", "0"},
    {"guides", "0"},
    {"guideKinds", "1"},
    {"guideColor", "0"},
    {"guideOpacity", "2"},
    {"selectionOutline", "1"},
    {"gpu", "auto"},
    {"alwaysOnTop", "0"},
    {"navigationSpeedFactor", "1"},
    {"gizmoTransform", "1"},
    {"lightIcons", "0"},
    {"gizmoSpace", "world"},
    {"snapGrid", "0"},
    {"snapAngle", "0"},
    {"snapScale", "0"},
    {"snapGridStep", "0.1"},
    {"snapAngleStep", "5"},
    {"snapScaleStep", "0.1"},
    {"surfaceSnap", "0"},
    {"placeAlign", "1"},
    {"placeLightAim", "0"},
    {"placeLightDistance", "0.01"},
    {"transformWriteBack", "1"},
    {"walkEyeHeight", "1.65"},
    {"hostExposureHint", "0"},
    {"materialListerView", "grid"},
    {"hdriClamp", "0"},
    {"hdriColorSpace", "auto"},
    {"idleDenoise", "1"},
    {"idleDenoiseDelayMs", "250"},
    {"idleDenoiseQuality", "high"},
    {"maxTextureSize", "0"},
    {"prepareTextureSize", "auto"},
    {"textureStreaming", "1"},
    {"textureBudgetMb", "0"},
    {"presentMode", ""},
    {"frameGeneration", "1"},
    {"frameGenerationMode", "moving"},
    {"interactiveResolution", ""},
    {"resolutionLock", "1"},
    {"halcyteFolder", ""},
    {"flightSmoothing", "2"},
    {"flightEvenSpeed", "0"},
    {"flightTrimIdle", "1"},
    {"animationBar", "1"},
    {"publishPlayerFolder", ""},
    {"publishPlayerLogo", ""},
    {"publishPlayerSaveCamera", "1"},
    {"publishPlayerFocalLength", "1"},
    {"publishPlayerVideo", "1"},
    {"publishPlayerVerticalCorrection", "1"},
    {"publishPlayerMoveSun", "1"},
};

std::string read(std::string_view key) { return readViewerSetting(key, viewerKeyDefault(key)); }

}  // namespace

std::span<const ViewerKeyDefault> viewerKeyDefaults() { return kKeys; }

// The match is exact, including case. The returned view points at a string literal and stays valid
// for the life of the process.
std::string_view viewerKeyDefault(std::string_view key) {
    for (const ViewerKeyDefault& entry : kKeys)
        if (entry.key == key) return entry.defaultText;
    return {};
}

// Flags with default "1" are read as on unless "0", so an empty or odd text leaves them on; those
// with default "0" need exactly "1", so "true" leaves them off.
bool renderFrameSetting() { return flagOnUnlessZero(read("renderFrame")); }

int sampleLimitFromText(std::string_view text) {
    std::optional<double> value = leadingNumber(text);
    // The parser accepts "inf" and "nan", which must not reach the integer cast. So "inf" gives
    // 4000, while "-5" clamps to 0, "2e7" to 1000000, and "250.9" becomes 250.
    if (!value || !std::isfinite(*value)) return 4000;
    return static_cast<int>(std::clamp(*value, 0.0, 1000000.0));
}

int sampleLimitSetting() { return sampleLimitFromText(read("sampleLimit")); }
bool classicNavigationSetting() { return read("navigation") == "classic"; }
bool pageKeysFlySetting() { return flagOnlyIfOne(read("pageKeysFly")); }
bool guidesSetting() { return flagOnlyIfOne(read("guides")); }
// A number outside the range gives the fallback and is not clamped: a stored guideOpacity of 7
// reads as 2.
int guideKindsSetting() { return readViewerInt("guideKinds", 1, 1, 31); }
int guideColorSetting() { return readViewerInt("guideColor", 0, 0, 4); }
int guideOpacitySetting() { return readViewerInt("guideOpacity", 2, 0, 3); }
bool selectionOutlineSetting() { return flagOnUnlessZero(read("selectionOutline")); }
bool alwaysOnTopSetting() { return flagOnlyIfOne(read("alwaysOnTop")); }
std::string gpuSetting() { return read("gpu"); }

}  // namespace storage
