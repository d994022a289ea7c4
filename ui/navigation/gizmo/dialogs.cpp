// The Snap steps and Place lights forms, and the Transform and Gizmos menus with their check
// marks.

#include "ui/navigation/gizmo/dialogs.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "app/process/log_stream.h"
#include "platform/wl/dialog.h"
#include "platform/wl/window.h"
#include "ui/navigation/gizmo/maths.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/navigation/gizmo/state.h"
#include "ui/navigation/gizmo/type_in.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/themed_dialog/themed_form.h"

namespace {

// The forms create their controls with these ids and the dialog procedures read them back. They
// must differ from IDOK and IDCANCEL, which arrive through the same WM_COMMAND.
enum : int { kGridStep = 10, kAngleStep = 11, kScaleStep = 12, kAims = 20, kDistance = 21, kPlaceNote = 22 };

// The position in this list is the stored placeLightAim value, 0 to 5. Reordering the texts would
// change the meaning of settings already saved, and a new entry also needs the range check in
// applyPlaceLights widened.
constexpr const char* kAimTexts[6] = {"Away from the surface (normal)", "Keep the light's own direction", "Down", "Up",
                                      "Toward the camera", "Reflect the view (highlight)"};

// Kept so that updateGizmoMenuChecks can tell which of the two menus it was given; both are 0
// until buildTransformMenu runs.
struct Menus {
    wl::MenuHandle transform = 0, gizmos = 0;
};

Menus& menus() {
    static Menus m;
    return m;
}

wl::WindowHandle owner() { return navState().viewport ? wl::getAncestor(navState().viewport, wl::GA_ROOT) : 0; }

// The dialogs edit a copy; OK writes it back.
GizmoSettings& edited() {
    // Both forms share this one copy. Each show function refills it before opening, so values left
    // over from an earlier dialog do not reappear.
    static GizmoSettings copy;
    return copy;
}

// Returns 1 when the button was handled. The dialog closes on OK just when `apply` returns true,
// so an apply function can keep it open by returning false.
std::intptr_t endOn(wl::WindowHandle d, std::uintptr_t wp, bool (*apply)(wl::WindowHandle)) {
    const int id = static_cast<int>(wl::loWord(wp));
    if (id == static_cast<int>(wl::IDOK)) {
        if (apply(d)) wl::endDialog(d, wl::IDOK);
        return 1;
    }
    if (id == static_cast<int>(wl::IDCANCEL)) {
        wl::endDialog(d, wl::IDCANCEL);
        return 1;
    }
    return 0;
}

bool applySnapSteps(wl::WindowHandle d) {
    GizmoSettings& s = edited();
    // The lower limits keep the steps above zero: a typed 0 becomes 0.0001 m.
    s.gridStep = std::clamp(readDialogNumber(d, kGridStep, s.gridStep), 0.0001, 1000.0);
    s.angleStep = std::clamp(readDialogNumber(d, kAngleStep, s.angleStep), 0.01, 180.0);
    // Shown in percent and stored as a factor: 2.5 becomes 0.025, and the limits correspond to 0.1
    // % and 1000 %.
    s.scaleStep = std::clamp(readDialogNumber(d, kScaleStep, s.scaleStep * 100) / 100, 0.001, 10.0);
    return true;
}

bool applyPlaceLights(wl::WindowHandle d) {
    GizmoSettings& s = edited();
    const auto selected = wl::sendMessage(wl::getDlgItem(d, kAims), wl::CB_GETCURSEL, 0, 0);
    // The combo box reports -1 when nothing is selected; the earlier aim is then kept.
    if (selected >= 0 && selected <= 5) s.placeLightAim = static_cast<std::int32_t>(selected);
    // Typed in centimetres and stored in metres: 15 becomes 0.15. Zero is allowed, and the upper
    // limit is 10000 cm.
    s.placeLightDistance = std::clamp(readDialogNumber(d, kDistance, s.placeLightDistance * 100) / 100, 0.0, 100.0);
    return true;
}

void storeEdited() {
    GizmoSettings& live = loadGizmoSettings();
    const GizmoSettings& s = edited();
    // Just the fields the two forms edit are copied. Assigning the whole struct would also put
    // back the toggles as they were when the dialog opened.
    live.gridStep = s.gridStep;
    live.angleStep = s.angleStep;
    live.scaleStep = s.scaleStep;
    live.placeLightAim = s.placeLightAim;
    live.placeLightDistance = s.placeLightDistance;
    saveGizmoSettings();
}

void item(wl::MenuHandle m, int id, const char* text) { wl::appendMenu(m, wl::MF_STRING, static_cast<std::uintptr_t>(id), text); }
void separator(wl::MenuHandle m) { wl::appendMenu(m, wl::MF_SEPARATOR, 0, ""); }

}  // namespace

std::intptr_t snapStepsDialogProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
    if (m == wl::WM_INITDIALOG) {
        const GizmoSettings& s = edited();
        // The decimals match the smallest step applySnapSteps accepts (0.0001 m, 0.01 degrees, 0.1
        // %), so the minimum does not show as zero.
        wl::setDlgItemText(d, kGridStep, formatFixed(s.gridStep, 4));
        wl::setDlgItemText(d, kAngleStep, formatFixed(s.angleStep, 2));
        wl::setDlgItemText(d, kScaleStep, formatFixed(s.scaleStep * 100, 1));
        return 1;
    }
    return m == wl::WM_COMMAND ? endOn(d, wp, applySnapSteps) : 0;
}

