#pragma once
// The "Custom resolution" dialog: an aspect-ratio list, width and height, a typed ratio
// (W / H), an aspect lock and a note. It never accepts a side outside 16..8192.

#include "platform/wl/window.h"

#include <cstdint>

namespace cameras {

// Control ids of the dialog.
enum ResolutionDialogId : int {
    kResolutionWidth = 101,
    kResolutionHeight = 102,
    kResolutionLock = 103,
    kResolutionNote = 104,
    kResolutionAspectList = 105,
    kResolutionTypedRatio = 106,
};

// Runs the dialog on `width` x `height` (a side of 0 starts as 1920 or 1080); true, with the
// new size written back, when the user confirmed.
bool customResolutionDialog(wl::WindowHandle owner, std::uint32_t& width, std::uint32_t& height);

}  // namespace cameras
