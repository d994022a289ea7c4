/*
 * Turns command ids, tool keys and viewport mouse messages into tool changes, setting toggles,
 * selections and gizmo drags. The tool keys go through the same ids as the menus, so
 * handleGizmoCommand holds the behaviour for both. A left press begins a drag, moves feed it, and
 * release ends it with endGizmoDrag(true), while Esc or a right press ends it with false. The drag
 * flag, the hovered handle and the selection memory are shared state reached through accessor
 * functions. Messages that are not taken go on to defSubclassProc.
 */
#include "ui/navigation/gizmo/commands.h"

#include <cmath>
#include <exception>

#include "app/process/log_stream.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "ui/navigation/gizmo/dialogs.h"
#include "ui/navigation/gizmo/drawing.h"
#include "ui/navigation/gizmo/gesture.h"
#include "ui/navigation/gizmo/overlay.h"
#include "ui/navigation/gizmo/script.h"
#include "ui/navigation/gizmo/settings.h"
#include "ui/navigation/gizmo/type_in.h"
#include "ui/navigation/gizmo/view.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/states/undo_brackets.h"

namespace {

// Bit 30 of a key-down's lParam is set when the key was already down. Without this test, holding G
// would flip between Move and Navigate, since choosing the active tool again leaves it.
constexpr std::uint32_t kAutoRepeat = 1u << 30;

// The hooks may be unset, so the code here tests each one before calling it and otherwise skips
// the step or uses a default.
const SceneAccessCallbacks& access() { return gizmoSceneAccess(); }

void gizmoCommandsStatus(const std::string& text) {
    if (access().setStatus) access().setStatus(text);
}

void refreshOverlay() {
    if (access().refreshOverlay) access().refreshOverlay();
}

// Without the hook the tool counts as Navigate, which keeps handle hover, handle presses and Place
// inactive.
int activeTool() { return access().activeTool ? access().activeTool() : kToolNavigate; }

const char* toolWord(int tool) {
    switch (tool) {
    case kToolRotateTool: return "Rotate";
    case kToolScaleTool: return "Scale";
    case kToolPlace: return "Place";
    default: return "Move";
    }
}

// Flips a setting, saves, and shows the message of its new value.
void toggle(bool GizmoSettings::*field, const std::string& on, const std::string& off) {
    // This is a reference to the live settings, so the flip is visible to handleGizmoCommand,
    // which holds the same object. Two empty messages make the toggle silent, as for showGizmo.
    GizmoSettings& s = loadGizmoSettings();
    s.*field = !(s.*field);
    saveGizmoSettings();
    if (!on.empty() || !off.empty()) gizmoCommandsStatus(s.*field ? on : off);
}

void selectLightRow(int row) {
    GizmoSelectionMemory& memory = gizmoSelectionMemory();
    // The hook is tested for presence, not called: without it the row is neither selected nor
    // remembered, and just the overlay is refreshed.
    if (access().lightMixSelectedRow) {
        if (access().selectLightMixRow) access().selectLightMixRow(row);
        memory.lightPickedLast = true;
        memory.lastLightRow = row;
        log_stream::Line("GIZMO SELECT").field("light_row", row).write();
    }
    refreshOverlay();
}

// The high bit of the key state means "down now", which makes the signed value negative.
bool down(std::uintptr_t key) { return wl::getKeyState(key) < 0; }

// Place shares the Move kind with the Move tool. Hover and press both use this mapping, so the
// handle that lights up is picked in the same way as the one that is grabbed.
std::uint8_t toolKind(int tool) {
    return tool == kToolRotateTool ? kToolRotate : tool == kToolScaleTool ? kToolScale : kToolMove;
}

// Mouse positions are packed as signed 16-bit halves and go negative left of or above the client
// area, as a captured drag can. A low word of 0xFFF6 must read as -10, not 65526.
double signedLo(std::intptr_t lp) { return static_cast<std::int16_t>(lp & 0xFFFF); }
double signedHi(std::intptr_t lp) { return static_cast<std::int16_t>((lp >> 16) & 0xFFFF); }

// The tool's status line, naming the target.
void showToolStatus(int tool) {
    const std::string axes = loadGizmoSettings().worldSpace ? "World" : "Local";
    const std::string head = std::string(toolWord(tool)) + " (" + axes + "): ";
    const GizmoTarget target = resolveGizmoTarget();
    // Navigate is tested first because toolWord() would name it "Move" in the prefix.
    if (tool == kToolNavigate) gizmoCommandsStatus("Navigate tool.");
    else if (target.kind == kTargetNone) gizmoCommandsStatus(head + "click an object or a light gizmo to select it.");
    else if (tool == kToolPlace) gizmoCommandsStatus(head + "drag " + target.name + " over a surface (Esc / right click cancels).");
    else gizmoCommandsStatus(head + "drag a handle of " + target.name + " (Ctrl: fine, Esc / right click cancels).");
}

// A click on a light icon selects its row while the Lights tab is shown: the nearest icon
// within ten (scaled) pixels, the first of equally near ones. True when it took the click.
bool pickLightIcon(double x, double y, bool ctrl) {
    const SceneAccessCallbacks& a = access();
    if (ctrl || !loadGizmoSettings().lightIcons || !(a.lightsTabShown && a.lightsTabShown()) ||
        (a.highQualityPageShown && a.highQualityPageShown()))
        return false;
    // The search starts at the radius and uses a strict comparison, so an icon exactly on the
    // limit is missed. At a scale of 1.25 the radius is 12.5 rounded to 13: an icon 12.9 pixels
    // away is hit, one at 13 is not.
    const double radius = std::round((a.uiScale ? a.uiScale() : 1.0f) * 10.0);
    const GizmoIconHit* best = nullptr;
    double nearest = radius;
    for (const GizmoIconHit& hit : gizmoIconHits()) {
        const double d = std::hypot(hit.x - x, hit.y - y);
        if (d < nearest) {
            nearest = d;
            best = &hit;
        }
    }
    if (!best) return false;
    // Without the hook the click is not taken, so the press goes on to the next handler.
    if (!a.lightMixSelectedRow) {
        refreshOverlay();
        return false;
    }
    // Copied out before the hooks run, so nothing after this depends on the icon list staying
    // unchanged.
    const int row = best->row;
    if (a.selectLightMixRow) a.selectLightMixRow(row);
    GizmoSelectionMemory& memory = gizmoSelectionMemory();
    memory.lightPickedLast = true;
    memory.lastLightRow = row;
    // Rows number the scene lights first and the viewer lights after them. With 3 scene rows, row
    // 2 is a scene light and row 3 the first viewer light.
    const int sceneRows = a.sceneLightRows ? a.sceneLightRows() : 0;
    gizmoCommandsStatus("Light selected: " + std::string(row < sceneRows ? "scene light " : "viewer light ") +
           (a.lightRowName ? a.lightRowName(row) : std::string()) + " (Lights tab).");
    refreshOverlay();
    return true;
}

// Ctrl+click: the object that owns the surface under the cursor becomes the selection; a
// click on nothing keeps it.
void pickObjectAt(double x, double y) {
    const GizmoView view = currentGizmoView();
    const SceneObjects* model = access().sceneObjects ? access().sceneObjects() : nullptr;
    // With no valid view, object list or probe the selection stays as it is; the caller still
    // takes the click.
    if (!view.valid || !model || !access().surfaceProbe) return;
    const ScreenRay ray = screenRay(view, x, y);
    int item = -1;
    // The probe may throw. The message then goes to the status line and the selection is kept,
    // instead of the exception leaving the window procedure.
    try {
        const SurfaceProbeHit hit = access().surfaceProbe(
            {static_cast<float>(ray.origin.x), static_cast<float>(ray.origin.y), static_cast<float>(ray.origin.z)},
            {static_cast<float>(ray.direction.x), static_cast<float>(ray.direction.y), static_cast<float>(ray.direction.z)},
            {});
        // The item stays -1 on a miss, and a negative result of the lookup is treated the same, so
        // the return below keeps the old selection.
        if (hit.hit) item = model->itemOfInstance(hit.instance);
    } catch (const std::exception& e) {
        gizmoCommandsStatus(std::string("Select: ") + e.what());
        return;
    }
    if (item < 0) return;
    selectObjectItem(static_cast<std::uint32_t>(item));
    // Both changes to the selection come before showToolStatus, which resolves the target anew for
    // its text.
    gizmoSelectionMemory().lightPickedLast = false;
    log_stream::Line("GIZMO SELECT")
        .text("object", model->items[static_cast<std::size_t>(item)].key)
        .field("item", item)
        .write();
    showToolStatus(activeTool());
    refreshOverlay();
}

}  // namespace

