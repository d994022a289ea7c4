/*
 * Works out the pixel size the interactive viewport should trace and decides when the renderer
 * should change to it. The choice comes from the environment, the viewer settings or a project,
 * and is combined with the viewport, camera and frame sizes that the Sources callbacks supply. The
 * renderer's current size goes into takeInteractiveResize, which answers a new size once it is
 * due, and into resumeIdleForResize, which ends the idle state at the sample limit if the size no
 * longer matches. setSources has to come first: without a viewport callback interactiveRenderSize
 * has no answer.
 */
#include "ui/render/interactive_resolution.h"

#include "app/process/log_stream.h"
#include "app/records/studio_project.h"
#include "platform/wl/message_queue.h"
#include "storage/viewer_settings.h"
#include "ui/icons.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace interactive_resolution {

namespace {

// Row i has the command id kButtonId + 1 + i, so 7001 to 7006 are taken as well.
constexpr int kButtonId = 7000;

// The id strings are written to the viewer settings and to projects, so changing one makes saved
// choices fall back to the default. The order fixes the command ids.
constexpr Row kRows[kRowCount] = {
    {"camera-25", "25% of the camera resolution", "25% camera", 0.25, true},
    {"camera-50", "50% of the camera resolution", "50% camera", 0.5, true},
    {"camera", "Camera resolution", "Camera", 1.0, true},
    {"viewport-25", "25% of the viewport size (camera aspect)", "25% viewport", 0.25, false},
    {"viewport-50", "50% of the viewport size (camera aspect)", "50% viewport", 0.5, false},
    {"viewport", "Viewport size, 1:1 pixels (camera aspect)", "Viewport", 1.0, false},
};

struct State {
    Sources sources;
    int choice = 5;
    bool choiceLoaded = false;
    // Set when the choice changes, so that the next resize check skips the 300 ms wait.
    bool resizeForced = false;
    // The size waiting to settle, with the time it was first seen.
    Size pendingSize;
    std::uint64_t pendingSince = 0;
    bool pending = false;
    // lastResumed is the size for which the idle state was last left; it prevents leaving it again
    // for the same size.
    Size shown, traced, lastResumed;
    int resumeSwitch = -1;  // -1 not read yet
    wl::WindowHandle button = 0;
};

State& state() {
    static State s;
    return s;
}

int indexOfId(const std::string& id) {
    for (int i = 0; i < kRowCount; ++i)
        if (id == kRows[i].id) return i;
    return -1;
}

// Loads on first use and then keeps the value, so a choice made by command or project is not
// overwritten by the default.
void loadChoice() {
    State& s = state();
    if (s.choiceLoaded) return;
    s.choice = defaultInteractiveResolution();
    s.choiceLoaded = true;
}

bool viewportClient(std::uint32_t& width, std::uint32_t& height) {
    const Sources& src = state().sources;
    wl::WindowHandle viewport = src.viewport ? src.viewport() : 0;
    if (!viewport || !wl::isWindow(viewport)) return false;
    wl::Rect r;
    wl::getClientRect(viewport, r);
    // A client area of 7 pixels or less on either side counts as no viewport, so no resize is
    // derived from it.
    if (r.width() <= 7 || r.height() <= 7) return false;
    width = static_cast<std::uint32_t>(r.width());
    height = static_cast<std::uint32_t>(r.height());
    return true;
}

bool emptyStudio() {
    const Sources& src = state().sources;
    return src.emptyStudio && src.emptyStudio();
}

bool paused() {
    const Sources& src = state().sources;
    return src.paused && src.paused();
}

}  // namespace

const Row& row(int value) { return kRows[std::clamp(value, 0, kRowCount - 1)]; }

void setSources(Sources sources) { state().sources = std::move(sources); }

// Keeps the callbacks and resets the rest, so the default choice and the resume switch are read
// again on next use.
void resetState() {
    Sources keep = std::move(state().sources);
    state() = State{};
    state().sources = std::move(keep);
}

int defaultInteractiveResolution() {
    if (const char* env = std::getenv("HALCYTE_INTERACTIVE_RESOLUTION")) {
        // Read into a 32-character buffer: longer values are cut there.
        const std::string value(env, std::min<std::size_t>(std::strlen(env), 31));
        // An unknown id in the environment is ignored, and the saved setting gets its turn. Row 5,
        // the full viewport size, is the last resort.
        if (const int i = indexOfId(value); i >= 0) return i;
    }
    if (const int i = indexOfId(storage::readViewerSetting("interactiveResolution", "")); i >= 0) return i;
    return 5;
}

