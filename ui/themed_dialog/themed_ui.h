#pragma once
// What every themed window needs before it can look dark: the one-time set-up, the
// dark window frame, cloaking, the dark tooltip and the cached fonts and brushes.

#include "platform/wl/window.h"

void ensureThemedUi();
bool themedUiReady();
void applyDarkWindowFrame(wl::WindowHandle window);
void setWindowCloaked(wl::WindowHandle window, bool cloaked);
void themeTooltip(wl::WindowHandle tooltip);

// "Segoe UI" of `size` units at `scale` (pixel height rounded half away from zero),
// cached by pixel height and weight for the life of the process.
wl::Font cachedUiFont(float scale, int size, int weight);
wl::Font themedBodyFont(float scale);
wl::Font themedStrongFont(float scale);
wl::Font themedTitleFont(float scale);
std::intptr_t solidBrush(wl::Colour colour);
void fillWithColour(wl::Dc& dc, const wl::Rect& rect, wl::Colour colour);
// The font with weight 600, made once per source font.
wl::Font semiboldVariantOf(wl::Font font);
wl::Font controlFont(wl::WindowHandle window);