void selectGizmoTool(int tool) {
    // A drag in progress is ended and kept before the tool changes, so it never continues under
    // another tool.
    if (gizmoState().active) endGizmoDrag(true);
    // Choosing the active tool again returns to Navigate: G selects Move, a second G leaves it.
    const int chosen = tool == activeTool() ? kToolNavigate : tool;
    if (access().setActiveTool) access().setActiveTool(chosen);
    // The highlighted handle belonged to the previous tool; the next mouse move picks anew.
    hoverHandle() = kHandleNone;
    showToolStatus(chosen);
    refreshOverlay();
}

void resetGizmoTransforms(bool all) {
    // The reset is prepared on a copy and compared with the live overrides, so one that changes
    // nothing ends with a message and never reaches setTransformOverrides.
    TransformOverrides copy = liveTransformOverrides();
    if (all) {
        copy = {};
    } else {
        const GizmoTarget target = resolveGizmoTarget();
        if (target.kind == kTargetObjects) {
            for (const std::string& key : targetObjectKeys(target)) copy.set(key, kIdentityTransform);
        } else if (target.kind == kTargetSceneLight) {
            copy.setLight(target.lightId, {}, kIdentityTransform);
        } else {
            gizmoCommandsStatus("Reset transform: select an object or a scene light (viewer lights keep their own values).");
            return;
        }
    }
    const TransformOverrides& live = liveTransformOverrides();
    if (equalObjectTransforms(copy.objects, live.objects) && equalLightTransforms(copy.lights, live.lights)) {
        gizmoCommandsStatus("Reset transform: nothing to reset.");
        return;
    }
    setTransformOverrides(copy, "reset");
}

