#include "renderer/frame_services.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "renderer/frame_settings.h"

namespace {

namespace lw = lighting::word;

std::atomic<bool> clippingEnabled{true};

}  // namespace

bool cameraClippingEnabled() { return clippingEnabled.load(); }
void setCameraClippingEnabled(bool on) { clippingEnabled.store(on); }

LightingSettings effectiveLighting(const LightingSettings& settings) {
    LightingSettings s = settings;
    s[lw::exposure] = std::clamp(s[lw::exposure], -24.0f, 24.0f);
    if (!cameraClippingEnabled()) {
        s[lw::clipNear] = 0;
        s[lw::clipFar] = 0;
    }
    return s;
}

std::string& dlssRrStatusText() {
    static std::string text = "DLSS Ray Reconstruction not probed yet";
    return text;
}
