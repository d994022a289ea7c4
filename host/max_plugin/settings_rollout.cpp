/*
 * Answers the rollout's window messages: showing the rollout or clicking an upscale control
 * recomputes the size hint, and a tool button runs its script global through callToolScript. The
 * hint follows the live state of the controls, with the parameter block supplying the sample count
 * and a fallback for the factor. Nothing here writes back to the block.
 */
#include "settings_rollout.h"

#include "host/max_host/host_calls.h"
#include "host/max_plugin/k4pentrax.h"
#include "plugin_tables.h"
#include "script_bridge.h"

#include <algorithm>
#include <cstdio>

namespace k4pentrax {

namespace {

// The smaller render size: halved-and-rounded to even, at least 64 x 32 and at most the output.
int32_t scaledSide(int32_t side, float factor, int32_t floor) {
    // Halving, rounding and doubling gives an even number: 1080 at factor 1.7 is 635.3, half of it
    // rounds to 318, and the result is 636.
    const int32_t scaled = 2 * static_cast<int32_t>(static_cast<float>(side) / factor * 0.5f + 0.5f);
    // The output side caps the floor as well, so a width of 50 stays 50 instead of growing to 64.
    return scaled < floor ? std::min(side, floor) : std::min(scaled, side);
}

}  // namespace

std::string upscaleHint(int32_t width, int32_t height, int32_t index, int32_t samples) {
    if (index < 0 || index > 3) return kUpscaleOffHint;
    const float factor = kUpscaleFactors[index];
    const int32_t w = scaledSide(width, factor, 64);
    const int32_t h = scaledSide(height, factor, 32);
    // Output pixels per rendered pixel, 4 when both sides are halved. An unreported output size
    // leaves w and h at 0, and the fallback of 1 avoids dividing by zero.
    const double ratio = w > 0 && h > 0 ? (static_cast<double>(height) * width) / (static_cast<double>(h) * w) : 1.0;
    double speedUp = 1.0;
    if (index < 3) {
        // With a ratio of 4 this is 1 / (0.25 + 0.35), shown as 1.7x; the constant term keeps the
        // estimate below 2.9x however large the ratio.
        speedUp = 1.0 / (1.0 / ratio + 0.35);
    } else if (samples >= 1) {
        // The constant 26 weighs most at low sample counts: at ratio 4, 100 samples give 100 / 51,
        // about 2.0, while 16 give 16 / 30, which the max below lifts to 1.0.
        speedUp = samples / (samples / ratio + 8.0 + 18.0);
    }
    speedUp = std::max(speedUp, 1.0);
    char text[96];
    std::snprintf(text, sizeof text, "Render size %dx%d, ~%.1fx faster", w, h, speedUp);
    return text;
}

void updateUpscaleText(void* block, void* window) {
    if (!block || !window || !host_control_checked || !host_control_enable || !host_control_set_text ||
        !host_param_int)
        return;
    const bool on = host_control_checked(window, control::kUpscaleOn) != 0;
    int32_t index = host_param_int(block, kUpscaleFactor, 0);
    // The stored factor counts only when no factor button is checked; if several are, the last one
    // wins.
    for (int32_t id = control::kUpscaleFirst; id <= control::kUpscaleLast; ++id)
        if (host_control_checked(window, id)) index = id - control::kUpscaleFirst;
    for (int32_t id = control::kUpscaleFirst; id <= control::kUpscaleLast; ++id)
        host_control_enable(window, id, on ? 1 : 0);
    std::string text = kUpscaleOffHint;
    if (on && index >= 0 && index <= 3) {
        int32_t width = 0, height = 0;
        if (host_render_output_size) host_render_output_size(&width, &height);
        text = upscaleHint(width, height, index, host_param_int(block, kSamples, 0));
    }
    host_control_set_text(window, control::kSizeHint, text.c_str());
}

intptr_t rolloutProc(void* block, void* window, uint32_t message, uintptr_t wparam, intptr_t) {
    try {
        if (message == K4_WM_INITDIALOG || message == K4_WM_SHOWWINDOW) {
            updateUpscaleText(block, window);
            return 0;
        }
        // The high word of wparam is the notification code, and 0 is a plain button click; the low
        // word is the control id.
        if (message != K4_WM_COMMAND || ((wparam >> 16) & 0xFFFF) != 0) return 0;
        const int32_t id = static_cast<int32_t>(wparam & 0xFFFF);
        const char* global = nullptr;
        switch (id) {
            case control::kLiveLink: global = "K4Pentrax_ToggleLive"; break;
            case control::kOpenViewer: global = "K4Pentrax_OpenViewer"; break;
            case control::kSyncCamera: global = "K4Pentrax_ToggleSyncCamera"; break;
            case control::kUpdateScene: global = "K4Pentrax_UpdateScene"; break;
            case control::kSettings: global = "K4Pentrax_ShowSettings"; break;
            default: break;
        }
        if (global) {
            callToolScript(global);
            return 1;
        }
        // Each id between the switch and the last factor button counts as an upscale control, so
        // these ids need to stay together.
        if (id >= control::kUpscaleOn && id <= control::kUpscaleLast) updateUpscaleText(block, window);
        return 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace k4pentrax
