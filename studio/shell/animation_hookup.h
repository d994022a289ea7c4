#pragma once
// Binds the animation panel to the studio shell: its host record, the panel build for a
// project and its shell commands.

#include "app/records/studio_project.h"

namespace studio {

void hookUpAnimationPanel(const StudioProject& project);

}  // namespace studio
