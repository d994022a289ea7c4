// The shell's material commands (2800..2849): selection, presets, duplicate, object
// selection, the diagnostic dump, assignments, and clay mode with its menu.

#include "app/process/log_stream.h"
#include "app/records/clay_flags.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_lister.h"  // circle: the lister's operations, entries, window and commands call one another
#include "ui/materials/material_presets.h"
#include "ui/materials/viewer_materials.h"

namespace materials {

namespace {

void materialCommandsStatus(const std::string& text) {
    if (const auto& set = materialEditorHost().setStatus) set(text);
}

// Ends the commands that may change materials or clay: it brings the clay button, an open lister
// and the editor up to date and returns 1 for handled.
int commonTail() {
    setClayButtonText();
    refreshListerIfOpen();
    refreshMaterialEditorControls();
    return 1;
}

}  // namespace

std::uint32_t clayWord() { return clayFlagsWord(viewerMaterials().clay); }

// Returned by reference so that the caller can store the button's handle here; it is 0 until then.
wl::WindowHandle& clayButton() {
    static wl::WindowHandle button = 0;
    return button;
}

void setClayButtonText() {
    const wl::WindowHandle button = clayButton();
    // The stored handle can outlast its window, so it is tested before use.
    if (!button || !wl::isWindow(button)) return;
    const std::string text = clayButtonLabel(viewerMaterials().clay);
    if (wl::getWindowText(button) != text) wl::setWindowText(button, text);
}

void dumpMaterialLister() {
    MaterialListerState& s = materialLister();
    // The recount must come before the lookup below, or objects_using would report old counts.
    if (s.countsStale) recountMaterialUsage();
    const ViewerMaterialRegistry& r = viewerMaterials();
    const std::uint32_t selected = materialEditor().selectedLayer;
    const auto used = s.objectCounts.find(selected);
    log_stream::writeLine(
        "MATERIAL LISTER DUMP selected=" + std::to_string(selected) +
        " name=" + log_stream::escapeValue(selected ? listerMaterialName(selected) : std::string()) +
        " viewer_materials=" + std::to_string(r.savedMaterials.size()) +
        " session_layers=" + std::to_string(r.installedMaterials.size()) + " base=" + std::to_string(firstViewerLayer()) +
        " assignments=" + std::to_string(r.assignments.size()) +
        " objects_using=" + std::to_string(used == s.objectCounts.end() ? 0 : used->second) +
        " entries=" + std::to_string(s.entries.size()) + " clay=" + std::to_string(clayWord()) +
        " linked=" + (s.linked ? "1" : "0"));
    for (const ListerEntry& e : s.entries)
        log_stream::writeLine("MATERIAL LISTER ENTRY layer=" + std::to_string(e.layer) +
                              " name=" + log_stream::escapeValue(e.name));
    for (const MaterialAssignment& a : r.assignments)
        log_stream::writeLine("MATERIAL LISTER ASSIGNMENT object=" + log_stream::escapeValue(a.object) +
                              " from=" + log_stream::escapeValue(a.from) + " to=" + log_stream::escapeValue(a.to));
}

// Runs one command and returns 1 when handled, 2 for the ids that skip the refresh (2804, 2806)
// and 0 for an id that is not its own. The argument is a layer for 2800 and a preset index for
// 2801.
int handleMaterialCommand(int id, int argument) {
    const std::uint32_t selected = materialEditor().selectedLayer;
    // A reference into the registry, so assigning to it changes the live clay options.
    ClayOptions& clay = viewerMaterials().clay;
    switch (id) {
        case 2800: selectListerMaterial(static_cast<std::uint32_t>(argument)); return commonTail();
        case 2801:
            // The sign is tested before the cast, as -1 would become a huge index.
            if (argument >= 0 && static_cast<std::size_t>(argument) < materialPresets().size())
                addMaterial(presetMaterial(materialPresets()[static_cast<std::size_t>(argument)]), true);
            return commonTail();
        case 2802:
            // Layer 0 stands for no selection here and in the cases below; the command then does
            // nothing but refresh.
            if (selected) duplicateMaterial(selected);
            return commonTail();
        case 2804: return 2;
        case 2805:
            if (selected) selectObjectsUsing(selected);
            return commonTail();
        case 2806: dumpMaterialLister(); return 2;
        case 2807:
            // The saved assignments are cleared only when applying the empty list reports success;
            // otherwise they are kept.
            if (applyMaterialAssignmentsReported({}, true)) viewerMaterials().assignments.clear();
            return commonTail();
        case 2808:
        case 2809: clay = clayAfterCommand(clay, id, argument); return commonTail();
        case 2810:
        case 2811: return commonTail();
        case 2812:
            if (selected) makeMaterialUnique(selected);
            return commonTail();
        case 2813:
            if (selected) assignToPickedObject(selected);
            return commonTail();
        case 2814:
            if (selected) convertToHostMaterial(selected);
            return commonTail();
        case 2840: {
            const int chosen = showClayMenu();
            // The choice runs as a command of its own, which does the refreshing. 0 means no
            // choice, and 2840 is left out so that the menu cannot reopen itself.
            if (chosen != 0 && chosen != 2840) handleMaterialCommand(chosen, 0);
            return 1;
        }
        case 2841:
            // The text is picked before the switch, so enabled being true here means that clay
            // mode is about to go off.
            materialCommandsStatus(clay.enabled ? "Clay mode off."
                                : "Clay mode on (also used by high-quality renders and render queue jobs saved from now).");
            clay = clayAfterCommand(clay, id, argument);
            return commonTail();
        default:
            // 2842 to 2849 go to clayAfterCommand as they are; 2850 would return 0.
            if (id >= 2842 && id <= 2849) {
                clay = clayAfterCommand(clay, id, argument);
                return commonTail();
            }
            return 0;
    }
}

}  // namespace materials
