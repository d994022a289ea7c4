#pragma once
// The shell's painter for its owner-drawn buttons: tabs, the compact icon buttons of the
// viewport bar and the render buttons (bar buttons), and panel buttons whose caption
// carries their meaning (row buttons: check boxes, toggles, label-value pairs, drop-downs).

#include "platform/wl/controls.h"

#include <string>

namespace studio {

struct CaptionParts {
    bool ok = false;
    std::string label, value;
    bool dropdown = false;
};
CaptionParts splitButtonCaption(const std::string& caption);

void paintShellButton(const wl::DrawItemStruct& item);

}  // namespace studio
