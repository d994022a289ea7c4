// The material lister window: painting of the grid and list, the toolbar and its menus,
// scrolling, selecting, the context menu and dragging a material onto the viewport.

#include "ui/materials/material_lister_window.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/process/log_stream.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "platform/wl/input.h"
#include "platform/wl/menu.h"
#include "storage/viewer_settings.h"
#include "ui/cameras/camera_link.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_file_dialog.h"
#include "ui/materials/material_library.h"
#include "ui/materials/material_lister.h"  // circle: the lister's operations, entries, window and commands call one another
#include "ui/materials/material_presets.h"
#include "ui/materials/viewer_materials.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/rollout_panel.h"
#include "ui/shell_services.h"
#include "ui/scope_guards.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_dialog/themed_buttons.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

namespace materials {

namespace {

// Runs the lister as one child window that paints itself. Painting, hit tests and scrolling all
// ask listerGeometry() and listerToolbarButtons() afresh, so what is drawn and what is clicked
// agree. listerProc hands messages to handlers that change the shared materialLister() state and
// request a repaint; a new search text or filter must also rebuild the entries first, because
// painting reads them as they stand. A drag passes through press, move and release, and the
// release leaves a pendingDrop and asks the viewport for a pick, which onViewportPick completes.
// The clay button and its menu work on the viewer's clay options instead.
constexpr const char* kClassName = "HalcyteMaterialLister";
constexpr int kSearchId = 1;
constexpr wl::Colour kHeaderFill = wl::rgb(39, 39, 39), kContentFill = wl::rgb(28, 28, 28),
                     kSelectedFill = wl::rgb(74, 54, 34), kHighlight = wl::rgb(255, 184, 105),
                     kGrey = wl::rgb(171, 171, 171), kWhite = wl::rgb(255, 255, 255), kBadge = wl::rgb(166, 85, 8),
                     kEditFill = wl::rgb(48, 48, 48), kThumb = wl::rgb(82, 82, 82), kThumbDragged = wl::rgb(232, 125, 13);

// Scale 1 stands in until the window handle is stored, so pixel sizes taken before that are
// unscaled.
float scaleOf() {
    const MaterialListerState& s = materialLister();
    return s.window ? uiScale(s.window) : 1.0f;
}

int px(int logical) { return listerPixels(logical, scaleOf()); }

// Each half is read as a signed 16-bit number: while the mouse is captured, a point left of or
// above the window is negative, and 0xFFF6 has to become -10, not 65526.
wl::Point clientPoint(std::intptr_t lp) {
    const auto v = static_cast<std::uintptr_t>(lp);
    return {static_cast<std::int16_t>(wl::loWord(v)), static_cast<std::int16_t>(wl::hiWord(v))};
}

// No background erase is asked for, since painting fills the whole client area itself.
void repaint() {
    if (materialLister().window) wl::invalidateRect(materialLister().window, nullptr, false);
}

// At scale 1 and a width of 300 the button spans x 238 to 296. placeSearchField keeps its field
// clear of it.
wl::Rect viewButtonRect(int W) { return {W - px(62), px(4), W - px(4), px(28)}; }

std::vector<ListerToolbarButton> toolbarButtons() {
    return listerToolbarButtons(scaleOf(), materialEditorHost().uiFont ? materialEditorHost().uiFont() : 0);
}

std::uint32_t itemFlags(bool greyed, bool checked = false) {
    return wl::MF_STRING | (greyed ? wl::MF_GRAYED : 0) | (checked ? wl::MF_CHECKED : 0);
}

// Each menu of the lister says in the log that it opens, for tools that drive it by keys.
int track(wl::MenuHandle menu, wl::Point screen, const char* kind) {
    log_stream::writeLine(std::string("MATERIAL LISTER MENU kind=") + kind);
    // TPM_RETURNCMD makes the chosen item's id the return value, and 0 when the menu is dismissed,
    // so item ids must not be 0.
    const int chosen = static_cast<int>(themedTrackPopupMenu(menu, wl::TPM_RETURNCMD | wl::TPM_RIGHTBUTTON, screen.x,
                                                             screen.y, 0, studioShellWindow()));
    // The menu is used up here; callers must not touch the handle after track returns.
    wl::destroyMenu(menu);
    return chosen;
}

wl::Point anchorBelow(const wl::Rect& r) { return wl::clientToScreen(materialLister().window, {r.left, r.bottom}); }

void logView() { log_stream::writeLine(std::string("MATERIAL LISTER VIEW mode=") + (materialLister().gridMode ? "grid" : "list")); }

void showViewMenu(const wl::Rect& button) {
    MaterialListerState& s = materialLister();
    wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, itemFlags(false, s.gridMode), 1, "Grid (preview balls)");
    wl::appendMenu(menu, itemFlags(false, !s.gridMode), 2, "List (name, kind, objects)");
    const int chosen = track(menu, anchorBelow(button), "view");
    // A dismissed menu leaves the mode, the stored setting and the scroll position alone.
    if (chosen != 1 && chosen != 2) return;
    s.gridMode = chosen == 1;
    // createMaterialLister reads this setting back when the window is made.
    storage::writeViewerSetting("materialListerView", s.gridMode ? "grid" : "list");
    logView();
    // Grid and list cells differ in size, so the old offset would point at unrelated entries; the
    // view returns to the top.
    s.scrollOffset = listerGeometry().clamp(0);
    repaint();
}

// Builds one submenu per preset group, in the order in which the groups first appear among the
// presets.
void showNewMaterialMenu(wl::Point screen) {
    wl::MenuHandle menu = wl::createPopupMenu();
    std::vector<std::string> groups;
    const auto presets = materialPresets();
    for (const MaterialPreset& p : presets)
        if (std::find(groups.begin(), groups.end(), p.group) == groups.end()) groups.push_back(p.group);
    for (const std::string& group : groups) {
        wl::MenuHandle sub = wl::createPopupMenu();
        // The id comes from the position in the whole preset list, not in the group: the third
        // preset is 1002 in whichever submenu it stands.
        for (std::size_t i = 0; i < presets.size(); ++i)
            if (group == presets[i].group)
                wl::appendMenu(sub, itemFlags(false), static_cast<std::uintptr_t>(1000 + i), presets[i].displayName);
        wl::appendMenu(menu, wl::MF_POPUP, reinterpret_cast<std::uintptr_t>(sub), group);
    }
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    // Layer 0 means that no material is selected, so there is nothing to duplicate.
    wl::appendMenu(menu, itemFlags(materialEditor().selectedLayer == 0), 1, "Duplicate the selected material");
    // The result is passed on unfiltered, so runNewMaterialChoice also receives the 0 of a
    // dismissed menu.
    runNewMaterialChoice(track(menu, screen, "new"));
}

void showLibraryMenu(wl::Point screen) {
    const std::filesystem::path user = libraryFolder();
    // This list stays unchanged until the choice is handled, so the id minus 1000 still indexes
    // the file that was shown.
    const std::vector<std::filesystem::path> files = libraryFiles({shippedLibraryFolder(), user});
    wl::MenuHandle menu = wl::createPopupMenu();
    for (std::size_t i = 0; i < files.size(); ++i)
        wl::appendMenu(menu, itemFlags(false), static_cast<std::uintptr_t>(1000 + i), files[i].stem().string());
    // The greyed placeholder's id lies below the file ids and matches none of the branches that
    // handle the choice.
    if (files.empty()) wl::appendMenu(menu, itemFlags(true), 999, "(library is empty)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    const std::uint32_t selected = materialEditor().selectedLayer;
    wl::appendMenu(menu, itemFlags(selected == 0 || user.empty()), 1, "Save the selected material to my library");
    wl::appendMenu(menu, itemFlags(user.empty()), 2, "Open my library folder");
    const int chosen = track(menu, screen, "library");
    beginUndoStep("Material library", false, 0);
    // Declared after beginUndoStep so that the step is closed however this scope is left,
    // including by an exception from the import or save.
    UndoBracketGuard guard;
    // The upper bound is tested as well, so that no id can index past the files.
    if (chosen >= 1000 && static_cast<std::size_t>(chosen - 1000) < files.size()) {
        importMaterial(files[static_cast<std::size_t>(chosen - 1000)], "library:");
    } else if (chosen == 1 && selected != 0) {
        saveMaterialToLibrary(selected);
    } else if (chosen == 2 && !user.empty()) {
        std::error_code ec;
        // The folder may not exist before the first save. The error_code form reports failure
        // without throwing, and the open is tried regardless.
        std::filesystem::create_directories(user, ec);
        if (const auto& open = materialListerHost().openWithDesktop) open(user.string());
    }
}

void showFilterMenu(wl::Point screen) {
    MaterialListerState& s = materialLister();
    wl::MenuHandle menu = wl::createPopupMenu();
    for (int i = 0; i < 6; ++i)
        wl::appendMenu(menu, itemFlags(false, s.filterMode == i), static_cast<std::uintptr_t>(i + 1),
                       kListerFilterNames[i]);
    const int chosen = track(menu, screen, "filter");
    if (chosen < 1 || chosen > 6) return;
    s.filterMode = chosen - 1;
    // The new filter may leave far fewer entries, so the old offset could lie past the end.
    s.scrollOffset = 0;
    rebuildListerEntries();
    repaint();
}

void importFromDialog() {
    beginUndoStep("Import material", false, 0);
    UndoBracketGuard guard;
    // A cancelled dialog yields no path, and the undo step then closes without an import.
    if (const auto path = chooseMaterialFile(studioShellWindow(), false, std::string())) importMaterial(*path, "file:");
}

void showMaterialContextMenu(std::uint32_t layer, wl::Point screen) {
    const MaterialListerState& s = materialLister();
    // A pick counts when it belongs to a listed object and has a material; both are needed to
    // assign to it.
    const bool picked = !pickedObjectKey().empty() && s.pickedMaterial != 0;
    const bool viewer = isViewerMaterialLayer(layer);
    wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, itemFlags(false), 1, "Select objects using this material");
    wl::appendMenu(menu, itemFlags(!picked), 2, "Assign to the picked object (Ctrl+click)");
    // Offered just for the material that the picked surface carries, since the command separates
    // that object from the others sharing it.
    wl::appendMenu(menu, itemFlags(!picked || s.pickedMaterial != layer), 3, "Make unique for the picked object");
    wl::appendMenu(menu, itemFlags(false), 4, "Duplicate");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, itemFlags(false), 5, "Export as Halcyte Material (.hmat)...");
    wl::appendMenu(menu, itemFlags(libraryFolder().empty()), 6, "Save to my library");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, itemFlags(false), 7, "Remove the assignments of this material");
    wl::appendMenu(menu, itemFlags(!viewer), 8, "Delete (unused Halcyte material)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, itemFlags(!convertOffered(layer, cameras::currentHostDisplayName())), 9,
                   "Convert to Halcyte Material in 3ds Max");
    const int chosen = track(menu, screen, "context");
    // Opened after the menu has closed, so no undo step stays open while the user is still
    // choosing.
    beginUndoStep("Material lister", false, 0);
    UndoBracketGuard guard;
    switch (chosen) {
        case 1: selectObjectsUsing(layer); break;
        case 2: assignToPickedObject(layer); break;
        case 3: makeMaterialUnique(layer); break;
        case 4: duplicateMaterial(layer); break;
        case 5: exportMaterial(layer, std::nullopt); break;
        case 6: saveMaterialToLibrary(layer); break;
        case 7: removeAssignmentsOf(layer); break;
        case 8: deleteViewerMaterial(layer); break;
        case 9: convertToHostMaterial(layer); break;
        default: break;
    }
}

