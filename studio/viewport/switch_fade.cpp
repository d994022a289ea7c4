/*
 * Bridges the change from one renderer to the next by keeping a copy of the old picture and
 * raising the composition opacity over it. Starting a fade captures the picture, paints it and
 * only then sets the opacity to 0; the per-frame update holds at a sample gate, advances the
 * progress and releases the picture at 1. A camera change ends the fade early. These steps share
 * the kept frame and the fade record, two unlocked statics, so they belong on one thread, and they
 * take the time from one replaceable clock.
 */
#include "studio/viewport/switch_fade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "platform/wl/backend.h"
#include "platform/wl/window.h"
#include "studio/session/state.h"

namespace switch_fade {

namespace {

using Clock = std::chrono::steady_clock;

// A function-local static exists from its first use, whatever order the program's other statics
// start in. Empty means the steady clock.
std::function<Clock::time_point()>& clockFunction() {
    static std::function<Clock::time_point()> clock;
    return clock;
}

Clock::time_point now() { return clockFunction() ? clockFunction()() : Clock::now(); }

long long msSince(Clock::time_point t) {
    // The cast cuts off fractions: 1999.9 ms is reported as 1999.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - t).count();
}

std::function<void()>& activityClear() {
    static std::function<void()> clear;
    return clear;
}

void clearActivity() {
    if (activityClear()) activityClear()();
}

// "0" as the first character switches off.
bool onUnlessZero(std::string_view name) {
    // An unset or empty value leaves the switch on, and so does "false", which does not begin with
    // 0.
    const auto value = switches::text(name);
    return !(value && !value->empty() && (*value)[0] == '0');
}

std::string fixed3(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

}  // namespace

KeptFrame& keptFrame() {
    static KeptFrame frame;
    return frame;
}

SwitchFade& fade() {
    static SwitchFade state;
    return state;
}

void setClock(std::function<Clock::time_point()> clock) { clockFunction() = std::move(clock); }

double switchFadeMs() {
    const auto value = switches::text("HALCYTE_SWITCH_FADE_MS");
    if (!value || value->empty()) return 2000.0;
    char* end = nullptr;
    const double ms = std::strtod(value->c_str(), &end);
    // Text that does not start with a number, and infinity or NaN, give the default. Trailing text
    // is ignored, so "500ms" gives 500. Zero and negative values pass through, and startSwitchFade
    // takes them as no fade.
    if (end == value->c_str() || !std::isfinite(ms)) return 2000.0;
    return ms;
}

bool keptFrameGuardEnabled() { return onUnlessZero("HALCYTE_KEPT_FRAME_GUARD"); }
bool keptFrameSyncEnabled() { return onUnlessZero("HALCYTE_KEPT_FRAME_SYNC"); }
bool keptFrameViewEnabled() { return onUnlessZero("HALCYTE_KEPT_FRAME_VIEW"); }
bool switchKeepsViewEnabled() { return onUnlessZero("HALCYTE_SWITCH_KEEPS_VIEW"); }
bool keepShellEnabled() { return onUnlessZero("HALCYTE_KEEP_SHELL"); }
bool textureHandoffEnabled() { return onUnlessZero("HALCYTE_TEXTURE_HANDOFF"); }

int fl2BackgroundMode() {
    const auto value = switches::text("HALCYTE_FL2_BACKGROUND");
    if (!value) return -1;
    // Any value that is set and does not begin with 0 gives 1, an empty one included.
    return !value->empty() && (*value)[0] == '0' ? 0 : 1;
}

void resetSwitchesForTests() { switches::resetForTests(); }

bool cameraEquals(const CameraState& a, const CameraState& b) {
    // Both arrays must list the same fields in the same order, and a new camera field counts only
    // once it is in both. There is no tolerance: the smallest movement makes two cameras differ.
    const float wa[] = {a.azimuth, a.elevation, a.distance, a.roll, a.focus.x, a.focus.y, a.focus.z,
                        a.eye.x, a.eye.y, a.eye.z, a.forward.x, a.forward.y, a.forward.z, a.up.x, a.up.y, a.up.z};
    const float wb[] = {b.azimuth, b.elevation, b.distance, b.roll, b.focus.x, b.focus.y, b.focus.z,
                        b.eye.x, b.eye.y, b.eye.z, b.forward.x, b.forward.y, b.forward.z, b.up.x, b.up.y, b.up.z};
    for (std::size_t i = 0; i < std::size(wa); ++i)
        if (!(wa[i] == wb[i])) return false;
    return a.explicitView == b.explicitView;
}

void keepPicture(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                 wl::WindowHandle window) {
    KeptFrame& kept = keptFrame();
    const SwitchFade& state = fade();
    // A running fade continues from what the screen shows; a picture of another size cannot
    // be blended pixel by pixel and replaces the kept one.
    if (kept.shown && state.active && width == kept.width && height == kept.height &&
        pixels.size() == kept.pixels.size()) {
        // At progress 0.25 a new byte of 200 over a kept 100 becomes 0.25 × 200 + 0.75 × 100 =
        // 125, which is what the screen shows at that moment, so a restarted fade begins without a
        // jump.
        const double p = state.progress;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(std::lround(p * pixels[i] + (1.0 - p) * kept.pixels[i]));
    }
    kept.pixels = std::move(pixels);
    kept.width = width;
    kept.height = height;
    kept.window = window;
    // Restarted at each capture, blended or not, so the ages in the log count from the latest one.
    kept.capturedAt = now();
    kept.shown = true;
}

void releaseKeptFrame() {
    KeptFrame& kept = keptFrame();
    // Copied first because the field is cleared below. The repaint is asked for last, when shown
    // is already false, so that paint leaves the kept picture out.
    const wl::WindowHandle window = kept.window;
    kept.pixels.clear();
    // clear() alone keeps the capacity; this asks for the memory of a whole picture to be given
    // back.
    kept.pixels.shrink_to_fit();
    kept.shown = false;
    kept.window = 0;
    if (window && wl::isWindow(window)) wl::invalidateRect(window, nullptr, false);
}

void startSwitchFade(FadeSource& source, wl::WindowHandle viewport, const std::string& reason) {
    KeptFrame& kept = keptFrame();
    SwitchFade& state = fade();
    // The last condition protects a kept frame that is up with no fade running: it stays as it is.
    // During a running fade a new start is allowed, and keepPicture blends the two.
    if (!viewport || switchFadeMs() <= 0 || (kept.shown && !state.active)) return;
    const CameraState& live = session_state::liveCamera();
    const std::optional<CameraState> drawn = source.lastDrawnCamera();
    CameraState oldView = live;
    if (keptFrameViewEnabled() && drawn) {
        // The captured picture shows the last drawn camera. If the live one has already moved on,
        // the fade would mix two different views, so none is started.
        if (!cameraEquals(*drawn, live)) {
            log_stream::writeLine("FL SWITCH FADE skipped reason=" + reason + " camera-cut");
            return;
        }
        oldView = *drawn;
    }
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels = source.readPixels(width, height);
    keepPicture(std::move(pixels), width, height, viewport);
    // The kept picture has to be painted and synced before the opacity drops to 0, or the viewport
    // would have nothing to show beneath the faded layer. RDW_UPDATENOW paints inside this call
    // instead of waiting for the message loop.
    if (wl::isWindow(viewport)) wl::redrawWindow(viewport, nullptr, wl::RDW_INVALIDATE | wl::RDW_UPDATENOW);
    syncKeptFrame();
    // Without a composition layer there is nothing to fade, so the capture is undone.
    if (!source.setCompositionOpacity(0.0f)) {
        releaseKeptFrame();
        return;
    }
    state.opacityOverridden = true;
    // Taken after the capture and the repaint, so their time does not count toward the fade.
    state.startedAt = now();
    state.active = true;
    state.progress = 0;
    state.fadeCamera = oldView;
    state.gateStarted = false;
    log_stream::writeLine("FL SWITCH FADE start ms=" + std::to_string(static_cast<long long>(switchFadeMs())) +
                          " reason=" + reason + " kept_old_view=" + (drawn && !cameraEquals(*drawn, live) ? "1" : "0"));
}

void startSessionFade(const std::string& reason) {
    if (FadeSource* source = session_state::currentFadeSource())
        startSwitchFade(*source, session_state::currentViewport(), reason);
}

void updateSwitchFade(FadeSource* source, bool paused) {
    SwitchFade& state = fade();
    KeptFrame& kept = keptFrame();
    if (!state.active || !source) return;
    const Clock::time_point t0 = now();
    // The gate: until the new renderer has 8 samples the start time is moved along, which keeps
    // the old picture fully visible. It applies only before any progress, and not while paused,
    // when the sample count may never get there.
    if (state.progress <= 0 && !paused && source->samples() < 8) {
        // With the guard off, the wait has no time limit.
        if (!keptFrameGuardEnabled()) {
            state.startedAt = t0;
            return;
        }
        if (!state.gateStarted) {
            state.gateStarted = true;
            state.gateStartedAt = t0;
            state.gateReleased = false;
        }
        if (t0 - state.gateStartedAt < std::chrono::milliseconds(1500)) {
            state.startedAt = t0;
            return;
        }
        // In the call that releases the gate the elapsed time is 0, so progress stays 0 and the
        // next call comes through here again; the flag keeps it from resetting the start a second
        // time.
        if (!state.gateReleased) {
            state.gateReleased = true;
            log_stream::writeLine("FL SWITCH FADE gate released samples=" + std::to_string(source->samples()) +
                                  " held_ms=1500");
            state.startedAt = t0;
        }
    }
    // A start time not seen before means a new or held fade, which begins from 0.
    if (state.startedAt != state.lastStartSeen) {
        state.lastStartSeen = state.startedAt;
        state.progress = 0;
    }
    const double elapsed = std::chrono::duration<double, std::milli>(t0 - state.startedAt).count();
    // Progress follows the clock but gains at most 1/48 a call, so a slow frame causes no visible
    // jump. With 2000 ms, a first call after 100 ms could reach 0.05 by time but is held to about
    // 0.021.
    double t = std::min(state.progress + 1.0 / 48.0, elapsed / switchFadeMs());
    // With no kept picture underneath there is nothing to fade over, so the fade finishes in this
    // call.
    if (!kept.shown) t = 1.0;
    state.progress = t;
    source->setCompositionOpacity(static_cast<float>(t));
    if (t < 1.0) {
        log_stream::writeLine("FL SWITCH FADE t=" + fixed3(t));
        return;
    }
    state.active = state.opacityOverridden = state.gateStarted = false;
    state.fadeCamera.reset();
    if (kept.shown) {
        log_stream::writeLine("FL KEPT FRAME released ms=" + std::to_string(msSince(kept.capturedAt)) + " fade=1");
        releaseKeptFrame();
        clearActivity();
    }
}

void dropSwitchFadeOnCameraChange(FadeSource& source) {
    SwitchFade& state = fade();
    const KeptFrame& kept = keptFrame();
    // Only a fade over a shown picture can be dropped. Once the live camera leaves the fade's
    // view, the old picture would show through as a ghost of another view.
    if (!keptFrameGuardEnabled() || !kept.shown || !state.active || !state.fadeCamera ||
        cameraEquals(*state.fadeCamera, session_state::liveCamera()))
        return;
    log_stream::writeLine("FL SWITCH FADE dropped reason=camera t=" + fixed3(state.progress) +
                          " kept_ms=" + std::to_string(msSince(kept.capturedAt)));
    // Full opacity comes before the release, so the repaint which that asks for shows the new
    // picture undimmed.
    source.setCompositionOpacity(1.0f);
    state.active = state.opacityOverridden = state.gateStarted = false;
    state.progress = 1;
    state.fadeCamera.reset();
    releaseKeptFrame();
    clearActivity();
}

void logSwitchStep(const char* name) {
    const KeptFrame& kept = keptFrame();
    if (!kept.shown) return;
    log_stream::writeLine(std::string("FL SWITCH STEP ") + name + " ms=" + std::to_string(msSince(kept.capturedAt)));
}

void syncKeptFrame() {
    if (!keptFrameSyncEnabled()) return;
    // X11 buffers drawing requests, so a finished paint may not have reached the server yet.
    if (wl::usingX11()) wl::syncX11();
}

void setActivityClear(std::function<void()> clear) { activityClear() = std::move(clear); }

std::vector<std::uint32_t> stretchKeptFrame(const KeptFrame& frame, int width, int height) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0));
    // A frame without a size gives an all-black picture of the requested size.
    if (!frame.width || !frame.height || out.empty()) return out;
    for (int y = 0; y < height; ++y) {
        // Nearest row, rounded down: 2 rows stretched to 4 are read as 0, 0, 1, 1, so the index
        // stays below frame.height. The product is 64-bit so that it cannot overflow.
        const std::uint32_t sy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * frame.height / height);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t sx = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * frame.width / width);
            // Four bytes a pixel in the order B, G, R, X; the fourth is left out of the packed
            // value.
            const std::uint8_t* p = &frame.pixels[(static_cast<std::size_t>(sy) * frame.width + sx) * 4];
            out[static_cast<std::size_t>(y) * width + x] = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
        }
    }
    return out;
}

}  // namespace switch_fade
