#pragma once
// Who sets the sun and sky: the linked host or the studio. This program does not link a host
// environment yet, so the studio always owns it: the tab gets no source controls and a
// request to take the environment over from the host has nothing to take.

#include <cstddef>

#include "ui/rollout_panel.h"

namespace environment_tab {

// Adds the environment-source controls to the Sky section (none here).
void createEnvironmentSourceControls(RolloutPanel& panel, std::size_t section);
// Takes the environment over from the host for an edit labelled `label`; false: no host
// drives it.
bool takeEnvironmentFromHost(const char* label);

}  // namespace environment_tab
