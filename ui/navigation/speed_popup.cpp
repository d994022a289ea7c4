// The navigation speed popup window and its typed-speed edit box.

#include "ui/navigation/speed_popup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/process/log_stream.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/navigation_speed.h"
#include "ui/navigation/walk/mode.h"
#include "ui/ui_scale.h"

namespace navigation {

namespace {

// Every rectangle in this popup is in these unscaled units: paint() scales them with a world
// transform and speedPopupProc divides mouse positions by the same factor. At scale 1.5 the window
// is 426 by 234 pixels.
constexpr int kWidth = 284, kHeight = 156;
constexpr std::uint32_t kFinishTyped = 0x8051;
constexpr std::uintptr_t kEditSubclassId = 94;

// State of the single popup, shared by its window procedure, the edit's subclass and
// createSpeedPopup. A non-zero edit means that typing is in progress. destroyedMs starts far in
// the past so that the first open passes the 300 ms test.
struct Popup {
    wl::WindowHandle window = 0, edit = 0, anchor = 0;
    double destroyedMs = -1e18;
};

Popup& popup() {
    static Popup p;
    return p;
}

// Used for both drawing and hit testing. The captions have their own inset rectangles in paint(),
// so moving a button means changing those too.
const wl::Rect kDefaultButton{12, 88, 272, 112}, kWalkButton{12, 120, 272, 144};

// Right and bottom are exclusive: for kWalkButton x = 271 is inside and x = 272 is not.
bool inside(const wl::Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

std::string speedText(float s) {
    char text[32];
    std::snprintf(text, sizeof text, s < 10 ? "%.2f m/s" : "%.1f m/s", s);
    return text;
}

void repaint() {
    if (popup().window) wl::invalidateRect(popup().window, nullptr, false);
}

// Closes the edit box, applying its text when commit is true. Text that does not parse beeps and
// leaves the speed alone, but the box closes all the same.
void finishTypedSpeed(bool commit) {
    Popup& p = popup();
    const wl::WindowHandle edit = p.edit;
    if (!edit) return;
    p.edit = 0;  // a second call (the posted finish after Enter) does nothing
    if (commit) {
        const std::optional<float> typed = parseTypedSpeed(wl::getWindowText(edit).substr(0, 63));
        if (typed) {
            setNavigationSpeed(*typed);
            log_stream::Line("NAVIGATION SPEED typed").field("speed", log_stream::formatDefault(navigationSpeed())).write();
        } else {
            wl::messageBeep(wl::MB_ICONINFORMATION);
        }
    }
    wl::destroyWindow(edit);
    // Focus goes back to the popup so that its arrow, Home, Enter and Esc keys work again.
    if (p.window) {
        repaint();
        wl::setFocus(p.window);
    }
}

// Subclass of the edit box; ref carries the popup's handle, set in openTypedSpeed. Enter commits
// and Esc discards.
std::intptr_t typedSpeedEditProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                                 std::uintptr_t, std::uintptr_t ref) {
    switch (m) {
    case wl::WM_GETDLGCODE:
        return wl::DLGC_WANTALLKEYS;
    case wl::WM_KEYDOWN:
        if (wp == wl::VK_RETURN || wp == wl::VK_ESCAPE) {
            finishTypedSpeed(wp == wl::VK_RETURN);
            return 0;
        }
        break;
    case wl::WM_CHAR:
        if (wp == 13 || wp == 27) return 0;  // no beep
        break;
    case wl::WM_KILLFOCUS:
        // Losing focus commits too, but by a posted message, so the edit is not destroyed inside
        // its own focus handling. When finishTypedSpeed is already closing the box, popup().edit
        // is 0 and nothing is posted.
        if (popup().edit == w) wl::postMessage(wl::WindowHandle(ref), kFinishTyped, 0, 0);
        break;
    case wl::WM_NCDESTROY:
        wl::removeWindowSubclass(w, typedSpeedEditProc, kEditSubclassId);
        break;
    default:
        break;
    }
    return wl::defSubclassProc(w, m, wp, lp);
}

void openTypedSpeed(wl::WindowHandle w) {
    Popup& p = popup();
    if (p.edit) return;
    // The edit is a child window, which paint()'s transform does not reach, so its position and
    // size are scaled by hand. It covers the speed value at the right of the title row.
    const float s = uiScale(w);
    wl::registerStandardControls();
    p.edit = wl::createWindowEx(0, "Edit", "", wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_BORDER | wl::ES_AUTOHSCROLL | wl::ES_RIGHT,
                                int(std::lround(174 * s)), int(std::lround(6 * s)), int(std::lround(96 * s)),
                                int(std::lround(22 * s)), w, 0);
    if (!p.edit) return;
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", navigationSpeed());
    wl::setWindowText(p.edit, text);
    wl::setWindowSubclass(p.edit, typedSpeedEditProc, kEditSubclassId, std::uintptr_t(w));
    wl::setFocus(p.edit);
    // Selects the whole text, so the first typed character replaces it.
    wl::sendMessage(p.edit, wl::EM_SETSEL, 0, -1);
    log_stream::Line("NAVIGATION SPEED edit opened").field("speed", log_stream::formatDefault(navigationSpeed())).write();
}

void paint(wl::WindowHandle w) {
    BufferedPaint painting(w);
    wl::Dc& dc = painting.dc();
    const float s = uiScale(w);
    // Declared after painting and so destroyed before it, while the dc it refers to still exists.
    DcTransformGuard guard(dc);
    // A world transform is accepted only in the advanced graphics mode, so this has to come before
    // setWorldTransform.
    dc.setGraphicsMode(wl::GM_ADVANCED);
    wl::XForm scale;
    scale.eM11 = scale.eM22 = s;
    dc.setWorldTransform(scale);
    dc.fillRect({0, 0, kWidth, kHeight}, 0x272727);
    dc.frameRect({0, 0, kWidth, kHeight}, 0x525252);
    wl::LogFont lf;
    lf.height = -13;
    const wl::Font normal = wl::createFont(lf);
    lf.weight = 600;
    const wl::Font semibold = wl::createFont(lf);
    dc.setBkMode(wl::TRANSPARENT);
    auto text = [&](const std::string& t, wl::Rect r, wl::Colour c, std::uint32_t format, wl::Font f) {
        dc.selectFont(f);
        dc.setTextColor(c);
        dc.drawText(t, r, format | wl::DT_SINGLELINE | wl::DT_NOPREFIX | wl::DT_VCENTER);
    };
    text("Navigation speed", {38, 4, 180, 30}, 0xFFFFFF, wl::DT_LEFT, semibold);
    text(speedText(navigationSpeed()), {180, 4, 270, 30}, 0x69B8FF, wl::DT_RIGHT, normal);
    const int knob = sliderKnob(navigationSpeed()), deflt = sliderKnob(sceneDefaultSpeed());
    dc.fillRect({14, 48, 270, 52}, 0x3A3A3A);
    // The max keeps the filled part from getting a negative width when the knob is left of the
    // track's start at 14.
    dc.fillRect({14, 48, std::max(14, knob), 52}, 0x0D7DE8);
    dc.fillRect({deflt, 55, deflt + 1, 60}, 0xABABAB);
    wl::Graphics g(dc);
    g.setAntialias(true);
    drawPersonGlyph(g, 14, 9, 16, 0xABABAB);
    g.fillEllipse(wl::argbOf(0xABABAB), float(knob - 6), 44, 12, 12);
    text("Slow", {12, 60, 104, 78}, 0xABABAB, wl::DT_LEFT, normal);
    text("Fast", {180, 60, 272, 78}, 0xABABAB, wl::DT_RIGHT, normal);
    dc.fillRect(kDefaultButton, 0x303030);
    char line[96];
    std::snprintf(line, sizeof line, "Scene default  (%.2f m/s)", sceneDefaultSpeed());
    text(line, {22, 88, 264, 112}, 0xFFFFFF, wl::DT_LEFT | wl::DT_END_ELLIPSIS, normal);
    const ViewportNavState& nav = navState();
    dc.fillRect(kWalkButton, nav.walkOn ? 0x22364A : 0x303030);
    // Without a host callback the label shows 1.65 m.
    const float eye = navigationHost().walkEyeHeight ? navigationHost().walkEyeHeight() : 1.65f;
    std::snprintf(line, sizeof line, "%s Walk mode (C)   eye %.2f m", nav.walkOn ? "[x]" : nav.walkPending ? "[~]" : "[ ]",
                  eye);
    text(line, {22, 120, 264, 144}, nav.walkOn ? 0x69B8FF : 0xFFFFFF, wl::DT_LEFT | wl::DT_END_ELLIPSIS, normal);
    wl::deleteFont(normal);
    wl::deleteFont(semibold);
}

std::intptr_t speedPopupProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    Popup& p = popup();
    const float s = uiScale(w);
    // Mouse pixels become layout units: at scale 1.5, pixel 300 is unit 200. The values mean
    // something only for messages whose lp holds client coordinates; the wheel branch does not use
    // them.
    const int c = int(std::lround(wl::xParam(lp) / s)), b = int(std::lround(wl::yParam(lp) / s));
    switch (m) {
    case wl::WM_LBUTTONDOWN:
        // Typed text is committed before the click takes effect, so a click on the slider or the
        // default button has the last word on the speed.
        finishTypedSpeed(true);
        if (c >= 180 && b >= 4 && b <= 30) {
            openTypedSpeed(w);
        } else if (b >= 34 && b <= 66) {
            // The band from 34 to 66 is taller than the drawn track (48 to 52), which makes it
            // easier to hit. Capture keeps the moves coming when the cursor leaves the window.
            setSpeedSliderDragging(true);
            wl::setCapture(w);
            setNavigationSpeed(sliderSpeed(float(c)));
        } else if (inside(kDefaultButton, c, b)) {
            setNavigationSpeed(sceneDefaultSpeed());
        } else if (inside(kWalkButton, c, b)) {
            // A pending walk counts as on, so a second click cancels it.
            setWalkMode(!(navState().walkOn || navState().walkPending));
        }
        repaint();
        return 0;
    case wl::WM_MOUSEMOVE:
        if (wl::getCapture() == w) {
            setNavigationSpeed(sliderSpeed(float(c)));
            repaint();
        }
        return 0;
    case wl::WM_LBUTTONUP:
        if (wl::getCapture() == w) wl::releaseCapture();
        setSpeedSliderDragging(false);
        repaint();
        return 0;
    case wl::WM_CAPTURECHANGED:
        // Another window can take the capture without a button-up arriving here; the dragging flag
        // must not outlive it.
        setSpeedSliderDragging(false);
        return 0;
    case wl::WM_MOUSEWHEEL:
        // One notch (120) multiplies the speed by 1.1 and half a notch by about 1.049. The signed
        // cast makes downward turns negative, so they divide.
        setNavigationSpeed(navigationSpeed() * std::pow(1.1f, float(std::int16_t(wl::hiWord(wp))) / 120.0f));
        repaint();
        return 0;
    case wl::WM_KEYDOWN:
        // WM_DESTROY runs inside destroyWindow and zeroes p.window, so the repaint below does
        // nothing after a close. The key factors 0.9090909 and 1.1 are reciprocal: one step down
        // undoes one step up.
        if (wp == wl::VK_RETURN || wp == wl::VK_ESCAPE) wl::destroyWindow(w);
        else if (wp == wl::VK_LEFT || wp == wl::VK_DOWN) setNavigationSpeed(navigationSpeed() * 0.9090909f);
        else if (wp == wl::VK_UP || wp == wl::VK_RIGHT) setNavigationSpeed(navigationSpeed() * 1.1f);
        else if (wp == wl::VK_HOME) setNavigationSpeed(sceneDefaultSpeed());
        repaint();
        return 0;
    case wl::WM_ACTIVATE:
        // Clicking elsewhere closes the popup, unless the window being activated is its own edit.
        // The close is posted so that it runs after the activation change.
        if (wl::loWord(wp) == wl::WA_INACTIVE && wl::WindowHandle(lp) != p.edit) wl::postMessage(w, wl::WM_CLOSE, 0, 0);
        return 0;
    case wl::WM_CLOSE:
        wl::destroyWindow(w);
        return 0;
    case wl::WM_ERASEBKGND:
        return 1;
    case wl::WM_PAINT:
        paint(w);
        return 0;
    case wl::WM_CTLCOLOREDIT:
        if (auto* dc = reinterpret_cast<wl::Dc*>(wp)) {
            dc->setTextColor(0xFFFFFF);
            dc->setBkColor(0x1C1C1C);
            dc->setDcBrushColor(0x1C1C1C);
        }
        return wl::brushOf(0x1C1C1C);
    case kFinishTyped:
        finishTypedSpeed(true);
        return 0;
    case wl::WM_DESTROY:
        // Cleared first so that the edit, destroyed after its parent's WM_DESTROY, posts no finish
        // message. The time stored below feeds the reopen test in createSpeedPopup, and the speed
        // factor is written here on closing, not at each change.
        p.edit = 0;
        if (p.window == w) p.window = 0;
        p.destroyedMs = nowMs();
        if (p.anchor) wl::invalidateRect(p.anchor, nullptr, false);
        writeNavigationSpeedFactor();
        return 0;
    default:
        return wl::defWindowProc(w, m, wp, lp);
    }
}

}  // namespace

