// The viewport input procedure: keys, buttons, wheel and moves, in the order of the chain
// (the gizmo's subclass above, this one, the window's own procedure below).

#include "ui/navigation/viewport_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/process/log_stream.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/navigation/camera_motion.h"
#include "ui/navigation/exposure_hint.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/navigation_picks.h"
#include "ui/navigation/navigation_speed.h"
#include "ui/navigation/walk/mode.h"
#include "ui/navigation/walk/world_slot.h"

namespace navigation {

namespace {

constexpr std::uintptr_t kBacktick = 192;
// Commands of the main window: save the view as a new camera, update the active camera, cancel.
constexpr std::uintptr_t kSaveViewAsCamera = 400, kUpdateCameraFromView = 402, kCancelCommand = 2;
// Bit 30 of a key-down's lParam is set when the key was already down, which marks auto-repeat.
constexpr std::uint32_t kAutoRepeat = 1u << 30;

// A negative state means the key is held, as of the message being handled and not of this instant.
bool down(std::uintptr_t key) { return wl::getKeyState(key) < 0; }

std::intptr_t passOn(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    return wl::defSubclassProc(w, m, wp, lp);
}

// Has to run before the new key is recorded: it starts the timer only while no fly key is held, so
// after press() it would find one and do nothing. Walking, on or pending, does not use this timer.
void startFlyTimerIfIdle() {
    ViewportNavState& nav = navState();
    if (!flyKeys().any() && !nav.walkOn && !nav.walkPending && nav.viewport) wl::setTimer(nav.viewport, kFlyTimer, 10);
}

// Saved camera key Fn: the n-th camera not named "[Home]...".
void savedCameraKey(int n) {
    if (viewportLocked()) return;
    const NavigationHost& h = navigationHost();
    const std::vector<std::string> names = h.savedCameraNames ? h.savedCameraNames() : std::vector<std::string>{};
    // seen counts the cameras that have a key, while i stays the index in the full list, which
    // activateCamera expects. With "[Home] A", "Desk", "Window", F2 reaches seen = 2 at i = 2 and
    // activates index 2.
    int seen = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].rfind("[Home]", 0) == 0) continue;
        if (++seen == n) {
            if (h.activateCamera) h.activateCamera(int(i));
            return;
        }
    }
    char text[48];
    std::snprintf(text, sizeof text, "No camera on F%d.", n);
    setStatus(text);
}

// Host callbacks are optional here; a missing one reads as "not armed".
bool whiteBalancePickArmed() {
    const NavigationHost& h = navigationHost();
    return h.whiteBalancePickArmed && h.whiteBalancePickArmed();
}

bool regionDrawingArmed() {
    const NavigationHost& h = navigationHost();
    return h.regionDrawingArmed && h.regionDrawingArmed();
}

// The render region's drawing takes the left button and the moves first.
bool regionDragTakes(wl::WindowHandle w, std::uint32_t m, std::intptr_t lp) {
    const NavigationHost& h = navigationHost();
    return h.finishRegionDrag && h.finishRegionDrag(w, m, lp);
}

// Also requires endObjectPick to be set, so callers may call it without a check once this returns
// true.
bool objectPickArmed() {
    const NavigationHost& h = navigationHost();
    return h.objectPickArmed && h.endObjectPick && h.objectPickArmed();
}

