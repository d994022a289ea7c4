#pragma once
// The Lights tab's Light Mix panel in the shell: built with the other panels, its rows painted
// and its commands routed through the shell, its changes handed to the live project and the
// renderer's request slots.

#include <cstdint>

#include "app/records/studio_project.h"
#include "platform/wl/window.h"

namespace studio {

void hookUpLightsTab();
void buildLightsTab(const StudioProject& project);
// A new panel for the next scene in a reused or kept shell, laid out where the old one was.
void rebuildLightsTab(const StudioProject& project);
int lightsCommandLink(wl::WindowHandle shell, int id, int high, std::intptr_t lParam);
// The panel's slider takes its own scroll notifications; false for any other trackbar.
bool offerLightMixSlider(std::uintptr_t wParam, wl::WindowHandle trackbar);
void refreshLightMixPanel();
// Places the panel below the tab's banner for a window `width` layout units wide.
void layoutLightMixPanel(int width, int bannerHeight);

}  // namespace studio