wl::WindowHandle speedPopup() { return popup().window; }
wl::WindowHandle speedPopupEdit() { return popup().edit; }

void drawPersonGlyph(wl::Graphics& g, float x, float y, float size, wl::Colour colour) {
    wl::GPen pen;
    pen.argb = wl::argbOf(colour);
    // At size 16 the pen is about 1.45 wide; below size 11 it stays at 1 so the outline does not
    // fade.
    pen.width = std::max(size / 11.0f, 1.0f);
    pen.roundCaps = true;
    const bool antialias = g.antialias();
    g.setAntialias(true);
    const float head = 0.36f * size;
    g.drawEllipse(pen, x + (size - head) / 2, y + 0.04f * size, head, head);
    // Only the upper half of this ellipse is drawn, so the shoulders span 0.5 to 0.93 of the size
    // although the box reaches 1.36.
    g.drawArc(pen, x + 0.14f * size, y + 0.5f * size, 0.72f * size, 0.86f * size, 180, 180);
    g.setAntialias(antialias);
}

void createSpeedPopup(wl::WindowHandle owner, wl::WindowHandle anchor) {
    Popup& p = popup();
    if (p.window) {
        wl::destroyWindow(p.window);
        return;
    }
    // The click that closed it by deactivation does not open it again at once.
    if (nowMs() - p.destroyedMs < 300) return;
    // Registration is tried once per process and its result is kept; a class that already exists
    // counts as success.
    static const bool registered = [] {
        wl::WindowClass cls;
        cls.name = kSpeedPopupClass;
        cls.procedure = speedPopupProc;
        return wl::registerClass(cls) || wl::isClassRegistered(kSpeedPopupClass);
    }();
    wl::Rect button{};
    if (!registered || !anchor || !wl::getWindowRect(anchor, button)) return;
    const float s = uiScale(owner);
    const int width = int(std::lround(kWidth * s)), height = int(std::lround(kHeight * s)), gap = int(std::lround(2 * s));
    wl::Rect mainRect{};
    wl::getWindowRect(owner, mainRect);
    const wl::Rect work = wl::workAreaAt({(mainRect.left + mainRect.right) / 2, (mainRect.top + mainRect.bottom) / 2});
    // Right-aligned with the button, then kept inside the work area: with width 284 and an area of
    // 0 to 1920, a button ending at 200 gives -84, which becomes 0. The inner max keeps clamp's
    // bounds ordered when the area is narrower than the popup.
    const int x = std::clamp(button.right - width, work.left, std::max(work.left, work.right - width));
    // Near the bottom edge the popup moves up, and may then cover the button.
    const int y = std::min(button.bottom + gap, work.bottom - height);
    p.anchor = anchor;
    p.window = wl::createWindowEx(wl::WS_EX_TOOLWINDOW, kSpeedPopupClass, "Navigation speed", wl::WS_POPUP, x, y, width,
                                  height, owner, 0);
    if (!p.window) return;
    wl::showWindow(p.window, wl::SW_SHOW);
    wl::setFocus(p.window);
    wl::invalidateRect(anchor, nullptr, false);
}

}  // namespace navigation
