#pragma once
// The HDRI rows of the Sky section: load an environment image, reload a recent one, mirror
// the map, and choose Clamp to 1 and the colour space of the next conversion; a label says
// where the environment comes from.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/wl/window.h"
#include "ui/rollout_panel.h"

namespace environment_tab {

void buildHdriRows(RolloutPanel& panel, std::size_t section);
void refreshHdriPanel();
// The five buttons (879, 880, 881, 882, 7030); empty before the rows exist.
std::vector<wl::WindowHandle> hdriPanelControls();
// 0 for ids outside 879-890 and 7030, else 1.
int handleHdriCommand(int id);
// Forgets the controls (the next shell builds them again).
void forgetHdriRows();

}  // namespace environment_tab
