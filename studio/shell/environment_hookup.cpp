#include "studio/shell/environment_hookup.h"

#include "studio/shell/shell_buttons.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/desktop_open.h"
#include "ui/lighting/colour_buttons.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_panel.h"
#include "ui/queue/render_workspace.h"

namespace studio {

void hookUpEnvironmentTab() {
    EnvironmentHost& host = environment_tab::environmentHost();
    host = EnvironmentHost{};
    host.shellWindow = [] { return shellState().main; };
    host.uiFont = [] { return shellState().uiFont; };
    host.lighting = [] { return &shellState().lighting; };
    host.sunLocation = [] { return &shellState().sunLocation; };
    host.interiorScene = [] { return &shellState().interiorScene; };
    host.sharedRow = [](int word) -> wl::WindowHandle {
        for (const SliderSpec& row : lightingSliderTable())
            if (row.word == word) return row.row;
        return 0;
    };
    host.setStatus = [](const std::string& text) { setStatusMessage(text); };
    host.refreshLabels = [] { refreshAllLabels(); };
    host.activeTab = [] { return shellState().rightTab; };
    host.highQualityPage = [] { return shellState().hqPage; };
    host.openWithDesktop = [](const std::string& target) { openWithDesktop(target); };
    host.renderBusy = [] {
        const render_queue::RenderQueueRunState& run = render_queue::renderRunState();
        return run.highQualityActive || run.queueRunning || run.backgroundChild;
    };
    shellButtonPanels().environmentColour = []() -> std::optional<wl::Colour> { return environment_tab::backgroundSwatchColor(); };
    removeShellCommandHandler(environmentCommandLink);
    appendShellCommandHandler(environmentCommandLink);
}

int environmentCommandLink(wl::WindowHandle, int id, int, std::intptr_t) { return environment_tab::handleEnvironmentCommand(id); }

}  // namespace studio