// Turns a screen point into one relative to the viewport window: with the viewport at (400, 100),
// the point (450, 130) becomes (50, 30). No viewport, no rectangle or a point outside gives
// nullopt.
std::optional<wl::Point> pointInViewport(wl::Point screen) {
    const auto& viewport = materialListerHost().viewportWindow;
    const wl::WindowHandle v = viewport ? viewport() : 0;
    wl::Rect r{};
    if (!v || !wl::getWindowRect(v, r) || !r.contains(screen)) return std::nullopt;
    return wl::Point{screen.x - r.left, screen.y - r.top};
}

// A listSide of 0 draws the preview at its own size; a larger value scales it to that side.
void drawPreview(wl::Dc& dc, std::uint32_t layer, int x, int y, int listSide) {
    // List mode asks for the same size as the grid and shrinks it when drawing, so switching views
    // needs no second preview size.
    const int side = px(60);
    const std::vector<std::uint32_t>& pixels = materialPreview(layer, side);
    // Without a preview of exactly this size the cell stays blank. The test also keeps the row
    // copies below inside the source.
    if (pixels.size() != static_cast<std::size_t>(side) * side) return;
    wl::Bitmap bitmap(side, side);
    std::uint32_t* out = bitmap.pixels();
    // Copied row by row because a bitmap row may be longer than the visible side.
    for (int row = 0; row < side; ++row)
        std::copy_n(pixels.data() + static_cast<std::size_t>(row) * side, side,
                    out + static_cast<std::size_t>(row) * bitmap.stride());
    bitmap.markDirty();
    if (listSide > 0)
        dc.drawBitmapScaled(bitmap, {x, y, x + listSide, y + listSide});
    else
        dc.drawBitmap(bitmap, x, y);
}

