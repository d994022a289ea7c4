/*
 * Keeps the one host record and the one navigation record of the process, and answers the small
 * questions the rest of navigation asks of them. Each query calls the host's callables afresh and
 * reads an empty one as null, false or nothing to do, so results can change from call to call. The
 * environment switches are the exception: they are settled at first use. The viewport handle in
 * the navigation record must be set before sizes or camera messages mean anything.
 */
#include "ui/navigation/navigation_host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"

NavigationHost& navigationHost() {
    static NavigationHost host;
    return host;
}

ViewportNavState& navState() {
    static ViewportNavState state;
    return state;
}

namespace navigation {

namespace {

struct Switches {
    bool read = false, legacy = false, log = false;
};

Switches& switches() {
    static Switches s;
    if (!s.read) {
        s.read = true;
        // Values longer than 15 characters, or empty, count as not set.
        auto value = [](const char* name) -> const char* {
            const char* v = std::getenv(name);
            return v && *v && std::strlen(v) <= 15 ? v : nullptr;
        };
        const char* legacy = value("K4_NAV_LEGACY");
        const char* log = value("K4_NAV_LOG");
        // The two switches read differently: "yes" turns the log on but leaves legacy off, which
        // needs a leading 1.
        s.legacy = legacy && legacy[0] == '1';
        s.log = log && log[0] != '0';
    }
    return s;
}

}  // namespace

bool legacyNavigation() { return switches().legacy; }
bool navigationLog() { return switches().log; }
void setNavigationSwitches(bool legacy, bool log) { switches() = {true, legacy, log}; }

CameraState* camera() { return navigationHost().camera ? navigationHost().camera() : nullptr; }
LightingSettings* lighting() { return navigationHost().lighting ? navigationHost().lighting() : nullptr; }

// A missing camera counts as locked, so code that got past this check may dereference camera(), as
// frameSelectedSurface does.
bool viewportLocked() {
    const NavigationHost& h = navigationHost();
    return !camera() || (h.renderHoldsViewport && h.renderHoldsViewport()) ||
           (h.highQualityRendering && h.highQualityRendering()) || (h.highQualityPageShown && h.highQualityPageShown());
}

bool cursorNavigationApplies() {
    if (legacyNavigation()) return false;
    const CameraState* cam = camera();
    if (!cam || cam->explicitView || viewportLocked()) return false;
    if (const LightingSettings* l = lighting()) {
        if ((*l)[lighting::word::cameraProjection] >= 0.5f) return false;
        // The stored float is rounded first: 0.4 still counts as mode 0, 0.6 as mode 1, and
        // negative values clamp to 0.
        const float panorama = std::round((*l)[lighting::word::panoramaMode]);
        if (std::clamp(panorama, 0.0f, 5.0f) != 0) return false;
    }
    return true;
}

void setStatus(const std::string& text) {
    if (navigationHost().setStatus) navigationHost().setStatus(text);
}

bool classicStyle() { return navigationHost().classicStyle && navigationHost().classicStyle(); }

void postCameraChanged() {
    if (navState().viewport) wl::postMessage(navState().viewport, kCameraChanged, 0, 0);
}

void clientSize(int& width, int& height) {
    // Every failure leaves 1 x 1, so callers can divide by the size without a check.
    width = height = 1;
    if (!navState().viewport || !wl::isWindow(navState().viewport)) return;
    wl::Rect r{};
    if (!wl::getClientRect(navState().viewport, r)) return;
    width = std::max(1, r.right - r.left);
    height = std::max(1, r.bottom - r.top);
}

double nowMs() { return double(wl::clockMs()); }

}  // namespace navigation
