#include "studio/shell/animation_hookup.h"

#include "platform/wl/menu.h"
#include "studio/shell/shell_layout.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_chrome.h"
#include "studio/shell/studio_shell.h"
#include "ui/timeline/animation_panel.h"

namespace studio {
namespace {

int animationCommandLink(wl::WindowHandle, int id, int high, std::intptr_t) {
    return timeline::animationPanelCommand(id, high);
}

}  // namespace

void hookUpAnimationPanel(const StudioProject& project) {
    timeline::AnimationPanelHost& host = timeline::animationPanelHost();
    host = timeline::AnimationPanelHost{};
    host.setStatus = [](const std::string& text) { setStatusMessage(text); };
    host.relayout = [] {
        StudioShellState& s = shellState();
        wl::Rect client{};
        if (s.main && wl::getClientRect(s.main, client)) layoutStudio(client.width(), client.height());
    };
    host.mainWindow = [] { return shellState().main; };
    host.fieldFont = [] { return shellState().uiFont; };
    host.highQualityPageShown = [] { return shellState().hqPage; };
    host.liveCameraPresent = [] { return shellState().camera != nullptr; };
    host.checkBarMenuItem = [](bool checked) {
        StudioShellState& s = shellState();
        if (s.chrome && s.chrome->menuBar) wl::checkMenuItem(s.chrome->menuBar, 6200, checked);
    };
    timeline::buildAnimationPanel(project);
    removeShellCommandHandler(animationCommandLink);
    appendShellCommandHandler(animationCommandLink);
}

}  // namespace studio
