#pragma once
// The gallery dialog: every control of the widget kit in one themed dialog.

#include "platform/wl/window.h"

#include <functional>
#include <string>
#include <vector>

struct GalleryControl {
    std::string name;
    wl::WindowHandle window = 0;
};

struct GalleryRun {
    // Called once the dialog is on the screen, fully painted; `controls` are named.
    std::function<void(wl::WindowHandle dialog, const std::vector<GalleryControl>& controls)> onReady;
    float exposure = 0.5f, timeOfDay = 14.5f, aspect = 1.7777778f, keyed = 35.0f, rollout = 2.0f;
};

// Runs the gallery modally; the dialog's result.
std::intptr_t runGalleryDialog(wl::WindowHandle owner, GalleryRun& run);
