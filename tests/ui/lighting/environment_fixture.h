/*
 * Lets a test drive the real Environment tab without a display. SetUp creates the shell window,
 * then the shared rows bound to the fixture's settings, and last points the tab's host callbacks
 * at the fixture's members, so the test sees what the tab reads and reports. A test adjusts those
 * members or callbacks first and then calls build(), which copies the settings and sun location
 * into the project. Commands go to the tab directly through command(), or as messages to the
 * shell, which collects the answers in order. The host, the shell window and the UI font are
 * global, so TearDown clears them for the next test.
 */
#pragma once
// The Environment tab on the headless window layer with a faked studio: a shell window, the
// nine shared lighting rows the shell would make, the live settings, sun location and scene
// kind, and the status line as text.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/records/studio_project.h"
#include "platform/wl/backend.h"
#include "platform/wl/file_dialog.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/lighting/environment_controls.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_panel.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

namespace env_test {

namespace lw = lighting::word;

// The word does two jobs: it indexes the LightingSettings value the row edits, and it is the key
// by which the tab asks the host for that row.
struct SharedRowSpec {
    int word;
    const char* label;
    const char* unit;
    float min, max, step;
};
// The shell's rows the tab attaches, as the shell makes them.
inline const SharedRowSpec kShared[] = {
    {lw::environmentIntensity, "Sky intensity", "", 0, 3, 0.01f},   {lw::environmentRotation, "Sky rotation", " deg", 0, 360, 0.01f},
    {lw::sunIntensity, "Sun intensity", "", 0, 3, 0.01f},           {lw::sunAzimuth, "Sun azimuth", " deg", 0, 360, 0.01f},
    {lw::sunElevation, "Sun elevation", " deg", 1, 89, 0.01f},      {lw::sunRadius, "Sun size", " deg", 0.01f, 3, 0.01f},
    {lw::temperature, "Sun temperature", " K", 3000, 9000, 100},    {lw::indirectStrength, "Indirect illumination", "", 0, 2, 0.01f},
    {lw::backgroundIntensity, "Background intensity", "", 0, 10, 0.01f},
};

// Delivers what is queued. The limit of 10000 ends the loop even if a handler keeps posting new
// messages, and a quit message is dropped so that it cannot cut the draining short.
inline void pump() {
    wl::Message m;
    for (int i = 0; i < 10000 && wl::peekMessage(m, true); ++i) {
        if (m.message == wl::WM_QUIT) continue;
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
}

// Keys pressed once a themed menu is up.
inline std::vector<std::uintptr_t> g_menuKeys;
// Fires again and again until a menu level is open. The timer is killed before the keys go in, so
// one answer is typed only once.
inline void menuTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    if (themedMenuLevelWindows().empty()) return;
    wl::killTimer(0, id);
    for (std::uintptr_t k : g_menuKeys) wl::injectKeyStroke(k);
}
// Call this before the action that opens the menu; the 1 ms timer then waits for it. The keys sit
// in a global because the timer callback has no parameter to carry them.
inline void answerMenu(std::vector<std::uintptr_t> keys) {
    g_menuKeys = std::move(keys);
    wl::setTimer(0, 7373, 1, menuTimer);
}

class EnvironmentTab : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        wl::resetInputState();
        setGlobalUiScale(1.0f);
        shell_ = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            // The window procedure captures nothing, so it finds the fixture through g_self. That
            // is still null while the window is being created, hence the check.
            if (m == wl::WM_COMMAND && g_self) {
                g_self->answers.push_back(environment_tab::handleEnvironmentCommand(static_cast<int>(wl::loWord(wp))));
                return std::intptr_t{0};
            }
            return wl::defWindowProc(h, m, wp, lp);
        });
        g_self = this;
        wl::setWindowPos(shell_, 0, 0, 1600, 900, wl::SWP_NOZORDER);
        wl::showWindow(shell_, wl::SW_SHOW);
        setStudioShellWindow(shell_);
        font_ = createUiFont();
        setShellUiFont(font_);
        for (const SharedRowSpec& r : kShared) {
            // The row keeps working on the address it is given here, so edits in the row and
            // changes by the test meet in the same settings value.
            wl::WindowHandle row = createNumericRow(shell_, font_, r.label, r.unit, &settings[r.word], r.min, r.max, r.step, true, false);
            shared.emplace_back(r.word, row);
        }
        EnvironmentHost& h = environment_tab::environmentHost();
        // Starts from an empty host so that no callback of an earlier test survives. The ones set
        // below capture this fixture, which is why TearDown has to empty the host again.
        h = EnvironmentHost{};
        h.shellWindow = [this] { return shell_; };
        h.uiFont = [this] { return font_; };
        h.lighting = [this] { return &settings; };
        h.sunLocation = [this] { return &sun; };
        h.interiorScene = [this] { return &interior; };
        h.sharedRow = [this](int word) -> wl::WindowHandle {
            for (auto& [w, row] : shared)
                if (w == word) return row;
            // A word without a shared row gives the null handle.
            return 0;
        };
        h.setStatus = [this](const std::string& text) { status = text; };
        h.activeTab = [this] { return tab; };
        h.highQualityPage = [] { return false; };
        pendingPopupChoice() = -1;
    }
    void TearDown() override {
        // The panel goes first, while its shell window still exists. The pump then delivers what
        // the destruction left in the queue, and the font is deleted last, after the windows that
        // used it.
        environment_tab::resetEnvironmentPanel();
        if (wl::isWindow(shell_)) wl::destroyWindow(shell_);
        pump();
        setStudioShellWindow(0);
        setShellUiFont(0);
        if (font_) wl::deleteFont(font_);
        environment_tab::environmentHost() = EnvironmentHost{};
        g_self = nullptr;
    }

    void build(StudioProject project = StudioProject()) {
        // The project receives copies, so a test that wants other starting values has to change
        // settings and sun before it calls build().
        project.lighting = settings;
        project.sunLocation = sun;
        environment_tab::buildEnvironmentPanel(project);
        pump();
    }
    // A command as the shell routes it, and the tab's answer.
    int command(int id) { return environment_tab::handleEnvironmentCommand(id); }
    // The refresh the shell runs after an answer of 1.
    void refresh() { environment_tab::refreshEnvironmentLabels(); }
    EnvironmentPanelControls& c() { return environment_tab::environmentPanel(); }
    std::string text(wl::WindowHandle w) { return wl::getWindowText(w); }
    bool enabled(wl::WindowHandle w) { return wl::isWindowEnabled(w); }

    LightingSettings settings;
    SunLocation sun;
    bool interior = false;
    int tab = 0;
    std::string status;
    std::vector<std::pair<int, wl::WindowHandle>> shared;
    // Answers to commands that arrived as messages through the shell window; command() returns its
    // answer and adds nothing here.
    std::vector<int> answers;
    wl::WindowHandle shell_ = 0;
    wl::Font font_ = 0;
    static inline EnvironmentTab* g_self = nullptr;
};

}  // namespace env_test
