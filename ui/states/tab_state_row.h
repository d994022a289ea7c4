#pragma once
// The state row a tab shows at its top: the selector of the tab's states with its
// "(modified)" mark, and "+", "↻" and "⋯" to create, update, duplicate, rename or delete them.

#include <cstddef>

#include "platform/wl/window.h"
#include "ui/rollout_panel.h"

// Adds the state row of category `category` (0 environment … 4 materials) to the panel's
// section; answers its window.
wl::WindowHandle buildTabStateRow(RolloutPanel& panel, std::size_t section, int category);
// The row of a tab without a rollout panel (Lights, Objects, Materials): a child of the main
// window, built once and kept across the tab's rebuilds; the tab places it above its panel.
wl::WindowHandle ensureTabStateRow(int category);
// Places that row in the strip above a right-hand tab's panel (its left `x`, the tab's `width`),
// shown only with its tab.
void placeTabStateRow(int category, int x, int width, bool shown);
// The selectors' texts and the buttons' states follow the store; the live values are
// captured at most once.
void refreshTabStateControls();
// The category's selector, 0 when the tab shows no row.
wl::WindowHandle tabStateSelector(int category);
// The row's window of the category, 0 when the tab shows none.
wl::WindowHandle tabStateRow(int category);
