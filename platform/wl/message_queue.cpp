#include "platform/wl/message_queue.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wl {
namespace {

struct Queue {
    std::mutex mutex;
    std::deque<Message> posted;
    bool quit = false;
    int quitCode = 0;
    int wakeFd = -1;

    Queue() { wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
    ~Queue() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    void wake() {
        std::uint64_t one = 1;
        if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
    }
    void drainWake() {
        std::uint64_t count;
        if (wakeFd >= 0) (void)!::read(wakeFd, &count, sizeof count);
    }
};

struct WindowRecord {
    WindowProc procedure;
    ThreadId owner = 0;
    WindowHandle parent = 0;
};

std::mutex g_registryMutex;
std::map<ThreadId, std::weak_ptr<Queue>>& queues() {
    static std::map<ThreadId, std::weak_ptr<Queue>> m;
    return m;
}
std::map<WindowHandle, WindowRecord>& windows() {
    static std::map<WindowHandle, WindowRecord> m;
    return m;
}
WindowHandle g_nextWindow = 0x10;

// Unregisters the thread's queue when the thread ends.
struct ThreadQueue {
    std::shared_ptr<Queue> queue;
    ThreadId id = 0;
    ~ThreadQueue() {
        if (!queue) return;
        std::lock_guard<std::mutex> lock(g_registryMutex);
        queues().erase(id);
    }
};
thread_local ThreadQueue t_queue;

Queue& ownQueue() {
    if (!t_queue.queue) {
        t_queue.queue = std::make_shared<Queue>();
        t_queue.id = static_cast<ThreadId>(::syscall(SYS_gettid));
        std::lock_guard<std::mutex> lock(g_registryMutex);
        queues()[t_queue.id] = t_queue.queue;
    }
    return *t_queue.queue;
}

std::shared_ptr<Queue> queueOf(ThreadId thread) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = queues().find(thread);
    return it == queues().end() ? nullptr : it->second.lock();
}

bool isSelfOrDescendant(WindowHandle window, WindowHandle ancestor) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (int depth = 0; window && depth < 256; ++depth) {
        if (window == ancestor) return true;
        auto it = windows().find(window);
        if (it == windows().end()) return false;
        window = it->second.parent;
    }
    return false;
}

std::intptr_t callProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    WindowProc procedure;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto it = windows().find(window);
        if (it == windows().end()) return 0;
        procedure = it->second.procedure;
    }
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

}  // namespace

ThreadId currentThreadId() {
    ownQueue();
    return t_queue.id;
}

bool postThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::shared_ptr<Queue> queue = queueOf(thread);
    if (!queue) return false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->posted.push_back(Message{0, message, wParam, lParam});
    }
    queue->wake();
    return true;
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    ThreadId owner = 0;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        auto it = windows().find(window);
        if (it == windows().end()) return false;
        owner = it->second.owner;
    }
    std::shared_ptr<Queue> queue = queueOf(owner);
    if (!queue) return false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->posted.push_back(Message{window, message, wParam, lParam});
    }
    queue->wake();
    return true;
}

void postQuitMessage(int exitCode) {
    Queue& queue = ownQueue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.quit = true;
        queue.quitCode = exitCode;
    }
    queue.wake();
}

bool peekMessage(Message& out, bool remove) {
    Queue& queue = ownQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (!queue.posted.empty()) {
        out = queue.posted.front();
        if (remove) queue.posted.pop_front();
        return true;
    }
    if (queue.quit) {
        out = Message{0, WM_QUIT, static_cast<std::uintptr_t>(queue.quitCode), 0};
        if (remove) queue.quit = false;
        return true;
    }
    return false;
}

bool getMessage(Message& out) {
    while (!peekMessage(out, true)) waitForInput(std::chrono::milliseconds(-1));
    return out.message != WM_QUIT;
}

bool waitForInput(std::chrono::milliseconds timeout) {
    Queue& queue = ownQueue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (!queue.posted.empty() || queue.quit) return true;
    }
    pollfd fd{queue.wakeFd, POLLIN, 0};
    int rc;
    do rc = ::poll(&fd, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    while (rc < 0 && errno == EINTR);
    queue.drainWake();
    std::lock_guard<std::mutex> lock(queue.mutex);
    return !queue.posted.empty() || queue.quit;
}

WindowHandle createWindow(WindowProc procedure, WindowHandle parent) {
    ThreadId owner = currentThreadId();
    std::lock_guard<std::mutex> lock(g_registryMutex);
    WindowHandle handle = g_nextWindow++;
    windows()[handle] = WindowRecord{std::move(procedure), owner, parent};
    return handle;
}

void destroyWindow(WindowHandle window) {
    WindowRecord gone;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = windows().find(window);
    if (it == windows().end()) return;
    gone = std::move(it->second);
    windows().erase(it);
}

bool isWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    return window != 0 && windows().count(window) != 0;
}

std::intptr_t dispatchMessage(const Message& message) {
    if (message.window == 0) return 0;
    return callProcedure(message.window, message.message, message.wParam, message.lParam);
}

bool translateMessage(const Message& message) {
    if (message.message != WM_KEYDOWN || message.window == 0) return false;
    std::uintptr_t key = message.wParam;
    std::uintptr_t character = 0;
    if (key >= 'A' && key <= 'Z') character = key - 'A' + 'a';
    else if (key >= '0' && key <= '9') character = key;
    else if (key == VK_SPACE || key == VK_RETURN || key == VK_TAB || key == VK_BACK || key == VK_ESCAPE) character = key;
    else return false;
    return postMessage(message.window, WM_CHAR, character, message.lParam);
}

bool isDialogMessage(WindowHandle dialog, const Message& message) {
    if (!isWindow(dialog) || message.window == 0 || !isSelfOrDescendant(message.window, dialog)) return false;
    if (message.message == WM_KEYDOWN) {
        if (message.wParam == VK_RETURN) {
            callProcedure(dialog, WM_COMMAND, IDOK, 0);
            return true;
        }
        if (message.wParam == VK_ESCAPE) {
            callProcedure(dialog, WM_COMMAND, IDCANCEL, 0);
            return true;
        }
        if (message.wParam == VK_TAB) return true;  // focus moves between the dialog's controls
    }
    translateMessage(message);
    dispatchMessage(message);
    return true;
}

}  // namespace wl
