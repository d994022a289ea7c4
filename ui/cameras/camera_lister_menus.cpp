// The camera lister's menus (camera, group, filter) and its in-place rename box.
#include "ui/cameras/camera_lister_window.h"

#include "platform/wl/menu.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/cameras/lister_geometry.h"
#include "ui/themed_menu.h"

#include <algorithm>

namespace cameras {
namespace {

// A menu entry and the size it stands for. The position in kPresets is part of the menu id.
struct ResolutionPreset {
    const char* label;
    std::uint32_t width, height;
};
// Entry i has menu id 100 + i, so adding a preset also means changing the loop bound and the id
// range in showCameraMenu. The ids from 199 upwards are taken by the group entries.
constexpr ResolutionPreset kPresets[10] = {
    {"HD 1280 x 720", 1280, 720},         {"Full HD 1920 x 1080", 1920, 1080}, {"QHD 2560 x 1440", 2560, 1440},
    {"4K UHD 3840 x 2160", 3840, 2160},   {"8K UHD 7680 x 4320", 7680, 4320}, {"DCP 2K 2048 x 1080", 2048, 1080},
    {"DCP 4K 4096 x 2160", 4096, 2160},   {"Square 2048 x 2048", 2048, 2048}, {"Portrait 1080 x 1920", 1080, 1920},
    {"A-series 3508 x 2480", 3508, 2480}};
// Limits the group entries to ids 201 to 700; further groups are not listed in the submenu.
constexpr std::size_t kMaxGroupsInMenu = 500;

std::uint32_t flagsOf(bool greyed, bool checked = false) {
    return wl::MF_STRING | (greyed ? wl::MF_GRAYED : 0) | (checked ? wl::MF_CHECKED : 0);
}

// Joins the names that are set and skips empty ones, so "Day", "", "Plan", "" gives "Day · Plan",
// and four empty names give an empty string. Callers use the empty result to tell that nothing is
// bound.
std::string joinedNames(const std::string (&names)[4]) {
    std::string out;
    for (const std::string& n : names)
        if (!n.empty()) out += (out.empty() ? "" : " \u00B7 ") + n;
    return out;
}

// With TPM_RETURNCMD the chosen id comes back as the return value and no command message is sent.
// A dismissed menu returns 0, so the selectable entries have ids from 1 upwards.
std::uint32_t track(wl::MenuHandle menu, wl::Point screen, wl::WindowHandle owner) {
    return themedTrackPopupMenu(menu, wl::TPM_RETURNCMD | wl::TPM_RIGHTBUTTON, screen.x, screen.y, 0, owner);
}

// Handles the keys and the focus loss that end a rename, and leaves the rest to the edit control.
// refData is the CameraListerWindow passed in by ensureRenameBox, so that object has to outlive
// the edit box.
std::intptr_t renameEditProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                             std::uintptr_t, std::uintptr_t refData) {
    auto* self = reinterpret_cast<CameraListerWindow*>(refData);
    switch (m) {
        case wl::WM_KEYDOWN:
            if (wp == wl::VK_RETURN || wp == wl::VK_ESCAPE) {
                // Return commits and Escape discards. If the name is refused, endRename gives
                // false and the focus stays in the box. Otherwise the rename is already over when
                // the focus moves, so the WM_KILLFOCUS this causes finds nothing left to do.
                if (self->endRename(wp == wl::VK_RETURN, true) && self->window) wl::setFocus(self->window);
                return 0;
            }
            break;
        case wl::WM_CHAR:
            // The key press is followed by its character message. Swallowing it keeps a
            // single-line edit control from beeping.
            if (wp == '\r' || wp == 0x1B) return 0;
            break;
        case wl::WM_KILLFOCUS:
            // Clicking elsewhere commits the text. A refused name is dropped without a beep, since
            // the box is closing anyway.
            self->endRename(true, false);
            break;
        case wl::WM_GETDLGCODE:
            // Claims both keys for the box, so that dialog key handling does not take them as its
            // default and cancel buttons.
            if (wp == wl::VK_RETURN || wp == wl::VK_ESCAPE) return wl::DLGC_WANTALLKEYS;
            break;
        default:
            break;
    }
    return wl::defSubclassProc(w, m, wp, lp);
}

}  // namespace

