#pragma once
// The navigation speed popup: a small window under the camera panel's speed button with a
// logarithmic slider, the speed as typed text, the scene default and the walk mode switch.

#include "platform/wl/wl_types.h"

namespace wl {
class Graphics;
}

namespace navigation {

inline constexpr const char* kSpeedPopupClass = "K4PentraxSpeedPopup";

// Opens the popup under `anchor` (owned by `owner`), or closes it when it is open.
void createSpeedPopup(wl::WindowHandle owner, wl::WindowHandle anchor);
wl::WindowHandle speedPopup();
// The typed-speed edit box while it is open, else 0.
wl::WindowHandle speedPopupEdit();

// A person's outline (head and shoulders) in a `size` square at x, y: antialiased, round caps,
// opaque `colour` (also the camera panel's walk glyph).
void drawPersonGlyph(wl::Graphics& g, float x, float y, float size, wl::Colour colour);

}  // namespace navigation
