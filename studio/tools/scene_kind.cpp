/*
 * Derives the daylight balance from the sky settings and the interior or exterior choice, stores
 * it in the lighting, and reports it in the status bar and the log.
 */
#include "studio/tools/scene_kind.h"

#include <cmath>
#include <cstdio>

#include "app/process/log_stream.h"
#include "studio/shell/studio_shell.h"

namespace studio {

namespace {

constexpr float kViewerUnitsBalance = -0.11728859f;

}  // namespace

float daylightBalanceEv(const LightingSettings& s, bool interior) {
    // fmax and fmin return the other operand for a NaN, so a broken sky mode becomes 0 and a value
    // such as 5 becomes 2.
    const float mode = std::round(std::fmin(std::fmax(s[lighting::word::skyMode], 0.0f), 2.0f));
    if (mode == 2) return 0;
    if (s[lighting::word::physicalSunSky] < 0.5f) return kViewerUnitsBalance;
    // Only this branch depends on the scene kind: with mode 0, physical sun and sky on and a sun
    // intensity above 0, an interior gets 0 EV and an exterior -5 EV.
    if (mode == 1 || s[lighting::word::sunIntensity] > 0) return interior ? 0.0f : -5.0f;
    return kViewerUnitsBalance;
}

std::string sceneKindStatusText(bool interior, bool detected, float balance) {
    const char* why = !detected ? "" : interior ? " (the camera is under a roof)" : " (open sky above the camera)";
    char text[260];
    // The sign is printed even for positive values, so 0 reads "+0.0 EV".
    std::snprintf(text, sizeof text,
                  "Scene: %s%s. Daylight balance %+.1f EV (%s); lamps unchanged. Environment > Sky > Scene switches it.",
                  interior ? "Interior" : "Exterior", why, balance,
                  interior ? "physically true daylight" : "sun and sky balanced for the reference exposure");
    return text;
}

void setSceneKind(LightingSettings& settings, bool& interiorScene, bool interior, bool detected) {
    interiorScene = interior;
    const float balance = daylightBalanceEv(settings, interior);
    settings[lighting::word::daylightBalance] = balance;
    setStatusMessage(sceneKindStatusText(interior, detected, balance));
    log_stream::Line("SCENE KIND set")
        .field("interior", interior ? 1 : 0)
        .field("detected", detected ? 1 : 0)
        .field("balance", log_stream::formatDefault(balance))
        .write();
}

}  // namespace studio