void paintLister(wl::Dc& dc, const wl::Rect& client) {
    MaterialListerState& s = materialLister();
    const float scale = scaleOf();
    const wl::Font font = materialEditorHost().uiFont ? materialEditorHost().uiFont() : 0;
    // The header colour goes over the whole area first and the content colour then covers the
    // lower part, which leaves no pixel unpainted.
    dc.fillRect(client, kHeaderFill);
    if (font) dc.selectFont(font);
    dc.setBkMode(wl::TRANSPARENT);
    drawThemedButton(dc, viewButtonRect(client.width()), s.gridMode ? "Grid \u25BE" : "List \u25BE", kSecondaryButton, 0,
                     scale, font);
    for (const ListerToolbarButton& b : toolbarButtons()) drawThemedButton(dc, b.rect, b.text, kSecondaryButton, 0, scale, font);
    const ListerGeometry g = listerGeometry();
    const wl::Rect content{0, g.headerHeight(), client.width(), client.height()};
    dc.fillRect(content, kContentFill);
    // Cells scrolled partly out of view would otherwise paint over the toolbar. The clip is lifted
    // again before the thumb is drawn.
    dc.intersectClip(content);
    if (s.entries.empty()) {
        dc.setTextColor(kGrey);
        wl::Rect r{content.left + px(10), content.top + px(10), content.right - px(10), content.bottom - px(10)};
        // The scene's material count tells an empty search result from a scene that is not loaded
        // yet.
        dc.drawText(materialEditor().sceneMaterialCount > 0 ? "No material matches the search or filter."
                                                            : "Materials appear when the scene is loaded.",
                    r, wl::DT_WORDBREAK | wl::DT_NOPREFIX);
    }
    const std::uint32_t selected = materialEditor().selectedLayer;
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const wl::Rect cell = g.cellRect(i, s.scrollOffset);
        // Cells wholly outside the content are skipped; a cell that is partly visible is drawn and
        // then cut by the clip.
        if (cell.bottom <= content.top || cell.top >= content.bottom) continue;
        const ListerEntry& e = s.entries[i];
        const bool isSelected = e.layer == selected;
        if (isSelected) dc.fillRect(cell, kSelectedFill);
        const std::string name = (layerEdited(e.layer) ? "\u25CF " : "") + e.name;
        // find is used because operator[] would add an entry for each layer painted. A layer
        // without an entry counts as 0 objects.
        const auto counted = s.objectCounts.find(e.layer);
        const std::size_t count = counted == s.objectCounts.end() ? 0 : counted->second;
        if (s.gridMode) {
            // Centres the ball in its cell: a cell 96 wide and a ball of 60 leave 18 on either
            // side.
            const int B = px(60), x = cell.left + (cell.width() - B) / 2, y = cell.top + px(4);
            drawPreview(dc, e.layer, x, y, 0);
            if (count > 0) {
                const wl::Rect badge = listerBadgeRect(x, y, B, count, scale);
                dc.fillRect(badge, kBadge);
                dc.setTextColor(kWhite);
                wl::Rect t = badge;
                dc.drawText(std::to_string(count), t, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_CENTER);
            }
            // Selection wins over the other colours. Grey is left for scene materials that no
            // object uses; viewer materials stay white even when unused.
            dc.setTextColor(isSelected ? kHighlight : (count > 0 || e.isViewer) ? kWhite : kGrey);
            wl::Rect t{cell.left + px(2), y + B + px(2), cell.right - px(2), cell.bottom - px(2)};
            dc.drawText(name, t, wl::DT_CENTER | wl::DT_WORDBREAK | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS);
        } else {
            const int D = px(60) / 2;
            drawPreview(dc, e.layer, cell.left + px(4), cell.top + (cell.height() - D) / 2, D);
            dc.setTextColor(isSelected ? kHighlight : kWhite);
            // The name stops 110 logical pixels before the right edge and the next column starts
            // at 108, so the two texts cannot overlap.
            wl::Rect t{cell.left + D + px(10), cell.top, cell.right - px(110), cell.bottom};
            dc.drawText(name, t, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS);
            dc.setTextColor(kGrey);
            wl::Rect r{cell.right - px(108), cell.top, cell.right - px(6), cell.bottom};
            dc.drawText(listerRightColumn(materialKindLabel(e.layer), count), r,
                        wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_RIGHT | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS);
        }
    }
    dc.resetClip();
    const wl::Rect thumb = g.thumbRect(s.scrollOffset);
    // Just the top and bottom of the hit rectangle are used; the bar is painted as its own strip,
    // 5 pixels wide at scale 1.
    if (!thumb.empty())
        dc.fillRect({client.width() - px(6), thumb.top, client.width() - px(1), thumb.bottom},
                    s.thumbDrag ? kThumbDragged : kThumb);
}

