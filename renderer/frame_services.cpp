/*
 * Packs lighting settings into the byte record of a frame's environment and adjusts settings
 * before they are used. evaluateSunSky edits a local copy of the setting words and copies it into
 * the record at the end, so the caller's settings stay as they were. The clipping switch is one
 * process-wide atomic, which effectiveLighting reads on each call.
 */
#include "renderer/frame_services.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "renderer/frame_settings.h"

namespace {

namespace lw = lighting::word;

std::atomic<bool> clippingEnabled{true};

void putWord(FrameEnvironmentBytes& env, std::uint32_t offset, std::uint32_t value) {
    std::memcpy(env.data() + offset, &value, 4);
}

void putFloat(FrameEnvironmentBytes& env, std::uint32_t offset, float value) { std::memcpy(env.data() + offset, &value, 4); }

}  // namespace

FrameEnvironmentBytes evaluateSunSky(const LightingSettings& s, std::uint32_t lightCount,
                                     std::uint32_t environmentSampling, bool gpuClouds) {
    using namespace frame_contract;
    FrameEnvironmentBytes env{};
    float words[kEnvironmentSettingsWords];
    std::memcpy(words, s.words.data(), sizeof words);
    putWord(env, environment_offset::kLightCount, lightCount);
    putWord(env, environment_offset::kEnvironmentSampling, environmentSampling);
    // A non-finite mode becomes 0, because converting NaN to an integer is undefined. Halves round
    // away from zero: 0.5 gives 1 and 1.5 gives 2.
    const float modeWord = std::isfinite(s[lw::skyMode]) ? std::clamp(s[lw::skyMode], 0.0f, 2.0f) : 0.0f;
    const int mode = static_cast<int>(std::round(modeWord));
    // Daylight balance.
    const float balance = s[258];
    if (balance != 0 && std::isfinite(balance) && mode != 2) {
        // A balance of 1 doubles both intensities and -1 halves them; the clamp keeps the factor
        // between 1/65536 and 256.
        const float b = std::pow(2.0f, std::clamp(balance, -16.0f, 8.0f));
        words[lw::environmentIntensity] *= b;
        words[lw::sunIntensity] *= b;
    }
    words[lw::skyModel] = 0;
    words[lw::cloudsEnabled] = 0;
    const Matrix3d wb = whiteBalanceMatrix(s[lw::whiteBalanceEnabled] >= 0.5f, s[lw::whiteBalanceTemperature],
                                           s[lw::whiteBalanceTint]);
    // Each row of three floats takes 16 bytes, so row 1, column 2 lands 24 bytes into the matrix.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            putFloat(env, environment_offset::kWhiteBalance + r * 16 + c * 4, static_cast<float>(wb[r * 3 + c]));
    words[kEnvironmentHorizontalTiltSlot] = s[lw::horizontalTilt];
    std::uint32_t flags = 0;
    if (s[261] >= 0.5f && mode == 0) {
        flags |= 1;
        // Reverses the direction of the rotation: 90 becomes 270, while 400 gives -40 and then
        // 320.
        float rotation = std::fmod(360.0f - words[lw::environmentRotation], 360.0f);
        if (rotation < 0) rotation += 360.0f;
        words[lw::environmentRotation] = rotation;
    }
    if (s[262] >= 0.5f) flags |= 2;
    putWord(env, environment_offset::kEnvironmentFlags, flags);
    // This has to follow the edits above, since a later change to the local words would not reach
    // the record.
    std::memcpy(env.data(), words, sizeof words);
    (void)gpuClouds;
    return env;
}

bool cameraClippingEnabled() { return clippingEnabled.load(); }
void setCameraClippingEnabled(bool on) { clippingEnabled.store(on); }

LightingSettings effectiveLighting(const LightingSettings& settings) {
    LightingSettings s = settings;
    s[lw::exposure] = std::clamp(s[lw::exposure], -24.0f, 24.0f);
    // Only the returned copy gets the zeros, so the caller's clip distances count again once
    // clipping is switched back on.
    if (!cameraClippingEnabled()) {
        s[lw::clipNear] = 0;
        s[lw::clipFar] = 0;
    }
    return s;
}

std::string& dlssRrStatusText() {
    static std::string text = "DLSS-RR unavailable (no NVIDIA adapter)";
    return text;
}