std::intptr_t placeLightsDialogProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
    if (m == wl::WM_INITDIALOG) {
        const GizmoSettings& s = edited();
        const wl::WindowHandle combo = wl::getDlgItem(d, kAims);
        for (const char* text : kAimTexts) wl::sendMessage(combo, wl::CB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(text));
        // The entries must exist before one can be selected by its index.
        wl::sendMessage(combo, wl::CB_SETCURSEL, static_cast<std::uintptr_t>(s.placeLightAim), 0);
        wl::setDlgItemText(d, kDistance, formatFixed(s.placeLightDistance * 100, 1));
        return 1;
    }
    return m == wl::WM_COMMAND ? endOn(d, wp, applyPlaceLights) : 0;
}

void showSnapStepsDialog() {
    edited() = loadGizmoSettings();
    ThemedForm form("Snap steps", 400);
    form.addEditRow(kGridStep, "Grid step", 0, "m")
        .addEditRow(kAngleStep, "Angle step", 0, "\u00b0")
        .addEditRow(kScaleStep, "Scale step", 0, "%")
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "OK", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    if (form.runModal(owner(), snapStepsDialogProc, 0) == wl::IDOK) storeEdited();
}

void showPlaceLightsDialog() {
    edited() = loadGizmoSettings();
    ThemedForm form("Place lights", 440);
    form.addComboRow(kAims, "Light aims", 200)
        .addEditRow(kDistance, "Distance from the surface", 0, "cm")
        .addNote(kPlaceNote, "Add a light (L) or pick one, then Place (P): click a surface to drop it.", 2)
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "OK", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    if (form.runModal(owner(), placeLightsDialogProc, 0) != wl::IDOK) return;
    storeEdited();
    const GizmoSettings& s = loadGizmoSettings();
    // The text uses the stored value, so an entry beyond the limit shows as clamped: 20000 cm
    // reads "10000.0 cm". The log line gets the same distance in metres.
    if (gizmoSceneAccess().setStatus)
        gizmoSceneAccess().setStatus("Place lights: " + formatFixed(s.placeLightDistance * 100, 1) + " cm from the surface.");
    std::ostringstream distance;
    distance << s.placeLightDistance;
    log_stream::Line("PLACE LIGHTS").field("aim", s.placeLightAim).field("distance", distance.str()).write();
}

void buildTransformMenu(wl::MenuHandle tools, wl::MenuHandle view) {
    loadGizmoSettings();
    Menus& m = menus();
    m.transform = wl::createPopupMenu();
    // The ids are those handleGizmoCommand switches on. The letter after the tab is just a label;
    // the key itself is mapped in gizmoViewportProc, so the two must be changed together.
    item(m.transform, 3001, "Move\tG");
    item(m.transform, 3002, "Rotate\tR");
    item(m.transform, 3003, "Scale\tY");
    item(m.transform, 3004, "Place on surface\tP");
    separator(m.transform);
    item(m.transform, 3005, "Local axes (off = World)\tX");
    item(m.transform, 3006, "Snap to grid");
    item(m.transform, 3007, "Angle snap");
    item(m.transform, 3008, "Scale snap");
    item(m.transform, 3009, "Surface snap (move center follows surfaces)");
    item(m.transform, 3010, "Place: align objects to the surface normal");
    item(m.transform, 3018, "Place lights...");
    item(m.transform, 3016, "Snap steps...");
    separator(m.transform);
    item(m.transform, 3011, "Transform type-in...\tN");
    item(m.transform, 3012, "Reset transform of the selection");
    item(m.transform, 3013, "Reset all Halcyte transforms");
    separator(m.transform);
    item(m.transform, 3017, "Write transforms back to 3ds Max / Blender automatically");
    wl::appendMenu(tools, wl::MF_POPUP, m.transform, "Transform");
    m.gizmos = wl::createPopupMenu();
    item(m.gizmos, 3014, "Transform gizmo");
    item(m.gizmos, 3015, "Light gizmos");
    wl::appendMenu(view, wl::MF_POPUP, m.gizmos, "Gizmos");
}

void updateGizmoMenuChecks(wl::MenuHandle menu) {
    const Menus& m = menus();
    const GizmoSettings& s = loadGizmoSettings();
    // The test for a nonzero handle keeps an empty one from matching menus that are not built yet.
    if (menu && menu == m.transform) {
        const int tool = gizmoSceneAccess().activeTool ? gizmoSceneAccess().activeTool() : kToolNavigate;
        // Maps 3001..3004 onto the tools in order, so 3003 is checked for kToolMoveTool + 2, the
        // Scale tool. With Navigate active none of the four is checked.
        for (int id = 3001; id <= 3004; ++id) wl::checkMenuItem(menu, static_cast<std::uint32_t>(id), tool == id - 3001 + kToolMoveTool);
        // Inverted because the item is worded as Local axes while the setting stores World.
        wl::checkMenuItem(menu, 3005, !s.worldSpace);
        wl::checkMenuItem(menu, 3006, s.snapGrid);
        wl::checkMenuItem(menu, 3007, s.snapAngle);
        wl::checkMenuItem(menu, 3008, s.snapScale);
        wl::checkMenuItem(menu, 3009, s.surfaceSnap);
        wl::checkMenuItem(menu, 3010, s.placeAlign);
        wl::checkMenuItem(menu, 3017, s.writeBack);
        const TransformOverrides& live = liveTransformOverrides();
        // Reset all can be chosen just while some object or light override exists.
        wl::enableMenuItem(menu, 3013, !live.objects.empty() || !live.lights.empty());
    } else if (menu && menu == m.gizmos) {
        wl::checkMenuItem(menu, 3014, s.showGizmo);
        wl::checkMenuItem(menu, 3015, s.lightIcons);
    }
}