Size clampInteractiveSize(double a, double b) {
    // Written as a negation so that NaN is caught along with zero and negative sizes.
    if (!(a > 0) || !(b > 0)) return {96, 96};
    // Enlarges both sides by one factor until the shorter reaches 96, keeping the aspect: 192x48
    // becomes 384x96.
    const double k1 = std::max({1.0, 96.0 / a, 96.0 / b});
    const double a1 = a * k1, b1 = b * k1;
    // Shrinks both sides to at most 8192. Very long shapes cannot meet both limits, so the clamp
    // below gives up their aspect: 20000x100 scales to 8192x41 and ends as 8192x96.
    const double k2 = std::min({1.0, 8192.0 / b1, 8192.0 / a1});
    const double w = std::clamp(std::round(a1 * k2), 96.0, 8192.0);
    const double h = std::clamp(std::round(b1 * k2), 96.0, 8192.0);
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// The traced size for a viewport of vw x vh pixels whose render frame is `frame` (empty: none).
static Size renderSizeFor(std::uint32_t vw, std::uint32_t vh, const wl::Rect& frame) {
    const Sources& src = state().sources;
    const double fw = std::max(0, frame.width()), fh = std::max(0, frame.height());
    Size out = src.outputResolution ? src.outputResolution() : Size{};
    if (out.none()) out = {1920, 1080};
    const Row& r = row(state().choice);
    if (r.cameraBased) {
        // The traced image covers the whole viewport while the camera size applies to the frame
        // inside it, so each side grows by viewport over frame. A 1920x1080 camera at 50% with an
        // 800x450 frame in a 1000x600 viewport gives 1200x720.
        if (fw > 0 && fh > 0) return clampInteractiveSize(out.width * r.scale * vw / fw, out.height * r.scale * vh / fh);
        return clampInteractiveSize(out.width * r.scale, out.height * r.scale);
    }
    return clampInteractiveSize(vw * r.scale, vh * r.scale);
}

std::optional<Size> interactiveRenderSize() {
    loadChoice();
    std::uint32_t vw = 0, vh = 0;
    if (!viewportClient(vw, vh)) return std::nullopt;
    const Sources& src = state().sources;
    return renderSizeFor(vw, vh, src.renderFrameRect ? src.renderFrameRect() : wl::Rect{});
}

// Takes the viewport size from the caller and assumes no render frame, so camera-based choices
// give the plain scaled camera size.
Size plannedInteractiveRenderSize(std::uint32_t vw, std::uint32_t vh) {
    loadChoice();
    return renderSizeFor(vw, vh, wl::Rect{});
}

Size initialInteractiveRenderSize() {
    if (std::optional<Size> s = interactiveRenderSize()) return *s;
    return {1920, 1080};
}

std::optional<Size> takeInteractiveResize(std::uint32_t cw, std::uint32_t ch) {
    State& s = state();
    // Returns before resizeForced is read, so a choice made while paused still applies at once
    // afterwards.
    if (paused() || emptyStudio()) return std::nullopt;
    const std::optional<Size> wanted = interactiveRenderSize();
    const bool forced = s.resizeForced;
    // Used up by this check, even if the size turns out to be unchanged or there is no viewport.
    s.resizeForced = false;
    const std::uint64_t now = wl::clockMs();
    if (!wanted || *wanted == Size{cw, ch}) {
        // Back at the current size, so a change that was waiting is dropped.
        s.pending = false;
        return std::nullopt;
    }
    if (forced) {
        s.pending = false;
        return wanted;
    }
    // Each new size restarts the wait, so dragging a window edge does not resize at every step.
    // 800x600 seen at 0 ms and 900x600 at 200 ms lead to a resize to 900x600 from 500 ms on.
    if (!s.pending || !(s.pendingSize == *wanted)) {
        s.pendingSize = *wanted;
        s.pendingSince = now;
        s.pending = true;
        return std::nullopt;
    }
    if (now - s.pendingSince < 300) return std::nullopt;
    s.pending = false;
    return wanted;
}

bool resumeIdleForResize(std::uint32_t cw, std::uint32_t ch) {
    State& s = state();
    // The switch is read from the environment once; only a value starting with 0 turns resuming
    // off.
    if (s.resumeSwitch < 0) {
        const char* env = std::getenv("HALCYTE_IDLE_RESIZE_RESUME");
        s.resumeSwitch = env && env[0] == '0' ? 0 : 1;
    }
    if (s.resumeSwitch == 0 || emptyStudio()) return false;
    const std::optional<Size> wanted = interactiveRenderSize();
    if (!wanted) return false;
    if (*wanted == Size{cw, ch}) {
        // The sizes agree again, so a later change to the same size as before may resume once
        // more.
        s.lastResumed = {};
        return false;
    }
    const Sources& src = s.sources;
    const bool idle = src.idleAtSampleLimit && src.idleAtSampleLimit();
    if (!idle || paused() || *wanted == s.lastResumed) return false;
    // Remembered before leaving the idle state, so repeated calls for this size do not resume
    // again if the renderer returns to idle.
    s.lastResumed = *wanted;
    if (src.leaveSampleLimitIdle) src.leaveSampleLimitIdle();
    log_stream::writeLine("VIEWER IDLE resumed for resize " + std::to_string(cw) + "x" + std::to_string(ch) + " -> " +
                          std::to_string(wanted->width) + "x" + std::to_string(wanted->height));
    return true;
}

void setInteractiveRenderSizes(std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
    State& s = state();
    const Size shown{sw, sh}, traced{tw, th};
    // Unchanged sizes return early and spare the tooltip update.
    if (shown == s.shown && traced == s.traced) return;
    s.shown = shown;
    s.traced = traced;
    refreshInteractiveResolutionTooltip();
}

Size interactiveShownSize() { return state().shown; }

std::string interactiveResolutionId() {
    loadChoice();
    return row(state().choice).id;
}

int currentChoice() {
    loadChoice();
    return state().choice;
}

void applyInteractiveResolution(const StudioProject& project) {
    State& s = state();
    // -1 matches no row, so the first project applied forces a resize even if its choice equals
    // the default.
    const int before = s.choiceLoaded ? s.choice : -1;
    const int i = indexOfId(project.interactiveResolution);
    s.choice = i >= 0 ? i : defaultInteractiveResolution();
    s.choiceLoaded = true;
    if (s.choice != before) s.resizeForced = true;
    refreshInteractiveResolutionTooltip();
}

void captureInteractiveResolution(StudioProject& project) { project.interactiveResolution = interactiveResolutionId(); }

std::string formatPixelSize(Size size) {
    return std::to_string(size.width) + " \xC3\x97 " + std::to_string(size.height);
}

std::string tooltipText() {
    const State& s = state();
    std::string text = std::string("Interactive resolution: ") + row(s.choice).label + ".";
    if (!s.shown.none()) {
        // Without a traced size, the shown size stands for both.
        text += "\nRendering " + formatPixelSize(s.traced.none() ? s.shown : s.traced) + ", shown " + formatPixelSize(s.shown);
        std::uint32_t vw = 0, vh = 0;
        if (viewportClient(vw, vh) && !(Size{vw, vh} == s.shown)) text += " (on screen " + formatPixelSize({vw, vh}) + ")";
        text += ".";
    }
    text += "\nUpscaling traces this size times its own factor. Final renders keep the camera / project size.";
    return text;
}

void refreshInteractiveResolutionTooltip() {
    State& s = state();
    if (!s.button || !wl::isWindow(s.button)) return;
    // tooltipText reads the choice without loading it, so it has to be loaded here.
    loadChoice();
    updateTooltipText(s.button, tooltipText().c_str());
}

// Created at 0, 0; layoutInteractiveResolutionButton gives it its place on the bar.
wl::WindowHandle buildInteractiveResolutionButton() {
    State& s = state();
    loadChoice();
    s.button = createChildControl("BUTTON", "  \xE2\x96\xBE", wl::WS_CHILD | wl::WS_VISIBLE, 0, 0, 40, 25, kButtonId);
    loadIconPng(kButtonId, "k4_resolution.png");
    setTooltip(s.button, "Interactive resolution");
    refreshInteractiveResolutionTooltip();
    return s.button;
}

int layoutInteractiveResolutionButton(int x, int y, int right, bool barControlsHidden) {
    State& s = state();
    if (!s.button || !wl::isWindow(s.button)) return 0;
    moveControl(s.button, static_cast<float>(x), static_cast<float>(y), 40, 25, true);
    // The answer depends on the width alone. A button hidden by barControlsHidden still reports
    // 40, so its neighbours keep their positions.
    const bool fits = right >= x + 40;
    showControl(s.button, barControlsHidden || !fits ? wl::SW_HIDE : wl::SW_SHOW);
    return fits ? 40 : 0;
}

void hideInteractiveResolutionButton() {
    State& s = state();
    if (s.button && wl::isWindow(s.button)) showControl(s.button, wl::SW_HIDE);
}

// Opening the menu changes nothing itself: the pick returns through the owner window as a second
// command, handled below. Ids outside 7000..7006 answer false.
bool interactiveResolutionCommand(int id) {
    State& s = state();
    if (id == kButtonId) {
        loadChoice();
        std::vector<std::string> labels;
        for (const Row& r : kRows) labels.emplace_back(r.label);
        const wl::WindowHandle owner = s.sources.mainWindow ? s.sources.mainWindow() : studioShellWindow();
        const int chosen = showPopupMenuUnderButton(owner, s.button, labels, s.choice, 0);
        if (chosen >= 0 && owner) wl::sendMessage(owner, wl::WM_COMMAND, static_cast<std::uintptr_t>(kButtonId + 1 + chosen), 0);
        return true;
    }
    if (id < kButtonId + 1 || id > kButtonId + kRowCount) return false;
    // Command 7003 gives index 2, the camera resolution.
    s.choice = id - kButtonId - 1;
    s.choiceLoaded = true;
    storage::writeViewerSetting("interactiveResolution", kRows[s.choice].id);
    // Set even if the same row is picked again; takeInteractiveResize drops it when the size
    // already matches.
    s.resizeForced = true;
    std::string message = std::string("Interactive resolution: ") + kRows[s.choice].label;
    // The size is added only while there is a usable viewport to compute it from.
    if (const std::optional<Size> size = interactiveRenderSize()) message += " (" + formatPixelSize(*size) + ")";
    message += ". Final renders keep the camera / project size.";
    if (s.sources.statusMessage) s.sources.statusMessage(message);
    refreshInteractiveResolutionTooltip();
    return true;
}

}  // namespace interactive_resolution
