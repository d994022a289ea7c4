/*
 * Derives the lighting settings the renderer applies and holds one status text shared by
 * reference.
 */
#include "renderer/frame/services.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/core/frame_settings.h"
#include "renderer/core/render_switches.h"

namespace {

namespace lw = lighting::word;

}  // namespace

LightingSettings effectiveLighting(const LightingSettings& settings) {
    // Changes a copy, so the caller's settings keep their own exposure and clip words.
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