// Where the lister stands on the screen, for tools that drive it from outside: logged when it
// changed (a panel that moves carries the lister without telling it, so paints check too).
void logPlace(wl::WindowHandle w) {
    static wl::Rect logged{};
    wl::Rect r{};
    if (!wl::getWindowRect(w, r) || r == logged) return;
    logged = r;
    log_stream::writeLine("MATERIAL LISTER PLACE left=" + std::to_string(r.left) + " top=" + std::to_string(r.top) +
                          " width=" + std::to_string(r.width()) + " height=" + std::to_string(r.height()));
}

// Clamps the sum, so callers may overshoot: End adds the full maximum, and from 200 with a maximum
// of 500 the 700 comes back as 500.
void scrollBy(int delta) {
    MaterialListerState& s = materialLister();
    s.scrollOffset = listerGeometry().clamp(s.scrollOffset + delta);
    repaint();
}

void placeSearchField() {
    MaterialListerState& s = materialLister();
    // A size message can arrive while the lister window is still being created, before there is a
    // field to place.
    if (!s.searchField) return;
    wl::Rect client{};
    wl::getClientRect(s.window, client);
    const float scale = scaleOf();
    // Worked out in logical units: a client width of 450 at scale 1.5 is 300, less 72 is 228, or
    // 342 pixels. The 72 leaves room for the view button and the gaps, and the minimum of 40 keeps
    // a very narrow panel from giving a negative width.
    const int logicalWidth = std::max(40, static_cast<int>(client.width() / scale) - 72);
    const int x = px(4), y = px(4), w = listerPixels(logicalWidth, scale), h = px(24);
    // A field already in place is not moved again.
    if (!controlIsAt(s.searchField, x, y, w, h)) wl::moveWindow(s.searchField, x, y, w, h, true);
}