// Keys of WM_KEYDOWN; true when consumed.
bool keyDown(wl::WindowHandle w, std::uintptr_t key, std::intptr_t lParam) {
    // The Esc tests run in a fixed order and each returns, so one press ends one thing: material
    // picker, region drawing, white-balance pick, object pick, then walk mode. Only when none of
    // them applies does Esc reach the switch at the end.
    ViewportNavState& nav = navState();
    const NavigationHost& h = navigationHost();
    const bool ctrl = down(wl::VK_CONTROL), alt = down(wl::VK_MENU);
    const bool repeat = (std::uint32_t(lParam) & kAutoRepeat) != 0;
    if (key == wl::VK_ESCAPE && h.materialPickerArmed && h.materialPickerArmed()) {
        if (h.endMaterialPicker) h.endMaterialPicker();
        setStatus("Material picker canceled.");
        log_stream::writeLine("MATERIAL PICKER off (Esc)");
        return true;
    }
    if (key == wl::VK_ESCAPE && h.cancelRegionDrawing && h.cancelRegionDrawing()) return true;
    if (key == wl::VK_ESCAPE && whiteBalancePickArmed()) {
        if (h.endWhiteBalancePick) h.endWhiteBalancePick();
        return true;
    }
    if (key == wl::VK_ESCAPE && objectPickArmed()) {
        h.endObjectPick("Esc");
        return true;
    }
    if (key == wl::VK_ESCAPE && (nav.walkOn || nav.walkPending) && escLeavesWalk()) {
        setWalkMode(false);
        log_stream::writeLine("WALK off (Esc)");
        return true;
    }
    // Ctrl+K saves the view as a new camera and Ctrl+Shift+K updates the active one. The key is
    // consumed even when a high-quality render blocks the command, so nothing below reacts to it.
    if (ctrl && !alt && key == 'K') {
        const wl::WindowHandle main = h.mainWindow ? h.mainWindow() : 0;
        const bool rendering = h.highQualityRendering && h.highQualityRendering();
        if (!rendering && main && wl::isWindow(main))
            wl::sendMessage(main, wl::WM_COMMAND, down(wl::VK_SHIFT) ? kUpdateCameraFromView : kSaveViewAsCamera, 0);
        return true;
    }
    // From here on neither Ctrl nor Alt is held, so the plain keys below need no test for them.
    if (ctrl || alt) return false;
    // When the host lets the page keys fly they fall through to flyKeyBit below; otherwise they
    // step the camera cards, once per press, with Page Down going forward.
    const bool pagesFly = h.pageKeysFly && h.pageKeysFly();
    if ((key == wl::VK_PRIOR || key == wl::VK_NEXT) && !pagesFly) {
        if (!repeat && !viewportLocked() && h.stepCameraCard) h.stepCameraCard(key == wl::VK_NEXT ? 1 : -1);
        return true;
    }
    if (key == 'Z' && !classicStyle()) {
        // The host's frameSelection is asked first, and its true result ends the matter. Otherwise
        // the last clicked point decides between framing its surface and framing the scene. A
        // locked viewport still consumes the key.
        if (!viewportLocked() && !(h.frameSelection && h.frameSelection())) {
            if (nav.hasClickedPoint) frameSelectedSurface();
            else frameSceneOrHome();
        }
        return true;
    }
    if (key == kBacktick) {
        nav.lookMode = !nav.lookMode;
        // Takes the present cursor position as the base; otherwise the first move in look mode
        // would turn the view by the whole distance from an old position.
        const wl::Point p = wl::screenToClient(w, wl::getCursorPos());
        nav.lastMouse[0] = p.x, nav.lastMouse[1] = p.y;
        setStatus(nav.lookMode ? "Look mode: move the mouse to look around; press ` or Esc to leave." : "Look mode off.");
        return true;
    }
    // The host may decline the key, in which case it goes on to the tests below.
    if ((key == 'L' || key == 'T') && h.handleViewportHotkey && h.handleViewportHotkey(key)) return true;
    // Holding C toggles once. A pending walk counts as on, so a second press cancels it.
    if (key == 'C' && !repeat) {
        setWalkMode(!(nav.walkOn || nav.walkPending));
        return true;
    }
    if (key == wl::VK_SPACE) {
        if (!repeat && h.toggleAnimationPlayback) h.toggleAnimationPlayback();
        return true;
    }
    // flyKeyBit gives 0 for keys that do not fly. A fly key is consumed in a locked viewport too,
    // but not recorded as held.
    if (const std::int32_t bit = flyKeyBit(key)) {
        if (!viewportLocked()) {
            startFlyTimerIfIdle();
            flyKeys().press(bit, keyEventTimeMs());
        }
        return true;
    }
    switch (key) {
    case wl::VK_ESCAPE:
        // With the high-quality page shown, Esc goes to the main window as a cancel command and
        // the selection survives. Otherwise it clears the clicked point, the selection and look
        // mode, then returns false so that the procedures below also see the key.
        if (h.highQualityPageShown && h.highQualityPageShown()) {
            const wl::WindowHandle main = h.mainWindow ? h.mainWindow() : 0;
            if (main && wl::isWindow(main)) {
                wl::sendMessage(main, wl::WM_COMMAND, kCancelCommand, 0);
                return true;
            }
        }
        nav.hasClickedPoint = false;
        if (h.clearObjectsSelection) h.clearObjectsSelection();
        nav.lookMode = false;
        return false;
    case wl::VK_HOME:
        if (!viewportLocked() && h.goHomeCamera) h.goHomeCamera();
        return true;
    case 'F':
        if (down(wl::VK_SHIFT)) frameSceneOrHome();
        else frameSelectedSurface();
        return true;
    case 'H':
        if (!repeat && !viewportLocked() && h.goHomeCamera) h.goHomeCamera();
        // Unlike Home, H is passed on after it has acted.
        return false;
    default:
        break;
    }
    // 0x70 to 0x7B are F1 to F12, so 0x72 is F3 and asks for the third camera. F10 is left out
    // without renumbering: F11 still asks for the eleventh.
    if (key >= 0x70 && key <= 0x7B && key != wl::VK_F10) {
        savedCameraKey(int(key - 0x70) + 1);
        return true;
    }
    return false;
}

