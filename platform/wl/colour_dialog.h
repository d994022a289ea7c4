#pragma once
// The layer's plain colour dialog (the fallback of the themed picker): red, green and
// blue entries with OK and Cancel.

#include "platform/wl/wl_types.h"

namespace wl {

// True on OK with `colour` set; false on Cancel (colour untouched) or when it cannot run.
bool chooseColour(WindowHandle owner, Colour& colour);
// The dialog while it runs (tests), 0 otherwise.
WindowHandle currentPlainColourDialog();

}  // namespace wl
