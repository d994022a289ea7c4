/*
 * Holds a compile-time table with the name, group, limits, kind and default of each keyable value,
 * and answers lookups in it by index or by name. An index is just a row's place, so the order of
 * the rows is part of the contract: trackRowOfChannel tests literal index ranges, and the header
 * names fixed places such as 19 and 68. findChannelByName turns a name into an index, and
 * channelRow turns an index into a row after a range check. The tables are constants with static
 * storage, so returned references stay valid throughout the program.
 */
#include "animation/channel_table.h"

#include <stdexcept>

namespace anim {
namespace {

constexpr ChannelGroup kCam = ChannelGroup::camera;
constexpr ChannelGroup kSun = ChannelGroup::sun;
constexpr ChannelGroup kEnv = ChannelGroup::environment;
constexpr ChannelGroup kLgt = ChannelGroup::lights;
constexpr ChannelGroup kLook = ChannelGroup::look;
constexpr ChannelKind kC = ChannelKind::continuous;
constexpr ChannelKind kA = ChannelKind::angle;
constexpr ChannelKind kD = ChannelKind::discrete;

// Fields run in KeyRow order: name, group, minimum, maximum, kind, default. Moving or inserting a
// row shifts the indexes after it, and a row too few still compiles, leaving a nameless row of
// zero limits at the end. The kind decides what the limits mean: glareAngle is an angle and wraps
// at 360, while gradeHue is continuous and stops at −180 and 180.
constexpr std::array<KeyRow, kAnimationChannelCount> kChannels{{
    {"sunIntensity", kSun, 0.0f, 10000.0f, kC, 1.0f},
    {"sunAzimuth", kSun, 0.0f, 360.0f, kA, 216.1f},
    {"sunElevation", kSun, 1.0f, 89.0f, kC, 53.7f},
    {"sunRadius", kSun, 0.01f, 20.0f, kC, 0.266f},
    {"environmentIntensity", kEnv, 0.0f, 10000.0f, kC, 1.0f},
    {"environmentRotation", kEnv, 0.0f, 360.0f, kA, 0.0f},
    {"temperature", kEnv, 3000.0f, 9000.0f, kC, 5500.0f},
    {"indirectStrength", kEnv, 0.0f, 100.0f, kC, 1.0f},
    {"backgroundOverride", kEnv, 0.0f, 1.0f, kD, 0.0f},
    {"backgroundIntensity", kEnv, 0.0f, 100000.0f, kC, 1.0f},
    {"backgroundRed", kEnv, 0.0f, 1.0f, kC, 0.18f},
    {"backgroundGreen", kEnv, 0.0f, 1.0f, kC, 0.18f},
    {"backgroundBlue", kEnv, 0.0f, 1.0f, kC, 0.18f},
    {"skyMode", kEnv, 0.0f, 2.0f, kD, 0.0f},
    {"skyTurbidity", kEnv, 1.7f, 10.0f, kC, 2.5f},
    {"skyGroundAlbedo", kEnv, 0.0f, 1.0f, kC, 0.2f},
    {"skyColorRed", kEnv, 0.0f, 1000.0f, kC, 0.5f},
    {"skyColorGreen", kEnv, 0.0f, 1000.0f, kC, 0.6f},
    {"skyColorBlue", kEnv, 0.0f, 1000.0f, kC, 0.8f},
    {"localLightGain", kLgt, 0.0f, 10000.0f, kC, 1.0f},
    {"exposure", kLook, -16.0f, 16.0f, kC, 0.0f},
    {"saturation", kLook, 0.0f, 1.5f, kC, 1.0f},
    {"contrast", kLook, -1.0f, 1.0f, kC, 0.0f},
    {"highlightBurn", kLook, 0.0f, 1.0f, kC, 1.0f},
    {"filmicEnabled", kLook, 0.0f, 1.0f, kD, 1.0f},
    {"whiteBalanceEnabled", kLook, 0.0f, 1.0f, kD, 0.0f},
    {"whiteBalanceTemperature", kLook, 2000.0f, 12000.0f, kC, 6500.0f},
    {"whiteBalanceTint", kLook, -1.0f, 1.0f, kC, 0.0f},
    {"bloomEnabled", kLook, 0.0f, 1.0f, kD, 0.0f},
    {"bloomIntensity", kLook, 0.0f, 100.0f, kC, 0.07f},
    {"bloomThreshold", kLook, 0.0f, 1000.0f, kC, 1.0f},
    {"bloomSize", kLook, 1.0f, 8.0f, kD, 3.0f},
    {"glareEnabled", kLook, 0.0f, 1.0f, kD, 0.0f},
    {"glareIntensity", kLook, 0.0f, 100.0f, kC, 0.5f},
    {"glareThreshold", kLook, 0.0f, 1000.0f, kC, 2.0f},
    {"glareStreaks", kLook, 1.0f, 16.0f, kD, 4.0f},
    {"glareAngle", kLook, 0.0f, 360.0f, kA, 45.0f},
    {"glareFade", kLook, 0.5f, 0.999f, kC, 0.95f},
    {"glareLength", kLook, 1.0f, 5.0f, kD, 4.0f},
    {"fieldOfView", kCam, 1.0f, 170.0f, kC, 45.0f},
    {"dofFocusDistance", kCam, 0.05f, 10000.0f, kC, 10.0f},
    {"dofFStop", kCam, 0.5f, 64.0f, kC, 5.6f},
    {"lensShiftX", kCam, -2.0f, 2.0f, kC, 0.0f},
    {"lensShiftY", kCam, -2.0f, 2.0f, kC, 0.0f},
    {"cloudCoverage", kEnv, 0.0f, 1.0f, kC, 0.35f},
    {"cloudDensity", kEnv, 0.0f, 4.0f, kC, 0.5f},
    {"cloudSoftness", kEnv, 0.0f, 1.0f, kC, 0.5f},
    {"cloudCirrus", kEnv, 0.0f, 1.0f, kC, 0.0f},
    {"cloudOffsetX", kEnv, -10000000.0f, 10000000.0f, kC, 0.0f},
    {"cloudOffsetY", kEnv, -10000000.0f, 10000000.0f, kC, 0.0f},
    {"fogDistance", kEnv, 0.01f, 1000000.0f, kC, 50.0f},
    {"fogAnisotropy", kEnv, -0.95f, 0.95f, kC, 0.0f},
    {"fogHeight", kEnv, -100000.0f, 1000000.0f, kC, 100.0f},
    {"fogFalloff", kEnv, 0.0f, 100000.0f, kC, 0.0f},
    {"fogStart", kEnv, 0.0f, 100000.0f, kC, 0.0f},
    {"fogLights", kEnv, 0.0f, 100.0f, kC, 1.0f},
    {"fogColorRed", kEnv, 0.0f, 1.0f, kC, 1.0f},
    {"fogColorGreen", kEnv, 0.0f, 1.0f, kC, 1.0f},
    {"fogColorBlue", kEnv, 0.0f, 1.0f, kC, 1.0f},
    {"aerialVisibility", kEnv, 1.0f, 10000000.0f, kC, 60000.0f},
    {"aerialInscatter", kEnv, 0.0f, 100.0f, kC, 1.0f},
    {"vignetteAmount", kLook, 0.0f, 1.0f, kC, 0.0f},
    {"lutIntensity", kLook, 0.0f, 1.0f, kC, 1.0f},
    {"gradeHue", kLook, -180.0f, 180.0f, kC, 0.0f},
    {"gradeLightness", kLook, -1.0f, 1.0f, kC, 0.0f},
    {"displayGamma", kLook, 0.4f, 2.5f, kC, 1.0f},
    {"glareSize", kLook, 0.25f, 4.0f, kC, 1.0f},
    {"glareDispersion", kLook, 0.0f, 1.0f, kC, 0.35f},
    {"sunDayOfYear", kSun, 1.0f, 366.0f, kC, 172.0f},
    {"sunHour", kSun, 0.0f, 24.0f, kC, 10.5f},
}};

// These three rows stand outside kChannels, so they have no channel index and findChannelByName
// does not find "enabled".
constexpr KeyRow kShutterRow{"shutter", kCam, 0.00001f, 1.0f, kC, 0.016666668f};
constexpr KeyRow kMultiplierRow{"multiplier", kLgt, 0.0f, 100.0f, kC, 1.0f};
constexpr KeyRow kEnabledRow{"enabled", kLgt, 0.0f, 1.0f, kD, 1.0f};

}  // namespace

const std::array<KeyRow, kAnimationChannelCount>& channelTable() { return kChannels; }
const KeyRow& shutterRow() { return kShutterRow; }
const KeyRow& lightMultiplierRow() { return kMultiplierRow; }
const KeyRow& lightEnabledRow() { return kEnabledRow; }

TrackRow trackRowOfChannel(std::size_t channel) {
    // Tested before the group, because these channels are in the environment group yet belong on
    // the sun row: 4 to 6 are environment intensity, rotation and temperature, 13 to 18 the sky,
    // 44 to 60 clouds, fog and aerial values. Channel 5 thus gives sun, while channel 9, also
    // environment, falls through to scene.
    if ((channel >= 4 && channel <= 6) || (channel >= 13 && channel <= 18) || (channel >= 44 && channel <= 60))
        return TrackRow::sun;
    // An index of 70 or more throws inside channelRow instead of passing for a scene channel.
    switch (channelRow(channel).group) {
    case ChannelGroup::camera: return TrackRow::cameras;
    case ChannelGroup::sun: return TrackRow::sun;
    // Lights, look and the remaining environment channels share the scene row.
    default: return TrackRow::scene;
    }
}

std::optional<std::size_t> findChannelByName(std::string_view name) {
    // Linear scan in index order; with a duplicate name the lower index would win.
    for (std::size_t c = 0; c < kChannels.size(); ++c)
        if (kChannels[c].name == name) return c;
    return std::nullopt;
}

const KeyRow& channelRow(std::size_t channel) {
    // The index is unsigned, so a −1 converted to it becomes huge and is refused by the same test.
    if (channel >= kChannels.size()) throw std::out_of_range("Animation channel index is out of range");
    return kChannels[channel];
}

}  // namespace anim

std::string_view trackRowTitle(int row) {
    // The case numbers are the values of TrackRow and have to change with them.
    switch (row) {
    case 0: return "Scene animation";
    case 1: return "Sun animation";
    case 2: return "Cameras animation";
    default: return {};
    }
}

std::string_view interpolationName(int interpolation) {
    switch (interpolation) {
    case 0: return "step";
    case 1: return "linear";
    default: return "smooth";
    }
}