// Tries the scrollbar, the view button, the toolbar and then the entries; the first hit ends the
// search.
void leftButtonDown(wl::Point p) {
    MaterialListerState& s = materialLister();
    // Takes the focus out of the search field, so that the arrow and page keys scroll the list.
    wl::setFocus(s.window);
    const ListerGeometry g = listerGeometry();
    const wl::Rect thumb = g.thumbRect(s.scrollOffset);
    // While there is something to scroll, the whole strip from the thumb's left edge rightwards
    // belongs to the scrollbar, so a click there does not select the cell beneath it.
    if (!thumb.empty() && p.x >= thumb.left && p.y >= g.headerHeight()) {
        if (p.y >= thumb.top && p.y < thumb.bottom) {
            s.thumbDrag = true;
            // mouseMoved works from this starting point and scroll, not from the previous move.
            s.thumbStartY = p.y;
            s.thumbStartScroll = s.scrollOffset;
            // Capture keeps the moves and the release coming when the pointer leaves the window.
            wl::setCapture(s.window);
            repaint();
        } else {
            // A click beside the thumb scrolls one page towards the click.
            scrollBy(p.y < thumb.top ? -g.page() : g.page());
        }
        return;
    }
    wl::Rect client{};
    wl::getClientRect(s.window, client);
    const wl::Rect view = viewButtonRect(client.width());
    if (view.contains(p)) {
        showViewMenu(view);
        return;
    }
    for (const ListerToolbarButton& b : toolbarButtons()) {
        if (!b.rect.contains(p)) continue;
        const wl::Point anchor = anchorBelow(b.rect);
        // The ids are those given out by listerToolbarButtons; a new button needs a line here too.
        if (b.id == 2820) showNewMaterialMenu(anchor);
        if (b.id == 2821) importFromDialog();
        if (b.id == 2822) showLibraryMenu(anchor);
        if (b.id == 2823) showFilterMenu(anchor);
        // The menus and the dialog have finished by now, so the editor's controls can show
        // whatever the choice changed.
        refreshMaterialEditorControls();
        repaint();
        return;
    }
    const int index = g.entryAt(p, s.scrollOffset);
    if (index < 0) return;
    s.pressed = true;
    s.dragging = false;
    // The layer is kept, not the index, so the drop does not depend on the order of the entries at
    // release.
    s.pressedLayer = s.entries[static_cast<std::size_t>(index)].layer;
    s.pressPoint = p;
    wl::setCapture(s.window);
    // Selection happens on the press; a release without a drag then has nothing left to do.
    selectListerMaterial(s.pressedLayer);
    repaint();
}

