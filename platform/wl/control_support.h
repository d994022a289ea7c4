#pragma once
// Helpers the standard controls share.

#include "platform/wl/controls.h"
#include "platform/wl/wl_internal.h"

#include <string>

namespace wl::detail {

// Asks the parent for the control's colours on `dc`; the brush colour, or `fallback`.
Colour askColours(WindowHandle control, std::uint32_t message, Dc& dc, Colour fallback);
void notifyParent(WindowHandle control, std::uint32_t code);
// Paints a control through `paint` into a double buffer for WM_PAINT, or straight into
// the DC of WM_PRINTCLIENT.
void paintControl(WindowHandle control, void (*paint)(WindowHandle, Dc&));
Font controlFontOf(WindowHandle control);

bool registerButtonClass();
bool registerStaticClass();
bool registerEditClass();
bool registerListBoxClass();
bool registerComboBoxClass();
bool registerTooltipClass();
bool registerTrackbarClass();

// Code points of a UTF-8 text and back.
std::u32string toCodePoints(const std::string& text);
std::string fromCodePoints(const std::u32string& text);

}  // namespace wl::detail
