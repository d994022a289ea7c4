/*
 * Builds the card that offers the host camera's exposure and decides, when the viewport's timer
 * fires, whether to show it. The pending flag in navState() and the stored viewer setting gate the
 * card, while the hooks of navigationHost() supply the exposure, report a running render and draw
 * the card.
 */
#include "ui/navigation/exposure_hint.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/process/log_stream.h"
#include "platform/wl/window.h"
#include "storage/viewer_settings.h"
#include "ui/navigation/navigation_host.h"

namespace navigation {

std::string exposureHintTitle() { return "Exposure: Halcyte reference"; }

std::string exposureHintText(float hostEv) {
    char text[512];
    // The printed EV100 falls as hostEv rises: 0 gives 8.6 and 2 gives 6.6. The clamp bounds it to
    // -7.4..24.6, and snprintf cuts the text at the buffer's end instead of overrunning it.
    std::snprintf(text, sizeof text,
                  "The camera of this scene has its own exposure in 3ds Max / Blender (EV100 %.1f). Halcyte opened "
                  "the scene with its reference exposure (EV100 %.1f) and balanced daylight, so the image can be "
                  "brighter or darker than your host frame buffer.\n\nMatch host camera uses the host exposure with "
                  "physical daylight. You can change it later: Camera tab > Use exposure from host camera.",
                  8.617289 - std::clamp(double(hostEv), -16.0, 16.0), 8.5);
    return text;
}

void showHostExposureHint() {
    ViewportNavState& nav = navState();
    // Stopped ahead of the checks, so no early return leaves the timer running.
    if (nav.viewport) wl::killTimer(nav.viewport, kExposureHintTimer);
    if (!nav.exposureHintPending) return;
    const NavigationHost& h = navigationHost();
    const std::optional<float> hostEv = h.hostExposureToOffer ? h.hostExposureToOffer() : std::nullopt;
    if (!hostEv) {
        nav.exposureHintPending = false;
        return;
    }
    // A render holds the view: the hint waits (no new timer).
    if ((h.renderProgressShown && h.renderProgressShown()) || (h.highQualityRendering && h.highQualityRendering()))
        return;
    // Without the window that shows its card the hint stays unshown, so it is not spent.
    if (!h.showExposureHintCard) return;
    nav.exposureHintPending = false;
    if (storage::readViewerSetting("hostExposureHint", "0") == "1") return;
    // Stored before the card appears, so later calls stop at the check above.
    storage::writeViewerSetting("hostExposureHint", "1");
    h.showExposureHintCard(exposureHintTitle(), exposureHintText(*hostEv));
    log_stream::Line("EXPOSURE HOST HINT shown").field("host_ev", log_stream::formatDefault(*hostEv)).write();
}

}  // namespace navigation
