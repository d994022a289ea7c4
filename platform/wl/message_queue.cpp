/*
 * Gives each thread its own message queue with posted messages, input, sends from other threads,
 * timers, hooks and a quit flag. Other threads find a queue through a registry by thread id, add
 * to it under its mutex and wake its owner through an eventfd. peekMessage first answers sent
 * messages, then takes posted messages, input, quit, paint and timers in that order, and passes
 * what it took through the hooks. dispatchMessage calls the procedure inside a HandlingScope, so
 * that handledInputTimeMs can tell when the input being handled happened.
 */
#include "platform/wl/message_queue.h"

#include "platform/wl/wl_internal.h"  // circle: taking a message paints due windows and notes key state

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace wl {
namespace {

// Shared by the sender and the receiving thread, so it stays valid when the sender stops waiting.
// `result` must be written before `done`, which is what lets the sender read it.
struct SentItem {
    WindowHandle window;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::intptr_t result = 0;
    std::atomic<bool> done{false};
    ThreadId sender = 0;
};

struct TimerRecord {
    WindowHandle window;
    std::uintptr_t id;
    std::uint32_t period;
    // In milliseconds of clockMs, the full 64 bits.
    std::uint64_t due;
    TimerProc proc;
};

struct HookRecord {
    HookHandle handle;
    int type;
    HookProc proc;
};

struct Queue {
    // Guards the three deques and the quit fields, which are what takeRaw and the posting
    // functions share.
    std::mutex mutex;
    std::deque<Message> posted;
    std::deque<Message> input;
    std::deque<std::shared_ptr<SentItem>> sent;
    // A flag instead of a queued message, so that WM_QUIT comes after the posted messages and the
    // input.
    bool quit = false;
    int quitCode = 0;
    int wakeFd = -1;
    // Owned by the queue's thread only.
    std::vector<TimerRecord> timers;
    std::vector<HookRecord> hooks;  // newest first
    std::uint32_t lastTime = 0;
    Point lastPos{};

    Queue() { wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
    ~Queue() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
    // Adds to the eventfd's counter, which stays readable until drained: a wake that comes before
    // the poll is not lost, and several wakes merge into one.
    void wake() {
        std::uint64_t one = 1;
        if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
    }
    void drainWake() {
        std::uint64_t count;
        if (wakeFd >= 0) (void)!::read(wakeFd, &count, sizeof count);
    }
};

// Guards queues() and hookOwners(). The registry holds weak pointers, so it does not keep an ended
// thread's queue alive.
std::mutex g_queuesMutex;
std::map<ThreadId, std::weak_ptr<Queue>>& queues() {
    static std::map<ThreadId, std::weak_ptr<Queue>> m;
    return m;
}
std::map<HookHandle, ThreadId>& hookOwners() {
    static std::map<HookHandle, ThreadId> m;
    return m;
}
std::atomic<HookHandle> g_nextHook{0x4000};
std::atomic<int> g_failHooks{0};

std::mutex g_clockMutex;
std::function<std::uint64_t()> g_clock;

struct ThreadQueue {
    std::shared_ptr<Queue> queue;
    ThreadId id = 0;
    // Runs at thread end and takes the thread out of the registry; from then on posts to it fail
    // and senders waiting for it give up.
    ~ThreadQueue() {
        if (!queue) return;
        std::lock_guard<std::mutex> lock(g_queuesMutex);
        queues().erase(id);
        for (const HookRecord& h : queue->hooks) hookOwners().erase(h.handle);
    }
};
thread_local ThreadQueue t_queue;

// Creates and registers the calling thread's queue on first use. Until a thread has come through
// here, others cannot post to it.
Queue& ownQueue() {
    if (!t_queue.queue) {
        t_queue.queue = std::make_shared<Queue>();
        t_queue.id = static_cast<ThreadId>(::syscall(SYS_gettid));
        std::lock_guard<std::mutex> lock(g_queuesMutex);
        queues()[t_queue.id] = t_queue.queue;
    }
    return *t_queue.queue;
}

// Null for a thread that has no queue or has ended. The shared pointer keeps the queue alive while
// the caller uses it.
std::shared_ptr<Queue> queueOf(ThreadId thread) {
    std::lock_guard<std::mutex> lock(g_queuesMutex);
    auto it = queues().find(thread);
    return it == queues().end() ? nullptr : it->second.lock();
}

ThreadId ownerOf(WindowHandle window) {
    auto w = detail::find(window);
    return w ? w->thread : 0;
}

// Keys and characters, the client's mouse messages and the frame's (WM_NCMOUSEMOVE to the
// last non-client button message, 0x00AD).
bool isInputMessage(std::uint32_t m) {
    constexpr std::uint32_t kLastFrameMouseMessage = 0x00AD;
    return (m >= WM_KEYDOWN && m <= WM_SYSDEADCHAR) || (m >= WM_MOUSEMOVE && m <= WM_MOUSEHWHEEL) ||
           (m >= WM_NCMOUSEMOVE && m <= kLastFrameMouseMessage);
}

std::optional<std::uint32_t> inputTimeOf(const Message& m) {
    if (!isInputMessage(m.message)) return std::nullopt;
    return m.time;
}

// What this thread is handling, by nesting: the first frame is outside any dispatch, each
// dispatch (and each answer to another thread's send) adds one for its message. A frame
// hands out the message last taken inside it until a take finds the queue empty, then
// the message it dispatches. Times are the messages' own; none when it is not input.
struct HandlingFrame {
    std::optional<std::uint32_t> dispatched;
    bool taking = false;
    std::optional<std::uint32_t> taken;
};
thread_local std::vector<HandlingFrame> t_handling;

// The reference is good until the next push onto t_handling, so fetch it again after anything that
// may dispatch.
HandlingFrame& handlingFrame() {
    if (t_handling.empty()) t_handling.emplace_back();
    return t_handling.back();
}

class HandlingScope {
public:
    explicit HandlingScope(std::optional<std::uint32_t> time) {
        // Makes sure the outermost frame exists, so the pop in the destructor leaves that one in
        // place.
        handlingFrame();
        HandlingFrame frame;
        frame.dispatched = time;
        t_handling.push_back(frame);
    }
    ~HandlingScope() { t_handling.pop_back(); }
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;
};

// Keeps the low 32 bits of the clock, as Win32 message times do, and the position of the last
// mouse message taken.
Message stamped(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    Message m{window, message, wParam, lParam};
    m.time = static_cast<std::uint32_t>(clockMs());
    m.pt = ownQueue().lastPos;
    return m;
}

// Answers the messages other threads sent to this one.
void answerSentMessages() {
    Queue& queue = ownQueue();
    for (;;) {
        std::shared_ptr<SentItem> item;
        {
            // The lock ends before the window procedure runs, since that may post or send to this
            // same queue.
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.sent.empty()) return;
            item = queue.sent.front();
            queue.sent.pop_front();
        }
        {
            const HandlingScope notInput(std::nullopt);
            item->result = detail::callWindow(item->window, item->message, item->wParam, item->lParam);
        }
        // `done` is set before the wake: a sender that drains its eventfd and then checks `done`
        // cannot miss the answer.
        item->done = true;
        if (auto sender = queueOf(item->sender)) sender->wake();
    }
}

bool isKeyMessage(std::uint32_t m) {
    return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP;
}

// Calls just the newest hook of the type; older ones run only if that one passes the call on
// through callNextHook.
std::intptr_t runHooks(int type, int code, std::uintptr_t wParam, std::intptr_t lParam) {
    Queue& queue = ownQueue();
    for (const HookRecord& h : queue.hooks)
        if (h.type == type) return h.proc(code, wParam, lParam);
    return 0;
}

bool takeTimer(Message& out, bool remove) {
    Queue& queue = ownQueue();
    if (queue.timers.empty()) return false;
    std::uint64_t now = clockMs();
    TimerRecord* best = nullptr;
    // Among the timers already due, the one waiting longest goes first, so a short period cannot
    // starve the others.
    for (TimerRecord& t : queue.timers)
        if (t.due <= now && (!best || t.due < best->due)) best = &t;
    if (!best) return false;
    out = stamped(best->window, WM_TIMER, best->id, reinterpret_cast<std::intptr_t>(best->proc));
    // Counted from now, not from the old due time, so missed periods merge into one message:
    // period 100, due at 1000 and taken at 1350, is next due at 1450.
    if (remove) best->due = now + std::max<std::uint32_t>(best->period, 1);
    return true;
}

// The next message without hooks; false when none.
bool takeRaw(Message& out, bool remove) {
    Queue& queue = ownQueue();
    detail::backend().pump();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (!queue.posted.empty()) {
            out = queue.posted.front();
            if (remove) queue.posted.pop_front();
            return true;
        }
        while (!queue.input.empty()) {
            if (queue.input.front().raw) {
                // Routing calls window procedures: done outside the lock, then the routed
                // message takes the raw one's place.
                Message m = queue.input.front();
                // Popped before routing, so that a window procedure that pumps messages meanwhile
                // does not route the same event again.
                queue.input.pop_front();
                queue.mutex.unlock();
                bool keep = detail::routeInput(m);
                // Locked again before anything else, because the enclosing lock_guard will unlock
                // at the end of its scope.
                queue.mutex.lock();
                if (!keep) continue;
                // A routed message goes back to the front marked as done, so a peek that leaves it
                // in place does not route it twice.
                m.raw = false;
                queue.input.push_front(m);
            }
            out = queue.input.front();
            if (remove) queue.input.pop_front();
            return true;
        }
        if (queue.quit) {
            out = Message{0, WM_QUIT, static_cast<std::uintptr_t>(queue.quitCode), 0};
            out.time = static_cast<std::uint32_t>(clockMs());
            // The flag is cleared only on removal: a peek sees WM_QUIT again, a take delivers it
            // once.
            if (remove) queue.quit = false;
            return true;
        }
    }
    // Reached when no message, input or quit is waiting, so painting yields to those and timers
    // yield to painting.
    if (detail::takePaintMessage(out, remove)) return true;
    detail::presentPendingSurfaces();
    return takeTimer(out, remove);
}

std::uint64_t nextTimerDue() {
    Queue& queue = ownQueue();
    std::uint64_t due = UINT64_MAX;
    for (const TimerRecord& t : queue.timers) due = std::min(due, t.due);
    return due;
}

}  // namespace

