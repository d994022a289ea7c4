#pragma once
// The shell's painter for its owner-drawn buttons: tabs, the compact icon buttons of the
// viewport bar and the render buttons (bar buttons), and panel buttons whose caption
// carries their meaning (row buttons: check boxes, toggles, label-value pairs, drop-downs).

#include "platform/wl/controls.h"

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace studio {

struct CaptionParts {
    bool ok = false;
    std::string label, value;
    bool dropdown = false;
};
CaptionParts splitButtonCaption(const std::string& caption);

// What the side panels add to the shell's button painting. Each panel fills its part when
// it is built and clears it when it goes; an empty part is simply not asked.
struct ShellButtonPanels {
    // The panels' own painters, asked in this order before the shell's looks: Light Mix
    // rows, environment source buttons, render queue job cards, material issues, camera
    // cards, the material swatch, Objects tab items. True when the painter drew the item.
    enum Painter { lightMix, environmentSource, queueJobCard, materialIssues, cameraCard, materialSwatch, objectsTree, navigationSpeed, count };
    std::array<std::function<bool(const wl::DrawItemStruct&)>, count> painters;
    // Whether a panel's toggle is on (Light Mix 6100, material editor 6280).
    std::function<bool(int id)> toggleOn;
    // Whether object picking is armed (lights the shell's pick button 154).
    std::function<bool()> pickArmed;
    // The environment colour (button 133) and the current material layer's tint (button
    // 500; none while no layer is current).
    std::function<std::optional<wl::Colour>()> environmentColour, currentLayerTint;
};
ShellButtonPanels& shellButtonPanels();

void paintShellButton(const wl::DrawItemStruct& item);

}  // namespace studio
