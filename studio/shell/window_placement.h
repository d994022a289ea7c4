#pragma once
// The shell's remembered window placement as viewer.ini keeps it: "left,top,right,bottom,
// maximised" of the normal rectangle.

#include "platform/wl/window_manager.h"

#include <optional>
#include <string>
#include <string_view>

namespace studio {

struct StoredPlacement {
    long left = 0, top = 0, right = 0, bottom = 0, maximised = 0;
};

// The five decimal fields; none when a field is missing, is not a number or does not
// fit (a value past the range is refused like any other bad one).
std::optional<StoredPlacement> parseWindowPlacement(std::string_view text);
std::string formatWindowPlacement(const wl::WindowPlacement& placement);
// The placement to restore: at least 320 × 240, on a monitor it touches, fitted into that
// monitor's work area; none otherwise.
std::optional<wl::WindowPlacement> fitStoredPlacement(const StoredPlacement& stored);

// The shell's first size: 1600 × 900 scaled, limited to the work area and centred in it.
wl::Rect centredShellRect(const wl::Rect& workArea, float scale);

}  // namespace studio
