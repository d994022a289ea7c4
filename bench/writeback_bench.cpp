// What one iteration of the material write-back pump costs while linked to a host, with 1,000
// edited material overrides, against one frame at 60 Hz (16.7 ms).
//
// Prints:
//   PUMP overrides=1000 pump_ms=… ratio=…
//     pump_ms: the median of 200 iterations of the pump (linked, one answer line to read, the
//     recount of the materials with changes to apply), after the first iteration linked and
//     took the baselines. Target: ratio <= 0.03.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "platform/wl/backend.h"
#include "platform/wl/fonts.h"
#include "platform/wl/window.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_writeback.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"

int main() {
    using namespace materials;
    constexpr std::uint32_t kOverrides = 1000;
    wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    const wl::WindowHandle shell = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return wl::defWindowProc(h, m, wp, lp);
    });
    setStudioShellWindow(shell);
    const wl::Font font = createUiFont();
    setShellUiFont(font);
    MaterialEditorHost& h = materialEditorHost();
    h.shellWindow = [shell] { return shell; };
    h.uiFont = [font] { return font; };
    h.uiScale = [] { return 1.0f; };
    MaterialEditorState& e = materialEditor();
    e.sceneMaterialCount = kOverrides;
    for (std::uint32_t layer = 1; layer <= kOverrides; ++layer) {
        MaterialSurfaceInfo surface;
        surface.known = true;
        surface.roughness = 0.5f;
        storeLayerSurface(layer, surface);
    }
    buildMaterialEditorPanel(StudioProject{});
    for (std::uint32_t layer = 1; layer <= kOverrides; ++layer) {
        MaterialOverride o;
        o.layer = layer;
        o.overrideRoughness = true;
        o.roughness = 0.2f + 0.0005f * static_cast<float>(layer);
        o.baseColor = Vec3f{0.1f, 0.2f, 0.3f};
        e.overrides.push_back(o);
    }
    std::size_t sent = 0;
    const HostSender send = [&](std::uint64_t, const std::string&) { ++sent; };
    pumpMaterialWriteback(true, "3ds Max", send, {});
    const std::vector<std::string> answers = {R"({"id":5,"status":"applied"})"};
    std::vector<double> steps;
    for (int i = 0; i < 200; ++i) {
        const auto start = bench_timing::Clock::now();
        pumpMaterialWriteback(true, "3ds Max", send, answers);
        steps.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    std::sort(steps.begin(), steps.end());
    const double step = steps[steps.size() / 2];
    std::printf("PUMP overrides=%u changes=%zu pump_ms=%s ratio=%s\n", kOverrides, countMaterialChangesToApply(),
                bench_timing::three(step).c_str(), bench_timing::three(step / (1000.0 / 60.0)).c_str());
    destroyMaterialEditorPanel();
    wl::destroyWindow(shell);
    wl::deleteFont(font);
    return 0;
}
