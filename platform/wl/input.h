#pragma once
// Input of the layer. Backends (and tests) inject pointer and key events here; the
// layer routes them like Win32 does: to the capture window or the window under the
// pointer, to the focus window for keys, with mouse activation, double clicks for
// CS_DBLCLKS classes (500 ms, 4 pixels), WM_MOUSELEAVE for tracked windows and a key
// state that `getKeyState` reports in step with the messages taken from the queue.

#include "platform/wl/message_queue.h"
#include "platform/wl/wl_types.h"

namespace wl {

// Pointer events at a screen point: WM_MOUSEMOVE, WM_[LRM]BUTTONDOWN/UP, WM_MOUSEWHEEL
// (wheelDelta in multiples of 120). `timeMs` is the layer clock's time at which the event
// happened (a backend knows it from its server), 0 for now.
void injectMouse(std::uint32_t message, Point screen, int wheelDelta = 0, std::uint64_t timeMs = 0);
// A key going down or up; `text` is the character the keyboard produced for it (from
// the input method), 0 to take it from the US layout; `timeMs` as for the pointer.
void injectKey(std::uintptr_t virtualKey, bool down, char32_t text = 0, std::uint64_t timeMs = 0);
// A press and release (and the character), for tests: pumps nothing.
void injectKeyStroke(std::uintptr_t virtualKey, char32_t text = 0);

// Key state as of the last message taken (negative while down); the asynchronous
// state is the injected one.
short getKeyState(std::uintptr_t virtualKey);
short getAsyncKeyState(std::uintptr_t virtualKey);
Point getCursorPos();
// Shows `shape` as the pointer over the window the pointer is over (its top-level window).
// Windows choose their pointer when they receive WM_SETCURSOR, which the layer sends before
// each mouse message of a window the mouse is not captured by; an unanswered one shows the arrow.
void setCursor(PointerShape shape);
PointerShape currentCursor();
// The layer clock's time at which the last pointer or key event happened (0 before the first).
std::uint64_t lastInputTimeMs();
// Clears every key and button state (tests start from a known state).
void resetInputState();

// Posts WM_CHAR (WM_SYSCHAR) for a WM_KEYDOWN (WM_SYSKEYDOWN) of a character key; true
// when it posted one.
bool translateMessage(const Message& message);

}  // namespace wl
