/*
 * Builds the environment block for one frame by copying the leading settings words and then
 * overwriting some of them in place. Every decision reads the untouched settings `s`, while
 * results accumulate in the copy `w`, so a word changed early cannot alter a later test. The sun
 * estimate has to come first because it replaces the sun intensity, which the daylight balance and
 * the cloud transmittance then multiply. `evaluateSunSky` hands out the finished record as raw
 * bytes.
 */
#include "renderer/sky/frame_environment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/records/lighting_settings.h"
#include "renderer/core/frame_settings.h"
#include "renderer/sky/clouds.h"
#include "renderer/sky/params.h"

namespace sky {

sky_layout::FrameEnvironment frameEnvironment(const LightingSettings& s, std::uint32_t lightCount,
                                              std::uint32_t environmentSampling, bool gpuCloudsActive) {
    using namespace lighting::word;
    sky_layout::FrameEnvironment out{};
    float* w = out.settings;
    std::copy(s.words.begin(), s.words.begin() + sky_layout::kFrameEnvironmentSettingsWords, w);
    out.lightCount = lightCount;
    out.environmentSampling = environmentSampling;

    // The sun's effective luminance scale and the temperature of its family colour.
    const bool physical = s[physicalSunSky] >= 0.5f;
    const int colourMode = sunColorMode(s);
    // With the physical sun off and colour mode 1 or 2, both words keep the values copied from the
    // settings.
    if (physical || colourMode == 0) {
        const SunEstimate est = sunColorForMode(colourMode, physical, s[sunElevation], s[skyTurbidity], s[sunIntensity],
                                                s[temperature], skyModelIndex(s));
        w[sunIntensity] = est.scale;
        w[temperature] = est.temperature;
    }

    // Daylight balance (not for a plain sky colour).
    const float balance = s[daylightBalance];
    if (balance != 0.0f && std::isfinite(balance) && environmentMode(s) != 2) {
        // The balance is in stops: -1 gives b = 0.5 and halves sky and sun alike. The clamp limits
        // the factor to between 2^-16 and 256.
        const float b = std::exp2(std::clamp(balance, -16.0f, 8.0f));
        if (b != 1.0f) {
            w[environmentIntensity] *= b;
            w[sunIntensity] *= b;
        }
    }
    w[skyModel] = 0.0f;
    w[cloudsEnabled] = 0.0f;

    // Clouds between the sun and the scene (the GPU bake brings its own shadow map).
    if (cloudsActive(s) && !gpuCloudsActive && (cloudShadowMode(s) & 1)) {
        // `cloudsActive` implies environment mode 1, so passing mode 1 here fills the cloud fields
        // of the parameters.
        const CloudField field(makeSkyBakeParams(s, 1));
        const Vec3d toSun = directionFromAngles(s[sunAzimuth], std::clamp(static_cast<double>(s[sunElevation]), 0.5, 90.0));
        const double t = std::clamp(field.sunTransmittance(toSun, s[skyTurbidity]), 0.0, 1.0);
        w[sunIntensity] = static_cast<float>(w[sunIntensity] * t);
    }

    const Matrix3d m = whiteBalanceMatrix(s[whiteBalanceEnabled] >= 0.5f, s[whiteBalanceTemperature], s[whiteBalanceTint]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.whiteBalance[r][c] = static_cast<float>(m[r * 3 + c]);

    // This slot now carries the tilt, so a reader of the block cannot take it for the physical-sun
    // switch.
    w[physicalSunSky] = s[horizontalTilt];
    if (s[environmentFlip] >= 0.5f && environmentMode(s) == 0) {
        out.flags |= sky_layout::kFrameEnvironmentFlipped;
        // Mirroring reverses the rotation: 30 becomes 330. An input of 400 gives -40, which the
        // next line lifts to 320.
        float rotation = std::fmod(360.0f - w[environmentRotation], 360.0f);
        if (rotation < 0.0f) rotation += 360.0f;
        w[environmentRotation] = rotation;
    }
    if (s[sunDiscInvisible] >= 0.5f) out.flags |= sky_layout::kFrameEnvironmentSunInvisible;
    return out;
}

}  // namespace sky

FrameEnvironmentBytes evaluateSunSky(const LightingSettings& settings, std::uint32_t lightCount,
                                     std::uint32_t environmentSampling, bool gpuClouds) {
    const sky_layout::FrameEnvironment block = sky::frameEnvironment(settings, lightCount, environmentSampling, gpuClouds);
    FrameEnvironmentBytes bytes;
    // The block and the array must have the same size, since the copy length comes from the block
    // alone.
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}