// Builds the menu, waits for the choice and then acts on it. The ids belong to this menu and
// differ from the notify codes: entry 2 sends 3, entry 8 sends 9 and entry 98 sends 8.
void CameraListerWindow::showCameraMenu(std::size_t c, wl::Point screen) {
    if (c >= model.cameras.size()) return;
    // This reference is used just while the menu is built. The actions further down go through the
    // index c, because they may change the camera list.
    const CameraBookmark& camera = model.cameras[c];
    const bool home = isHomeCamera(camera);
    wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, flagsOf(false), 1, "Look through camera");
    wl::appendMenu(menu, flagsOf(false), 2, "Update from current view");
    wl::appendMenu(menu, flagsOf(home), 3, "Rename...");
    wl::appendMenu(menu, flagsOf(home), 4, "Delete");
    // Without a callback, or with an empty label from it, the entry stays visible but greyed and
    // tells the user what to start first.
    std::string hostLabel = model.sendToHostLabel ? model.sendToHostLabel() : std::string();
    if (hostLabel.empty())
        wl::appendMenu(menu, flagsOf(true), 8, "Send camera to 3ds Max / Blender (start Live Link first)");
    else
        wl::appendMenu(menu, flagsOf(false), 8, hostLabel);
    wl::appendMenu(menu, flagsOf(false), 9, "Add to camera path (animation)");
    if (cameraReorderEnabled()) {
        bool can = model.canReorder(c);
        // A negative neighbour means there is nowhere to go in that direction, so the entry is
        // greyed. The tab character puts the shortcut in the menu's right-hand column.
        wl::appendMenu(menu, flagsOf(!can || model.reorderNeighbour(c, -1) < 0), 10, "Move up\tAlt+Up");
        wl::appendMenu(menu, flagsOf(!can || model.reorderNeighbour(c, 1) < 0), 11, "Move down\tAlt+Down");
    }
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, flagsOf(false), 5, "Attach active scene state");
    const std::string names[4] = {camera.sceneState, camera.lightingState, camera.layoutState, camera.materialsState};
    std::string bound = joinedNames(names);
    wl::appendMenu(menu, flagsOf(bound.empty()), 6,
                   bound.empty() ? std::string("Detach scene states") : "Detach scene states (" + bound + ")");
    wl::appendMenu(menu, flagsOf(false), 7, "Scene states per view...");

    wl::MenuHandle sizes = wl::createPopupMenu();
    // An output width of 0 stands for the project size; choosing this entry stores 0 x 0.
    wl::appendMenu(sizes, flagsOf(false, camera.outputWidth == 0), 99, "Project size");
    // Records whether some entry already carries the check mark. A camera at 1920 x 1080 matches a
    // preset; one at 1600 x 900 matches none, so the custom entry is checked and shows its size.
    bool matched = camera.outputWidth == 0;
    for (std::size_t i = 0; i < 10; ++i) {
        bool on = camera.outputWidth == kPresets[i].width && camera.outputHeight == kPresets[i].height;
        matched = matched || on;
        wl::appendMenu(sizes, flagsOf(false, on), 100 + i, kPresets[i].label);
    }
    wl::appendMenu(sizes, wl::MF_SEPARATOR, 0, "");
    if (!matched)
        wl::appendMenu(sizes, flagsOf(false, true), 98,
                       "Custom (" + std::to_string(camera.outputWidth) + " \u00D7 " + std::to_string(camera.outputHeight) + ")...");
    else
        wl::appendMenu(sizes, flagsOf(false), 98, "Custom W \u00D7 H...");
    wl::appendMenu(menu, wl::MF_POPUP, reinterpret_cast<std::uintptr_t>(sizes), "Output resolution");

    wl::MenuHandle groups = wl::createPopupMenu();
    // Negative when the camera is in no known group, which puts the check mark on "No group".
    const int current = model.groupIndexOf(camera);
    wl::appendMenu(groups, flagsOf(false, current < 0), 200, "No group");
    if (!model.groups.empty()) wl::appendMenu(groups, wl::MF_SEPARATOR, 0, "");
    for (std::size_t g = 0; g < std::min(model.groups.size(), kMaxGroupsInMenu); ++g)
        wl::appendMenu(groups, flagsOf(false, current == static_cast<int>(g)), 201 + g, model.groups[g].name);
    wl::appendMenu(groups, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(groups, flagsOf(false), 199, "New group...");
    wl::appendMenu(menu, wl::MF_POPUP, reinterpret_cast<std::uintptr_t>(groups), "Move to group");

    std::uint32_t id = track(menu, screen, parent ? parent : window);
    // Destroying a menu also destroys the submenus attached to it with MF_POPUP, so sizes and
    // groups need no call of their own.
    wl::destroyMenu(menu);
    const auto index = static_cast<std::int64_t>(c);
    switch (id) {
        case 0: break;
        case 1: notify(1, index); break;
        case 2: notify(3, index); break;
        case 3: beginCameraRename(c); break;
        case 4: notify(4, index); break;
        case 5: notify(5, index); break;
        case 6: notify(6, index); break;
        case 7: notify(7, index); break;
        case 8: notify(9, index); break;
        case 9: notify(10, index); break;
        case 10:
        case 11:
            // moveActiveCamera acts on the active camera and takes no index, so this camera has to
            // be made active first.
            model.setActiveCamera(index);
            model.moveActiveCamera(id == 10 ? -1 : 1, "menu");
            break;
        case 98: notify(8, index); break;
        case 99: model.setCameraResolution(c, 0, 0); break;
        case 199: {
            std::size_t g = model.addGroup();
            // The camera joins the group before the rename starts, so it stays there even if the
            // user presses Escape in the rename box.
            model.setCameraGroup(c, static_cast<std::int64_t>(g));
            beginGroupRename(g);
            break;
        }
        case 200: model.setCameraGroup(c, -1); break;
        default:
            // Turns an id back into an index: 105 is kPresets[5], and 203 is group 2. Both ranges
            // are checked before the id is used.
            if (id >= 100 && id < 110)
                model.setCameraResolution(c, kPresets[id - 100].width, kPresets[id - 100].height);
            else if (id >= 201 && id < 201 + kMaxGroupsInMenu)
                model.setCameraGroup(c, static_cast<std::int64_t>(id - 201));
            break;
    }
    // Reached after every choice and also after a dismissed menu.
    notify(0, 0);
}

