#pragma once
// The Transform type-in: numeric move, rotate and scale of the current target in a modal form
// over the studio's window. UI thread only.

#include <cstdint>

#include "platform/wl/wl_types.h"

// The field's text (at most 63 characters) read as a number from its start; the default when
// nothing reads or the value is not finite.
double readDialogNumber(wl::WindowHandle dialog, int id, double fallback);

// Command 3011 and key N.
void showTransformTypeIn();
std::intptr_t typeInDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
