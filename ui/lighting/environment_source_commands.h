#pragma once
// The commands of the environment-source controls and the host lock banners: the choice
// toggle, Detach and Re-attach of the three tabs, and the ENVIRONMENT STATE line.

#include <string>

namespace environment_tab {

// Detach or re-attach tab 1, 2 or 3.
void toggleTabDetached(int tab);
// 0 not this handler's, 1 handled (refresh all), 2 handled, nothing to refresh.
int handleEnvironmentSourceCommand(int id);
std::string environmentStateLine();

}  // namespace environment_tab