std::intptr_t leftButtonDown(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    ViewportNavState& nav = navState();
    // A click takes the keyboard focus, without which the fly keys and shortcuts would not arrive
    // here.
    wl::setFocus(w);
    const int x = wl::xParam(lp), y = wl::yParam(lp);
    nav.lastMouse[0] = x, nav.lastMouse[1] = y;
    int width = 0, height = 0;
    clientSize(width, height);
    const bool ctrl = down(wl::VK_CONTROL), alt = down(wl::VK_MENU), shift = down(wl::VK_SHIFT);
    const NavigationHost& h = navigationHost();
    // An armed white-balance picker takes a plain click.
    if (whiteBalancePickArmed() && !ctrl && !alt && !shift && h.recordWhiteBalancePick) {
        h.recordWhiteBalancePick(x, y, width, height);
        return 0;
    }
    // An armed object pick takes a plain or Shift click; a plain one ends picking.
    if (objectPickArmed() && !ctrl && !alt && !viewportLocked() && h.pickObjectAt) {
        // Disarmed before the pick itself. With Shift held the pick stays armed, so several
        // objects can be picked in a row.
        if (!shift) h.endObjectPick(std::string());
        h.pickObjectAt(x, y, shift);
        return 0;
    }
    if (nav.focusPickArmed && !alt && !viewportLocked()) {
        // A focus pick works once: it is disarmed before the labels are refreshed, so they are
        // drawn from the new state.
        nav.focusPickArmed = false;
        requestViewportPick(x, y, width, height, kFocusPick);
        if (h.refreshLabels) h.refreshLabels();
        return 0;
    }
    if (h.materialPickerArmed && h.materialPickerArmed() && !ctrl && !alt && !viewportLocked() && h.armMaterialPickClick) {
        h.armMaterialPickClick(x, y, width, height, shift);
        if (h.leaveSampleLimitIdle) h.leaveSampleLimitIdle();
        return 0;
    }
    if (ctrl && !alt) {
        // Ctrl+click asks for the surface point and selects the object under the cursor, and still
        // goes to the procedures below. In a locked viewport only the selection is left out.
        requestViewportPick(x, y, width, height, kClickPick);
        if (h.selectObjectAt && !viewportLocked()) h.selectObjectAt(x, y);
        return passOn(w, m, wp, lp);
    }
    // Shift+drag pans from the point under the cursor; when that pan cannot begin, the press is
    // treated as an ordinary one.
    if (shift && !alt) return beginCursorPan(x, y) ? 0 : passOn(w, m, wp, lp);
    if ((shift && alt) || viewportLocked()) return passOn(w, m, wp, lp);
    if (nav.orbitAroundCursor || alt || cursorNavigationApplies()) {
        if (legacyNavigation()) {
            // The pick's answer comes later. Until then the pending state makes mouseMove swallow
            // the moves, so the view does not turn around the wrong point.
            requestViewportPick(x, y, width, height, kPivotPick);
            nav.pivotState = ViewportNavState::kPivotPending;
        } else {
            beginPointOrbit(x, y);
        }
    }
    // The press goes on after an orbit has been prepared as well. This function takes no capture,
    // yet mouseMove orbits only while this window has it, so that part is left to the chain below.
    return passOn(w, m, wp, lp);
}

