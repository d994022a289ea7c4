#pragma once
// The viewport's navigation input: a subclass of the viewport window that turns mouse and
// keyboard input into orbit about the point under the cursor, pans that keep the grabbed
// point under it, smoothed wheel zoom, look, dolly and field-of-view drags, flying, walk mode,
// saved-camera keys and the Esc chain. What it does not take goes on to the window's own
// procedure.

#include <cstdint>

#include "platform/wl/wl_types.h"

namespace navigation {

inline constexpr std::uintptr_t kInputSubclassId = 22069;

// Subclasses the viewport window (once, when the shell creates it).
void installViewportInput(wl::WindowHandle viewport);
std::intptr_t viewportInputProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam, std::uintptr_t id, std::uintptr_t refData);
// Once per studio loop iteration before drawing: held keys advance at the frame rate too.
void navigationTick();
void frameSceneOrHome();

}  // namespace navigation
