#include "ui/lighting/environment_source.h"

namespace environment_tab {

void createEnvironmentSourceControls(RolloutPanel&, std::size_t) {}

bool takeEnvironmentFromHost(const char*) { return false; }

}  // namespace environment_tab
