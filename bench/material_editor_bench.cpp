// What one gesture step of the material editor's Roughness row costs on the headless window
// layer at UI scale 2, against one frame at 60 Hz (16.7 ms).
//
// Prints:
//   DRAG scale=2 step_ms=… ratio=…
//     step_ms: the median of 200 steps, each a new value in the row's slot, the row's change
//     (the override store as a gesture step, the editor refresh of every control) and a repaint
//     of the whole panel with its children through the headless backend. Target: ratio <= 0.1.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "platform/wl/backend.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_editor_state.h"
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

}  // namespace

int main() {
    constexpr float kScale = 2.0f;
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
    e.sceneMaterialCount = 4;
    e.materialMap = {{1, "Mtl_Oak_15_brdf"}};
    MaterialSurfaceInfo surface;
    surface.known = true;
    surface.metalEditable = true;
    surface.instances = 12;
    storeLayerSurface(1, surface);
    buildMaterialEditorPanel(StudioProject{});
    MaterialEditorPanel& p = materialEditorPanel();
    p.panel->move(0, 0, 331, 900);
    p.panel->toggleSection(kReflection);
    p.panel->show(true);
    e.selectedLayer = 1;
    e.currentSurface = surface;
    refreshMaterialEditorControls(false);
    pump();

    const wl::WindowHandle row = editorRowWindow(EditorRow::roughness);
    std::vector<double> steps;
    for (int i = 0; i < 200; ++i) {
        const auto start = bench_timing::Clock::now();
        editorSlot(EditorRow::roughness) = 0.1f + 0.004f * static_cast<float>(i);
        onMaterialEditorValueChanged(row, true);
        wl::redrawWindow(p.panel->window, nullptr, wl::RDW_INVALIDATE | wl::RDW_ALLCHILDREN | wl::RDW_UPDATENOW);
        pump();
        steps.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    endMaterialEditGesture();
    std::sort(steps.begin(), steps.end());
    const double step = steps[steps.size() / 2];
    std::printf("DRAG scale=2 step_ms=%s ratio=%s\n", bench_timing::three(step).c_str(), bench_timing::three(step / (1000.0 / 60.0)).c_str());
    destroyMaterialEditorPanel();
    wl::destroyWindow(shell);
    pump();
    wl::deleteFont(font);
    return 0;
}