void mouseMoved(wl::Point p) {
    MaterialListerState& s = materialLister();
    const ListerGeometry g = listerGeometry();
    if (s.thumbDrag) {
        const wl::Rect thumb = g.thumbRect(s.thumbStartScroll);
        const long long view = g.clientHeight - g.headerHeight();
        // The thumb travels the view height less its own height while the content scrolls through
        // maxScroll. With a view of 300, a thumb of 100 and a maximum of 600, moving 50 pixels
        // scrolls 50 * 600 / 200 = 150. Starting from the stored scroll keeps rounding from adding
        // up, long long holds the product, and the minimum of 1 prevents a division by zero.
        s.scrollOffset = g.clamp(static_cast<int>(s.thumbStartScroll + static_cast<long long>(p.y - s.thumbStartY) *
                                                                            g.maxScroll() /
                                                                            std::max(1LL, view - thumb.height())));
        repaint();
        return;
    }
    if (!s.pressed) return;
    // Horizontal and vertical distance are added: at scale 1, 3 and 3 make 6 and are still a
    // click, 4 and 3 start a drag. Once set, the drag lasts even if the pointer returns.
    if (!s.dragging && std::abs(p.x - s.pressPoint.x) + std::abs(p.y - s.pressPoint.y) > px(6)) s.dragging = true;
    if (s.dragging)
        wl::setCursor(pointInViewport(wl::clientToScreen(s.window, p)) ? wl::PointerShape::hand
                                                                       : wl::PointerShape::notAllowed);
}

void leftButtonUp(wl::Point p) {
    MaterialListerState& s = materialLister();
    if (s.thumbDrag) {
        s.thumbDrag = false;
        wl::releaseCapture();
        repaint();
        return;
    }
    if (!s.pressed) return;
    // Saved before the flags are cleared, because the rest of the method still needs to know
    // whether this was a drag.
    const bool dragged = s.dragging;
    s.pressed = s.dragging = false;
    wl::releaseCapture();
    wl::setCursor(wl::PointerShape::arrow);
    if (!dragged) return;
    const std::optional<wl::Point> at = pointInViewport(wl::clientToScreen(s.window, p));
    const auto& callbacks = viewerMaterials().callbacks;
    const auto& viewport = materialListerHost().viewportWindow;
    const wl::WindowHandle v = viewport ? viewport() : 0;
    // A release outside the viewport, or without a way to ask for a pick, ends the drag with no
    // effect.
    if (!at || !callbacks || !callbacks->requestDropPick || !v) return;
    // getKeyState is negative while the key is down, so holding Alt at the release replaces the
    // material everywhere.
    const bool everywhere = wl::getKeyState(wl::VK_MENU) < 0;
    // Set before the pick is requested, so that the drop is already in place however soon the
    // answer reaches onViewportPick.
    s.pendingDrop = PendingDrop{s.pressedLayer, everywhere};
    wl::Rect client{};
    wl::getClientRect(v, client);
    callbacks->requestDropPick(at->x, at->y, client.width(), client.height());
    log_stream::writeLine("MATERIAL DROP layer=" + std::to_string(s.pressedLayer) + " x=" + std::to_string(at->x) +
                          " y=" + std::to_string(at->y) + " everywhere=" + (everywhere ? "1" : "0"));
}

