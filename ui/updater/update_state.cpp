#include "ui/updater/update_state.h"

#include "platform/wl/window.h"

namespace halcyte_update_ui {

UiState& uiState() {
    static UiState state;
    return state;
}

wl::WindowHandle liveMainWindow() {
    const UiState& s = uiState();
    const wl::WindowHandle main = s.hooks.mainWindow ? s.hooks.mainWindow() : 0;
    return main && wl::isWindow(main) ? main : 0;
}

}  // namespace halcyte_update_ui
