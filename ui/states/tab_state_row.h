#pragma once
// The per-tab state row a panel shows at its top (the tab's scene state selector). The scene
// states are not built in this program: the row is an empty line that keeps the panel's
// layout where the selector will stand.

#include <cstddef>

#include "platform/wl/window.h"
#include "ui/rollout_panel.h"

// Adds the state row of tab `tab` to the panel's section; answers its window.
wl::WindowHandle buildTabStateRow(RolloutPanel& panel, std::size_t section, int tab);
