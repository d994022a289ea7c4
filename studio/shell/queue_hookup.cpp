/*
 * Connects the render queue panel and the output dialog to the shell and switches the studio
 * between its normal page and the render workspace. The panel reaches the shell through its host
 * record, whose slots read or change shellState() at call time; the command link turns the
 * high-quality command into a page switch and passes other ids to the panel. The tabs in use on
 * entering are remembered here until the workspace is left. The record must be filled before the
 * panel is built.
 */
#include "studio/shell/queue_hookup.h"

#include "ui/documents/document_identity.h"
#include "app/process/log_stream.h"
#include "platform/wl/menu.h"
#include "studio/shell/shell_buttons.h"
#include "studio/shell/shell_layout.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_line.h"
#include "studio/shell/studio_chrome.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/colour_correction.h"
#include "studio/tools/render_frame.h"
#include "ui/queue/queue_panel.h"
#include "ui/queue/render_workspace.h"
#include "ui/lighting/lightmix/light_mix_tab.h"
#include "ui/render/output_dialog.h"

namespace studio {
namespace {

// The tabs shown before the workspace was entered.
int g_savedLeftTab = 0, g_savedRightTab = 0;

// Lays the studio out again at its present client size; before the main window exists it does
// nothing.
void relayout() {
    StudioShellState& s = shellState();
    if (!s.main) return;
    wl::Rect client{};
    wl::getClientRect(s.main, client);
    layoutStudio(client.width(), client.height());
}

void showWorkspace(bool on) {
    StudioShellState& s = shellState();
    // Asking for the page already shown must stop here: a second entry would overwrite the saved
    // tabs.
    if (on == s.hqPage) return;
    if (on) {
        g_savedLeftTab = s.leftTab;
        g_savedRightTab = s.rightTab;
        if (documents::hqOutputFollowsCamera()) documents::updateHighQualityOutputDefault("hq-page");
    }
    // Set before the layout runs, because callables such as the Objects tab's tabShown read it.
    s.hqPage = on;
    if (!on) {
        s.leftTab = g_savedLeftTab;
        s.rightTab = g_savedRightTab;
    }
    log_stream::writeLine(std::string("RENDER WORKSPACE ") + (on ? "shown" : "left"));
    relayout();
    // Only needed on leaving, when rightTab has just received its saved number.
    if (!on) switchSideTab();
    render_queue::refreshRenderQueuePanel();
    if (s.viewport && wl::isWindow(s.viewport)) wl::setFocus(s.viewport);
}

// Takes a snapshot for the queue panel. The camera is filled in only with a scene open, and the
// folder is the host document's if there is one, otherwise the scene file's.
render_queue::LiveScene liveScene() {
    const StudioShellState& s = shellState();
    render_queue::LiveScene live;
    if (s.camera && !s.scenePath.empty()) live.camera = *s.camera;
    copyLightingSettingsForSave(live.lighting, s.lighting);
    live.documentFolder = s.hostDocumentPath.empty() ? s.scenePath.parent_path() : s.hostDocumentPath.parent_path();
    const OutputResolution size = currentOutputResolution();
    // A size that came from the shell or the defaults is not passed on as a camera's size; the
    // field then stays unset.
    if (size.fromCamera) live.selectedCameraSize = std::pair{size.width, size.height};
    return live;
}

}  // namespace

void hookUpRenderQueuePanel() {
    render_queue::QueuePanelHost& host = render_queue::queuePanelHost();
    // Clears the slots of an earlier hookup; the ones needed are all set again below.
    host = render_queue::QueuePanelHost{};
    host.mainWindow = [] { return shellState().main; };
    host.topBar = [] { return shellState().chrome ? shellState().chrome->window : wl::WindowHandle{}; };
    host.workspaceShown = [] { return shellState().hqPage; };
    host.showWorkspace = showWorkspace;
    host.setStatus = [](const std::string& text) { setStatusMessage(text); };
    host.sceneOpen = [] { return !shellState().scenePath.empty(); };
    host.liveScene = liveScene;
    host.captureProject = []() -> std::optional<StudioProject> {
        // Without a scene there is nothing to capture, and the empty optional tells the panel so.
        if (shellState().scenePath.empty()) return std::nullopt;
        return captureStudioProject();
    };
    host.setLiveCamera = [](const CameraState& camera) {
        StudioShellState& s = shellState();
        if (!s.camera) return;
        *s.camera = camera;
        // Asks for a repaint without erasing the background first.
        if (s.viewport) wl::invalidateRect(s.viewport, nullptr, false);
    };
    host.foregroundRender = [](bool active) {
        StudioShellState& s = shellState();
        s.hqRenderRunning = active;
        // The cancel item can be chosen only while a foreground render is active.
        if (s.chrome && s.chrome->menuBar) wl::enableMenuItem(s.chrome->menuBar, cmd::kCancelHq, active);
        if (!active) setStatusMessage("High-quality job finished. Viewport ready.");
        relayout();
    };
    // The same flag is cleared when a project is applied to the open scene.
    host.setQueueLock = [](bool locked) { shellState().queueRenderRunning = locked; };
    host.defaultOutput = [] {
        const StudioShellState& s = shellState();
        const std::filesystem::path document = s.hostDocumentPath.empty() ? s.scenePath : s.hostDocumentPath;
        if (document.empty()) return std::filesystem::path();
        // A document at jobs/house.ext gives jobs/renders/house.png. The path is only composed; no
        // folder is created here.
        return document.parent_path() / "renders" / (document.stem().string() + ".png");
    };
    render_output::OutputDialogHost& forms = render_output::outputDialogHost();
    forms.refreshAllLabels = [] { refreshAllLabels(); };
    forms.sceneLights = [] {
        std::vector<std::string> names;
        // Without a Light Mix panel the list is empty; the viewer lights below follow the same
        // rule.
        if (const lightmix::LightMixPanel* p = lightmix::currentLightMixPanel()) {
            for (const auto& light : p->model.sceneLights) names.push_back(light.name);
        }
        return names;
    };
    forms.viewerLights = [] {
        std::vector<std::string> names;
        if (const lightmix::LightMixPanel* p = lightmix::currentLightMixPanel()) {
            for (const auto& light : p->model.viewerLights) names.push_back(light.name);
        }
        return names;
    };
    shellButtonPanels().painters[ShellButtonPanels::queueJobCard] = render_queue::paintRenderQueueItem;
    host.setOutputSize = [](std::uint32_t width, std::uint32_t height) {
        StudioShellState& s = shellState();
        // An unchanged size returns before the frame is updated or a message is posted, so
        // repeated calls cost nothing.
        if (s.outputWidth == width && s.outputHeight == height) return;
        s.outputWidth = width;
        s.outputHeight = height;
        updateRenderFrameWindow();
        if (s.viewport && wl::isWindow(s.viewport)) wl::postMessage(s.viewport, wl::WM_APP + 1, 0, 0);
    };
    // Runs after the host record, the dialog callables and the card painter are set, so that they
    // are available while the panel is built.
    render_queue::buildRenderQueuePanel();
    // The output field is read only once the panel has been built, and its text then becomes the
    // default.
    documents::takeOutputFieldAsDefault(render_queue::queueOutputFieldText());
    removeShellCommandHandler(renderQueueCommandLink);
    appendShellCommandHandler(renderQueueCommandLink);
}

int renderQueueCommandLink(wl::WindowHandle, int id, int high, std::intptr_t) {
    if (id == cmd::kHqRender) {
        // The workspace stays while a high-quality render draws in the studio.
        if (render_queue::renderRunState().highQualityActive) return 1;
        // The command is a toggle: it opens the workspace from the normal page and leaves it
        // otherwise.
        showWorkspace(!shellState().hqPage);
        return 2;
    }
    return render_queue::handleRenderQueueCommand(id, high);
}

}  // namespace studio
