// The Transform type-in: moves, turns and scales the current target by typed values, about
// its bounds centre (or a typed pivot), along the gizmo's world or local axes.

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/wl/dialog.h"
#include "platform/wl/window.h"
#include "ui/navigation/gizmo/type_in.h"
#include "ui/navigation/gizmo/gesture.h"
#include "ui/navigation/gizmo/scene_access.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/navigation/gizmo/state.h"
#include "ui/navigation/navigation_host.h"
#include "ui/themed_dialog/themed_form.h"

namespace {

// Each value is the x field of a triple, with y and z at the next two ids, so the starts must stay
// at least 3 apart. kTargetLine is the info row, which also shows the scale refusal.
enum : int { kPivotX = 10, kOffsetX = 13, kRotateX = 16, kScaleX = 19, kTargetLine = 22 };

// Carries the values into the dialog and the result out of it. It lives on the stack of
// showTransformTypeIn and the dialog holds only its address, so it must outlast the modal run.
struct TypeInData {
    Vec3d pivot;
    Vec3d axes[3];
    Vec3d shownPivot;
    std::string name;
    // Holds a result only after Apply succeeded; until then it is the identity.
    Transform3x4d delta = kIdentity3x4d;
};

void typeInStatus(const std::string& text) {
    if (gizmoSceneAccess().setStatus) gizmoSceneAccess().setStatus(text);
}

Vec3d readTriple(wl::WindowHandle d, int first, Vec3d fallback) {
    return {readDialogNumber(d, first, fallback.x), readDialogNumber(d, first + 1, fallback.y),
            readDialogNumber(d, first + 2, fallback.z)};
}

// Apply: the delta that translates, then rotates and then scales about the moved pivot;
// false (the dialog stays) when a scale is 0.1 % or less.
bool applyTypeIn(wl::WindowHandle d, TypeInData& data) {
    const Vec3d pivot = readTriple(d, kPivotX, data.shownPivot);
    const Vec3d offset = readTriple(d, kOffsetX, {0, 0, 0});
    const Vec3d angles = readTriple(d, kRotateX, {0, 0, 0});
    const Vec3d scale = readTriple(d, kScaleX, {100, 100, 100}) / 100.0;
    // Zero would flatten the target and a negative factor would mirror it, so both are refused. A
    // typed 0.1 becomes 0.001 and fails too, as the limit itself is excluded.
    if (!(scale.x > 0.001) || !(scale.y > 0.001) || !(scale.z > 0.001)) {
        wl::setDlgItemText(d, kTargetLine, "Scale: more than 0.1 %.");
        wl::messageBeep(wl::MB_ICONINFORMATION);
        return false;
    }
    // Editing the pivot position moves the target in world coordinates, while the offset runs
    // along the gizmo's axes. With world axes, a pivot x changed from 2 to 3 and an offset of 0.5
    // add up to a move of 1.5.
    const Vec3d move = (pivot - data.shownPivot) + data.axes[0] * offset.x + data.axes[1] * offset.y + data.axes[2] * offset.z;
    const Transform3x4d t = translation3x4(move);
    GizmoAxes moved;
    // Turning and scaling about the moved pivot leaves that point where the translation put it.
    moved.pivot = data.shownPivot + move;
    for (int i = 0; i < 3; ++i) moved.axis[i] = data.axes[i];
    const Transform3x4d r = rotationFromEulerDegrees(moved, angles.x, angles.y, angles.z);
    const Transform3x4d s = scaleAlongAxes(moved, scale.x, scale.y, scale.z);
    // The right-hand factor acts first, so this reads translate, rotate, scale. The order shows in
    // the result: after a 90 degree turn about z, an X scale of 200 % stretches what was the
    // target's y extent.
    data.delta = composeTransforms(s, composeTransforms(r, t));
    return true;
}

}  // namespace

// Reads the leading number of a field and ignores what follows it, so "2.5 m" gives 2.5. An empty
// field or one without a number gives the fallback.
double readDialogNumber(wl::WindowHandle dialog, int id, double fallback) {
    std::string text = wl::getDlgItemText(dialog, id).substr(0, 63);
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // std::from_chars accepts neither leading spaces nor a plus sign, so both are skipped by hand.
    if (at < text.size() && text[at] == '+') ++at;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    (void)end;
    // A value too large for a double, such as 1e999, comes back as an error. "inf" and "nan" parse
    // without one, which is why the finite test is needed as well.
    return error == std::errc() && std::isfinite(value) ? value : fallback;
}

