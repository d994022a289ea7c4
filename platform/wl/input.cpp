/*
 * Turns raw pointer and key events into window messages and keeps the key state. Injection updates
 * the asynchronous state at once and queues a raw message without a target; routeInput picks the
 * window later, by the capture, focus and window tree of that moment. keyStateOnTake brings the
 * synchronous state up to the message taken, so getKeyState fits the message being handled and
 * getAsyncKeyState the newest event. Asynchronous keys and the cursor position are shared by all
 * threads, while synchronous keys, hover, click memory and cursor shape belong to one thread.
 */
#include "platform/wl/input.h"

#include "platform/wl/wl_internal.h"

#include <array>
#include <atomic>
#include <cstdlib>

namespace wl {
namespace {

std::array<std::atomic<std::uint8_t>, 256> g_async{};
// Bit 0x80 means down and bit 1 is the toggle; the asynchronous array above holds only the down
// bit.
thread_local std::array<std::uint8_t, 256> t_sync{};
std::atomic<int> g_cursorX{0}, g_cursorY{0};
std::atomic<std::uint64_t> g_lastInputMs{0};

// The last press that may become the first half of a double click. It is invalidated once used, so
// three fast presses give a press, a double click and a press.
struct ClickMemory {
    WindowHandle window = 0;
    std::uint32_t button = 0;
    std::uint32_t time = 0;
    Point pt{};
    bool valid = false;
};
thread_local ClickMemory t_lastClick;
thread_local WindowHandle t_hover = 0;
thread_local PointerShape t_cursor = PointerShape::arrow;

bool down(std::uintptr_t vk) { return (g_async[vk & 0xFF] & 0x80) != 0; }

std::uintptr_t mouseKeys() {
    std::uintptr_t k = 0;
    if (down(VK_LBUTTON)) k |= MK_LBUTTON;
    if (down(VK_RBUTTON)) k |= MK_RBUTTON;
    if (down(VK_MBUTTON)) k |= MK_MBUTTON;
    if (down(VK_SHIFT)) k |= MK_SHIFT;
    if (down(VK_CONTROL)) k |= MK_CONTROL;
    return k;
}

std::uintptr_t buttonKey(std::uint32_t message) {
    switch (message) {
        case WM_LBUTTONDOWN: case WM_LBUTTONUP: return VK_LBUTTON;
        case WM_RBUTTONDOWN: case WM_RBUTTONUP: return VK_RBUTTON;
        case WM_MBUTTONDOWN: case WM_MBUTTONUP: return VK_MBUTTON;
        default: return 0;
    }
}

void post(WindowHandle target, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam, Point screen) {
    Message m{target, message, wParam, lParam};
    m.time = static_cast<std::uint32_t>(clockMs());
    m.pt = screen;
    detail::postInput(target, m);
}

// The character of a US layout, used when the event brought no text of its own. 0 means that the
// key makes no character.
char32_t layoutCharacter(std::uintptr_t vk, bool shift, bool ctrl) {
    if (vk >= 'A' && vk <= 'Z') {
        // Ctrl with a letter gives its control code: Ctrl+A is 1 and Ctrl+Z is 26, with or without
        // Shift.
        if (ctrl) return static_cast<char32_t>(vk - 'A' + 1);
        return static_cast<char32_t>(shift ? vk : vk - 'A' + 'a');
    }
    if (ctrl) return 0;
    if (vk >= '0' && vk <= '9') {
        // Indexed by the digit: Shift+2 picks the element at index 2, which is '@'.
        static const char shifted[] = ")!@#$%^&*(";
        return static_cast<char32_t>(shift ? shifted[vk - '0'] : vk);
    }
    switch (vk) {
        case VK_SPACE: return U' ';
        case VK_RETURN: return U'\r';
        case VK_TAB: return U'\t';
        case VK_BACK: return 8;
        case VK_ESCAPE: return 27;
        case 0xBA: return shift ? U':' : U';';
        case 0xBB: return shift ? U'+' : U'=';
        case 0xBC: return shift ? U'<' : U',';
        case 0xBD: return shift ? U'_' : U'-';
        case 0xBE: return shift ? U'>' : U'.';
        case 0xBF: return shift ? U'?' : U'/';
        case 0xC0: return shift ? U'~' : U'`';
        case 0xDB: return shift ? U'{' : U'[';
        case 0xDC: return shift ? U'|' : U'\\';
        case 0xDD: return shift ? U'}' : U']';
        case 0xDE: return shift ? U'"' : U'\'';
        case 0x6E: return U'.';
        default:
            // The keypad digits: 0x65 gives '5'.
            if (vk >= 0x60 && vk <= 0x69) return static_cast<char32_t>(U'0' + (vk - 0x60));
            return 0;
    }
}

}  // namespace

namespace detail {
// Expects a routed message, because it reads wParam as key bits, and a raw mouse message holds the
// wheel delta there until routeInput rewrites it.
void keyStateOnTake(const Message& m) {
    std::uintptr_t vk = 0;
    bool isDown = false;
    switch (m.message) {
        case WM_KEYDOWN: case WM_SYSKEYDOWN: vk = m.wParam; isDown = true; break;
        case WM_KEYUP: case WM_SYSKEYUP: vk = m.wParam; break;
        case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: vk = VK_LBUTTON; isDown = true; break;
        case WM_LBUTTONUP: vk = VK_LBUTTON; break;
        case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: vk = VK_RBUTTON; isDown = true; break;
        case WM_RBUTTONUP: vk = VK_RBUTTON; break;
        default: return;
    }
    std::uint8_t& s = t_sync[vk & 0xFF];
    // The toggle flips only when the key goes from up to down, so auto-repeat leaves it alone.
    // Starting from 0, press, release, press, release gives 0x81, 0x01, 0x80, 0x00.
    if (isDown && !(s & 0x80)) s ^= 1;
    s = static_cast<std::uint8_t>(isDown ? (s | 0x80) : (s & ~0x80));
    // A mouse message says which of Shift, Ctrl and Alt were down when it happened: the
    // synchronous copy takes that, not the asynchronous state, which may already hold a key
    // released after the click (a busy studio reads several input events at once). Alt has
    // no flag among the key bits and travels beside them; a mouse message posted by code
    // carries none and leaves Alt to the asynchronous state.
    if (m.message >= WM_MOUSEMOVE && m.message <= WM_MOUSEHWHEEL) {
        const bool wheel = m.message == WM_MOUSEWHEEL || m.message == WM_MOUSEHWHEEL;
        const std::uintptr_t keys = wheel ? (m.wParam & 0xFFFF) : m.wParam;
        // Only the down bit is replaced; the toggle bit is kept.
        t_sync[VK_SHIFT] = static_cast<std::uint8_t>((t_sync[VK_SHIFT] & 1) | ((keys & MK_SHIFT) ? 0x80 : 0));
        t_sync[VK_CONTROL] = static_cast<std::uint8_t>((t_sync[VK_CONTROL] & 1) | ((keys & MK_CONTROL) ? 0x80 : 0));
        const bool alt = m.altDown < 0 ? (g_async[VK_MENU] & 0x80) != 0 : m.altDown > 0;
        t_sync[VK_MENU] = static_cast<std::uint8_t>((t_sync[VK_MENU] & 1) | (alt ? 0x80 : 0));
    }
}
}  // namespace detail

std::uint64_t lastInputTimeMs() { return g_lastInputMs; }

void injectMouse(std::uint32_t message, Point screen, int wheelDelta, std::uint64_t timeMs) {
    // A time of 0 stands for now.
    if (timeMs == 0) timeMs = clockMs();
    g_lastInputMs = timeMs;
    g_cursorX = screen.x;
    g_cursorY = screen.y;
    // The state changes before mouseKeys is read for the message, so a left press carries
    // MK_LBUTTON and its release does not. Moves and wheel turns have no button key and change
    // nothing here.
    if (std::uintptr_t key = buttonKey(message)) {
        bool isDown = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
        g_async[key] = isDown ? 0x80 : 0;
    }
    // Routed when taken: a capture set by the messages before this one counts.
    Message m{0, message, static_cast<std::uintptr_t>(wheelDelta), static_cast<std::intptr_t>(mouseKeys())};
    m.time = static_cast<std::uint32_t>(timeMs);
    m.pt = screen;
    m.raw = true;
    m.altDown = down(VK_MENU) ? 1 : 0;
    detail::postInput(0, m);
}

void injectKey(std::uintptr_t virtualKey, bool isDown, char32_t text, std::uint64_t timeMs) {
    if (timeMs == 0) timeMs = clockMs();
    g_lastInputMs = timeMs;
    std::uintptr_t vk = virtualKey & 0xFF;
    // Read before the new state is stored, because it tells an auto-repeat from a first press.
    bool wasDown = (g_async[vk] & 0x80) != 0;
    g_async[vk] = isDown ? 0x80 : 0;
    // Alt itself, F10 and keys pressed while Alt is held travel as system keys. With Ctrl down as
    // well, Ctrl+Alt+Q becomes an ordinary key again; Alt and F10 stay system keys.
    bool sys = down(VK_MENU) || vk == VK_MENU || vk == VK_F10;
    if (down(VK_CONTROL) && vk != VK_MENU) sys = vk == VK_F10;
    std::uint32_t message = isDown ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    std::intptr_t lParam = 1;
    // A release sets bits 30 and 31, which with the repeat count of 1 gives 0xC0000001. A repeated
    // press sets bit 30 alone and gives 0x40000001.
    if (!isDown) lParam |= static_cast<std::intptr_t>(0xC0000000u);
    else if (wasDown) lParam |= 0x40000000;
    Message m{0, message, vk, lParam};
    m.time = static_cast<std::uint32_t>(timeMs);
    m.pt = getCursorPos();
    m.text = text;
    m.raw = true;
    detail::postInput(0, m);
}

namespace detail {

// Fills in the window and the final parameters of a raw message, or returns false when no window
// takes it. It sends messages while it works, so handlers can destroy the target midway; that is
// why isWindow is asked again after them.
bool routeInput(Message& m) {
    if (m.message >= WM_KEYDOWN && m.message <= WM_SYSDEADCHAR) {
        WindowHandle target = getFocus();
        // Without a focus window, keys go to the active window.
        if (!target) target = getActiveWindow();
        if (!target) return false;
        // A disabled top-level window (the owner of a modal dialog, or of a file dialog child
        // that has no window of ours to take the keys) takes no keys, wherever its focus is.
        if (!isWindowEnabled(getAncestor(target, GA_ROOT))) return false;
        m.window = target;
        return true;
    }
    std::uint32_t message = m.message;
    Point screen = m.pt;
    // A raw mouse message has the key bits in lParam and the wheel delta in wParam, the reverse of
    // a delivered one. Both are saved before those fields are overwritten.
    std::uintptr_t keys = static_cast<std::uintptr_t>(m.lParam);
    int wheelDelta = static_cast<int>(m.wParam);
    WindowHandle capture = getCapture();
    // A capture takes the message wherever the pointer is, and the checks for disabled windows
    // below are then skipped.
    WindowHandle target = capture ? capture : windowFromPoint(screen);
    if (!capture) {
        // Input for a disabled window goes to its nearest enabled parent, which the pointer
        // then counts as being over; a disabled top-level window (the owner of a modal
        // dialog) takes none.
        while (target && !isWindowEnabled(target)) target = getParent(target);
        // The children of a disabled top-level window are disabled with it.
        if (target && !isWindowEnabled(getAncestor(target, GA_ROOT))) target = 0;
    }
    // Leaving a tracked window.
    if (t_hover && t_hover != target) {
        if (auto h = detail::find(t_hover); h && h->trackLeave) {
            // Leave tracking works once: the flag is cleared here and has to be set again before
            // another WM_MOUSELEAVE is posted.
            h->trackLeave = false;
            post(t_hover, WM_MOUSELEAVE, 0, 0, screen);
        }
    }
    // Stored before WM_SETCURSOR is sent, because a handler that calls setCursor finds its
    // top-level window through t_hover.
    t_hover = target;
    if (!target) return false;
    // The window under the pointer chooses the pointer's shape first.
    if (!capture && message != WM_MOUSEWHEEL && message != WM_MOUSEHWHEEL) {
        sendMessage(target, WM_SETCURSOR, target, makeLong(HTCLIENT, message));
        if (!isWindow(target)) return false;
    }
    Point client = screenToClient(target, screen);
    // The wheel goes to the window under the pointer or to the capture, not to the focus, and
    // keeps screen coordinates. A delta of -120 is packed into the high word as 0xFF88.
    if (message == WM_MOUSEWHEEL) {
        m.window = target;
        m.wParam = makeLong(static_cast<std::uint32_t>(keys), static_cast<std::uint32_t>(wheelDelta) & 0xFFFF);
        m.lParam = makePointParam(screen.x, screen.y);
        return true;
    }
    bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
    if (press) {
        WindowHandle top = getAncestor(target, GA_ROOT);
        auto topData = detail::find(top);
        // Activation comes before the press is delivered, so the press handler already runs in the
        // active window. The target can decline through its answer.
        if (top && top != getActiveWindow() && topData && !(topData->exStyle & WS_EX_NOACTIVATE)) {
            std::intptr_t answer = sendMessage(target, WM_MOUSEACTIVATE, top, makeLong(1, message));
            if (answer != MA_NOACTIVATE && answer != 4) setActiveWindow(top);
        }
        auto data = detail::find(target);
        // A double click needs a class with CS_DBLCLKS and the same window and button as the last
        // press, close enough in both time and distance.
        bool dbl = data && (data->cls->info.style & CS_DBLCLKS) && t_lastClick.valid && t_lastClick.window == target &&
                   t_lastClick.button == message && m.time - t_lastClick.time <= kDoubleClickTime &&
                   std::abs(screen.x - t_lastClick.pt.x) <= kDoubleClickWidth / 2 &&
                   std::abs(screen.y - t_lastClick.pt.y) <= kDoubleClickWidth / 2;
        if (dbl) {
            t_lastClick.valid = false;
            message = message == WM_LBUTTONDOWN ? WM_LBUTTONDBLCLK
                      : message == WM_RBUTTONDOWN ? WM_RBUTTONDBLCLK : WM_MBUTTONDBLCLK;
        } else {
            t_lastClick = ClickMemory{target, message, m.time, screen, true};
        }
    }
    if (!isWindow(target)) return false;
    m.window = target;
    // The scroll bar in the window's frame: presses on it and a thumb drag travel as
    // non-client messages with screen coordinates.
    if (auto data = detail::find(target)) {
        bool onBar = detail::onVerticalScrollBar(*data, client);
        bool dragging = data->vscroll.tracking && capture == target;
        // A drag in progress keeps its moves and its release even when the pointer has left the
        // bar. A double click on the bar is passed on as a plain press, so fast clicks there all
        // count.
        std::uint32_t nc = 0;
        if (dragging && message == WM_MOUSEMOVE) nc = WM_NCMOUSEMOVE;
        else if (dragging && message == WM_LBUTTONUP) nc = WM_NCLBUTTONUP;
        else if (onBar && (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK)) nc = WM_NCLBUTTONDOWN;
        else if (onBar && message == WM_MOUSEMOVE) nc = WM_NCMOUSEMOVE;
        else if (onBar && message == WM_LBUTTONUP) nc = WM_NCLBUTTONUP;
        if (nc) {
            m.message = nc;
            m.wParam = HTVSCROLL;
            m.lParam = makePointParam(screen.x, screen.y);
            return true;
        }
    }
    // The local message is used because a press may have become a double click above.
    m.message = message;
    m.wParam = keys;
    m.lParam = makePointParam(client.x, client.y);
    return true;
}

}  // namespace detail

// The text goes with the press alone, since characters are made from key-down messages.
void injectKeyStroke(std::uintptr_t virtualKey, char32_t text) {
    injectKey(virtualKey, true, text);
    injectKey(virtualKey, false);
}

short getKeyState(std::uintptr_t virtualKey) {
    std::uint8_t s = t_sync[virtualKey & 0xFF];
    // 0x8000 makes the short negative, so a held key can be tested with < 0; bit 0 is the toggle.
    return static_cast<short>(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

short getAsyncKeyState(std::uintptr_t virtualKey) {
    return static_cast<short>((g_async[virtualKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

Point getCursorPos() { return {g_cursorX.load(), g_cursorY.load()}; }

// The shape is remembered in any case, but the backend hears of it only while this thread has a
// window under the pointer.
void setCursor(PointerShape shape) {
    t_cursor = shape;
    const WindowHandle top = t_hover ? getAncestor(t_hover, GA_ROOT) : 0;
    if (auto data = top ? detail::find(top) : nullptr) detail::backend().cursorChanged(*data, shape);
}

PointerShape currentCursor() { return t_cursor; }

// Clears the asynchronous keys for all threads, but the synchronous keys, click memory and hover
// of the calling thread only. The cursor position and shape stay as they are.
void resetInputState() {
    for (auto& a : g_async) a = 0;
    t_sync.fill(0);
    t_lastClick = {};
    t_hover = 0;
}

bool translateMessage(const Message& message) {
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
    if (message.window == 0) return false;
    bool shift = getKeyState(VK_SHIFT) < 0, ctrl = getKeyState(VK_CONTROL) < 0;
    // Text that came with the event wins over the built-in layout. Shift and Ctrl are read from
    // the synchronous state, so a modifier released since the key press still counts.
    char32_t c = message.text ? message.text : layoutCharacter(message.wParam, shift, ctrl);
    if (!c) return false;
    // The character keeps the key's time, position and lParam; a system key gives WM_SYSCHAR
    // instead of WM_CHAR.
    Message m{message.window, message.message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, c, message.lParam};
    m.time = message.time;
    m.pt = message.pt;
    detail::postInput(message.window, m, true);
    return true;
}

}  // namespace wl
