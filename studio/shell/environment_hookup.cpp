/*
 * Connects the Environment tab to the shell through a record of small callables, so the tab reads
 * the shell's state at the moment it asks and holds no copy. The hookup also registers the tab's
 * swatch and banner painting and puts its command handler in the shell's chain. Commands then
 * arrive through that handler, which offers them to the tab's two command functions in turn.
 */
#include "studio/shell/environment_hookup.h"

#include "app/process/executable_path.h"
#include "gpu/kernel_files.h"

#include "studio/shell/shell_buttons.h"
#include "studio/shell/shell_layout.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "ui/desktop_open.h"
#include "studio/tools/live_link_menu.h"
#include "ui/cameras/host_view_commands.h"
#include "ui/lighting/colour_buttons.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_panel.h"
#include "ui/lighting/environment_source_commands.h"
#include "ui/lighting/environment_source_controls.h"
#include "ui/queue/render_workspace.h"

namespace studio {

void hookUpEnvironmentTab() {
    EnvironmentHost& host = environment_tab::environmentHost();
    // A blank record drops callables left by an earlier hookup. hookUpLiveMerge adds its own to
    // this same record, so it has to run after this function or its entries are lost.
    host = EnvironmentHost{};
    host.shellWindow = [] { return shellState().main; };
    host.uiFont = [] { return shellState().uiFont; };
    host.lighting = [] { return &shellState().lighting; };
    host.sunLocation = [] { return &shellState().sunLocation; };
    host.interiorScene = [] { return &shellState().interiorScene; };
    // Gives the window of the first table row with this word, or 0 when no row carries it.
    host.sharedRow = [](int word) -> wl::WindowHandle {
        for (const SliderSpec& row : lightingSliderTable())
            if (row.word == word) return row.row;
        return 0;
    };
    host.setStatus = [](const std::string& text) { setStatusMessage(text); };
    host.refreshLabels = [] { refreshAllLabels(); };
    host.activeTab = [] { return shellState().rightTab; };
    host.highQualityPage = [] { return shellState().hqPage; };
    // Only state 3 counts as connected, and a shell without a status bar counts as not connected.
    host.liveLinkConnected = [] { return shellState().statusBar && shellState().statusBar->snapshot.liveLinkState == 3; };
    host.liveLinkHostName = [] {
        const std::string name = liveLinkHostName();
        return name.empty() ? std::string("the host") : name;
    };
    host.handleHostViewCommand = [](int id) { return cameras::hostViewCommand(id); };
    // The static keeps the first answer for the rest of the run: kernel files added or removed
    // later do not change it.
    host.atmosphereMissing = [] {
        static const std::string reason = atmosphereKernelsMissing(executableFolder() / "kernels");
        return reason;
    };
    // Uses the window's present client size, and does nothing before the main window exists.
    host.relayoutStudio = [] {
        wl::Rect client{};
        if (shellState().main && wl::getClientRect(shellState().main, client)) layoutStudio(client.width(), client.height());
    };
    host.openWithDesktop = [](const std::string& target) { desktop_open::openWithDesktop(target); };
    host.renderBusy = [] {
        const render_queue::RenderQueueRunState& run = render_queue::renderRunState();
        return run.highQualityActive || run.queueRunning || run.backgroundChild;
    };
    shellButtonPanels().environmentColour = []() -> std::optional<wl::Colour> { return environment_tab::backgroundSwatchColor(); };
    shellButtonPanels().painters[ShellButtonPanels::environmentSource] = [](const wl::DrawItemStruct& item) {
        return environment_tab::paintHostBanner(item);
    };
    // Removing the link before appending it keeps a repeated hookup from listing it twice.
    removeShellCommandHandler(environmentCommandLink);
    appendShellCommandHandler(environmentCommandLink);
}

std::string atmosphereKernelsMissing(const std::filesystem::path& kernelFolder) {
    // The search stops at the first missing file, so with both absent only ray-fog.dxil is named.
    for (const char* file : {"ray-fog.dxil", "ray-shadow-fog.dxil"}) {
        const std::filesystem::path path = kernelFolder / file;
        if (!gpu::isKernelFilePresent(path))
            return "Atmosphere kernels missing (" + path.string() + "): fog / aerial perspective not rendered";
    }
    return {};
}

int environmentCommandLink(wl::WindowHandle, int id, int, std::intptr_t) {
    // A non-zero result means the command was taken. Only an id the first function leaves at 0
    // reaches the source commands.
    if (const int handled = environment_tab::handleEnvironmentCommand(id)) return handled;
    return environment_tab::handleEnvironmentSourceCommand(id);
}

}  // namespace studio
