/*
 * Retargets mouse-wheel messages as the thread takes them from its queue, before they are
 * dispatched. The hook procedure hands each removed message to applyWheelPolicy, which compares
 * the window under the pointer with the addressed one and may rewrite the target handle. Hook
 * handle and installed flag are per thread, so install and remove must run on the thread whose
 * messages are meant.
 */
#include "ui/render/wheel_policy.h"

#include "app/process/log_stream.h"
#include "platform/wl/window.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace wheel_policy {
namespace {

thread_local wl::HookHandle t_hook{};
thread_local bool t_installed = false;

bool sameNoCase(const std::string& a, const char* b) {
    const std::string other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isChildWindow(wl::WindowHandle w) {
    return (static_cast<std::uint32_t>(wl::getWindowLong(w, wl::GWL_STYLE)) & wl::WS_CHILD) != 0;
}

// The rollout panel above `t`, else t's parent (or its nearest ancestor that is no value control).
wl::WindowHandle scrollContainer(wl::WindowHandle t) {
    // The climb ends at the first window without WS_CHILD, so a panel beyond a popup or top-level
    // window is not found.
    for (wl::WindowHandle w = wl::getParent(t); w; w = wl::getParent(w)) {
        if (wl::getClassName(w) == "K4PentraxRolloutPanel") return w;
        if (!isChildWindow(w)) break;
    }
    wl::WindowHandle p = wl::getParent(t);
    while (p && isWheelSensitiveControl(p)) p = wl::getParent(p);
    return p;
}

std::intptr_t hookProc(int code, std::uintptr_t wParam, std::intptr_t lParam) {
    // Only messages being removed are changed; one that is merely peeked at comes through again
    // later.
    if (code == 0 && wParam == wl::PM_REMOVE && lParam) applyWheelPolicy(*reinterpret_cast<wl::Message*>(lParam));
    return wl::callNextHook(t_hook, code, wParam, lParam);
}

}  // namespace

bool isWheelSensitiveControl(wl::WindowHandle window) {
    if (!window) return false;
    std::string name = wl::getClassName(window);
    if (name.size() > 64) name.resize(64);
    return name == "K4PentraxNumericRow" || sameNoCase(name, "msctls_trackbar32") || sameNoCase(name, "ComboBox") ||
           sameNoCase(name, "msctls_updown32") || sameNoCase(name, "ComboBoxEx32");
}

void applyWheelPolicy(wl::Message& m) {
    if (m.message != wl::WM_MOUSEWHEEL || !m.window || (wl::loWord(m.wParam) & wl::MK_CONTROL)) return;
    wl::WindowHandle under = wl::windowFromPoint(m.pt);
    // A window of another top-level window or another thread is dropped, and the addressed window
    // decides instead.
    if (under && (wl::getAncestor(under, wl::GA_ROOT) != wl::getAncestor(m.window, wl::GA_ROOT) ||
                  wl::getWindowThreadId(under) != wl::currentThreadId()))
        under = 0;
    wl::WindowHandle t = under ? under : m.window;
    // One step up covers a part inside a value control, such as the edit field of a combo box.
    if (!isWheelSensitiveControl(t) && isWheelSensitiveControl(wl::getParent(t))) t = wl::getParent(t);
    if (isWheelSensitiveControl(t)) {
        if (const wl::WindowHandle container = scrollContainer(t)) m.window = container;
        return;
    }
    // Reached when the pointer is over no value control. The message moves only if its addressee,
    // or that window's parent, is one.
    if (under && (isWheelSensitiveControl(m.window) || isWheelSensitiveControl(wl::getParent(m.window)))) m.window = under;
}

void installWheelPolicy() {
    if (t_installed) return;
    t_hook = wl::setWindowsHook(wl::WH_GETMESSAGE, hookProc, wl::currentThreadId());
    // A failed install leaves the flag false, so the next call tries again.
    t_installed = t_hook != wl::HookHandle{};
    log_stream::writeLine(std::string("WHEEL POLICY ") + (t_installed ? "installed" : "failed"));
}

void removeWheelPolicy() {
    if (t_installed) wl::unhookWindowsHook(t_hook);
    t_hook = {};
    t_installed = false;
}

}  // namespace wheel_policy
