/*
 * Declares painters that draw into a caller's device context, and the two routes that bring them
 * to live controls: a custom-draw handler and a subclass procedure.
 */
#pragma once
// Painters of push buttons, check boxes, radio buttons, section titles and group boxes.

#include "platform/wl/controls.h"
#include "platform/wl/dc.h"

#include <string_view>

// Windows tells subclasses apart by procedure and id together, so installing and removing must use
// the same pair.
inline constexpr std::uintptr_t kThemedGroupBoxSubclassId = 21764;

// State bytes: 0-7 hot, 8-15 pressed, 16-23 focus ring, 24-31 disabled.
inline constexpr std::uint32_t kButtonHot = 0x1, kButtonPressed = 0x100, kButtonFocus = 0x10000, kButtonDisabled = 0x1000000;
// Passed as a plain int; any value other than kPrimaryButton is painted as secondary.
enum ButtonKind { kPrimaryButton = 0, kSecondaryButton = 1 };

// Appends a closed figure and keeps what the path already holds.
void addRoundedRectangle(wl::GraphicsPath& path, float x, float y, float width, float height, float radius);
void drawThemedButton(wl::Dc& dc, const wl::Rect& rect, std::string_view text, int kind, std::uint32_t state,
                      float scale, wl::Font font);
// True means the control is fully painted and default drawing must be skipped.
bool customDrawThemedButton(wl::WindowHandle dialog, wl::NmCustomDraw& customDraw);
void drawCheckBox(wl::Dc& dc, int x, const wl::Rect& rect, bool checked, bool disabled, float scale);
void drawRadioButton(wl::Dc& dc, int x, const wl::Rect& rect, bool checked, bool disabled, float scale);
void drawSectionTitle(wl::Dc& dc, const wl::Rect& rect, std::string_view text, float scale, wl::Font font);
std::intptr_t themedGroupBoxSubclassProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                         std::intptr_t lParam, std::uintptr_t id, std::uintptr_t refData);
