/*
 * Builds the main window's menu tree and names the undo steps of commands. The menus are filled
 * from the top down, partly here and partly by helpers that append their own entries, then
 * attached to one bar that goes to a newly created chrome. The two halves are tied together by
 * command numbers: 106, 400, 932 and 935, for example, are menu entries here and also have an undo
 * label, so renumbering one means changing both places.
 */
#include "studio/shell/shell_menus.h"

#include "studio/shell/shell_state.h"
#include "studio/shell/studio_chrome.h"
#include "studio/tools/composition_guides.h"
#include "studio/tools/hotkey_list.h"
#include "studio/tools/live_link_menu.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/selection_outline.h"
#include "studio/tools/view_modes.h"
#include "ui/documents/document_services.h"
#include "ui/navigation/gizmo/dialogs.h"
#include "ui/timeline/animation_panel.h"

namespace studio {
namespace {

// A tab in the text sets off the shortcut shown at the right edge. It is display only: the key
// itself has to be bound elsewhere.
void item(wl::MenuHandle m, int id, const char* text, std::uint32_t flags = 0) { wl::appendMenu(m, wl::MF_STRING | flags, id, text); }
void separator(wl::MenuHandle m) { wl::appendMenu(m, wl::MF_SEPARATOR, 0, ""); }
// With MF_POPUP the argument that otherwise carries a command number carries the submenu handle.
void popup(wl::MenuHandle bar, wl::MenuHandle sub, const char* text) { wl::appendMenu(bar, wl::MF_POPUP, sub, text); }

}  // namespace

// Needs the main window in the shell state, since the chrome is created on it. Calling it again
// builds a complete new tree and replaces the chrome.
wl::MenuHandle buildStudioMenuBar() {
    wl::MenuHandle bar = wl::createPopupMenu();
    wl::MenuHandle file = wl::createPopupMenu();
    documents::buildFileMenu(file);
    separator(file);
    item(file, 105, "Save lighting...");
    item(file, 106, "Load lighting...");
    separator(file);
    item(file, 112, "Save viewport snapshot...");
    item(file, 935, "Scene state changes...");
    separator(file);
    item(file, 2960, "Publish for Player...");
    item(file, 5820, "Import client views (.hviews)...");
    separator(file);
    item(file, 108, "Exit");

    wl::MenuHandle edit = wl::createPopupMenu();
    item(edit, 930, "Undo\tCtrl+Z");
    item(edit, 931, "Redo\tCtrl+Y");
    separator(edit);
    item(edit, 934, "Preferences...");

    wl::MenuHandle view = wl::createPopupMenu();
    item(view, 400, "Create camera from view\tCtrl+K");
    item(view, 109, "Home camera");
    item(view, 104, "Orbit preview");
    item(view, 107, "Pause / Resume");
    item(view, 202, "Color correction");
    item(view, 203, "Render settings");
    separator(view);
    // The check mark is read once, while the menu is being built, as it is for the animation
    // timeline below. A later change of the setting does not alter this entry by itself.
    item(view, 933, "Show render frame", renderFrameShown() ? wl::MF_CHECKED : 0);
    appendSelectionOutlineMenuItem(view);
    item(view, 6200, "Animation timeline", timeline::isAnimationBarVisible() ? wl::MF_CHECKED : 0);
    item(view, 932, "Camera resolution: custom W \xC3\x97 H...");
    item(view, 2994, "360 preview (equirectangular)");
    item(view, 2995, "VR180 preview");
    separator(view);
    wl::MenuHandle viewModes = wl::createPopupMenu();
    buildViewModeMenu(viewModes);
    popup(view, viewModes, "View mode (render element)");
    wl::MenuHandle guides = wl::createPopupMenu();
    buildGuidesMenu(guides);
    popup(view, guides, "Composition guides");

    wl::MenuHandle tools = wl::createPopupMenu();
    item(tools, 118, "High Quality Render\tCtrl+R");
    item(tools, 4600, "Save last render as...");
    item(tools, 4606, "Copy last render");
    item(tools, 114, "Cancel high-quality render", wl::MF_GRAYED);
    item(tools, 2975, "Render history...");
    item(tools, 2971, "Draw render region");
    // These three numbers fall into the first range of commandUndoLabel, so all of them share the
    // label "Lighting preset".
    wl::MenuHandle presets = wl::createPopupMenu();
    item(presets, 101, "Daylight (noon)");
    item(presets, 102, "Golden hour");
    item(presets, 103, "Overcast");
    popup(tools, presets, "Lighting presets");
    separator(tools);
    // This helper receives the View menu as well, which is already filled, so anything it appends
    // there lands below the composition guides.
    buildTransformMenu(tools, view);

    wl::MenuHandle live = wl::createPopupMenu();
    // Greyed, so it serves as a line of text and not as a command; the wording is only the
    // starting value.
    item(live, 860, "Status: unknown", wl::MF_GRAYED);
    separator(live);
    item(live, 862, "Copy port");
    item(live, 863, connectHelpMenuText().c_str());

    wl::MenuHandle feedback = wl::createPopupMenu();
    item(feedback, 4802, "Report a problem...");
    item(feedback, 4803, "Open logs folder");

    wl::MenuHandle help = wl::createPopupMenu();
    item(help, 120, "Quick guide");
    item(help, 121, "User guide");
    item(help, static_cast<int>(hotkeyListCommandId()), "Hotkey list");
    item(help, 1648, "Scene statistics...");
    separator(help);
    item(help, 1430, "Check for updates...");
    item(help, 1420, "About Halcyte");

    popup(bar, file, "File");
    popup(bar, edit, "Edit");
    popup(bar, view, "View");
    popup(bar, tools, "Tools");
    popup(bar, live, "Live Link");
    popup(bar, feedback, "Feedback");
    popup(bar, help, "Help");

    StudioShellState& s = shellState();
    // The new chrome is finished before the old one is taken down, and the shell state points to
    // the old one until then. The old chrome needs its explicit destroy call before the
    // assignment, which frees the object. On the first build there is no old chrome and that call
    // is skipped.
    auto next = std::make_unique<StudioChrome>();
    createStudioChrome(*next, s.main, bar);
    if (s.chrome) destroyStudioChrome(*s.chrome);
    s.chrome = std::move(next);
    return bar;
}

// Returns null for a command without a label, so callers must test the result before using it as
// text. The ranges are checked before the single numbers: 1905 gives "Lighting preset", whereas
// 1910 lies between two ranges, matches no case and gives null.
const char* commandUndoLabel(int id) {
    if ((id >= 101 && id <= 103) || id == 1891 || (id >= 1900 && id <= 1909) || (id >= 1920 && id <= 1969))
        return "Lighting preset";
    // The range ends at 963 on purpose of the numbering: 964 is the command that deletes a light
    // and has its own case below.
    if (id >= 960 && id <= 963) return "Add light";
    switch (id) {
        case 106: return "Load lighting";
        case 170: return "Camera type";
        case 172: return "Exposure mode";
        case 176: return "Reset lens";
        // Commands that share a case share one label, as the four for the camera resolution do, so
        // their undo steps read the same.
        case 177: case 932: case 7040: case 7041: return "Camera resolution";
        case 400: return "Add camera";
        case 401: return "Delete camera";
        case 402: return "Update camera";
        case 406: return "Camera clipping";
        case 500: return "Material tint";
        case 502: return "Reset material";
        case 610: case 611: return "New scene state";
        case 612: return "Apply scene state";
        case 613: return "Update scene state";
        case 614: return "Rename scene state";
        case 615: return "Delete scene state";
        case 935: return "Scene state changes";
        case 964: return "Delete light";
        case 1880: return "Physical sun & sky";
        case 1881: return "Clouds";
        case 1882: return "Cloud variety";
        case 1883: return "Cloud shadows";
        case 1884: return "Keep the sun clear";
        case 1885: return "Cloud style";
        case 4100: case 4102: return "Motion blur";
        case 5500: return "Spatial filter";
        default: return nullptr;
    }
}

}  // namespace studio