int handleGizmoCommand(int id, int arg, const std::string& text) {
    // A reference to the live settings. The messages below read step sizes, which a toggle does
    // not alter, while the log line of 3015 reads lightIcons after the flip and so reports the new
    // value.
    const GizmoSettings& s = loadGizmoSettings();
    switch (id) {
    case 3001: selectGizmoTool(kToolMoveTool); return 1;
    case 3002: selectGizmoTool(kToolRotateTool); return 1;
    case 3003: selectGizmoTool(kToolScaleTool); return 1;
    case 3004: selectGizmoTool(kToolPlace); return 1;
    case 3005:
        toggle(&GizmoSettings::worldSpace, "Transform axes: World.", "Transform axes: Local (the object's own axes).");
        refreshOverlay();
        return 1;
    case 3006:
        toggle(&GizmoSettings::snapGrid, "Snap to grid on (" + formatFixed(s.gridStep, 3) + " m).", "Snap to grid off.");
        return 1;
    case 3007:
        toggle(&GizmoSettings::snapAngle, "Angle snap on (" + formatFixed(s.angleStep, 1) + "\u00b0).", "Angle snap off.");
        return 1;
    case 3008:
        toggle(&GizmoSettings::snapScale, "Scale snap on (" + formatFixed(s.scaleStep * 100, 0) + " %).", "Scale snap off.");
        return 1;
    case 3009:
        toggle(&GizmoSettings::surfaceSnap, "Surface snap on: the Move center handle slides the object along surfaces.",
               "Surface snap off.");
        return 1;
    case 3010:
        toggle(&GizmoSettings::placeAlign, "Place aligns to the surface normal.", "Place keeps the orientation.");
        return 1;
    case 3011: showTransformTypeIn(); return 1;
    case 3012: resetGizmoTransforms(false); return 1;
    case 3013: resetGizmoTransforms(true); return 1;
    case 3014:
        toggle(&GizmoSettings::showGizmo, "", "");
        refreshOverlay();
        return 1;
    case 3015:
        toggle(&GizmoSettings::lightIcons, "Lights shown in the viewport (Lights tab: Show lights).",
               "Lights hidden in the viewport.");
        log_stream::Line("LIGHTS SHOWN").raw(s.lightIcons ? " 1" : " 0").write();
        refreshOverlay();
        return 1;
    case 3016: showSnapStepsDialog(); return 1;
    case 3018: showPlaceLightsDialog(); return 1;
    case 3017:
        toggle(&GizmoSettings::writeBack, "Transforms made here are written back to 3ds Max / Blender while linked.",
               "Transforms stay Halcyte overrides (not written back).");
        return 1;
    case 3040: selectLightRow(arg); return 2;
    // 3040 takes the row as it is, here a scene light's. 3041 counts from the first viewer light,
    // so with 3 scene rows an argument of 0 selects row 3.
    case 3041: selectLightRow(arg + (access().sceneLightRows ? access().sceneLightRows() : 0)); return 2;
    default: break;
    }
    if (id >= kGizmoScriptFirst && id <= kGizmoScriptLast) {
        runGizmoScript(id, text);
        return 2;
    }
    return 0;
}