std::intptr_t listerProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    MaterialListerState& s = materialLister();
    switch (m) {
        case wl::WM_NCDESTROY:
            // Both handles go together, as the search field is a child of this window. With a zero
            // handle, repaint and revealListerSelection do nothing.
            if (s.window == w) s.window = s.searchField = 0;
            return wl::defWindowProc(w, m, wp, lp);
        case wl::WM_SIZE:
            placeSearchField();
            // A larger window has less to scroll, so the old offset may now lie past the maximum.
            s.scrollOffset = listerGeometry().clamp(s.scrollOffset);
            logPlace(w);
            return 0;
        case wl::WM_MOVE: logPlace(w); return 0;
        case wl::WM_PAINT: {
            logPlace(w);
            BufferedPaint paint(w);
            paintLister(paint.dc(), paint.clientRect());
            return 0;
        }
        // Claims the background is erased; BufferedPaint and paintLister cover it all, and a
        // separate erase would flicker.
        case wl::WM_ERASEBKGND: return 1;
        // Asks for the arrow keys, which dialog-style keyboard handling would otherwise use to
        // move the focus.
        case wl::WM_GETDLGCODE: return wl::DLGC_WANTARROWS;
        case wl::WM_SETCURSOR:
            // Keeps the pointer shape set by mouseMoved; the default handling could replace it
            // during the drag.
            if (s.dragging) return 1;
            return wl::defWindowProc(w, m, wp, lp);
        // Colours the search field: the text and background are set on its drawing context, and
        // the returned brush fills the rest.
        case wl::WM_CTLCOLOREDIT: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            dc->setTextColor(kWhite);
            dc->setBkColor(kEditFill);
            dc->setDcBrushColor(kEditFill);
            return wl::brushOf(kEditFill);
        }
        case wl::WM_COMMAND:
            // searchField is still 0 while the field is being created, so a change notice from
            // that moment is ignored.
            if (wl::loWord(wp) == kSearchId && wl::hiWord(wp) == wl::EN_CHANGE && s.searchField) {
                s.searchText = wl::getWindowText(s.searchField).substr(0, 255);
                s.scrollOffset = 0;
                rebuildListerEntries();
                repaint();
            }
            return 0;
        case wl::WM_KEYDOWN: {
            const ListerGeometry g = listerGeometry();
            switch (wp) {
                case wl::VK_PRIOR: scrollBy(-g.page()); return 0;
                case wl::VK_NEXT: scrollBy(g.page()); return 0;
                case wl::VK_HOME: scrollBy(-s.scrollOffset); return 0;
                case wl::VK_END: scrollBy(g.maxScroll()); return 0;
                case wl::VK_UP: scrollBy(-g.rowStep()); return 0;
                case wl::VK_DOWN: scrollBy(g.rowStep()); return 0;
                default: return wl::defWindowProc(w, m, wp, lp);
            }
        }
        case wl::WM_MOUSEWHEEL:
            // The high word is the signed wheel turn, 120 per notch and positive away from the
            // user, hence the minus sign. With a row step of 90, one notch up scrolls -90 and half
            // a notch -45; multiplying before dividing keeps such partial notches.
            scrollBy(-(listerGeometry().rowStep() * static_cast<std::int16_t>(wl::hiWord(wp)) / 120));
            return 0;
        case wl::WM_LBUTTONDOWN: leftButtonDown(clientPoint(lp)); return 0;
        case wl::WM_MOUSEMOVE: mouseMoved(clientPoint(lp)); return 0;
        case wl::WM_LBUTTONUP: leftButtonUp(clientPoint(lp)); return 0;
        case wl::WM_RBUTTONUP: {
            const int index = listerGeometry().entryAt(clientPoint(lp), s.scrollOffset);
            if (index < 0) return 0;
            // Copied out now, since the entries may be rebuilt before the menu's choice is carried
            // out.
            const std::uint32_t layer = s.entries[static_cast<std::size_t>(index)].layer;
            selectListerMaterial(layer);
            showMaterialContextMenu(layer, wl::clientToScreen(w, clientPoint(lp)));
            refreshMaterialEditorControls();
            // The chosen command may have added, removed or reassigned materials, so the entries
            // are renewed before the repaint.
            rebuildListerEntries();
            repaint();
            return 0;
        }
        case wl::WM_CAPTURECHANGED:
            // Losing the capture abandons the press without a drop. The repaint below gives the
            // thumb its resting colour back.
            s.pressed = s.dragging = false;
            if (s.thumbDrag) {
                s.thumbDrag = false;
                repaint();
            }
            return 0;
        default: return wl::defWindowProc(w, m, wp, lp);
    }
}

}  // namespace

// Nothing is cached: each call reads the current client size, mode and entry count. Without a
// window the width and height stay 0.
ListerGeometry listerGeometry() {
    const MaterialListerState& s = materialLister();
    ListerGeometry g;
    g.scale = scaleOf();
    g.grid = s.gridMode;
    g.entries = s.entries.size();
    if (s.window) {
        wl::Rect client{};
        wl::getClientRect(s.window, client);
        g.clientWidth = client.width();
        g.clientHeight = client.height();
    }
    return g;
}

// A selected material that the search or filter hides is not among the entries, and the scroll
// position then stays as it is.
void revealListerSelection() {
    MaterialListerState& s = materialLister();
    if (!s.window) return;
    const std::uint32_t selected = materialEditor().selectedLayer;
    for (std::size_t i = 0; i < s.entries.size(); ++i)
        if (s.entries[i].layer == selected) {
            s.scrollOffset = listerGeometry().scrollToShow(i, s.scrollOffset);
            break;
        }
    repaint();
}

void createMaterialLister(RolloutPanel& panel, std::size_t section) {
    // Registration is tried once per run, and a class that is already registered counts as
    // success.
    static const bool registered = [] {
        wl::WindowClass c;
        c.name = kClassName;
        c.procedure = listerProc;
        return wl::registerClass(c) || wl::isClassRegistered(kClassName);
    }();
    if (!registered) return;
    MaterialListerState& s = materialLister();
    // Anything other than "list", a missing setting included, opens the grid.
    s.gridMode = storage::readViewerSetting("materialListerView", "grid") != "list";
    logView();
    const wl::WindowHandle shell = studioShellWindow();
    s.window = wl::createWindowEx(0, kClassName, "Material lister", wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_CLIPCHILDREN,
                                  0, 0, 300, 360, shell, 0);
    if (!s.window) return;
    const float scale = scaleOf();
    // The window handle must be stored before this call, because px takes its scale from it. The
    // width is provisional: placeSearchField sets it anew with each size message.
    s.searchField = wl::createWindowEx(0, "EDIT", "", wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_TABSTOP | wl::ES_AUTOHSCROLL,
                                       px(4), px(4), px(220), px(24), s.window, kSearchId);
    if (s.searchField) {
        if (const auto& font = materialEditorHost().uiFont) wl::sendMessage(s.searchField, wl::WM_SETFONT, font(), 0);
        // Static, so the pointer passed in the message stays valid after this function returns.
        static const char kCue[] = "Search materials";
        wl::sendMessage(s.searchField, wl::EM_SETCUEBANNER, 1, reinterpret_cast<std::intptr_t>(kCue));
    }
    (void)scale;
    panel.attachControl(section, s.window, 360);
    rebuildListerEntries();
}