std::intptr_t middleButtonDown(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    ViewportNavState& nav = navState();
    wl::setFocus(w);
    const int x = wl::xParam(lp), y = wl::yParam(lp);
    const bool alt = down(wl::VK_MENU), ctrl = down(wl::VK_CONTROL);
    // The fallback leaves the pan to the procedures below. Its pick serves only the log: the old
    // anchor is invalidated first so that middleButtonUp cannot measure drift against the point of
    // an earlier pan.
    auto legacyStep = [&] {
        if (navigationLog() && !alt && camera()) {
            legacyPanAnchor().valid = false;
            int width = 0, height = 0;
            clientSize(width, height);
            requestViewportPick(x, y, width, height, kPanPick);
        }
        return passOn(w, m, wp, lp);
    };
    if (!alt) return beginCursorPan(x, y) ? 0 : legacyStep();
    if (classicStyle() || viewportLocked()) return legacyStep();
    nav.lastMouse[0] = x, nav.lastMouse[1] = y;
    // Ctrl+Alt+middle drag dollies. It is handled wholly here, so capture is taken and the press
    // is not passed on.
    if (ctrl) {
        nav.dragMode = ViewportNavState::kDolly;
        wl::setCapture(w);
        return 0;
    }
    if (!legacyNavigation()) beginPointOrbit(x, y);
    nav.dragMode = ViewportNavState::kAltOrbit;
    // Alt+middle is handed down as a left-button press, so the chain below runs its left drag.
    // middleButtonUp must send the matching WM_LBUTTONUP, or that drag would never end.
    return passOn(w, wl::WM_LBUTTONDOWN, wl::MK_LBUTTON, lp);
}

std::intptr_t middleButtonUp(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    ViewportNavState& nav = navState();
    // The mode chosen at the press decides how the drag ends, so releasing Alt or Ctrl halfway
    // makes no difference.
    switch (nav.dragMode) {
    case ViewportNavState::kAltOrbit:
        nav.dragMode = ViewportNavState::kNone;
        nav.pivotState = ViewportNavState::kNoPivot;
        if (navigationLog()) log_stream::writeLine("NAV ORBIT end");
        return passOn(w, wl::WM_LBUTTONUP, 0, lp);
    case ViewportNavState::kDolly:
        // Cleared before the release, because releaseCapture sends WM_CAPTURECHANGED, which then
        // finds no drag to end.
        nav.dragMode = ViewportNavState::kNone;
        wl::releaseCapture();
        return 0;
    case ViewportNavState::kCursorPan:
        endCursorPan(wl::xParam(lp), wl::yParam(lp));
        return 0;
    default:
        break;
    }
    LegacyPanAnchor& anchor = legacyPanAnchor();
    if (navigationLog() && anchor.valid && camera()) {
        // The chain below handles the release first, so the drift is measured on the pan's final
        // view.
        const std::intptr_t r = passOn(w, m, wp, lp);
        log_stream::writeLine("NAV PAN end mode=legacy drift_px=" +
                              log_stream::formatDefault(projectionDrift(anchor.point, float(wl::xParam(lp)),
                                                                        float(wl::yParam(lp)))));
        anchor.valid = false;
        return r;
    }
    return passOn(w, m, wp, lp);
}

std::intptr_t mouseWheel(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    const int delta = static_cast<std::int16_t>(wl::hiWord(wp));
    // While a fly key is held the wheel changes speed instead of zooming, by 1.25 per notch: from
    // 2 m/s, one notch up asks for 2.5 and one down for 1.6.
    if (flyKeys().heldMask != 0) {
        setNavigationSpeed(navigationSpeed() * std::pow(1.25f, float(delta) / 120.0f));
        char text[48];
        std::snprintf(text, sizeof text, "Fly speed %.2f m/s", navigationSpeed());
        setStatus(text);
        return 0;
    }
    // Wheel messages carry screen coordinates, unlike the button and move messages, so they are
    // converted before being used as a viewport position.
    const wl::Point p = wl::screenToClient(w, {wl::xParam(lp), wl::yParam(lp)});
    if (beginWheelZoom(p.x, p.y, delta)) return 0;
    // Runs before the log lines so that they report the distance after the zoom.
    const std::intptr_t r = passOn(w, m, wp, lp);
    if (navigationLog() && camera()) {
        log_stream::writeLine("NAV WHEEL settled mode=legacy distance=" + log_stream::formatDefault(camera()->distance));
        logNavigationHit(p.x, p.y);
    }
    return r;
}