// Serves group headers and the empty part of the list. With g at -1 or out of range the group
// entries are left out, and just new, collapse and expand remain.
void CameraListerWindow::showGroupMenu(std::int64_t g, wl::Point screen) {
    const bool isGroup = g >= 0 && static_cast<std::size_t>(g) < model.groups.size();
    wl::MenuHandle menu = wl::createPopupMenu();
    if (isGroup) {
        const CameraGroup& group = model.groups[static_cast<std::size_t>(g)];
        // Counts the cameras of this group in the whole model, including those the filter hides.
        // An empty group has its two render entries greyed.
        std::size_t members = 0;
        for (const CameraBookmark& c : model.cameras)
            if (!c.group.empty() && model.groupIndexOf(c) == g) ++members;
        const std::string names[4] = {group.sceneState, group.lightingState, group.layoutState, group.materialsState};
        std::string bound = joinedNames(names);
        wl::appendMenu(menu, flagsOf(false), 1, "Rename group...");
        wl::appendMenu(menu, flagsOf(false), 2, "Delete group (keep cameras)");
        wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
        wl::appendMenu(menu, flagsOf(false), 6,
                       bound.empty() ? std::string("Scene states for this group...")
                                     : "Scene states for this group...  (" + bound + ")");
        wl::appendMenu(menu, flagsOf(members == 0), 7, "Render group");
        wl::appendMenu(menu, flagsOf(members == 0), 8, "Add group to queue");
        wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    }
    wl::appendMenu(menu, flagsOf(false), 3, "New group");
    wl::appendMenu(menu, flagsOf(model.groups.empty()), 4, "Collapse all groups");
    wl::appendMenu(menu, flagsOf(model.groups.empty()), 5, "Expand all groups");
    std::uint32_t id = track(menu, screen, parent ? parent : window);
    wl::destroyMenu(menu);
    switch (id) {
        case 1: if (isGroup) beginGroupRename(static_cast<std::size_t>(g)); break;
        case 2: if (isGroup) model.deleteGroup(static_cast<std::size_t>(g)); break;
        // addGroup returns the new group's index, which leads straight into naming it.
        case 3: beginGroupRename(model.addGroup()); break;
        case 4: model.setAllGroupsCollapsed(true); break;
        case 5: model.setAllGroupsCollapsed(false); break;
        case 6: if (isGroup) notify(11, g); break;
        case 7: if (isGroup) notify(12, g); break;
        case 8: if (isGroup) notify(13, g); break;
        default: break;
    }
}

// Entry ids are the filter value plus one, because 0 has to stay free for a dismissed menu. A
// fifth filter would need both the loop bound and the id check changed.
void CameraListerWindow::showFilterMenu(wl::Point screen) {
    wl::MenuHandle menu = wl::createPopupMenu();
    for (int i = 0; i < 4; ++i)
        wl::appendMenu(menu, flagsOf(false, static_cast<int>(model.filter) == i), static_cast<std::uintptr_t>(i + 1),
                       cameraListerFilterText(static_cast<CameraListerFilter>(i)));
    std::uint32_t id = track(menu, screen, parent ? parent : window);
    wl::destroyMenu(menu);
    if (id < 1 || id > 4) return;
    // The filtered list may be much shorter, so it is shown from its top.
    model.scroll = 0;
    model.setFilter(static_cast<CameraListerFilter>(id - 1));
}

