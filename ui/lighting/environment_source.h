#pragma once
// Who sets the sun and sky: the linked host or the studio. The choice, putting the host's
// sun and sky values back, and taking the environment over for a studio edit.

#include <cstddef>
#include <string>

#include "ui/lighting/environment_source_state.h"
#include "ui/rollout_panel.h"

namespace environment_tab {

// Adds the environment-source controls to the Sky section.
void createEnvironmentSourceControls(RolloutPanel& panel, std::size_t section);
// Takes the environment over from the host for an edit labelled `label`; false: no host
// drives it.
bool takeEnvironmentFromHost(const char* label);

// Puts the host's latest sun and sky values into the live settings (never the look words,
// never an undo step); `reason` goes into the log line: "session", "choice" or "settings".
void applyHostValues(const char* reason);
void setEnvironmentSource(EnvironmentSource choice, bool announce);
// A project's choice word, after its lighting is in place.
void applyEnvironmentSourceChoice(const std::string& word);

}  // namespace environment_tab