std::intptr_t mouseMove(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    ViewportNavState& nav = navState();
    const int x = wl::xParam(lp), y = wl::yParam(lp);
    // A cursor pan takes its moves before everything else, so neither hover picks nor look mode
    // interfere with it.
    if (nav.dragMode == ViewportNavState::kCursorPan) {
        cursorPanMove(x, y);
        return 0;
    }
    // Hover pick, at most every 40 ms, when the cursor moved off the cached pixel or the view changed.
    const bool buttons = (wp & (wl::MK_LBUTTON | wl::MK_RBUTTON | wl::MK_MBUTTON)) != 0;
    if (!buttons && wl::getCapture() != w && camera() && !viewportLocked() && !legacyNavigation() &&
        nowMs() - lastHoverRequestMs() >= 40) {
        // Small movements reuse the cached pick: with the cache at x = 100, x = 102 is close
        // enough and x = 103 asks again.
        const HoverPickCache& cache = hoverCache();
        if (std::abs(x - cache.x) > 2 || std::abs(y - cache.y) > 2 || !cache.valid || cache.viewHash != currentViewHash())
            requestHoverPick(x, y);
    }
    const bool drag = nav.dragMode == ViewportNavState::kDolly || nav.dragMode == ViewportNavState::kFieldOfView ||
                      nav.dragMode == ViewportNavState::kLook;
    if (drag || nav.lookMode) {
        const int dx = x - nav.lastMouse[0], dy = y - nav.lastMouse[1];
        // Updated even without a camera, so movement does not pile up into one large step later.
        nav.lastMouse[0] = x, nav.lastMouse[1] = y;
        // A button drag wins over look mode; only without one does look mode turn plain moves into
        // looking.
        if (camera() && (dx != 0 || dy != 0)) dragStep(nav.lookMode && !drag ? ViewportNavState::kLook : nav.dragMode, dx, dy);
        return 0;
    }
    if (nav.pivotState != ViewportNavState::kNoPivot && wl::getCapture() == w && camera()) {
        // Collecting may settle a pending pivot, so the state is read again afterwards. A known
        // pivot orbits here, a pending one swallows the move, and with anything else the move goes
        // to the chain below with a fresh base position.
        collectViewportPicks();
        if (nav.pivotState == ViewportNavState::kPivotKnown) {
            pivotOrbitStep(x, y);
            return 0;
        }
        if (nav.pivotState == ViewportNavState::kPivotPending) return 0;
        nav.lastMouse[0] = x, nav.lastMouse[1] = y;
    }
    return passOn(w, m, wp, lp);
}

}  // namespace

// Resets what an earlier viewport may have left behind before the subclass is attached, so the
// first message meets clean state. The navigation state is shared, so it describes one viewport at
// a time.
void installViewportInput(wl::WindowHandle viewport) {
    ViewportNavState& nav = navState();
    flyKeys() = FlyKeyState{};
    nav.pivotState = ViewportNavState::kNoPivot;
    nav.hasClickedPoint = false;
    consumerSerial(kClickPick) = 0;
    nav.viewport = viewport;
    wl::setWindowSubclass(viewport, viewportInputProc, kInputSubclassId, 0);
}

void frameSceneOrHome() {
    if (viewportLocked()) return;
    const NavigationHost& h = navigationHost();
    // Going home is the fallback for a host that cannot frame the scene or reports false.
    if (h.frameWholeScene && h.frameWholeScene()) return;
    if (h.goHomeCamera) h.goHomeCamera();
}

void navigationTick() {
    const ViewportNavState& nav = navState();
    // Walking and flying exclude each other, and while a walk is still pending neither advances.
    if (nav.walkOn && !nav.walkPending) walkTick();
    else if (!nav.walkOn && !nav.walkPending && flyKeys().any()) flyKeysTick();
}

