#include "ui/focus_cues.h"

#include "app/process/log_stream.h"
#include "platform/wl/input.h"
#include "ui/ui_scale.h"

#include <cctype>

namespace {

struct FocusCuesThreadState {
    bool visible = false;
    wl::WindowHandle home = 0;
    wl::HookHandle hook = 0;
    wl::WindowHandle pressedTrackbar = 0;
};
thread_local FocusCuesThreadState t_cues;

bool hidesFocus(wl::WindowHandle root) {
    return (wl::sendMessage(root, wl::WM_QUERYUISTATE, 0, 0) & wl::UISF_HIDEFOCUS) != 0;
}

void setFocusCuesShown(wl::WindowHandle window, bool show) {
    if (!window) return;
    wl::WindowHandle root = wl::getAncestor(window, wl::GA_ROOT);
    if (!root) return;
    if (hidesFocus(root) == show) wl::sendMessage(root, wl::WM_CHANGEUISTATE, show ? kUiStateShow : kUiStateHide, 0);
}

bool isTrackbar(wl::WindowHandle w) {
    if (!w) return false;
    std::string name = wl::getClassName(w);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "msctls_trackbar32";
}

std::intptr_t focusCuesKeyboardHook(int code, std::uintptr_t wParam, std::intptr_t lParam) {
    FocusCuesThreadState& s = t_cues;
    if (code == wl::HC_ACTION && wParam == wl::PM_REMOVE && lParam) {
        const auto& msg = *reinterpret_cast<const wl::Message*>(lParam);
        if (!msg.window && msg.message == focusCuesReleaseMessage()) {
            wl::WindowHandle focus = wl::getFocus();
            if (!s.visible && s.home && wl::isWindow(s.home) && static_cast<wl::WindowHandle>(msg.lParam) == focus &&
                wl::getAncestor(s.home, wl::GA_ROOT) == wl::getAncestor(focus, wl::GA_ROOT))
                wl::setFocus(s.home);
        } else {
            switch (msg.message) {
                case wl::WM_LBUTTONDOWN: case wl::WM_LBUTTONDBLCLK: case wl::WM_RBUTTONDOWN: case wl::WM_MBUTTONDOWN:
                case wl::WM_XBUTTONDOWN: case wl::WM_NCLBUTTONDOWN: case wl::WM_NCRBUTTONDOWN: {
                    bool was = s.visible;
                    s.visible = false;
                    if (msg.window) {
                        wl::WindowHandle root = wl::getAncestor(msg.window, wl::GA_ROOT);
                        if (root && !hidesFocus(root)) wl::sendMessage(root, wl::WM_CHANGEUISTATE, kUiStateHide, 0);
                    }
                    if (was) wl::invalidateRect(wl::getFocus(), nullptr, false);
                    if (msg.message == wl::WM_LBUTTONDOWN || msg.message == wl::WM_LBUTTONDBLCLK)
                        s.pressedTrackbar = isTrackbar(msg.window) ? msg.window : 0;
                    break;
                }
                case wl::WM_KEYDOWN: {
                    std::uintptr_t k = msg.wParam;
                    bool navigation = k == wl::VK_TAB || k == wl::VK_RETURN || k == wl::VK_SPACE || (k >= wl::VK_PRIOR && k <= wl::VK_DOWN);
                    if (!navigation) break;
                    if (wl::getKeyState(wl::VK_CONTROL) < 0) break;
                    if (s.home && msg.window == s.home) break;
                    bool was = s.visible;
                    s.visible = true;
                    s.pressedTrackbar = 0;
                    setFocusCuesShown(msg.window, true);
                    if (!was) wl::invalidateRect(wl::getFocus(), nullptr, false);
                    break;
                }
                case wl::WM_LBUTTONUP:
                    if (msg.window && msg.window == s.pressedTrackbar && !s.visible && s.home)
                        wl::postThreadMessage(wl::currentThreadId(), focusCuesReleaseMessage(), 0,
                                              static_cast<std::intptr_t>(msg.window));
                    s.pressedTrackbar = 0;
                    break;
                default:
                    break;
            }
        }
    }
    return wl::callNextHook(s.hook, code, wParam, lParam);
}

}  // namespace

void installFocusCues() {
    if (t_cues.hook) return;
    t_cues.hook = wl::setWindowsHook(wl::WH_GETMESSAGE, focusCuesKeyboardHook, wl::currentThreadId());
    log_stream::writeLine(t_cues.hook ? "FOCUS CUES installed" : "FOCUS CUES failed");
}

bool focusCuesInstalled() { return t_cues.hook != 0; }
bool focusCuesVisible() { return t_cues.visible; }

void hideFocusCues(wl::WindowHandle window) {
    t_cues.visible = false;
    if (!window) return;
    wl::WindowHandle root = wl::getAncestor(window, wl::GA_ROOT);
    if (root && !hidesFocus(root)) wl::sendMessage(root, wl::WM_CHANGEUISTATE, kUiStateHide, 0);
}

void setFocusCuesHome(wl::WindowHandle window) { t_cues.home = window; }

void attachFocusCues(wl::WindowHandle window) {
    if (!window || wl::getWindowSubclass(window, focusCuesSubclassProc, kFocusCuesSubclassId, nullptr)) return;
    wl::setWindowSubclass(window, focusCuesSubclassProc, kFocusCuesSubclassId, 0);
    wl::sendMessage(window, wl::WM_UPDATEUISTATE, kUiStateHideFocusOnly, 0);
}

std::uint32_t focusCuesReleaseMessage() {
    static const std::uint32_t id = wl::registerWindowMessage("HalcyteFocusCuesRelease");
    return id;
}

void drawAccentUnderline(wl::Dc& dc, const wl::Rect& rect, int thickness) {
    dc.setDcBrushColor(palette::kAccent);
    dc.fillRect({rect.left, rect.bottom - thickness, rect.right, rect.bottom}, palette::kAccent);
}

std::intptr_t focusCuesSubclassProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam, std::uintptr_t id, std::uintptr_t) {
    if (message == wl::WM_CHANGEUISTATE || message == wl::WM_UPDATEUISTATE) {
        std::uint32_t action = wl::loWord(wParam), flags = wl::hiWord(wParam);
        if (action == wl::UIS_CLEAR && (flags & wl::UISF_HIDEFOCUS)) {
            flags &= ~wl::UISF_HIDEFOCUS;
            if (!flags) return 0;
            return wl::defSubclassProc(window, message, wl::makeLong(wl::UIS_CLEAR, flags), lParam);
        }
        if (action == wl::UIS_INITIALIZE) {
            std::intptr_t r = wl::defSubclassProc(window, message, wParam, lParam);
            wl::defSubclassProc(window, wl::WM_UPDATEUISTATE, kUiStateHideFocusOnly, 0);
            return r;
        }
    }
    if (message == wl::WM_NCDESTROY) wl::removeWindowSubclass(window, focusCuesSubclassProc, id);
    return wl::defSubclassProc(window, message, wParam, lParam);
}
