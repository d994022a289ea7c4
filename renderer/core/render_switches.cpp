/*
 * Holds render settings that are shared by the whole process behind plain functions. Settings that
 * can change at run time sit in atomics, so one thread may set them while another reads. Values
 * taken from the environment are read once, on first use, and then stay fixed. The deep NEE level
 * combines the two: its atomic starts from the environment value and can be set afterwards.
 */
#include "renderer/core/render_switches.h"

#include "app/process/switches.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> samplerModeValue{1};
std::atomic<std::uint32_t> maxTextureSizeValue{0};
std::atomic<bool> cameraClippingValue{true};

// A function-local static, so the environment is read on the first call rather than during static
// initialisation.
std::atomic<std::uint32_t>& deepNeeValue() {
    static std::atomic<std::uint32_t> value{initialDeepNeeLevel()};
    return value;
}

}  // namespace

int samplerMode() { return samplerModeValue.load(); }

void setSamplerMode(int mode) { samplerModeValue.exchange(mode); }

bool navDeferBackgroundEnabled() {
    static const bool on = [] {
        const char* value = std::getenv("HALCYTE_NAV_DEFER_BACKGROUND");
        return !(value && value[0] == '0');
    }();
    return on;
}

std::uint32_t deepNeeLevel() { return deepNeeValue().load(); }

void setDeepNeeLevel(std::uint32_t level) { deepNeeValue().exchange(std::min<std::uint32_t>(level, 7)); }

std::uint32_t initialDeepNeeLevel() {
    static const std::uint32_t level = static_cast<std::uint32_t>(readEnvDigit("HALCYTE_DEEP_NEE", 0));
    return level;
}

int deepNeeMovingLevel() {
    static const int level = readEnvDigit("HALCYTE_DEEP_NEE_MOVING", 1);
    return level;
}

// Exactly one character is accepted: "3" gives 3, while "8", "12" and an empty value give the
// default.
int readEnvDigit(std::string_view name, int defaultValue) {
    auto value = switches::text(name);
    if (value && value->size() == 1 && (*value)[0] >= '0' && (*value)[0] <= '7') return (*value)[0] - '0';
    return defaultValue;
}

bool cameraClippingEnabled() { return cameraClippingValue.load(); }

void setCameraClippingEnabled(bool on) { cameraClippingValue.store(on); }

std::uint32_t currentMaxTextureSize() { return maxTextureSizeValue.load(); }

void setMaxTextureSize(std::uint32_t pixels) { maxTextureSizeValue.exchange(pixels); }