std::intptr_t typeInDialogProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == wl::WM_INITDIALOG) {
        // The address is kept with the window because later messages don't carry it.
        wl::setWindowLong(d, wl::DWLP_USER, lp);
        const TypeInData& data = *reinterpret_cast<const TypeInData*>(lp);
        const double shown[3] = {data.shownPivot.x, data.shownPivot.y, data.shownPivot.z};
        // The starting offsets, angles and scales are neutral: 0, 0 and 100 % contribute no
        // change.
        for (int i = 0; i < 3; ++i) {
            wl::setDlgItemText(d, kPivotX + i, formatFixed(shown[i], 3));
            wl::setDlgItemText(d, kOffsetX + i, "0");
            wl::setDlgItemText(d, kRotateX + i, "0");
            wl::setDlgItemText(d, kScaleX + i, "100");
        }
        wl::setDlgItemText(d, kTargetLine,
                           data.name + " \u00b7 " + (loadGizmoSettings().worldSpace ? "World" : "Local") +
                               " axes \u00b7 pivot = bounds center");
        return 1;
    }
    auto* data = reinterpret_cast<TypeInData*>(wl::getWindowLong(d, wl::DWLP_USER));
    // Messages can arrive before WM_INITDIALOG has stored the address, so a null pointer here is
    // normal and the message is left unhandled.
    if (m != wl::WM_COMMAND || !data) return 0;
    const int id = static_cast<int>(wl::loWord(wp));
    if (id == static_cast<int>(wl::IDOK)) {
        // A refused scale still counts as handled; the dialog stays open for another try.
        if (applyTypeIn(d, *data)) wl::endDialog(d, wl::IDOK);
        return 1;
    }
    if (id == static_cast<int>(wl::IDCANCEL)) {
        wl::endDialog(d, wl::IDCANCEL);
        return 1;
    }
    return 0;
}

void showTransformTypeIn() {
    const GizmoTarget target = resolveGizmoTarget();
    // The refusal and the missing position are checked before the form is built, so the user isn't
    // asked for values that could not be applied.
    if (const std::string refusal = transformRefusal(target); !refusal.empty()) {
        typeInStatus(refusal);
        return;
    }
    const GizmoFrame frame = computeGizmoFrame(target);
    if (!frame.valid) {
        typeInStatus("Transform type-in: the selection has no position.");
        return;
    }
    TypeInData data;
    // The axes are taken once, before the dialog opens, and the typed values use this copy.
    const GizmoAxes axes = gestureAxes(frame, loadGizmoSettings().worldSpace);
    data.pivot = data.shownPivot = frame.pivot;
    for (int i = 0; i < 3; ++i) data.axes[i] = axes.axis[i];
    data.name = target.name;
    ThemedForm form("Transform type-in", 460);
    form.addInfoRow(kTargetLine, "Target", "")
        .addSection("Move")
        .addTripleEditRow("Pivot position (m)", kPivotX, kPivotX + 1, kPivotX + 2)
        .addTripleEditRow("Offset (m)", kOffsetX, kOffsetX + 1, kOffsetX + 2)
        .addSection("Rotate")
        .addTripleEditRow("Rotate by X Y Z (\u00b0)", kRotateX, kRotateX + 1, kRotateX + 2)
        .addSection("Scale")
        .addTripleEditRow("Scale X Y Z (%)", kScaleX, kScaleX + 1, kScaleX + 2)
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "Apply", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    // Without a viewport the dialog runs with no owner window.
    const wl::WindowHandle owner = navState().viewport ? wl::getAncestor(navState().viewport, wl::GA_ROOT) : 0;
    // The order of the two conditions matters: the delta is applied only after Apply closed the
    // dialog, and the success message appears only if applying it worked. Cancel changes nothing.
    if (form.runModal(owner, typeInDialogProc, reinterpret_cast<std::intptr_t>(&data)) == wl::IDOK &&
        applyTransformToTarget(data.delta, "Transform type-in"))
        typeInStatus("Transform type-in applied to " + data.name + ".");
}
