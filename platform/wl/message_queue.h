#pragma once
// The window layer's message queues: every thread that touches the layer gets its own
// queue of posted messages, woken through an eventfd, with a quit flag in the Win32
// manner (WM_QUIT is handed out once the posted messages are taken). Sent messages are
// synchronous and re-entrant: on the window's own thread they call its procedure at
// once, from another thread they wait until the owner takes them in one of its pumps.
// Taking a message also produces input, WM_PAINT and WM_TIMER in the Win32 order:
// sent, posted, input, quit, paint, timers. Message times come from a clock that tests
// can replace.

#include "platform/wl/wl_types.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace wl {

struct Message {
    WindowHandle window = 0;  // 0: a thread message
    std::uint32_t message = WM_NULL;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::uint32_t time = 0;  // milliseconds of the layer clock when posted (input: when it happened)
    Point pt{};              // cursor position in screen pixels when posted
    char32_t text = 0;       // for key-downs: the character the keyboard produced (XIM), 0 = by layout
    bool raw = false;        // injected input not yet routed to a window (done when it is taken)
    std::int8_t altDown = -1;  // injected mouse input: 1 or 0 as Alt was when it happened; -1 unknown
};

// The calling thread's id; its queue exists from this call on.
ThreadId currentThreadId();

// The layer clock in milliseconds; replaceable (tests hand in their own), empty restores
// the steady clock.
void setClock(std::function<std::uint64_t()> clock);
std::uint64_t clockMs();

// Posts to a thread's queue; false when that thread has no queue (or has ended).
bool postThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Posts to the thread that owns the window; false when the window does not exist.
bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Sends: calls the window's procedure (through its subclasses) and returns its answer;
// 0 when the window does not exist. From another thread it waits while the owner's
// pump answers it, answering messages sent to the caller meanwhile.
std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Sets the calling thread's quit flag; WM_QUIT (wParam = exitCode) comes out of the
// queue after the messages already posted.
void postQuitMessage(int exitCode);

// Takes (or, without `remove`, looks at) the next message. WM_GETMESSAGE hooks see it;
// keyboard hooks may swallow key messages (the message is then dropped).
bool peekMessage(Message& out, bool remove = true);

// Waits for the next message; false when it is WM_QUIT.
bool getMessage(Message& out);

// Returns at once when anything is queued or due, else waits up to `timeout` (negative:
// forever) for a post, input or a due timer. True when input is available.
bool waitForInput(std::chrono::milliseconds timeout);
// The same wait that also ends when the descriptor `readable` (ignored when negative) has
// something to read or was closed; the answer still says only whether input is available.
bool waitForInput(std::chrono::milliseconds timeout, int readable);

// Time and cursor position of the message most recently taken on this thread.
std::uint32_t getMessageTime();
Point getMessagePos();

// The layer clock's time at which the input this thread is handling happened. A key or
// mouse message counts from its taking until the next take, and for the whole of its
// dispatch: the messages a pump nested in it takes count in their turn, and it counts again
// once that pump has found the queue empty. While what is handled is not input (a posted
// command, a timer, a paint, a message sent from another thread), and outside any
// handling, it is the layer clock's time now.
std::uint64_t handledInputTimeMs();

// Calls the message's window procedure; 0 for thread messages and gone windows. A
// WM_TIMER with a callback in lParam calls it instead.
std::intptr_t dispatchMessage(const Message& message);

// Timers on the layer clock. A timer fires as WM_TIMER(id) once it is due and nothing
// else is queued; it then waits a whole period again.
using TimerProc = void (*)(WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t);
std::uintptr_t setTimer(WindowHandle window, std::uintptr_t id, std::uint32_t periodMs, TimerProc proc = nullptr);
bool killTimer(WindowHandle window, std::uintptr_t id);

// Thread hooks: WH_KEYBOARD (code HC_ACTION, wParam = key, lParam = key flags; a non-zero
// answer swallows the key), WH_GETMESSAGE (wParam PM_REMOVE/PM_NOREMOVE, lParam = Message*),
// WH_CBT (HCBT_CREATEWND, HCBT_DESTROYWND, HCBT_ACTIVATE with the window in wParam).
using HookProc = std::intptr_t (*)(int code, std::uintptr_t wParam, std::intptr_t lParam);
HookHandle setWindowsHook(int type, HookProc proc, ThreadId thread);
bool unhookWindowsHook(HookHandle hook);
std::intptr_t callNextHook(HookHandle hook, int code, std::uintptr_t wParam, std::intptr_t lParam);
// Test seam: makes the next `count` hook installations fail.
void failNextHooks(int count);

}  // namespace wl
