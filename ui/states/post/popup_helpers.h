#pragma once
// Small helpers other panels share: a five-entry choice list under a button, and the timer
// with which the render settings wait for the DLSS Ray Reconstruction probe.

#include <array>
#include <cstdint>
#include <string>

#include "platform/wl/window.h"

namespace post_panel {

// The render settings' probe timer on the shell window.
inline constexpr std::uintptr_t kRayReconstructionProbeTimer = 2580;

// The chosen index 0..4, or -1 when the list was dismissed.
int showFiveItemPopup(wl::WindowHandle owner, wl::WindowHandle button, const std::array<std::string, 5>& texts, int current,
                      std::uint32_t flags);
// One tick of the probe timer: once the probe has a result the timer ends and the panels'
// texts are refreshed; while it has none, nothing happens.
void pollRayReconstructionProbe(wl::WindowHandle window, std::uint32_t message, std::uintptr_t timer, std::uint32_t time);

}  // namespace post_panel
