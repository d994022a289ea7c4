#pragma once
// The mouse-wheel policy of the UI thread: a wheel turn over a value control (numeric row,
// slider, combo box, spin control) scrolls the panel that holds it instead of changing the
// value; with Ctrl held the control takes it. A wheel turn aimed at a focused value control
// goes to the window under the pointer.

#include "platform/wl/message_queue.h"
#include "platform/wl/wl_types.h"

namespace wheel_policy {

// Installs the get-message hook for the calling thread once; logs "WHEEL POLICY installed"
// (or "failed").
void installWheelPolicy();
void removeWheelPolicy();  // tests
bool isWheelSensitiveControl(wl::WindowHandle window);
// Retargets one wheel message as the hook does (`message` is changed in place).
void applyWheelPolicy(wl::Message& message);

}  // namespace wheel_policy
