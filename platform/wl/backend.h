#pragma once
// Where top-level windows live. The headless backend (the default) keeps every window
// in memory: tests inject input (input.h) and read pixels (windowImage). The X11
// backend shows top-level windows as X windows on one display connection of the UI
// thread, turns X events into the same injected input and serves the CLIPBOARD, the
// work area and Xft.dpi.

#include "platform/wl/wl_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wl {

// Headless screen and work area (defaults 1920 × 1080, work area the screen).
void useHeadlessBackend(Rect screen = {0, 0, 1920, 1080}, Rect workArea = {});
// Opens the display (empty: $DISPLAY) for the calling thread; false when it cannot.
bool useX11Backend(const std::string& display = {});
bool usingX11();
// The X window id that shows a top-level window (0 when none).
unsigned long x11WindowOf(WindowHandle topLevel);
// Reads the DPI from the X resources (Xft.dpi) again and applies it (X11 only).
void refreshX11Dpi();
// Paints what is due, hands it to the X server and waits until the server has it.
void syncX11();
// The incremental CLIPBOARD transfers to other programs still under way (X11 only, else 0).
std::size_t x11ClipboardTransfersUnderWay();

// CLIPBOARD text (UTF-8).
bool setClipboardText(const std::string& text);
std::string getClipboardText();
// CLIPBOARD image: the bytes of a PNG file, offered as "image/png"; false when it cannot be offered.
bool setClipboardPng(std::vector<std::uint8_t> png);
const std::vector<std::uint8_t>& clipboardPng();

Rect screenRect();

}  // namespace wl
