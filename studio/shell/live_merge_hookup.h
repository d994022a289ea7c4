#pragma once
// The live merge in the shell: the merge state's hooks filled from the Light Mix panel, the
// material editor, the Objects tab, the status line and the undo brackets; the Light Mix
// apply button and row notes; the tabs' Live Link menus; and the window commands 2766..2772.

#include <cstdint>

#include "platform/wl/window.h"

namespace lightmix {
class LightMixPanel;
}

namespace studio {

void hookUpLiveMerge();
// The panel's apply hooks and row notes.
void installLiveMergeOnPanel(lightmix::LightMixPanel& panel);
int liveMergeCommandLink(wl::WindowHandle shell, int id, int high, std::intptr_t lParam);

}  // namespace studio