namespace detail {

// With window 0 the input goes to the calling thread's queue. Input for a window that no longer
// exists is dropped.
void postInput(WindowHandle window, const Message& message, bool front) {
    ThreadId thread = window ? ownerOf(window) : currentThreadId();
    std::shared_ptr<Queue> queue = thread ? queueOf(thread) : nullptr;
    if (!queue) return;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        if (front) queue->input.push_front(message);
        else queue->input.push_back(message);
    }
    queue->wake();
}

bool callCbtHooks(int code, std::uintptr_t wParam, std::intptr_t lParam) {
    return runHooks(WH_CBT, code, wParam, lParam) != 0;
}

void wakeSelf() { ownQueue().wake(); }

}  // namespace detail

ThreadId currentThreadId() {
    ownQueue();
    return t_queue.id;
}

void setClock(std::function<std::uint64_t()> clock) {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

std::uint64_t clockMs() {
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        // The installed clock runs with g_clockMutex held, so it must not call clockMs or setClock
        // itself.
        if (g_clock) return g_clock();
    }
    static const auto start = std::chrono::steady_clock::now();
    // The added 1 keeps the built-in clock from returning 0, which callers use to mean no time
    // given.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()) + 1;
}

bool postThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::shared_ptr<Queue> queue = queueOf(thread);
    if (!queue) return false;
    // The message has no window, so dispatchMessage ignores it; the receiving thread's loop has to
    // look at it itself.
    Message m{0, message, wParam, lParam};
    m.time = static_cast<std::uint32_t>(clockMs());
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->posted.push_back(m);
    }
    queue->wake();
    return true;
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    ThreadId owner = ownerOf(window);
    if (!owner) return false;
    std::shared_ptr<Queue> queue = queueOf(owner);
    if (!queue) return false;
    Message m{window, message, wParam, lParam};
    m.time = static_cast<std::uint32_t>(clockMs());
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->posted.push_back(m);
    }
    queue->wake();
    return true;
}

