#pragma once
// The scene states' link to the shell: the record of callables they reach the studio
// through, the binding of a project's states, and their link of the command chain.

#include <cstdint>

#include "app/records/studio_project.h"
#include "platform/wl/window.h"

namespace studio {

// Fills the hooks and binds the project's scene states (ORIGINAL SCENE are its values).
void hookUpSceneStates(const StudioProject& project);
int sceneStatesCommandLink(wl::WindowHandle shell, int id, int high, std::intptr_t lParam);

}  // namespace studio
