/*
 * Gathers messages, activity, working text and render figures in the shared shell state and turns
 * them into the status text and the bar's snapshot. The setters store their value;
 * refreshStatusLine later collects what is stored, lets composeStatusLine pick one text, and
 * reports the render state word. Snapshot changes are made on a copy of the bar's current
 * snapshot, so the fields a caller does not touch keep their values. Switching side tabs and
 * handing over a pending project switch work on the same shell state.
 */
#include "studio/shell/status_line.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/render/render_settings_panel.h"
#include "ui/render/log_entries.h"
#include "ui/render/viewport_toggles.h"

#include "studio/shell/host_banner_layout.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/lighting/environment_panel.h"
#include "ui/objects/objects_pick.h"
#include "ui/objects/objects_tab.h"
#include "ui/states/post/post_panel.h"

#include "app/process/log_stream.h"
#include "platform/os/process_identity.h"
#include "services/host_integrations/host_profile_watch.h"
#include "platform/wl/message_queue.h"
#include "studio/shell/camera_lister_panel.h"
#include "studio/shell/http_api_calls.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/shell_layout.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/layout_batch.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/states/undo_brackets.h"
#include "ui/ui_scale.h"
#include "ui/objects/objects_pick.h"
#include "ui/lighting/environment_source_controls.h"
#include "ui/states/states_tab.h"

#include <cmath>

#include <cstdio>

