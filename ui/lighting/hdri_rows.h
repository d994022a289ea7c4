#pragma once
// The HDRI rows of the Sky section (a prepared HDRI environment, its clamp and colour space).
// HDRI conversion is not built in this program: the section gets no rows and their refresh
// has nothing to do.

#include <cstddef>

#include "ui/rollout_panel.h"

namespace environment_tab {

void buildHdriRows(RolloutPanel& panel, std::size_t section);
void refreshHdriPanel();

}  // namespace environment_tab