void createClayButton() {
    // A reference to the stored handle, so the assignment below is what the other clay functions
    // see.
    wl::WindowHandle& button = clayButton();
    button = createChildControl("BUTTON", "Clay \u25BE", 0, 0, 0, 60, 25, 2840);
    if (button)
        setTooltip(button,
                   "Clay mode: neutral clay on every material (options: keep glass, reflections, bump, opacity; edges)");
    setClayButtonText();
}

// Clears the handle without destroying the button; layoutClayButton then leaves its x unchanged.
void forgetClayButton() { clayButton() = 0; }

// Lays the buttons out from left to right. Painting and clicking both call this with the same
// scale and font, which keeps the drawn and the clickable rectangles identical.
std::vector<ListerToolbarButton> listerToolbarButtons(float scale, wl::Font font) {
    const auto px = [scale](int logical) { return listerPixels(logical, scale); };
    // Top and height are rounded separately: at scale 1.25 the bottom is 43 + 33 = 76, while
    // rounding 60 in one go would give 75.
    const int top = px(34), bottom = px(34) + px(26);
    std::vector<ListerToolbarButton> out;
    int x = px(4);
    const std::pair<int, const char*> specs[] = {{2820, "+ New \u25BE"}, {2821, "Import..."}, {2822, "Library \u25BE"},
                                                 {2823, "Filter \u25BE"}};
    const int widths[] = {70, 64, 68, 60};
    for (int i = 0; i < 4; ++i) {
        // At least its own width, and as wide as its text and the button's insets need.
        const int width = std::max(px(widths[i]), numericRowTextWidth(font, specs[i].second) + 2 * scaled(8, scale) + 2);
        out.push_back({specs[i].first, {x, top, x + width, bottom}, specs[i].second});
        // At scale 1 a first button of width 70 starts at 4, so the next one starts at 78.
        x += width + px(4);
    }
    return out;
}

// Returns the x at which the next control can start: 60 for the button plus a gap of 4 when it is
// shown, and x itself when it is hidden or does not exist.
int layoutClayButton(int x, int y, bool shown) {
    const wl::WindowHandle button = clayButton();
    if (!button) return x;
    showControl(button, shown ? wl::SW_SHOW : wl::SW_HIDE);
    if (!shown) return x;
    moveControl(button, static_cast<float>(x), static_cast<float>(y), 60, 25, true);
    return x + 64;
}

// Returns the chosen id, or 0 when dismissed, and changes no option itself; applying the choice is
// up to the caller.
int showClayMenu() {
    const ClayOptions& clay = viewerMaterials().clay;
    wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, itemFlags(false, clay.enabled), 2841, "Clay mode");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, itemFlags(false, clay.keepRefraction), 2842, "Keep refraction (glass stays glass)");
    wl::appendMenu(menu, itemFlags(false, clay.keepReflection), 2843, "Keep reflection (metals, mirrors)");
    wl::appendMenu(menu, itemFlags(false, clay.keepBump), 2844, "Keep bump / normal maps");
    wl::appendMenu(menu, itemFlags(false, clay.keepOpacity), 2845, "Keep opacity cut-outs");
    wl::appendMenu(menu, itemFlags(false, clay.edges), 2846, "Edges / wireframe overlay");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    // The id of the brightness item that fits the current albedo, so at most one of the three
    // items below is ticked.
    const int bright = clayBrightnessItem(clay.albedo);
    wl::appendMenu(menu, itemFlags(false, bright == 2847), 2847, "Clay: light (white model)");
    wl::appendMenu(menu, itemFlags(false, bright == 2848), 2848, "Clay: neutral gray");
    wl::appendMenu(menu, itemFlags(false, bright == 2849), 2849, "Clay: dark");
    // Without a button the rectangle stays zero and the menu opens at the screen's origin.
    wl::Rect r{};
    const wl::WindowHandle button = clayButton();
    if (button) wl::getWindowRect(button, r);
    return track(menu, {r.left, r.bottom}, "clay");
}

}  // namespace materials