namespace {

// Creates the edit box on first use and keeps it for later renames; it is created again if its
// window has gone. The 10 x 10 size does not matter, since openRenameBox moves the box before
// showing it. Returns false when the box cannot be created.
bool ensureRenameBox(CameraListerWindow& self) {
    CameraLister& model = self.model;
    if (model.renameEdit && wl::isWindow(model.renameEdit)) return true;
    model.renameEdit = wl::createWindowEx(0, "EDIT", "", wl::WS_CHILD | wl::ES_AUTOHSCROLL, 0, 0, 10, 10, self.window, 2);
    if (!model.renameEdit) return false;
    wl::sendMessage(model.renameEdit, wl::WM_SETFONT, self.font, 0);
    wl::sendMessage(model.renameEdit, wl::EM_LIMITTEXT, 128, 0);
    // Hands the window object to renameEditProc as refData.
    wl::setWindowSubclass(model.renameEdit, renameEditProc, 1, reinterpret_cast<std::uintptr_t>(&self));
    return true;
}

// The caller has to set renamingCamera or renamingGroup first, because endRename uses them to
// decide what the text is for. physical is in physical client pixels, unlike the row rectangles.
void openRenameBox(CameraListerWindow& self, const std::string& text, wl::Rect physical) {
    CameraLister& model = self.model;
    wl::setWindowText(model.renameEdit, text);
    wl::moveWindow(model.renameEdit, physical.left, physical.top, physical.width(), physical.height(), true);
    // Set before the box gets the focus, so that a focus loss right afterwards already ends the
    // rename properly.
    model.renameActive = true;
    wl::showWindow(model.renameEdit, wl::SW_SHOW);
    wl::setFocus(model.renameEdit);
    // Selects the whole name, so typing replaces it.
    wl::sendMessage(model.renameEdit, wl::EM_SETSEL, 0, -1);
}

}  // namespace

// Does nothing for the home camera, for an index out of range, or for a camera that has no row at
// the moment.
void CameraListerWindow::beginCameraRename(std::size_t c) {
    if (c >= model.cameras.size() || isHomeCamera(model.cameras[c])) return;
    std::optional<std::size_t> row = model.rowOfCamera(c);
    if (!row || !ensureRenameBox(*this)) return;
    wl::Rect r = rowRect(*row);
    const float s = scale();
    model.renamingCamera = static_cast<std::int64_t>(c);
    // At most one of the two indices is set. endRename tests the group first, so a stale group
    // index would send the text to the wrong place.
    model.renamingGroup = -1;
    // Covers the name line that paintCard draws under the thumbnail. At scale 2 the box is 350 x
    // 48 physical pixels.
    int x = lister::nearest(r.left * s), y = lister::nearest((r.top + 87) * s);
    openRenameBox(*this, model.cameras[c].name, {x, y, x + lister::nearest(175 * s), y + lister::nearest(24 * s)});
}

void CameraListerWindow::beginGroupRename(std::size_t g) {
    if (g >= model.groups.size()) return;
    std::optional<std::size_t> row = model.rowOfGroup(g);
    if (!row || !ensureRenameBox(*this)) return;
    // Scrolls before rowRect is asked, because the rectangle depends on the scroll position and
    // the box would otherwise open at the old place.
    scrollRowIntoView(*row);
    wl::Rect r = rowRect(*row);
    const float s = scale();
    model.renamingGroup = static_cast<std::int64_t>(g);
    model.renamingCamera = -1;
    // The box leaves 44 logical pixels free on either side, for the chevron and folder icon on the
    // left and the count on the right. A header 250 wide gives a box of 162, and a narrow one
    // never less than 40.
    int x = lister::nearest((r.left + 44) * s), y = lister::nearest((r.top + 2) * s);
    openRenameBox(*this, model.groups[g].name,
                  {x, y, x + lister::nearest(std::max(r.right - r.left - 88, 40) * s), y + lister::nearest(22 * s)});
}

// Returns true when no rename is open any more, which includes the case where none was. False
// means the name was refused and the box is still open.
bool CameraListerWindow::endRename(bool commit, bool fromKeyboard) {
    if (!model.renameActive) return true;
    if (commit) {
        std::string text = wl::getWindowText(model.renameEdit);
        bool accepted = true;
        if (model.renamingGroup >= 0)
            accepted = model.commitGroupRename(static_cast<std::size_t>(model.renamingGroup), text);
        else if (model.renamingCamera >= 0)
            accepted = model.commitCameraRename(static_cast<std::size_t>(model.renamingCamera), text);
        // Just a refusal from the keyboard keeps the box open. On a focus loss the user is already
        // elsewhere, so the box closes and the refused text is dropped.
        if (!accepted && fromKeyboard) {
            wl::messageBeep(wl::MB_ICONINFORMATION);
            return false;
        }
    }
    // Cleared before the box is hidden: hiding a focused window can take its focus away, and the
    // nested endRename call then returns at the top.
    model.renameActive = false;
    model.renamingCamera = model.renamingGroup = -1;
    wl::showWindow(model.renameEdit, wl::SW_HIDE);
    model.rebuild();
    return true;
}

}  // namespace cameras
