/*
 * Fills the records of callables through which the material editor, the issues note and the
 * material lister reach the shell, and puts two links into the shell's command chain. The
 * callables capture nothing and read shellState() when they are called, so a window or scale that
 * changes after the hookup is still seen. Control also runs the other way: the shell's button
 * panels call into the materials code for painting, for the layer tint and for the state of one
 * toggle.
 */
#include "studio/shell/material_editor_hookup.h"

#include "studio/shell/shell_buttons.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_line.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/live_link_menu.h"
#include "studio/tools/selection_outline.h"
#include "ui/lighting/detached_tabs.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_issues_block.h"
#include "ui/materials/material_issues_report.h"
#include "ui/materials/material_lister.h"
#include "ui/desktop_open.h"
#include "ui/materials/material_writeback.h"

#include <functional>

namespace studio {

namespace {

// Numbers stored in rightTab. objects_hookup.cpp compares rightTab with a literal 4, so
// kObjectsTab cannot change alone.
constexpr int kMaterialsTab = 1, kObjectsTab = 4;

int materialListerCommandLink(wl::WindowHandle, int id, int code, std::intptr_t) {
    return materials::handleMaterialCommand(id, code);
}

}  // namespace

void hookUpMaterialEditor() {
    materials::MaterialEditorHost& h = materials::materialEditorHost();
    h.shellWindow = [] { return shellState().main; };
    h.uiFont = [] { return shellState().uiFont; };
    h.uiScale = [] { return shellState().uiScale; };
    h.activeTool = [] { return activeTool(); };
    h.setActiveTool = [](int tool) { setActiveTool(tool); };
    h.focusViewport = [] {
        // A stored handle can outlast its window, so being non-zero is not enough; without a live
        // viewport the focus stays where it is.
        if (shellState().viewport && wl::isWindow(shellState().viewport)) wl::setFocus(shellState().viewport);
    };
    h.lockedToHost = [] { return materialsLockedToHost(); };
    h.hostName = [] {
        const std::string name = liveLinkHostName();
        return name.empty() ? std::string("the host") : name;
    };
    h.refreshAllLabels = [] { refreshAllLabels(); };
    h.showMaterialsTab = [] {
        // The tab number is stored first because switchSideTab() takes no argument.
        shellState().rightTab = kMaterialsTab;
        switchSideTab();
    };
    h.flashSelection = [] { armSelectionFlash(); };
    h.stopSelectionFlash = [] { clearSelectionFlash(); };

    materials::MaterialIssuesHost& issues = materials::materialIssuesHost();
    issues.setStatus = [](const std::string& text) { setStatusMessage(text); };
    issues.mainWindow = [] { return shellState().main; };
    issues.uiFont = [] { return shellState().uiFont; };

    ShellButtonPanels& panels = shellButtonPanels();
    panels.painters[ShellButtonPanels::materialSwatch] = [](const wl::DrawItemStruct& item) {
        return materials::paintMaterialSwatch(item);
    };
    panels.painters[ShellButtonPanels::materialIssues] = [](const wl::DrawItemStruct& item) {
        return materials::paintMaterialIssuesNote(item);
    };
    panels.currentLayerTint = []() -> std::optional<wl::Colour> {
        // Layer 0 means that no layer is selected, and the empty optional reports that there is no
        // tint.
        if (materials::materialEditor().selectedLayer == 0) return std::nullopt;
        const materials::Rgb tint = materials::materialRowColour(materials::editor_id::colourMultiplier);
        return static_cast<wl::Colour>(materials::linearToSrgbColorRef(tint[0], tint[1], tint[2]));
    };
    // The Apply button (6280) is accented while it has changes for the host; other toggles
    // keep their own answer.
    static std::function<bool(int)> otherToggles;
    // Keeps the callback found on the first run only. On a second run toggleOn already holds the
    // lambda set below, and storing that one would make it call itself without end for every id
    // except 6280.
    if (!otherToggles) otherToggles = panels.toggleOn ? panels.toggleOn : [](int) { return false; };
    panels.toggleOn = [](int id) { return id == 6280 ? materials::applyButtonAccented(id) : otherToggles(id); };
    // Taking the link out before appending it keeps a repeated hookup from putting it in the chain
    // twice.
    removeShellCommandHandler(materialEditorCommandLink);
    appendShellCommandHandler(materialEditorCommandLink);

    materials::MaterialListerHost& lister = materials::materialListerHost();
    lister.viewportWindow = [] { return shellState().viewport; };
    lister.showObjectsTab = [] {
        shellState().rightTab = kObjectsTab;
        switchSideTab();
    };
    lister.openWithDesktop = [](const std::string& target) { return desktop_open::openWithDesktop(target); };
    removeShellCommandHandler(materialListerCommandLink);
    appendShellCommandHandler(materialListerCommandLink);
}

int materialEditorCommandLink(wl::WindowHandle, int id, int code, std::intptr_t) {
    return materials::materialEditorCommand(id, code);
}

}  // namespace studio