// On the window's own thread this is a direct call. Otherwise it waits without a time limit until
// the owner answers or its thread ends, in which case the result is 0.
std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    ThreadId owner = ownerOf(window);
    if (!owner) return 0;
    if (owner == currentThreadId()) return detail::callWindow(window, message, wParam, lParam);
    std::shared_ptr<Queue> queue = queueOf(owner);
    if (!queue) return 0;
    auto item = std::make_shared<SentItem>();
    item->window = window;
    item->message = message;
    item->wParam = wParam;
    item->lParam = lParam;
    item->sender = currentThreadId();
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->sent.push_back(item);
    }
    queue->wake();
    Queue& own = ownQueue();
    while (!item->done) {
        // Answering sends while waiting keeps two threads that send to each other from blocking
        // forever.
        answerSentMessages();
        pollfd fd{own.wakeFd, POLLIN, 0};
        ::poll(&fd, 1, 20);
        own.drainWake();
        // The poll ends after 20 ms at the latest, so this check is reached even when an ended
        // thread can no longer wake us.
        if (!queueOf(owner)) break;  // the owner's thread ended
    }
    own.wake();  // what this wait swallowed may concern the caller's pump
    return item->result;
}

void postQuitMessage(int exitCode) {
    Queue& queue = ownQueue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        // A second call before the quit is taken replaces the exit code; there is still one
        // WM_QUIT.
        queue.quit = true;
        queue.quitCode = exitCode;
    }
    queue.wake();
}

