#pragma once
// The window layer's message queues: every thread that touches the layer gets its own
// queue of posted messages, woken through an eventfd, with a quit flag in the Win32
// manner (WM_QUIT is handed out once the posted messages are taken). Windows here are
// the least the queue needs: handles with a procedure, owned by the creating thread.

#include <chrono>
#include <cstdint>
#include <functional>

namespace wl {

using ThreadId = long;                // kernel thread id
using WindowHandle = std::uintptr_t;  // 0: no window

inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_USER = 0x0400;

inline constexpr std::uintptr_t VK_BACK = 0x08;
inline constexpr std::uintptr_t VK_TAB = 0x09;
inline constexpr std::uintptr_t VK_RETURN = 0x0D;
inline constexpr std::uintptr_t VK_ESCAPE = 0x1B;
inline constexpr std::uintptr_t VK_SPACE = 0x20;

inline constexpr std::uintptr_t IDOK = 1;
inline constexpr std::uintptr_t IDCANCEL = 2;

struct Message {
    WindowHandle window = 0;  // 0: a thread message
    std::uint32_t message = WM_NULL;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// The calling thread's id; its queue exists from this call on.
ThreadId currentThreadId();

// Posts to a thread's queue; false when that thread has no queue (or has ended).
bool postThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Posts to the thread that owns the window; false when the window does not exist.
bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Sets the calling thread's quit flag; WM_QUIT (wParam = exitCode) comes out of the
// queue after the messages already posted.
void postQuitMessage(int exitCode);

// Takes (or, without `remove`, looks at) the next message: posted messages in order,
// then WM_QUIT when the quit flag is set (taking it clears the flag).
bool peekMessage(Message& out, bool remove = true);

// Waits for the next message; false when it is WM_QUIT.
bool getMessage(Message& out);

// Returns at once when anything is queued (also what was seen before), else waits up
// to `timeout` for a post. True when input is available.
bool waitForInput(std::chrono::milliseconds timeout);

// Windows, least form: a procedure per window, owned by the creating thread.
using WindowProc = std::function<std::intptr_t(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t)>;
WindowHandle createWindow(WindowProc procedure, WindowHandle parent = 0);
void destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);

// Calls the message's window procedure; 0 for thread messages and gone windows.
std::intptr_t dispatchMessage(const Message& message);

// Posts WM_CHAR for a WM_KEYDOWN of a character key (letters lower case, digits, space,
// Enter, Tab, Backspace, Escape); true when it posted one.
bool translateMessage(const Message& message);

// Dialog handling of a message for `dialog` or one of its children: Enter and Escape
// become WM_COMMAND IDOK / IDCANCEL sent to the dialog, Tab is taken for navigation,
// everything else is translated and dispatched. False (nothing done) when the dialog
// does not exist or the message is for another window.
bool isDialogMessage(WindowHandle dialog, const Message& message);

}  // namespace wl
