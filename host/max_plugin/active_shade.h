#pragma once
// ActiveShade with this renderer: starts and stops the Live Link to the Halcyte window and shows
// a notice in its frame buffer.

#include "host/max_plugin/k4pentrax.h"

#include <string>

namespace k4pentrax {

// What the host gives an ActiveShade session; nothing else is kept.
struct ActiveShade {
    void* ownerWindow = nullptr;
    void* renderManager = nullptr;
    void* bitmap = nullptr;
    void* sceneNode = nullptr;
    bool useViewNode = false;
    void* viewNode = nullptr;
    void* progress = nullptr;
    host_view_params view{};
    k4_box2 region{};
};

extern const char* const kActiveShadeNotice;
std::string activeShadeStartScript();
std::string activeShadeStopScript();

void beginActiveShade(ActiveShade& shade);
void endActiveShade(ActiveShade& shade);
// A given bitmap replaces the stored one; the notice goes into the stored one.
void renderActiveShade(ActiveShade& shade, void* bitmap);

}  // namespace k4pentrax