bool peekMessage(Message& out, bool remove) {
    answerSentMessages();
    Queue& queue = ownQueue();
    for (;;) {
        Message m;
        if (!takeRaw(m, remove)) {
            if (remove) {
                // Nothing is waiting: the frame's own message is what is handled again.
                handlingFrame().taking = false;
                handlingFrame().taken.reset();
            }
            return false;
        }
        if (remove && isKeyMessage(m.message)) {
            bool up = m.message == WM_KEYUP || m.message == WM_SYSKEYUP;
            // Win32 keyboard hooks expect bit 31 of the flags to be set for a key going up and
            // clear for one going down.
            std::intptr_t flags = (m.lParam & 0x7FFFFFFF) | (up ? static_cast<std::intptr_t>(0x80000000u) : 0);
            // Comes before the hook so that getKeyState agrees with the key the hook is shown. A
            // key the hook swallows has still changed the state.
            detail::keyStateOnTake(m);
            // A nonzero answer swallows the key, and the loop looks for the next message.
            if (runHooks(WH_KEYBOARD, HC_ACTION, m.wParam, flags) != 0) continue;
        } else if (remove) {
            detail::keyStateOnTake(m);
        }
        // The hook gets a pointer to the local copy and may change it, so the time and position
        // are recorded afterwards. Without removal its changes reach `out` but not the queue.
        runHooks(WH_GETMESSAGE, HC_ACTION, remove ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<std::intptr_t>(&m));
        if (remove) {
            handlingFrame().taking = true;
            handlingFrame().taken = inputTimeOf(m);
            queue.lastTime = m.time;
            if (m.message >= WM_MOUSEMOVE && m.message <= WM_MOUSEHWHEEL) queue.lastPos = m.pt;
        }
        out = m;
        return true;
    }
}

bool getMessage(Message& out) {
    while (!peekMessage(out, true)) waitForInput(std::chrono::milliseconds(-1));
    return out.message != WM_QUIT;
}

bool waitForInput(std::chrono::milliseconds timeout) { return waitForInput(timeout, -1); }

// True when a message can be taken or a send is pending. False can also mean that `readable`
// became ready, so the caller has to check that descriptor itself.
bool waitForInput(std::chrono::milliseconds timeout, int readable) {
    answerSentMessages();
    Queue& queue = ownQueue();
    Message probe;
    // Checked before sleeping, since the wakes for messages already queued may have been drained
    // earlier.
    if (takeRaw(probe, false)) return true;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (!queue.sent.empty()) return true;
    }
    long long wait = timeout.count();
    std::uint64_t due = nextTimerDue();
    if (due != UINT64_MAX) {
        std::uint64_t now = clockMs();
        long long untilDue = due > now ? static_cast<long long>(due - now) : 0;
        // A negative timeout means no limit, so a pending timer then sets the wait. With a timeout
        // of 500 and a timer due in 120 ms the poll gets 120.
        if (wait < 0 || untilDue < wait) wait = untilDue;
    }
    detail::backend().flush();
    pollfd fds[3] = {{queue.wakeFd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    // `count` covers just the descriptors in use; the display's and the caller's fill the next
    // slots when they exist.
    int count = 1;
    if (const int display = detail::backend().waitDescriptor(); display >= 0) fds[count++].fd = display;
    if (readable >= 0) fds[count++].fd = readable;
    int rc;
    do rc = ::poll(fds, count, wait < 0 ? -1 : static_cast<int>(std::min<long long>(wait, 1 << 30)));
    while (rc < 0 && errno == EINTR);
    queue.drainWake();
    answerSentMessages();
    return takeRaw(probe, false);
}

std::uint32_t getMessageTime() { return ownQueue().lastTime; }
Point getMessagePos() { return ownQueue().lastPos; }

std::uint64_t handledInputTimeMs() {
    const std::uint64_t now = clockMs();
    const HandlingFrame& frame = handlingFrame();
    const std::optional<std::uint32_t> time = frame.taking ? frame.taken : frame.dispatched;
    if (!time) return now;
    // The message keeps the clock's low 32 bits: its age is what lies between them and now.
    const auto age = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - *time);
    return age > 0 && static_cast<std::uint64_t>(age) < now ? now - static_cast<std::uint64_t>(age) : now;
}