namespace studio {
namespace {

// Returned by httpApiViewerState until the first reportApiState call replaces it.
std::string g_apiState = "LoadingScene";
// Kept here rather than in the bar, so the last figures can be read even when there is no bar.
ReportedFigures g_reported;

}  // namespace

const std::string& httpApiViewerState() { return g_apiState; }

// The API word is derived and published on every call, with or without a bar. The bar keeps the
// untranslated text and is repainted only when that text differs, so calling this on each refresh
// costs no extra paints.
void reportApiState(const std::string& text) {
    g_apiState = apiStateWordFor(text);
    if (const HttpApiCalls& api = httpApiCalls(); api.setViewerState) api.setViewerState(g_apiState);
    StatusBar* bar = shellState().statusBar.get();
    if (bar && bar->stateText != text) {
        bar->stateText = text;
        if (bar->window) wl::invalidateRect(bar->window, nullptr, false);
    }
}


// Precedence, highest first: activity (unless paused), working text, the paused notice, an
// unexpired message, the idle text, the rendering text. With 64 samples and a size of 0 by 0 the
// last one reads 64 samples and 1920 × 1080, as width and height each have their own fallback.
std::string composeStatusLine(const StatusLineInput& in) {
    char text[256];
    std::snprintf(text, sizeof text, "Rendering  \xC2\xB7  %u samples  \xC2\xB7  %u \xC3\x97 %u", in.samples,
                  in.renderWidth ? in.renderWidth : 1920u, in.renderHeight ? in.renderHeight : 1080u);
    std::string t = text;
    if (in.idleAtSampleLimit) {
        std::snprintf(text, sizeof text, "Idle  \xC2\xB7  %u samples (sampling limit reached; move or edit to continue)", in.samples);
        t = text;
    }
    if (!in.message.empty()) t = in.message;
    std::string samples = std::to_string(in.samples) + " samples";
    // A pause hides the activity but not the working text, which is tested before the paused
    // notice.
    if (in.activity.empty() || in.paused) {
        if (!in.working.empty()) {
            // Padded to three characters, so the sample count keeps its place in the string. The
            // dots advance every 400 ms: at nowMs 1000 the index is 2 and all three show, and at
            // 1200 the cycle restarts.
            static const char* dots[3] = {".  ", ".. ", "..."};
            return in.working + dots[(in.nowMs / 400) % 3] + "  \xC2\xB7  " + samples;
        }
        // The paused notice also wins over a message held in t.
        return in.paused ? "Paused  |  Resume to continue rendering" : t;
    }
    return in.activity + "  \xC2\xB7  " + samples;
}

std::pair<float, float> statusFrameRates(float renderFps, float displayFps, bool paused) {
    if (paused) return {-1.0f, -1.0f};
    // At a render rate of 40 the threshold is 42, so a display rate of 41 still yields (40, -1)
    // while 60 yields (60, 40).
    if (displayFps > 1.05f * renderFps) return {displayFps, renderFps};
    return {renderFps, -1.0f};
}

// Zero or negative seconds mean 8 s. The window text is set at once, so the message appears before
// the next refresh; refreshStatusLine then keeps it until the expiry time, unless something of
// higher precedence is showing.
void setStatusMessage(const std::string& text, double seconds) {
    StudioShellState& s = shellState();
    s.statusMessage = text;
    s.statusMessageExpiry = wl::clockMs() + static_cast<std::uint64_t>((seconds > 0 ? seconds : 8.0) * 1000.0);
    log_stream::Line("STATUS MESSAGE").text("text", text).write();
    log_window::logStatusMessage(text);
    if (s.statusWindow) wl::setWindowText(s.statusWindow, text);
}

// Sets text and expiry as setStatusMessage does, but without its two log calls, so frequent
// progress texts add no log entries.
void setStatusProgressMessage(const std::string& text) {
    StudioShellState& s = shellState();
    s.statusMessage = text;
    s.statusMessageExpiry = wl::clockMs() + 8000;
    if (s.statusWindow) wl::setWindowText(s.statusWindow, text);
}

// A progress of 0.456 becomes 46. Empty text or negative progress becomes -1, which stands for no
// percentage.
void setStatusActivity(const std::string& text, float progress) {
    StudioShellState& s = shellState();
    int percent = text.empty() ? -1 : progress < 0 ? -1 : static_cast<int>(progress * 100.0f + 0.5f);
    // Compared after rounding, so progress steps smaller than one percent end here.
    if (text == s.statusActivity && percent == s.statusActivityProgress) return;
    // Must be read before the two fields are overwritten; it lets the call that ends an activity
    // still pass -1 to the bar.
    bool wasShowing = s.statusActivityProgress >= 0 || !s.statusActivity.empty();
    s.statusActivity = text;
    s.statusActivityProgress = percent;
    // While a high-quality render runs, the activity is stored but the bar's progress is left
    // alone.
    if (s.statusBar && !s.hqRenderRunning && (percent >= 0 || wasShowing)) s.statusBar->setProgress(percent);
}

ReportedFigures reportedStatusFigures() { return g_reported; }

// The figures are recorded with a time stamp before the bar is looked up, so reportedStatusFigures
// is current even without one. The status line itself is refreshed only when a bar exists.
void setStatusFigures(const StatusFigures& figures) {
    StudioShellState& s = shellState();
    g_reported = {figures.fps, figures.samples, os_process::millisecondsSinceBoot()};
    if (!s.statusBar) return;
    StatusSnapshot snap = s.statusBar->snapshot;
    snap.vramUsedMb = figures.vramUsedMb;
    snap.vramBudgetMb = figures.vramBudgetMb;
    s.statusBar->setSnapshot(snap);
    // The same rate goes in as render and display rate, so a positive one never passes the 5 %
    // test and the bar gets a single figure.
    refreshStatusLine(static_cast<float>(figures.fps), figures.samples, static_cast<float>(figures.fps));
}

void setMemoryTooltip(const std::string& text) {
    StudioShellState& s = shellState();
    if (s.statusBar) s.statusBar->setMemoryTooltip(text);
    // The Render settings tab's texture row shows its video memory line.
    const std::size_t memory = text.find("Video memory: ");
    // Drops whatever precedes the marker; a text without the marker is shown whole. This happens
    // even when there is no bar.
    render_settings::setTextureInfoText(memory == std::string::npos ? text : text.substr(memory));
}

// The bar's snapshot doubles as the memory of the last state: a call repeating all four values
// stops before the repaint and the refresh of the environment texts. Without a bar nothing is
// remembered or refreshed.
void updateLiveLinkIndicator(int state, int port, std::uint64_t updates, const std::string& hostName) {
    StudioShellState& s = shellState();
    if (!s.statusBar) return;
    StatusSnapshot snap = s.statusBar->snapshot;
    if (snap.liveLinkState == state && snap.liveLinkPort == port && snap.liveLinkUpdates == updates &&
        snap.liveLinkHost == hostName)
        return;
    snap.liveLinkState = state;
    snap.liveLinkPort = port;
    snap.liveLinkUpdates = updates;
    snap.liveLinkHost = hostName;
    s.statusBar->setSnapshot(snap);
    environment_tab::refreshEnvironmentSourceTexts();
}

// Takes effect at the next refreshStatusLine; an empty text ends the working display.
void setStatusWorkingText(const std::string& text) { shellState().workingText = text; }

void refreshStatusLine(float renderFps, unsigned samples, float displayFps) {
    StudioShellState& s = shellState();
    s.lastSamples = samples;
    // Taken before the line is composed, so a host message already shows in this same refresh.
    if (std::optional<std::string> hostMessage = host_integrations::takeHostProfileMessage())
        setStatusMessage(*hostMessage, kStatusMessageMs / 1000.0);
    if (s.statusBar) {
        StatusSnapshot snap = s.statusBar->snapshot;
        auto [fps, rendered] = statusFrameRates(renderFps, displayFps, s.paused);
        snap.fps = fps, snap.renderedFps = rendered;
        s.statusBar->setSnapshot(snap);
        // The word says what the view does: a view resting at its sample limit is idle, not rendering.
        reportApiState(renderStateWord());
    }
    // Read after the host message may have set a new expiry, and used both for the expiry test and
    // for the dots.
    std::uint64_t now = wl::clockMs();
    StatusLineInput in;
    in.samples = samples;
    in.renderWidth = s.outputWidth;
    in.renderHeight = s.outputHeight;
    in.paused = s.paused;
    in.idleAtSampleLimit = stillIdleAtSampleLimit();
    // An expired message stays stored and is merely skipped, so nothing has to clear it.
    if (!s.statusMessage.empty() && now < s.statusMessageExpiry) in.message = s.statusMessage;
    in.activity = s.statusActivity;
    in.working = s.workingText;
    in.nowMs = now;
    if (s.statusWindow) setWindowTextIfChanged(s.statusWindow, composeStatusLine(in).c_str());
}

// Shows the panels for the current tab first, then lays them out, and finally repaints the tab
// buttons and places the remaining controls. Layout calls take unscaled units: a client 1600
// pixels wide at scale 1.25 counts as 1280, which puts the 331-unit side column at 949.
void switchSideTab() {
    environment_tab::showEnvironmentPanelForTab();
    post_panel::showPostPanelForTab();
    render_settings::showRenderSettingsPanelForTab();
    StudioShellState& s = shellState();
    if (s.main) {
        wl::Rect client{};
        wl::getClientRect(s.main, client);
        const float scale = s.uiScale > 0 ? s.uiScale : 1.0f;
        materials::layoutMaterialsTab(static_cast<int>(client.width() / scale), static_cast<int>(client.height() / scale), 331,
                                      materialsBannerHeight(), s.rightTab == 1 && !s.hqPage);
        states_tab::layoutStatesTab(static_cast<int>(client.width() / scale) - 331, 145, 331, s.rightTab == 3 && !s.hqPage);
    }
    // Object picking belongs to tab 4, so moving to another tab ends it.
    if (s.rightTab != 4 && isObjectPickMode()) setObjectPickMode(false, std::nullopt);
    StateSwitchStep whole;
    startStateSwitchStep(whole, "tab.switch");
    if (s.main) {
        LayoutBatchScope batch;
        for (wl::WindowHandle w : s.leftTabs)
            if (w) wl::invalidateRect(w, nullptr, true);
        for (wl::WindowHandle w : s.rightTabs)
            if (w) wl::invalidateRect(w, nullptr, true);
        if (!s.hqPage) {
            wl::Rect client{};
            wl::getClientRect(s.main, client);
            // Repaints the title strip above the side column, 105 to 140 units down; the
            // high-quality page skips this.
            int x = client.right - scaled(331, s.uiScale);
            wl::Rect title{x, scaled(105, s.uiScale), client.right, scaled(140, s.uiScale)};
            wl::invalidateRect(s.main, &title, true);
        }
    }
    if (s.main) {
        wl::Rect client{};
        wl::getClientRect(s.main, client);
        const float scale = s.uiScale > 0 ? s.uiScale : 1.0f;
        LayoutBatchScope batch;
        showObjectsTabControls(static_cast<int>(std::lround(client.width() / scale)), 331,
                               static_cast<int>(std::lround(client.height() / scale)));
        layoutLightsAndMaterialsBanners(static_cast<int>(std::lround(client.width() / scale)));
        StateSwitchStep cameras;
        startStateSwitchStep(cameras, "tab.cameras");
        placeCameraLister(105, static_cast<int>(std::lround(client.height() / scale)));
        cameras::layoutCameraOptionsPanel(static_cast<int>(std::lround(client.width() / scale)),
                                          static_cast<int>(std::lround(client.height() / scale)), s.hqPage);
        // The camera step is nested, so it has to end before the enclosing tab step does.
        endStateSwitchStep(cameras);
    }
    endStateSwitchStep(whole);
}

// Hands a request over once: the next call returns nothing until a new request is stored.
std::optional<StudioProject> takeProjectSwitchRequest() {
    StudioShellState& s = shellState();
    std::optional<StudioProject> out;
    if (s.switchRequest) {
        s.switchRequestTaken = true;
        out = std::move(s.switchRequest);
        // Moving out of an optional leaves it engaged, so without the reset the emptied request
        // would be taken again.
        s.switchRequest.reset();
    }
    return out;
}

}  // namespace studio
