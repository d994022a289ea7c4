// What the material lister costs on the headless window layer, against one frame at 60 Hz
// (16.7 ms).
//
// Prints:
//   FILTER materials=5000 key_ms=… ratio=…
//     key_ms: the median of 40 search keystrokes over 5000 scene materials at UI scale 2, each
//     the field's change (entries rebuilt, filtered and sorted) and the repaint of the visible
//     cells. Target: ratio <= 0.25.
//   PREVIEW scale=2 row_ms=… ratio=…
//     row_ms: the median of 40 scrolls by one grid row, each drawing the three preview balls
//     that come into view (120 × 120 pixels) with the repaint. Target: ratio <= 0.5.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "platform/wl/backend.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/materials/material_editor_controls.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_lister.h"
#include "ui/rollout_panel.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"

namespace {

using namespace materials;

void pump() {
    wl::Message m;
    for (int i = 0; i < 10000 && wl::peekMessage(m, true); ++i) {
        if (m.message == wl::WM_QUIT) continue;
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print(const char* tag, const std::string& fields, double ms) {
    std::printf("%s %s=%s ratio=%s\n", tag, fields.c_str(), bench_timing::three(ms).c_str(),
                bench_timing::three(ms / (1000.0 / 60.0)).c_str());
}

}  // namespace

int main() {
    constexpr float kScale = 2.0f;
    constexpr std::uint32_t kMaterials = 5000;
    wl::useHeadlessBackend({0, 0, 3840, 2160}, {0, 0, 3840, 2120});
    setGlobalUiScale(kScale);
    const wl::WindowHandle shell = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return wl::defWindowProc(h, m, wp, lp);
    });
    wl::setWindowPos(shell, 0, 0, 3200, 1800, wl::SWP_NOZORDER);
    wl::showWindow(shell, wl::SW_SHOW);
    setStudioShellWindow(shell);
    const wl::Font font = createUiFont();
    setShellUiFont(font);
    MaterialEditorHost& h = materialEditorHost();
    h.shellWindow = [shell] { return shell; };
    h.uiFont = [font] { return font; };
    h.uiScale = [] { return kScale; };
    MaterialEditorState& e = materialEditor();
    e.sceneMaterialCount = kMaterials;
    const char* const woods[] = {"Oak", "Walnut", "Pine", "Teak", "Birch"};
    for (std::uint32_t layer = 1; layer <= kMaterials; ++layer)
        e.materialMap[layer] = std::string(woods[layer % 5]) + " panel " + std::to_string(layer);
    buildMaterialEditorPanel(StudioProject{});
    MaterialEditorPanel& p = materialEditorPanel();
    // The side panel as the studio lays it out at scale 2 (331 × 900 logical pixels).
    p.panel->move(0, 0, 662, 1800);
    p.panel->toggleSection(kSceneMaterials);
    p.panel->show(true);
    pump();
    MaterialListerState& s = materialLister();

    // One keystroke: the field's text changes, the lister rebuilds and repaints.
    const char* const searches[] = {"o", "oa", "oak", "oak ", "oak p", "oak pa", "oak pan", "oak pane"};
    std::vector<double> keys;
    for (int i = 0; i < 40; ++i) {
        const auto start = bench_timing::Clock::now();
        wl::setWindowText(s.searchField, i % 9 == 8 ? "" : searches[i % 8]);
        wl::updateWindow(s.window);
        pump();
        keys.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    wl::setWindowText(s.searchField, "");
    pump();
    print("FILTER", "materials=" + std::to_string(kMaterials) + " key_ms", median(keys));

    // One grid row scrolled into view: three balls drawn for the first time.
    std::vector<double> rows;
    for (int i = 0; i < 40; ++i) {
        const auto start = bench_timing::Clock::now();
        wl::sendMessage(s.window, wl::WM_KEYDOWN, wl::VK_DOWN, 0);
        wl::updateWindow(s.window);
        pump();
        rows.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    print("PREVIEW", "scale=2 row_ms", median(rows));

    destroyMaterialEditorPanel();
    wl::destroyWindow(shell);
    pump();
    wl::deleteFont(font);
    return 0;
}
