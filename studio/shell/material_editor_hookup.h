#pragma once
// The material editor panel in the shell: its callables, its painters, its commands and the
// material issues report's side of the studio.

#include "platform/wl/window.h"

namespace studio {

void hookUpMaterialEditor();
int materialEditorCommandLink(wl::WindowHandle window, int id, int code, std::intptr_t lp);

}  // namespace studio