std::intptr_t dispatchMessage(const Message& message) {
    const HandlingScope handling(inputTimeOf(message));
    // Handled before the window check, because a timer with a procedure may have no window.
    if (message.message == WM_TIMER && message.lParam != 0) {
        auto proc = reinterpret_cast<TimerProc>(message.lParam);
        proc(message.window, WM_TIMER, message.wParam, message.time);
        return 0;
    }
    if (message.window == 0) return 0;
    // Windows are called on their own thread only; a message for another thread's window is
    // ignored here.
    if (ownerOf(message.window) != currentThreadId()) return 0;
    std::intptr_t r = detail::callWindow(message.window, message.message, message.wParam, message.lParam);
    if (message.message == WM_PAINT) {
        // A procedure that never validated would be asked again forever.
        if (auto w = detail::find(message.window)) w->update = {}, w->ncDirty = false;
    }
    return r;
}

std::uintptr_t setTimer(WindowHandle window, std::uintptr_t id, std::uint32_t periodMs, TimerProc proc) {
    Queue& queue = ownQueue();
    std::uint64_t due = clockMs() + std::max<std::uint32_t>(periodMs, 1);
    // The same window and id replace the existing timer and restart its period from now. The timer
    // belongs to the calling thread, whose pump delivers it.
    for (TimerRecord& t : queue.timers)
        if (t.window == window && t.id == id) {
            t = TimerRecord{window, id, periodMs, due, proc};
            return id;
        }
    queue.timers.push_back(TimerRecord{window, id, periodMs, due, proc});
    return id ? id : 1;
}

// WM_TIMER is made up when it is taken and is not queued, so a killed timer leaves no message
// behind.
bool killTimer(WindowHandle window, std::uintptr_t id) {
    Queue& queue = ownQueue();
    auto it = std::find_if(queue.timers.begin(), queue.timers.end(),
                           [&](const TimerRecord& t) { return t.window == window && t.id == id; });
    if (it == queue.timers.end()) return false;
    queue.timers.erase(it);
    return true;
}

HookHandle setWindowsHook(int type, HookProc proc, ThreadId thread) {
    // Spends one of the failures requested through failNextHooks, before the arguments are looked
    // at.
    if (g_failHooks > 0) {
        --g_failHooks;
        return 0;
    }
    // A thread can hook only itself, which is why the hook list needs no lock.
    if (!proc || thread != currentThreadId()) return 0;
    Queue& queue = ownQueue();
    HookHandle handle = g_nextHook++;
    // Inserted at the front, the order runHooks and callNextHook rely on to go from newest to
    // oldest.
    queue.hooks.insert(queue.hooks.begin(), HookRecord{handle, type, proc});
    std::lock_guard<std::mutex> lock(g_queuesMutex);
    hookOwners()[handle] = thread;
    return handle;
}

bool unhookWindowsHook(HookHandle hook) {
    Queue& queue = ownQueue();
    auto it = std::find_if(queue.hooks.begin(), queue.hooks.end(), [&](const HookRecord& h) { return h.handle == hook; });
    if (it == queue.hooks.end()) return false;
    queue.hooks.erase(it);
    std::lock_guard<std::mutex> lock(g_queuesMutex);
    hookOwners().erase(hook);
    return true;
}

std::intptr_t callNextHook(HookHandle hook, int code, std::uintptr_t wParam, std::intptr_t lParam) {
    Queue& queue = ownQueue();
    auto it = std::find_if(queue.hooks.begin(), queue.hooks.end(), [&](const HookRecord& h) { return h.handle == hook; });
    if (it == queue.hooks.end()) return 0;
    int type = it->type;
    // Continues with the next older hook of the same type; at the end of the chain, or when `hook`
    // is already removed, the answer is 0.
    for (++it; it != queue.hooks.end(); ++it)
        if (it->type == type) return it->proc(code, wParam, lParam);
    return 0;
}

void failNextHooks(int count) { g_failHooks = count; }

}  // namespace wl

namespace wl::detail {
// Clears the calling thread's list only, so it has to run on the thread that set the timers.
void killWindowTimers(WindowHandle window) {
    Queue& queue = ownQueue();
    queue.timers.erase(std::remove_if(queue.timers.begin(), queue.timers.end(),
                                      [&](const TimerRecord& t) { return t.window == window; }),
                       queue.timers.end());
}
}  // namespace wl::detail