void installGizmoViewportSubclass(wl::WindowHandle viewport) {
    setGizmoOverlayViewport(viewport);
    // WM_NCDESTROY removes the subclass with the same procedure and id, so the two calls must stay
    // in step.
    wl::setWindowSubclass(viewport, gizmoViewportProc, kGizmoSubclassId, 0);
}

std::intptr_t gizmoViewportProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t,
                                std::uintptr_t) {
    const bool mouse = m >= wl::WM_MOUSEMOVE && m <= wl::WM_RBUTTONUP;
    // Mouse messages carry the Ctrl state of their own moment in wParam. In other messages wParam
    // means something else, such as the key code, so the keyboard is asked; Alt has no such flag
    // and is always asked.
    const bool ctrl = mouse ? (wp & wl::MK_CONTROL) != 0 : down(wl::VK_CONTROL), alt = down(wl::VK_MENU);
    const int tool = activeTool();
    // The range test needs Move, Rotate, Scale and Place to keep consecutive values, with Move
    // first and Place last.
    const bool gizmoTool = tool >= kToolMoveTool && tool <= kToolPlace;
    switch (m) {
    case wl::WM_KEYDOWN: {
        // Esc comes before the filter below, so it cancels a drag even while Ctrl is held for fine
        // movement.
        if (wp == wl::VK_ESCAPE && gizmoState().active) {
            endGizmoDrag(false);
            gizmoCommandsStatus("Transform canceled.");
            return 0;
        }
        const bool busy = access().highQualityBusy && access().highQualityBusy();
        // Combinations with Ctrl or Alt, repeats and keys during a high quality render are passed
        // on rather than used as tool keys.
        if (ctrl || alt || (static_cast<std::uint32_t>(lp) & kAutoRepeat) || busy) break;
        int command = 0;
        switch (wp) {
        case 'G': command = 3001; break;
        case 'R': command = 3002; break;
        case 'Y': command = 3003; break;
        case 'P': command = 3004; break;
        case 'X': command = 3005; break;
        case 'N': command = 3011; break;
        default: break;
        }
        if (!command) break;
        handleGizmoCommand(command, 0);
        return 0;
    }
    case wl::WM_SETCURSOR:
        // Over a handle, or with Place: the pointer says what a press does.
        if (wl::loWord(static_cast<std::uintptr_t>(lp)) == wl::HTCLIENT &&
            (gizmoState().active || (gizmoTool && (hoverHandle() != kHandleNone || tool == kToolPlace)))) {
            wl::setCursor(tool == kToolPlace         ? wl::PointerShape::cross
                          : tool == kToolRotateTool ? wl::PointerShape::hand
                                                    : wl::PointerShape::sizeAll);
            // Returned without passing the message on, so the handlers below cannot replace the
            // pointer.
            return 1;
        }
        break;
    case wl::WM_MOUSEMOVE: {
        const double x = signedLo(lp), y = signedHi(lp);
        if (gizmoState().active) {
            dragGizmoTo(x, y, ctrl);
            return 0;
        }
        // Hover is left alone while a button is held, as another handler may be dragging the view.
        // Place is outside the range because it has no handles to pick.
        if (tool >= kToolMoveTool && tool <= kToolScaleTool && !(wp & (wl::MK_LBUTTON | wl::MK_RBUTTON | wl::MK_MBUTTON)) &&
            loadGizmoSettings().showGizmo) {
            // Starts as none, so an invalid view or frame also clears an old highlight.
            std::uint8_t handle = kHandleNone;
            const GizmoView view = currentGizmoView();
            const GizmoFrame frame = computeGizmoFrame(resolveGizmoTarget());
            if (view.valid && frame.valid)
                handle = pickGizmoHandle(toolKind(tool), view, gestureAxes(frame, loadGizmoSettings().worldSpace), x, y);
            // The overlay is redrawn just when the handle changes, not on every move.
            if (handle != hoverHandle()) {
                hoverHandle() = handle;
                refreshOverlay();
            }
        }
        break;
    }
    case wl::WM_LBUTTONDOWN: {
        if (alt || gizmoState().active) break;
        const double x = signedLo(lp), y = signedHi(lp);
        if (gizmoTool) {
            wl::setFocus(w);
            if (ctrl) {
                pickObjectAt(x, y);
                return 0;
            }
            if (tool == kToolPlace) {
                // A Place click is the tool's, whether or not the gesture could begin.
                if (resolveGizmoTarget().kind != kTargetNone) {
                    // The drag is moved to the press point at once, so a click without any motion
                    // already places the target.
                    if (beginGizmoDrag(kToolMove, kHandleNone, x, y, true)) dragGizmoTo(x, y, false);
                    return 0;
                }
            } else if (loadGizmoSettings().showGizmo) {
                const GizmoView view = currentGizmoView();
                const GizmoFrame frame = computeGizmoFrame(resolveGizmoTarget());
                if (view.valid && frame.valid) {
                    const std::uint8_t handle =
                        pickGizmoHandle(toolKind(tool), view, gestureAxes(frame, loadGizmoSettings().worldSpace), x, y);
                    // A press that misses the handles, or whose drag cannot begin, falls through
                    // to the light icons and then to the next handler.
                    if (handle != kHandleNone && beginGizmoDrag(toolKind(tool), handle, x, y, false)) return 0;
                }
            }
        }
        // Reached with Navigate too. Handles were tried first, so they win where an icon lies
        // under them.
        if (pickLightIcon(x, y, ctrl)) return 0;
        break;
    }
    case wl::WM_LBUTTONUP:
        if (gizmoState().active) {
            endGizmoDrag(true);
            return 0;
        }
        break;
    case wl::WM_RBUTTONDOWN:
        if (gizmoState().active) {
            endGizmoDrag(false);
            gizmoCommandsStatus("Transform canceled.");
            return 0;
        }
        break;
    case wl::WM_CAPTURECHANGED:
        // Another window took the mouse: the drag keeps what it did.
        if (gizmoState().active && static_cast<wl::WindowHandle>(lp) != w) endGizmoDrag(true);
        break;
    case wl::WM_NCDESTROY:
        // The window is going away, so the drag is closed directly: the flag is cleared and the
        // undo step ended, without going through endGizmoDrag.
        if (gizmoState().active) {
            gizmoState().active = false;
            endUndoStep();
        }
        wl::removeWindowSubclass(w, gizmoViewportProc, kGizmoSubclassId);
        break;
    default: break;
    }
    return wl::defSubclassProc(w, m, wp, lp);
}
