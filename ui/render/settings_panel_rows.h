#pragma once
// The Render settings tab's rollout panel and the small row factory its parts share: button
// rows of 300 x 32, the shell's numeric rows, and the "[x] " / "[ ] " check texts.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/wl/window.h"
#include "ui/rollout_panel.h"

namespace render_settings {

struct PanelSections {
    std::unique_ptr<RolloutPanel> panel;
    std::size_t rendering = 0, materials = 0, quality = 0, caustics = 0, sampling = 0;
};
PanelSections& panelSections();

// A BUTTON row attached to `section` with height `height` (nothing and 0 without a panel).
wl::WindowHandle addButtonRow(std::size_t section, int id, const std::string& text, const char* tooltip = nullptr);
// A numeric row under the shell window, attached with `height`.
wl::WindowHandle addNumericRow(std::size_t section, const char* label, const char* unit, float* value, float min,
                               float max, float step, bool integral, int height);
void attachRow(std::size_t section, wl::WindowHandle control, int height);
// Shows or hides an attached row and lays the panel out again.
void setRowVisible(wl::WindowHandle control, bool visible);

std::string checkText(bool on, const std::string& text);
bool exists(wl::WindowHandle window);
// Sets the text when the window exists and its text differs.
void setText(wl::WindowHandle window, const std::string& text);
// The window's text now (empty when it does not exist).
std::string textOf(wl::WindowHandle window);

// One item of a bar menu: a command id (0 for a separator when `separator`), its text and state.
struct MenuItem {
    int id = 0;
    std::string text;
    bool checked = false, grayed = false, separator = false;
};
// Shows the items at the bottom-left corner of `button`, owned by the shell window, and sends
// a chosen id to the shell window as a command; a pending popup choice (an index among the
// items that are not separators) is taken instead. Answers the chosen id, 0 when none.
int runCommandMenu(wl::WindowHandle button, const std::vector<MenuItem>& items);

}  // namespace render_settings