// Returning 0 without passOn consumes a message; passOn hands it to the rest of the subclass chain
// and finally to the window's own procedure.
std::intptr_t viewportInputProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                                std::uintptr_t, std::uintptr_t) {
    ViewportNavState& nav = navState();
    switch (m) {
    case wl::WM_KILLFOCUS:
        // Once focus is gone the key-up messages go to another window, so keys still held would
        // otherwise keep the camera flying.
        flyKeys().releaseAll(nowMs());
        nav.lookMode = false;
        return passOn(w, m, wp, lp);
    case wl::WM_NCDESTROY:
        // Shared state is reset and the timers are stopped before the window disappears, and the
        // subclass is removed before the message goes on. The stored viewport is cleared only if
        // it still names this window.
        flyKeys() = FlyKeyState{};
        nav.pivotState = ViewportNavState::kNoPivot;
        nav.hasClickedPoint = false;
        nav.walkOn = nav.walkPending = false;
        wheelZoom().pending = 0;
        cursorPan() = CursorPanState{};
        wl::killTimer(w, kFlyTimer);
        wl::killTimer(w, kWalkTimer);
        wl::killTimer(w, kWheelTimer);
        clearPicks();
        wl::removeWindowSubclass(w, viewportInputProc, kInputSubclassId);
        if (nav.viewport == w) nav.viewport = 0;
        return passOn(w, m, wp, lp);
    case wl::WM_GETDLGCODE:
        return 133;
    case wl::WM_SETCURSOR:
        // An armed picker takes the next click: the cross says so.
        if (wl::loWord(static_cast<std::uintptr_t>(lp)) == wl::HTCLIENT &&
            ((navigationHost().materialPickerArmed && navigationHost().materialPickerArmed()) || objectPickArmed() ||
             whiteBalancePickArmed() || regionDrawingArmed())) {
            wl::setCursor(wl::PointerShape::cross);
            // A non-zero result stops further cursor handling, which would replace the cross.
            return 1;
        }
        return passOn(w, m, wp, lp);
    case wl::WM_KEYDOWN:
        return keyDown(w, wp, lp) ? 0 : passOn(w, m, wp, lp);
    case wl::WM_KEYUP:
        if (const std::int32_t bit = flyKeyBit(wp)) {
            // There is no lock test here, unlike at the press: a key held when the viewport became
            // locked must still be released.
            flyKeys().release(bit, keyEventTimeMs());
            return 0;
        }
        return passOn(w, m, wp, lp);
    case wl::WM_TIMER:
        switch (wp) {
        case kFlyTimer: flyKeysTick(); return 0;
        case kWheelTimer: wheelZoomTick(); return 0;
        case kWalkTimer: walkTick(); return 0;
        case kProbeTimer: probeSceneKind(); return 0;
        case kExposureHintTimer: showHostExposureHint(); return 0;
        default: return passOn(w, m, wp, lp);
        }
    case wl::WM_LBUTTONDOWN:
        if (regionDragTakes(w, m, lp)) return 0;
        return leftButtonDown(w, m, wp, lp);
    case wl::WM_LBUTTONUP:
        if (regionDragTakes(w, m, lp)) return 0;
        // The pan begun with Shift and the left button ends here. Its press was not passed on, so
        // its release is not either.
        if (nav.dragMode == ViewportNavState::kCursorPan) {
            endCursorPan(wl::xParam(lp), wl::yParam(lp));
            return 0;
        }
        nav.pivotState = ViewportNavState::kNoPivot;
        return passOn(w, m, wp, lp);
    case wl::WM_RBUTTONDOWN:
        if (objectPickArmed()) {
            navigationHost().endObjectPick("right-click");
            return 0;
        }
        if (viewportLocked()) return passOn(w, m, wp, lp);
        wl::setFocus(w);
        nav.lastMouse[0] = wl::xParam(lp), nav.lastMouse[1] = wl::yParam(lp);
        // Alt+right drag changes the field of view, except in the classic style, where the right
        // button looks around with or without Alt.
        nav.dragMode = down(wl::VK_MENU) && !classicStyle() ? ViewportNavState::kFieldOfView : ViewportNavState::kLook;
        wl::setCapture(w);
        return 0;
    case wl::WM_RBUTTONUP:
        // Only a release that ends a drag begun here is consumed; after a press passed on in a
        // locked viewport, the release is passed on as well.
        if (nav.dragMode == ViewportNavState::kFieldOfView || nav.dragMode == ViewportNavState::kLook) {
            nav.dragMode = ViewportNavState::kNone;
            wl::releaseCapture();
            return 0;
        }
        return passOn(w, m, wp, lp);
    case wl::WM_MBUTTONDOWN:
        return middleButtonDown(w, m, wp, lp);
    case wl::WM_MBUTTONUP:
        return middleButtonUp(w, m, wp, lp);
    case wl::WM_CAPTURECHANGED:
        // Losing capture ends a drag even without a button-up. An Alt orbit is exempt and keeps
        // its mode, because middleButtonUp needs it to send the matching left-button release.
        if (nav.dragMode == ViewportNavState::kCursorPan) {
            cursorPan().active = false;
            nav.dragMode = ViewportNavState::kNone;
        } else if (nav.dragMode != ViewportNavState::kAltOrbit && !nav.lookMode) {
            nav.dragMode = ViewportNavState::kNone;
        }
        return passOn(w, m, wp, lp);
    case wl::WM_MOUSEWHEEL:
        return mouseWheel(w, m, wp, lp);
    case wl::WM_MOUSEMOVE:
        // Region drawing sees the press, the moves and the release before navigation does, so a
        // region drag does not also move the camera.
        if (regionDragTakes(w, m, lp)) return 0;
        return mouseMove(w, m, wp, lp);
    default:
        return passOn(w, m, wp, lp);
    }
}

}  // namespace navigation
