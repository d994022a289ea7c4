/*
 * Picks the daylight balance for an interior or exterior scene and applies it to the settings, the
 * status line, the log and the panel. setSceneKind computes the balance once, so that what is
 * stored, announced and logged agrees.
 */
#include "ui/lighting/scene_kind.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/process/log_stream.h"
#include "ui/lighting/environment_controls.h"
#include "ui/lighting/environment_host.h"
#include "ui/owner_buttons.h"

namespace environment_tab {

namespace {

constexpr float kViewerUnitsBalance = -0.11728859f;

}  // namespace

int wholeWord(float word, int highest) {
    // Written as a negated test because any comparison with a NaN is false. The clamp below comes
    // before rounding, so a huge word cannot overflow the integer: with a highest of 2, 1.5 and
    // 900 both give 2.
    if (!(word >= 0)) return 0;  // below 0 or not a number
    return static_cast<int>(std::lround(std::min(word, static_cast<float>(highest))));
}

// Mode 2, a plain colour, needs no balance. With physical units on, a physical sky or a lit sun
// gives 0 EV inside and -5 EV outside; everything else gets the small fixed correction.
float daylightBalanceEv(const LightingSettings& s, bool interior) {
    const int mode = wholeWord(s[lighting::word::skyMode], 2);
    if (mode == 2) return 0;
    if (s[lighting::word::physicalSunSky] < 0.5f) return kViewerUnitsBalance;
    if (mode == 1 || s[lighting::word::sunIntensity] > 0) return interior ? 0.0f : -5.0f;
    return kViewerUnitsBalance;
}

std::string sceneKindStatusText(bool interior, bool detected, float balance) {
    // The reason is given only for a detected kind.
    const char* why = !detected ? "" : interior ? " (the camera is under a roof)" : " (open sky above the camera)";
    char text[260];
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
    setStatus(sceneKindStatusText(interior, detected, balance));
    log_stream::Line("SCENE KIND set")
        .field("interior", interior ? 1 : 0)
        .field("detected", detected ? 1 : 0)
        .field("balance", log_stream::formatDefault(balance))
        .write();
    EnvironmentPanelControls& c = environmentPanel();
    repaint(c.balanceRow);
    if (c.sceneButton) setWindowTextIfChanged(c.sceneButton, interior ? "Scene:  Interior  \xE2\x96\xB8" : "Scene:  Exterior  \xE2\x96\xB8");
}

}  // namespace environment_tab
