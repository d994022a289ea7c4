#pragma once
// The state row a tab shows at its top: the selector of the tab's states with its
// "(modified)" mark, and "+", "↻" and "⋯" to create, update, duplicate, rename or delete them.

#include <cstddef>

#include "platform/wl/window.h"
#include "ui/rollout_panel.h"

// Adds the state row of category `category` (0 environment … 4 materials) to the panel's
// section; answers its window.
wl::WindowHandle buildTabStateRow(RolloutPanel& panel, std::size_t section, int category);
// The selectors' texts and the buttons' states follow the store; the live values are
// captured at most once.
void refreshTabStateControls();
// The row's window of the category, 0 when the tab shows none.
wl::WindowHandle tabStateRow(int category);
