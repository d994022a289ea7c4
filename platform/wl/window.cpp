/*
 * Keeps a registry of windows and their classes and carries messages, painting, focus and
 * activation between them, in the manner of the Win32 calls. The process shares the class, message
 * and window maps under one mutex; z-order, focus, activation and capture are kept per thread.
 * Messages run through callWindow, newest subclass first, down to the class procedure.
 * Invalidation only gathers a rectangle per window; painting comes later, parents before children,
 * into the image of the top-level window, which presentPendingSurfaces then hands to the backend.
 * A procedure may destroy windows, so code that has called one looks the handle up again before
 * relying on it.
 */
#include "platform/wl/window.h"

#include "platform/wl/message_window.h"
#include "platform/wl/wl_internal.h"  // circle: windows live in the shared registry and on the backend, which call them

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>

namespace wl {

namespace detail {
namespace {

// Folds names for use as map keys, so "Edit" and "EDIT" name one class. The cast to unsigned char
// matters: tolower on a negative char is undefined, which bytes above 127 would be where char is
// signed.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Guards the maps below, the list of failing classes and g_next, not the fields of a WindowData
// that a lookup hands out. It is released before a window procedure runs: procedures come back
// through find, which locks it, and a std::mutex cannot be locked twice by one thread.
std::mutex g_mutex;
// Built on first use, so it is ready even for a caller that runs during static initialisation. The
// map shares ownership with whoever holds the result of find.
std::map<WindowHandle, std::shared_ptr<WindowData>>& windows() {
    static std::map<WindowHandle, std::shared_ptr<WindowData>> m;
    return m;
}
std::map<std::string, std::shared_ptr<ClassRecord>>& classes() {
    static std::map<std::string, std::shared_ptr<ClassRecord>> m;
    return m;
}
std::map<std::string, std::uint32_t>& registeredMessages() {
    static std::map<std::string, std::uint32_t> m;
    return m;
}
std::vector<std::string>& failingClasses() {
    static std::vector<std::string> v;
    return v;
}
// Handles go up by 4 from here (0x10010, 0x10014, ...) and are not taken back, so the handle of a
// destroyed window finds nothing instead of a newer window.
WindowHandle g_next = 0x10010;
std::atomic<unsigned> g_dpi{96};
void (*g_focusObserver)(WindowHandle, WindowHandle) = nullptr;

// What belongs to the calling thread. The handles may outlast their windows, which is why the
// getters check them with find. Message-only windows do not enter zOrder.
struct ThreadWindows {
    WindowHandle focus = 0, active = 0, capture = 0;
    std::vector<WindowHandle> zOrder;  // top-level windows, topmost first
};
thread_local ThreadWindows t_windows;

// One message on its way through a window's subclasses. The chain is a copy made when the message
// arrives, so adding or removing a subclass meanwhile does not shift what `index`, the procedure
// now running, points at.
struct Frame {
    WindowHandle window;
    std::vector<Subclass> chain;
    std::size_t index;
};
thread_local std::vector<Frame> t_frames;

// Calls the function stored with the window, or the default procedure while there is none, as
// during creation. The function is copied first, so it stays whole while it runs even if it
// replaces the stored one.
std::intptr_t functionWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) {
    auto w = find(window);
    if (w && w->function) {
        WindowFunction f = w->function;
        return f(window, message, wParam, lParam);
    }
    return defWindowProc(window, message, wParam, lParam);
}

// The initialiser of the local static runs once, even when several threads arrive together, so the
// class is registered a single time.
void ensureFunctionClass() {
    static bool done = [] {
        WindowClass c;
        c.name = "WlFunctionWindow";
        c.procedure = functionWindowProc;
        registerClass(c);
        return true;
    }();
    (void)done;
}

}  // namespace

// Adds an area, in client coordinates, to what the window has to paint and carries it down to the
// visible children. With {0,0,10,10} waiting, asking for {50,50,60,60} makes the area {0,0,60,60},
// so a child at {20,20,40,40} repaints though neither request touched it. The window's own
// visibility is not tested: a hidden one gathers its area for later.
void invalidateTree(const std::shared_ptr<WindowData>& w, Rect clientArea, bool erase) {
    Rect client{0, 0, w->clientRect.width(), w->clientRect.height()};
    Rect r = intersectRect(clientArea, client);
    if (!r.empty()) {
        w->update = unionRect(w->update, r);
        w->erase = w->erase || erase;
        // The invalid area is one rectangle, the union of what was asked: the window paints all
        // of it, so every child over any of it paints again above it.
        clientArea = w->update;
    }
    // A child's rect is relative to its parent's client area, its clientRect to its own window
    // corner. With rect.left 100 and clientRect.left 2, x 110 in the parent is x 8 in the child's
    // client area.
    for (WindowHandle c : w->children) {
        auto child = find(c);
        if (!child || !child->visible) continue;
        // The child's rectangle in this window's client coordinates, then in its own.
        Rect inChild = offsetRect(clientArea, -child->rect.left - child->clientRect.left,
                                  -child->rect.top - child->clientRect.top);
        Rect whole = offsetRect(clientArea, -child->rect.left, -child->rect.top);
        // The frame is tested against the whole window rectangle, since the parent may have
        // painted under the frame without reaching the child's client area.
        if (!intersectRect(whole, Rect{0, 0, child->rect.width(), child->rect.height()}).empty()) child->ncDirty = true;
        invalidateTree(child, inChild, erase);
    }
}

// Asks the procedure which part of the window is client area. The message carries a pointer to the
// full rectangle with its corner at (0, 0), to be shrunk in place: a 100 by 50 window with a
// border of 2 ends with {2,2,98,48}. A rectangle left untouched means no frame.
void recalcClient(const std::shared_ptr<WindowData>& w) {
    Rect proposed{0, 0, w->rect.width(), w->rect.height()};
    Rect result = proposed;
    callWindow(w->handle, WM_NCCALCSIZE, 1, reinterpret_cast<std::intptr_t>(&result));
    // A frame thicker than the window would turn the rectangle inside out; it becomes empty
    // instead, so widths and heights stay at 0 or more.
    if (result.right < result.left) result.right = result.left;
    if (result.bottom < result.top) result.bottom = result.top;
    w->clientRect = result;
    w->ncDirty = true;
}

namespace {

// Makes sure a top-level window has an image large enough to paint in; children paint into that
// same image and get none. A size of 0 counts as 1, so there is an image even for an empty window.
void ensureSurface(WindowData& w) {
    if (!isTopLevel(w)) return;
    int width = std::max(1, w.rect.width()), height = std::max(1, w.rect.height());
    if (w.surface && w.surface->reuseFor(width, height)) return;
    // Room to grow: a window dragged larger reallocates once per step of 128 pixels.
    auto room = [](int n) { return (n + 127) / 128 * 128; };
    // A window of 300 by 130 gets an image of 384 by 256; the size really in use is given by the
    // call after.
    w.surface = backend().createWindowImage(room(width), room(height));
    w.surface->reuseFor(width, height);
}

void paintWindowNow(WindowHandle handle) {
    auto w = find(handle);
    if (!w) return;
    // A hidden window keeps its invalid area for when it is shown; it never paints over
    // what is on the screen.
    if (!isWindowVisible(handle)) return;
    if (!w->update.empty() || w->ncDirty) {
        // Only the frame is due, so no WM_PAINT is sent: beginPaint sends WM_NCPAINT and clears
        // ncDirty, and endPaint marks the image for presenting.
        if (w->update.empty()) {
            PaintStruct ps;  // frame only
            beginPaint(handle, ps);
            endPaint(handle, ps);
        } else {
            callWindow(handle, WM_PAINT, 0, 0);
            // A procedure that never validated would be asked forever.
            if (auto again = find(handle)) again->update = {};
        }
    }
}

// Before a window paints at once, its ancestors that still wait to paint do: a parent paints
// under its children (they paint again above the area it invalidated), so a child painted
// first would be covered when the parent's turn came.
void paintWaitingAncestors(WindowHandle handle) {
    std::vector<WindowHandle> chain;
    // Collects the parents from the nearest outwards; the loop below runs backwards, so the
    // outermost paints first.
    for (auto w = find(handle); w && !isTopLevel(*w); w = find(w->parent)) chain.push_back(w->parent);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (auto a = find(*it); a && !a->update.empty()) paintWindowNow(*it);
}

// Finds the first window of a tree with something to paint, testing a parent before its children
// so that it is painted first. A hidden window hides its whole subtree from the search.
bool hasInvalid(const std::shared_ptr<WindowData>& w, WindowHandle& found) {
    if (!w->visible) return false;
    if (!w->update.empty() || w->ncDirty) {
        found = w->handle;
        return true;
    }
    for (WindowHandle c : w->children)
        if (auto child = find(c); child && hasInvalid(child, found)) return true;
    return false;
}

}  // namespace

// Gives the window's data, or null for 0 and for a handle that is gone. The shared pointer keeps
// the data alive after destroyWindow has dropped it from the map, so holding one does not prove
// that the window still exists; only a new lookup does.
std::shared_ptr<WindowData> find(WindowHandle window) {
    if (!window) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = windows().find(window);
    return it == windows().end() ? nullptr : it->second;
}
// Goes by the style alone. Message-only windows count as top-level, since createWindowEx strips
// WS_CHILD from them.
bool isTopLevel(const WindowData& w) { return (w.style & WS_CHILD) == 0; }

// Climbs the parents to the window without WS_CHILD, or gives 0 if one of them is gone. The step
// limit ends the walk should the parents form a loop.
WindowHandle topLevelOf(WindowHandle window) {
    for (int depth = 0; depth < 256; ++depth) {
        auto w = find(window);
        if (!w) return 0;
        if (isTopLevel(*w)) return window;
        window = w->parent;
    }
    return 0;
}

// Gives the client corner in the coordinates of the top-level's image, and in `visible` the part
// its ancestors leave uncovered, in the window's own client coordinates. A child at (10, 20) with
// its client area at (1, 1) starts from (11, 21); in a top-level whose client area begins at (8,
// 30) it ends at (19, 51). Siblings lying over the window are not cut out.
bool clientPlacement(WindowHandle window, Point& origin, Rect& visible) {
    auto w = find(window);
    if (!w) return false;
    // Walk up, mapping the client rectangle into each parent's client coordinates.
    origin = {w->clientRect.left, w->clientRect.top};
    if (!isTopLevel(*w)) {
        origin.x += w->rect.left;
        origin.y += w->rect.top;
    }
    Rect vis = offsetRect(Rect{0, 0, w->clientRect.width(), w->clientRect.height()}, origin.x, origin.y);
    auto cur = w;
    while (!isTopLevel(*cur)) {
        auto parent = find(cur->parent);
        if (!parent) return false;
        Rect parentClient{0, 0, parent->clientRect.width(), parent->clientRect.height()};
        // Cut while still in this parent's client coordinates, before moving one level up; the
        // order cannot be swapped.
        vis = intersectRect(vis, parentClient);
        // A top-level's rect is its place on the screen, while the image starts at the window's
        // own corner, so its position is left out.
        int dx = parent->clientRect.left + (isTopLevel(*parent) ? 0 : parent->rect.left);
        int dy = parent->clientRect.top + (isTopLevel(*parent) ? 0 : parent->rect.top);
        origin.x += dx;
        origin.y += dy;
        vis = offsetRect(vis, dx, dy);
        cur = parent;
    }
    visible = vis.empty() ? Rect{} : offsetRect(vis, -origin.x, -origin.y);
    return true;
}

// Delivers a message by calling the procedure at once, on the calling thread and without a queue.
// A window that is gone answers 0. With subclasses present only the first is called here; the rest
// run when it calls defSubclassProc.
std::intptr_t callWindow(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    auto w = find(window);
    if (!w) return 0;
    if (w->subclasses.empty()) return callClassProcedure(window, message, wParam, lParam);
    t_frames.push_back(Frame{window, w->subclasses, 0});
    // The destructor takes the frame off on each way out, an exception included, so a finished
    // message leaves nothing for defSubclassProc to find.
    struct Pop {
        ~Pop() { t_frames.pop_back(); }
    } pop;
    // Copied out of the frame, because a nested callWindow may grow t_frames and move its contents
    // while this procedure runs.
    const Subclass s = t_frames.back().chain[0];
    return s.proc(window, message, wParam, lParam, s.id, s.refData);
}

// Builds a WM_PAINT for the first window, from the topmost top-level down, that waits to paint.
// Nothing is marked as painted here, so the same window is named again until beginPaint has taken
// its area.
bool takePaintMessage(Message& out, bool remove) {
    ThreadWindows& tw = t_windows;
    for (WindowHandle top : tw.zOrder) {
        auto w = find(top);
        WindowHandle found = 0;
        if (w && hasInvalid(w, found)) {
            out = Message{found, WM_PAINT, 0, 0};
            out.time = static_cast<std::uint32_t>(clockMs());
            return true;
        }
    }
    return false;
}

void presentPendingSurfaces() {
    for (WindowHandle top : t_windows.zOrder) {
        auto w = find(top);
        if (!w || !w->presentPending) continue;
        // The request is cleared even if the window turns out hidden or cloaked. It is not lost
        // for good: setCloaked asks again on uncloaking, and showing a window invalidates it.
        w->presentPending = false;
        if (w->visible && !w->cloaked) backend().present(*w, Rect{0, 0, w->rect.width(), w->rect.height()});
    }
}

// There is one observer for the process; a new one replaces the last and null turns it off.
// setFocus calls it on the thread whose focus moves.
void setFocusObserver(void (*observer)(WindowHandle, WindowHandle)) { g_focusObserver = observer; }

}  // namespace detail

using namespace detail;

// Refuses an empty name, a missing procedure, a name on the failing list and one already taken.
// The key is in lower case, but the record keeps the name as written, which is what getClassName
// returns.
bool registerClass(const WindowClass& windowClass) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string key = lower(windowClass.name);
    if (key.empty() || !windowClass.procedure) return false;
    for (const std::string& f : failingClasses())
        if (f == key) return false;
    if (classes().count(key)) return false;
    auto record = std::make_shared<ClassRecord>();
    record->info = windowClass;
    classes()[key] = record;
    return true;
}

bool isClassRegistered(std::string_view name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return classes().count(lower(name)) != 0;
}

// Makes later registrations of this name fail; a class already registered stays. An empty name
// clears the list.
void failClassRegistration(std::string_view name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (name.empty()) failingClasses().clear();
    else failingClasses().push_back(lower(name));
}

// Creates a window in fixed steps: the data, the entry in the map, the hook, the place among its
// siblings, WM_NCCREATE, the client area, WM_CREATE, WM_SIZE and at last showing it. The handle
// works from the first message on. A refusal at any step gives 0.
WindowHandle createWindowEx(std::uint32_t exStyle, std::string_view className, std::string_view text,
                            std::uint32_t style, int x, int y, int width, int height, WindowHandle parentOrOwner,
                            int id, std::intptr_t createParam) {
    std::shared_ptr<ClassRecord> cls;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = classes().find(lower(className));
        if (it != classes().end()) cls = it->second;
    }
    if (!cls) return 0;
    const bool messageOnly = parentOrOwner == HWND_MESSAGE;
    if (messageOnly) {
        // A message-only window has no parent, owner, image or place in the z-order, and is never
        // shown.
        style &= ~(WS_CHILD | WS_VISIBLE);
        parentOrOwner = 0;
    }
    bool child = (style & WS_CHILD) != 0;
    if (child && !find(parentOrOwner)) return 0;
    auto w = std::make_shared<WindowData>();
    w->cls = cls;
    w->thread = currentThreadId();
    // WS_VISIBLE is held back until showWindow at the end, so nothing paints the window before
    // WM_CREATE has run. The CreateStruct still carries the style with that bit.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->messageOnly = messageOnly;
    w->id = child ? id : 0;
    w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
    w->clientRect = {0, 0, w->rect.width(), w->rect.height()};
    w->enabled = (style & WS_DISABLED) == 0;
    if (child) {
        w->parent = parentOrOwner;
        if (auto p = find(parentOrOwner)) w->uiState = p->uiState;
    } else {
        // The owner is always a top-level window: naming a button as owner picks the window that
        // contains the button.
        w->owner = parentOrOwner ? topLevelOf(parentOrOwner) : 0;
        w->uiState = UISF_HIDEFOCUS | UISF_HIDEACCEL;
    }
    {
        // Taking the number and entering the window happen under one lock, so two threads cannot
        // get the same handle.
        std::lock_guard<std::mutex> lock(g_mutex);
        w->handle = g_next;
        g_next += 4;
        windows()[w->handle] = w;
    }
    WindowHandle handle = w->handle;
    CreateStruct cs;
    cs.createParam = createParam;
    cs.parent = parentOrOwner;
    cs.style = style;
    cs.exStyle = exStyle;
    cs.rect = w->rect;
    cs.className = std::string(className);
    cs.text = std::string(text);
    cs.id = id;
    // Enough only for the hook's refusal, when the window is in the map but in no child list or
    // z-order yet. Later failures go through destroyWindow.
    auto forget = [&] {
        std::lock_guard<std::mutex> lock(g_mutex);
        windows().erase(handle);
    };
    // A non-zero answer refuses the window before it has received any message.
    if (callCbtHooks(HCBT_CREATEWND, handle, reinterpret_cast<std::intptr_t>(&cs))) {
        forget();
        return 0;
    }
    if (child) {
        auto p = find(parentOrOwner);
        // Children stand in order of creation, and windowFromPoint takes the first that fits. A
        // new top-level goes to the front of the z-order instead.
        p->children.push_back(handle);
    } else if (!messageOnly) {
        t_windows.zOrder.insert(t_windows.zOrder.begin(), handle);
        ensureSurface(*w);
        backend().windowCreated(*w);
    }
    // An answer of 0 refuses the window. It is still destroyed in the usual way, so its procedure
    // gets WM_DESTROY and WM_NCDESTROY to undo what it has set up.
    if (!callWindow(handle, WM_NCCREATE, 0, reinterpret_cast<std::intptr_t>(&cs))) {
        destroyWindow(handle);
        return 0;
    }
    // The backend took the top-level before WM_NCCREATE gave it its text: the title follows now.
    if (!child && !messageOnly) backend().windowTextChanged(*w);
    // Comes after WM_NCCREATE and before WM_CREATE, so a procedure that lays out children in
    // WM_CREATE already finds the real client area.
    recalcClient(w);
    if (callWindow(handle, WM_CREATE, 0, reinterpret_cast<std::intptr_t>(&cs)) == -1) {
        destroyWindow(handle);
        return 0;
    }
    w->created = true;
    // WM_CREATE may have destroyed the window; `w` would still hold its data, so only the lookup
    // tells.
    if (!find(handle)) return 0;
    callWindow(handle, WM_SIZE, 0, makeLong(w->clientRect.width(), w->clientRect.height()));
    if (style & WS_VISIBLE) showWindow(handle, SW_SHOW);
    return handle;
}

// The function is stored once createWindowEx has returned, so it does not see WM_NCCREATE,
// WM_CREATE or the first WM_SIZE; those go to defWindowProc. HWND_MESSAGE as parent gives a
// message-only window, since createWindowEx then strips WS_CHILD again.
WindowHandle createWindow(WindowFunction procedure, WindowHandle parent) {
    ensureFunctionClass();
    WindowHandle h = createWindowEx(0, "WlFunctionWindow", "", parent ? WS_CHILD : WS_POPUP, 0, 0, 0, 0, parent, 0);
    if (auto w = find(h)) w->function = std::move(procedure);
    return h;
}

// Takes down a window with its owned windows and descendants. It works only on the thread that
// created the window, and a second call during the destruction gives false. WM_DESTROY goes from
// the window down to its descendants, WM_NCDESTROY from the last descendant back up, so a parent
// outlives its children.
bool destroyWindow(WindowHandle window) {
    auto w = find(window);
    if (!w || w->destroying) return false;
    if (w->thread != currentThreadId()) return false;
    callCbtHooks(HCBT_DESTROYWND, window, 0);
    // Owned top-level windows go first.
    if (isTopLevel(*w)) {
        // Walks a copy, because each nested destroyWindow takes entries out of zOrder.
        for (WindowHandle other : std::vector<WindowHandle>(t_windows.zOrder)) {
            auto o = find(other);
            if (o && o->owner == window) destroyWindow(other);
        }
    }
    w->destroying = true;
    if (w->visible && !isTopLevel(*w))
        if (auto p = find(w->parent)) invalidateTree(p, w->rect, true);
    // Listed before the first message goes out. A window that a procedure destroys in the meantime
    // does no harm, as callWindow answers 0 for it.
    std::vector<WindowHandle> order = descendantWindows(window);
    order.insert(order.begin(), window);
    ThreadWindows& tw = t_windows;
    for (WindowHandle h : order) {
        // Focus and capture are dropped before WM_DESTROY, without WM_KILLFOCUS or
        // WM_CAPTURECHANGED, so the handlers no longer see a dying window as holder.
        if (tw.focus == h) tw.focus = 0;
        if (tw.capture == h) {
            tw.capture = 0;
            backend().captureChanged(0);
        }
    }
    for (WindowHandle h : order) callWindow(h, WM_DESTROY, 0, 0);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        callWindow(*it, WM_NCDESTROY, 0, 0);
        killWindowTimers(*it);
        auto d = find(*it);
        if (d && isTopLevel(*d) && !d->messageOnly) {
            backend().windowDestroyed(*d);
            tw.zOrder.erase(std::remove(tw.zOrder.begin(), tw.zOrder.end(), *it), tw.zOrder.end());
            if (tw.active == *it) tw.active = 0;
        }
        // Declared after `d`, so it is released before `d` is: if that was the last reference, the
        // window's data is freed with the mutex already open.
        std::lock_guard<std::mutex> lock(g_mutex);
        windows().erase(*it);
    }
    // Only the window itself leaves its parent's list; the parents of its descendants have gone
    // with it.
    if (auto p = find(w->parent)) p->children.erase(std::remove(p->children.begin(), p->children.end(), window), p->children.end());
    return true;
}

bool isWindow(WindowHandle window) { return find(window) != nullptr; }

// Calls the class procedure past the subclasses. It is where both callWindow and defSubclassProc
// end.
std::intptr_t callClassProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) {
    auto w = find(window);
    if (!w) return 0;
    WndProc proc = w->cls->info.procedure;
    return proc ? proc(window, message, wParam, lParam) : defWindowProc(window, message, wParam, lParam);
}

// A subclass is known by its procedure and id together. Setting the same pair again only changes
// refData and keeps its place; a new pair goes to the front and sees messages first. Messages
// already under way keep the chain they started with.
bool setWindowSubclass(WindowHandle window, SubclassProc proc, std::uintptr_t id, std::uintptr_t refData) {
    auto w = find(window);
    if (!w || !proc) return false;
    for (Subclass& s : w->subclasses)
        if (s.proc == proc && s.id == id) {
            s.refData = refData;
            return true;
        }
    w->subclasses.insert(w->subclasses.begin(), Subclass{proc, id, refData});
    return true;
}

bool getWindowSubclass(WindowHandle window, SubclassProc proc, std::uintptr_t id, std::uintptr_t* refData) {
    auto w = find(window);
    if (!w) return false;
    for (const Subclass& s : w->subclasses)
        if (s.proc == proc && s.id == id) {
            if (refData) *refData = s.refData;
            return true;
        }
    return false;
}

// A message already under way still reaches the removed subclass through the copy in its frame, so
// what refData points at must last until that message is done.
bool removeWindowSubclass(WindowHandle window, SubclassProc proc, std::uintptr_t id) {
    auto w = find(window);
    if (!w) return false;
    auto it = std::find_if(w->subclasses.begin(), w->subclasses.end(),
                           [&](const Subclass& s) { return s.proc == proc && s.id == id; });
    if (it == w->subclasses.end()) return false;
    w->subclasses.erase(it);
    return true;
}

// Passes a message on to the next subclass, or to the class procedure after the last. With the
// chain [A, B], callWindow runs A at index 0, a call from A runs B at index 1, and a call from B
// reaches the class.
std::intptr_t defSubclassProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam) {
    // The innermost running frame for this window tells where the chain continues. The frame
    // is named by its position: a nested call grows the frame stack and may move it.
    for (std::size_t k = t_frames.size(); k-- > 0;) {
        // Frames of other windows may lie above this one when a procedure has sent them messages;
        // they are passed over.
        if (t_frames[k].window != window) continue;
        const std::size_t saved = t_frames[k].index, next = saved + 1;
        if (next < t_frames[k].chain.size()) {
            t_frames[k].index = next;
            const Subclass s = t_frames[k].chain[next];
            std::intptr_t r = s.proc(window, message, wParam, lParam, s.id, s.refData);
            // Put back so that the caller's position is right again: a subclass that calls on
            // twice reaches the same next procedure both times.
            t_frames[k].index = saved;
            return r;
        }
        return callClassProcedure(window, message, wParam, lParam);
    }
    // No message of this window is running through a chain, so there is no position to go on from.
    return callClassProcedure(window, message, wParam, lParam);
}

// An unknown index and a missing window both give 0, which a stored 0 looks like as well.
std::intptr_t getWindowLong(WindowHandle window, int index) {
    auto w = find(window);
    if (!w) return 0;
    switch (index) {
        case GWLP_USERDATA: return w->userData;
        // WS_VISIBLE is not kept in `style`, as createWindowEx and setWindowLong strip it; the
        // flag is added here.
        case GWL_STYLE: return static_cast<std::intptr_t>(w->style | (w->visible ? WS_VISIBLE : 0) | (w->enabled ? 0 : WS_DISABLED));
        case GWL_EXSTYLE: return w->exStyle;
        case GWLP_ID: return w->id;
        case DWLP_USER: return w->dlgUser;
        case DWLP_MSGRESULT: return w->dlgMsgResult;
        default: return 0;
    }
}

std::intptr_t setWindowLong(WindowHandle window, int index, std::intptr_t value) {
    auto w = find(window);
    if (!w) return 0;
    std::intptr_t old = getWindowLong(window, index);
    switch (index) {
        case GWLP_USERDATA: w->userData = value; break;
        case GWL_STYLE:
            // The visible bit is ignored, since showing needs the messages and repainting of
            // showWindow. The disabled bit takes effect at once, but without the WM_ENABLE that
            // enableWindow sends.
            w->style = static_cast<std::uint32_t>(value) & ~(WS_VISIBLE | WS_DISABLED);
            w->enabled = (value & WS_DISABLED) == 0;
            break;
        case GWL_EXSTYLE: w->exStyle = static_cast<std::uint32_t>(value); break;
        case GWLP_ID: w->id = static_cast<int>(value); break;
        case DWLP_USER: w->dlgUser = value; break;
        case DWLP_MSGRESULT: w->dlgMsgResult = value; break;
        default: break;
    }
    return old;
}

bool setProp(WindowHandle window, std::string_view name, std::intptr_t value) {
    auto w = find(window);
    if (!w) return false;
    w->props[std::string(name)] = value;
    return true;
}
// Gives 0 when there is no such property, so a stored 0 cannot be told from none.
std::intptr_t getProp(WindowHandle window, std::string_view name) {
    auto w = find(window);
    if (!w) return 0;
    auto it = w->props.find(name);
    return it == w->props.end() ? 0 : it->second;
}
std::intptr_t removeProp(WindowHandle window, std::string_view name) {
    auto w = find(window);
    if (!w) return 0;
    auto it = w->props.find(name);
    if (it == w->props.end()) return 0;
    std::intptr_t v = it->second;
    w->props.erase(it);
    return v;
}

// Gives a name its number for the life of the process: the first is 0xC000, the next 0xC001, and
// the same name in other case gets the same number. Counting by the size of the map works because
// entries are never removed.
std::uint32_t registerWindowMessage(std::string_view name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& m = registeredMessages();
    auto it = m.find(lower(name));
    if (it != m.end()) return it->second;
    std::uint32_t id = 0xC000 + static_cast<std::uint32_t>(m.size());
    m[lower(name)] = id;
    return id;
}

std::string getClassName(WindowHandle window) {
    auto w = find(window);
    return w ? w->cls->info.name : std::string();
}
// Asks the window through WM_GETTEXT, so a control may answer with text it keeps itself.
// Procedures receive a pointer to a std::string to fill, not a character buffer with a length.
std::string getWindowText(WindowHandle window) {
    auto w = find(window);
    if (!w) return {};
    std::string out;
    sendMessage(window, WM_GETTEXT, 0, reinterpret_cast<std::intptr_t>(&out));
    return out;
}
bool setWindowText(WindowHandle window, std::string_view text) {
    if (!find(window)) return false;
    // A string_view need not end in a zero byte, which the receiver of a plain char pointer relies
    // on. The copy lasts only for the send, so the procedure must take its own.
    std::string copy(text);
    return sendMessage(window, WM_SETTEXT, 0, reinterpret_cast<std::intptr_t>(copy.c_str())) != 0;
}
int getDlgCtrlID(WindowHandle window) {
    auto w = find(window);
    return w ? w->id : 0;
}
// Looks at direct children only and gives the first with this id.
WindowHandle getDlgItem(WindowHandle dialog, int id) {
    auto w = find(dialog);
    if (!w) return 0;
    for (WindowHandle c : w->children)
        if (auto child = find(c); child && child->id == id) return c;
    return 0;
}

// Gives 0 for a top-level window even if it has an owner; getOwner is the one to ask for that.
WindowHandle getParent(WindowHandle window) {
    auto w = find(window);
    return w ? w->parent : 0;
}
WindowHandle getOwner(WindowHandle window) {
    auto w = find(window);
    return w ? w->owner : 0;
}
WindowHandle getAncestor(WindowHandle window, int flags) {
    if (!find(window)) return 0;
    if (flags == GA_PARENT) return getParent(window);
    return topLevelOf(window);
}
// Moves a child to another parent, at the end of its list; top-level windows are refused with 0.
// Its rect stays as it is and now counts from the new parent's client corner.
WindowHandle setParent(WindowHandle window, WindowHandle parent) {
    auto w = find(window);
    auto p = find(parent);
    if (!w || !p || isTopLevel(*w)) return 0;
    WindowHandle old = w->parent;
    if (auto o = find(old)) o->children.erase(std::remove(o->children.begin(), o->children.end(), window), o->children.end());
    w->parent = parent;
    p->children.push_back(window);
    invalidateRect(parent, nullptr, true);
    return old ? old : parent;
}
std::vector<WindowHandle> childWindows(WindowHandle window) {
    auto w = find(window);
    return w ? w->children : std::vector<WindowHandle>{};
}
// Lists a parent ahead of its own children, an order destroyWindow uses both forwards and
// backwards. The result is a copy, so callers may run procedures that change the tree while
// walking it.
std::vector<WindowHandle> descendantWindows(WindowHandle window) {
    std::vector<WindowHandle> out;
    for (WindowHandle c : childWindows(window)) {
        out.push_back(c);
        auto more = descendantWindows(c);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}
std::vector<WindowHandle> topLevelWindows() { return t_windows.zOrder; }
// True at any depth below `parent`; a window is not its own child.
bool isChild(WindowHandle parent, WindowHandle window) {
    for (WindowHandle p = getParent(window); p; p = getParent(p))
        if (p == parent) return true;
    return false;
}

bool getWindowRect(WindowHandle window, Rect& out) {
    auto w = find(window);
    if (!w) return false;
    if (isTopLevel(*w)) {
        out = w->rect;
        return true;
    }
    Point o = clientToScreen(w->parent, {w->rect.left, w->rect.top});
    out = {o.x, o.y, o.x + w->rect.width(), o.y + w->rect.height()};
    return true;
}
bool getClientRect(WindowHandle window, Rect& out) {
    auto w = find(window);
    if (!w) return false;
    out = {0, 0, w->clientRect.width(), w->clientRect.height()};
    return true;
}
// Adds up window and client offsets up to the top-level. With that at (100, 100), its client area
// at (8, 30) and a borderless child at (10, 20), the child's (0, 0) becomes (118, 150). An unknown
// window leaves the point as it is.
Point clientToScreen(WindowHandle window, Point p) {
    for (int depth = 0; depth < 256; ++depth) {
        auto w = find(window);
        if (!w) return p;
        p.x += w->rect.left + w->clientRect.left;
        p.y += w->rect.top + w->clientRect.top;
        if (isTopLevel(*w)) return p;
        window = w->parent;
    }
    return p;
}
Point screenToClient(WindowHandle window, Point p) {
    Point o = clientToScreen(window, {0, 0});
    return {p.x - o.x, p.y - o.y};
}
// A handle of 0 stands for the screen on either side. Only the position changes, never the size.
Rect mapRectToClient(WindowHandle from, WindowHandle to, Rect r) {
    Point a = from ? clientToScreen(from, {0, 0}) : Point{};
    Point b = to ? clientToScreen(to, {0, 0}) : Point{};
    return offsetRect(r, a.x - b.x, a.y - b.y);
}

// Moves, resizes, shows or hides a window as the flags ask. The messages go out once the new
// rectangle, client area and image are in place, so handlers already see the final geometry.
bool setWindowPos(WindowHandle window, int x, int y, int width, int height, std::uint32_t flags) {
    auto w = find(window);
    if (!w) return false;
    Rect old = w->rect;
    Rect next = old;
    if (!(flags & SWP_NOMOVE)) next = offsetRect(Rect{0, 0, next.width(), next.height()}, x, y);
    if (!(flags & SWP_NOSIZE)) next.right = next.left + std::max(0, width), next.bottom = next.top + std::max(0, height);
    bool moved = next.left != old.left || next.top != old.top;
    bool sized = next.width() != old.width() || next.height() != old.height();
    bool redraw = !(flags & SWP_NOREDRAW);
    auto parent = find(w->parent);
    // Done while the window still has its old rectangle: the parent must repaint what the window
    // uncovers.
    if ((moved || sized) && w->visible && parent && redraw) invalidateTree(parent, old, true);
    w->rect = next;
    // Must come before WM_SIZE, which carries the client size worked out here. SWP_FRAMECHANGED
    // asks for it without a change of size.
    if (sized || (flags & SWP_FRAMECHANGED)) recalcClient(w);
    if (isTopLevel(*w) && !w->messageOnly && (moved || sized)) {
        ensureSurface(*w);
        backend().windowMoved(*w);
    }
    if (moved) callWindow(window, WM_MOVE, 0, makeLong(w->clientRect.left + next.left, w->clientRect.top + next.top));
    if (sized) callWindow(window, WM_SIZE, 0, makeLong(w->clientRect.width(), w->clientRect.height()));
    if (flags & SWP_SHOWWINDOW) showWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNOACTIVATE : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) showWindow(window, SW_HIDE);
    if ((moved || sized || (flags & SWP_FRAMECHANGED)) && w->visible) {
        // SWP_NOREDRAW spares only a child that was just moved; a new size or a top-level window
        // is repainted regardless.
        if (redraw || sized || isTopLevel(*w)) invalidateRect(window, nullptr, true);
        w->ncDirty = true;
        if (parent && redraw) invalidateTree(parent, w->rect, true);
    }
    return true;
}

bool moveWindow(WindowHandle window, int x, int y, int width, int height, bool repaint) {
    return setWindowPos(window, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Shows or hides a window and returns whether it was visible before. When that does not change,
// only the minimised flag may have, and no message is sent.
bool showWindow(WindowHandle window, int command) {
    auto w = find(window);
    if (!w || w->messageOnly) return false;
    // Minimising keeps the window visible (as Win32 does); restoring, maximising and a normal
    // show end it, the other commands keep it.
    if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE) w->minimised = true;
    else if (command == SW_SHOWNORMAL || command == SW_SHOWMAXIMIZED || command == SW_RESTORE) w->minimised = false;
    bool was = w->visible;
    bool show = command != SW_HIDE;
    if (was == show) return was;
    callWindow(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
    w->visible = show;
    if (show) {
        invalidateRect(window, nullptr, true);
        w->ncDirty = true;
    } else {
        // The window already counts as hidden here, so invalidateTree passes it over and repaints
        // only what lay beneath it.
        if (auto parent = find(w->parent)) invalidateTree(parent, w->rect, true);
        // The focus may not stay inside a hidden window. It goes to the parent, or to none when a
        // top-level is hidden.
        if (t_windows.focus && (t_windows.focus == window || isChild(window, t_windows.focus))) {
            WindowHandle up = w->parent;
            setFocus(up);
        }
    }
    if (isTopLevel(*w)) {
        backend().windowShown(*w, show);
        if (show && command != SW_SHOWNOACTIVATE && !(w->exStyle & WS_EX_NOACTIVATE)) setActiveWindow(window);
        if (!show && t_windows.active == window) {
            t_windows.active = 0;
            // Hiding the active window, such as a dialog, hands activation back to its visible
            // owner.
            if (w->owner && isWindowVisible(w->owner)) setActiveWindow(w->owner);
        }
    }
    return was;
}

// Each window up to the top-level must be visible. A cloaked window still counts as visible.
bool isWindowVisible(WindowHandle window) {
    for (int depth = 0; depth < 256; ++depth) {
        auto w = find(window);
        if (!w || !w->visible) return false;
        if (isTopLevel(*w)) return true;
        window = w->parent;
    }
    return false;
}

// Returns whether the window was disabled before, not whether the call worked. A disabled child,
// or one holding the focus somewhere inside it, gives the focus up; a top-level window keeps it.
bool enableWindow(WindowHandle window, bool enable) {
    auto w = find(window);
    if (!w) return false;
    bool wasDisabled = !w->enabled;
    if (w->enabled != enable) {
        w->enabled = enable;
        if (!enable && t_windows.focus && (t_windows.focus == window || isChild(window, t_windows.focus)) && !isTopLevel(*w))
            setFocus(0);
        if (!enable && t_windows.capture == window) releaseCapture();
        callWindow(window, WM_ENABLE, enable ? 1 : 0, 0);
        invalidateRect(window, nullptr, true);
        w->ncDirty = true;
    }
    return wasDisabled;
}

// Reads the window's own flag only: a child of a disabled parent still reports enabled.
bool isWindowEnabled(WindowHandle window) {
    auto w = find(window);
    return w && w->enabled;
}

ThreadId getWindowThreadId(WindowHandle window) {
    auto w = find(window);
    return w ? w->thread : 0;
}

// Finds the deepest visible window under a screen point, among this thread's windows from the
// topmost down, entering one child level per round.
WindowHandle windowFromPoint(Point screen) {
    for (WindowHandle top : t_windows.zOrder) {
        auto w = find(top);
        if (!w || !w->visible || !w->rect.contains(screen)) continue;
        if (!w->region.empty()) {
            // A shaped window lets the pointer through outside its shape.
            const Point at{screen.x - w->rect.left, screen.y - w->rect.top};
            if (std::none_of(w->region.begin(), w->region.end(), [&](const Rect& r) { return r.contains(at); })) continue;
        }
        WindowHandle hit = top;
        for (;;) {
            Point client = screenToClient(hit, screen);
            WindowHandle inner = 0;
            // Walks a copy of the list, as the WM_NCHITTEST handler may change the children.
            for (WindowHandle c : childWindows(hit)) {
                auto cw = find(c);
                if (!cw || !cw->visible || !cw->rect.contains(client)) continue;
                // An answer of -1 lets the pointer through to the next sibling, or to the parent
                // if none takes it.
                if (callWindow(c, WM_NCHITTEST, 0, makePointParam(screen.x, screen.y)) == -1) continue;
                inner = c;
                break;
            }
            if (!inner) break;
            hit = inner;
        }
        return hit;
    }
    return 0;
}

// Looks one level deep and sends no WM_NCHITTEST. A point outside the client area gives 0; one
// inside it that no child takes gives the parent itself.
WindowHandle childWindowFromPointEx(WindowHandle parent, Point client, std::uint32_t flags) {
    auto p = find(parent);
    if (!p || !Rect{0, 0, p->clientRect.width(), p->clientRect.height()}.contains(client)) return 0;
    for (WindowHandle c : p->children) {
        auto cw = find(c);
        if (!cw || !cw->rect.contains(client)) continue;
        if ((flags & CWP_SKIPINVISIBLE) && !cw->visible) continue;
        if ((flags & CWP_SKIPDISABLED) && !cw->enabled) continue;
        if ((flags & CWP_SKIPTRANSPARENT) && (cw->exStyle & WS_EX_TRANSPARENT)) continue;
        return c;
    }
    return parent;
}

// A cloaked window keeps its visible flag and goes on painting into its image; only presenting is
// held back. Uncloaking therefore asks for the finished image to be presented, without a repaint.
void setCloaked(WindowHandle window, bool cloaked) {
    auto w = find(window);
    if (!w || w->cloaked == cloaked) return;
    w->cloaked = cloaked;
    if (!cloaked && isTopLevel(*w) && w->visible) {
        w->presentPending = true;
        backend().windowShown(*w, true);
        wakeSelf();
    }
}
void setDarkFrame(WindowHandle window) {
    auto w = find(window);
    if (!w || !isTopLevel(*w) || w->darkFrame) return;
    w->darkFrame = true;
    backend().darkFrameChanged(*w);
}

bool isCloaked(WindowHandle window) {
    auto w = find(window);
    return w && w->cloaked;
}

// Marks an area, or the whole client area for null, and wakes the thread's loop; the painting
// itself comes later.
bool invalidateRect(WindowHandle window, const Rect* rect, bool erase) {
    auto w = find(window);
    if (!w) return false;
    Rect area = rect ? *rect : Rect{0, 0, w->clientRect.width(), w->clientRect.height()};
    invalidateTree(w, area, erase);
    wakeSelf();
    return true;
}

bool getUpdateRect(WindowHandle window, Rect& out) {
    auto w = find(window);
    if (!w) return false;
    out = w->update;
    return !out.empty();
}

bool redrawWindow(WindowHandle window, const Rect* rect, std::uint32_t flags) {
    auto w = find(window);
    if (!w) return false;
    if (flags & RDW_FRAME) w->ncDirty = true;
    if (flags & RDW_INVALIDATE) {
        if (flags & RDW_NOCHILDREN) {
            Rect area = rect ? *rect : Rect{0, 0, w->clientRect.width(), w->clientRect.height()};
            // Adds to this window alone, past invalidateTree, so the children above the area are
            // not marked.
            w->update = unionRect(w->update, intersectRect(area, Rect{0, 0, w->clientRect.width(), w->clientRect.height()}));
            w->erase = w->erase || (flags & RDW_ERASE);
        } else {
            invalidateRect(window, rect, (flags & RDW_ERASE) != 0);
        }
    }
    if (flags & RDW_UPDATENOW) {
        // Ancestors come first, then the window, then its descendants, so each paints above what
        // it lies on.
        paintWaitingAncestors(window);
        paintWindowNow(window);
        if (flags & RDW_ALLCHILDREN)
            for (WindowHandle d : descendantWindows(window)) paintWindowNow(d);
    }
    wakeSelf();
    return true;
}

bool updateWindow(WindowHandle window) {
    if (!find(window)) return false;
    paintWaitingAncestors(window);
    paintWindowNow(window);
    for (WindowHandle d : descendantWindows(window)) paintWindowNow(d);
    return true;
}

void updateAllWindows() {
    Message m;
    // The count ends the loop if a window invalidates something anew each time another paints.
    // Presenting waits until the painting is done, so each image goes out once.
    for (int guard = 0; guard < 100000 && takePaintMessage(m, true); ++guard) paintWindowNow(m.window);
    presentPendingSurfaces();
}

void gdiFlush() { presentPendingSurfaces(); }

// Begins painting: the frame first, then a Dc clipped to the invalid area, then the background.
// The PaintStruct owns the Dc; the pointer returned is good until endPaint.
Dc* beginPaint(WindowHandle window, PaintStruct& paint) {
    auto w = find(window);
    if (!w) return nullptr;
    if (w->ncDirty) {
        w->ncDirty = false;
        callWindow(window, WM_NCPAINT, 1, 0);
    }
    // Read after WM_NCPAINT, so an area invalidated by that handler is painted in this round.
    // Clearing it is what makes the window count as painted.
    Rect update = w->update;
    bool erase = w->erase;
    w->update = {};
    w->erase = false;
    paint.dc = getDc(window);
    if (!paint.dc) return nullptr;
    paint.rcPaint = update;
    if (!update.empty()) paint.dc->intersectClip(update);
    else paint.dc->intersectClip(Rect{});
    paint.erase = erase;
    // WM_ERASEBKGND answering 0 means the background was not painted, so `erase` stays true and
    // leaves it to the caller.
    if (erase && !update.empty()) paint.erase = callWindow(window, WM_ERASEBKGND, reinterpret_cast<std::uintptr_t>(paint.dc.get()), 0) == 0;
    return paint.dc.get();
}

void endPaint(WindowHandle window, PaintStruct& paint) {
    paint.dc.reset();
    if (auto top = find(topLevelOf(window))) top->presentPending = true;
}

// Gives a Dc that draws into the top-level's image, with (0, 0) at this window's client corner and
// clipped to what its ancestors leave visible. Null if there is no image, as for a message-only
// window.
std::unique_ptr<Dc> getDc(WindowHandle window) {
    auto w = find(window);
    if (!w) return nullptr;
    auto top = find(topLevelOf(window));
    if (!top || !top->surface) return nullptr;
    Point origin;
    Rect visible;
    if (!clientPlacement(window, origin, visible)) return nullptr;
    // Marked ahead of the drawing, which may happen outside WM_PAINT; the result reaches the
    // screen at the next gdiFlush or other presenting.
    top->presentPending = true;
    return std::make_unique<Dc>(*top->surface, origin, visible);
}

// Like getDc, but (0, 0) is the window's own corner, so the frame can be drawn: a client origin of
// (19, 51) with the client area at (1, 1) gives (18, 50).
std::unique_ptr<Dc> getWindowDc(WindowHandle window) {
    auto w = find(window);
    if (!w) return nullptr;
    auto top = find(topLevelOf(window));
    if (!top || !top->surface) return nullptr;
    Point origin;
    Rect visible;
    if (!clientPlacement(window, origin, visible)) return nullptr;
    Point windowOrigin{origin.x - w->clientRect.left, origin.y - w->clientRect.top};
    Rect whole{0, 0, w->rect.width(), w->rect.height()};
    if (!isTopLevel(*w)) {
        // Cut by the parent's visible client area.
        Point po;
        Rect pv;
        if (clientPlacement(w->parent, po, pv)) {
            Rect parentInSurface = offsetRect(pv, po.x, po.y);
            // Both rectangles are brought into image coordinates to be cut, and the result goes
            // back to window coordinates, which the Dc expects.
            whole = intersectRect(offsetRect(whole, windowOrigin.x, windowOrigin.y), parentInSurface);
            whole = whole.empty() ? Rect{} : offsetRect(whole, -windowOrigin.x, -windowOrigin.y);
        }
    }
    top->presentPending = true;
    return std::make_unique<Dc>(*top->surface, windowOrigin, whole);
}

// Paints whatever is waiting first, so the image is up to date. It belongs to the window and may
// be replaced when the window grows.
Bitmap* windowImage(WindowHandle topLevel) {
    auto w = find(topLevel);
    if (!w || !isTopLevel(*w)) return nullptr;
    updateAllWindows();
    return w->surface.get();
}

// Moves this thread's focus, activating the window's top-level first if needed; 0 takes the focus
// away. It returns the previous holder, and 0 also when the window does not exist.
WindowHandle setFocus(WindowHandle window) {
    ThreadWindows& tw = t_windows;
    WindowHandle old = tw.focus;
    if (window && !find(window)) return 0;
    if (window == old) return old;
    if (window) {
        WindowHandle top = topLevelOf(window);
        if (top && tw.active != top) {
            setActiveWindow(top);
            // Activation runs procedures that may set the focus themselves. If it has landed here,
            // the messages are already sent; otherwise the previous holder may have changed and is
            // read again.
            if (tw.focus == window) return old;
            old = tw.focus;
        }
    }
    tw.focus = window;
    if (old && find(old)) callWindow(old, WM_KILLFOCUS, window, 0);
    // The WM_KILLFOCUS handler may have moved the focus on; this window must then not be told that
    // it has it.
    if (window && tw.focus == window) callWindow(window, WM_SETFOCUS, old, 0);
    if (g_focusObserver) g_focusObserver(old, window);
    return old;
}

WindowHandle getFocus() { return t_windows.focus && find(t_windows.focus) ? t_windows.focus : 0; }

// Makes a top-level the active one and brings it forward. A hook may refuse, and then nothing has
// changed. The previous window is told before the new one, and the backend last.
WindowHandle setActiveWindow(WindowHandle window) {
    ThreadWindows& tw = t_windows;
    WindowHandle old = tw.active;
    if (window == old) return old;
    if (window && !find(window)) return 0;
    if (window && callCbtHooks(HCBT_ACTIVATE, window, 0)) return 0;
    tw.active = window;
    if (old && find(old)) {
        callWindow(old, WM_NCACTIVATE, 0, 0);
        callWindow(old, WM_ACTIVATE, WA_INACTIVE, static_cast<std::intptr_t>(window));
    }
    if (window) {
        auto it = std::find(tw.zOrder.begin(), tw.zOrder.end(), window);
        if (it != tw.zOrder.end()) {
            tw.zOrder.erase(it);
            auto pos = tw.zOrder.begin();
            // Passes the topmost windows at the front: with [T, A, B] and T topmost, activating B
            // gives [T, B, A].
            while (pos != tw.zOrder.end()) {
                auto o = find(*pos);
                if (!o || !(o->exStyle & WS_EX_TOPMOST)) break;
                ++pos;
            }
            tw.zOrder.insert(pos, window);
            // The windows it owns stay above it, in their order.
            std::vector<WindowHandle> owned;
            // If B owns D, activating B in [D, A, B] first gives [B, D, A]; moving D back above
            // its owner makes it [D, B, A].
            for (auto below = std::find(tw.zOrder.begin(), tw.zOrder.end(), window) + 1; below != tw.zOrder.end(); ++below)
                if (auto o = find(*below); o && o->owner == window) owned.push_back(*below);
            // Each position is searched anew, since an erase makes earlier iterators into the
            // vector invalid.
            for (WindowHandle o : owned) tw.zOrder.erase(std::find(tw.zOrder.begin(), tw.zOrder.end(), o));
            tw.zOrder.insert(std::find(tw.zOrder.begin(), tw.zOrder.end(), window), owned.begin(), owned.end());
        }
        callWindow(window, WM_NCACTIVATE, 1, 0);
        callWindow(window, WM_ACTIVATE, WA_ACTIVE, static_cast<std::intptr_t>(old));
        if (auto w = find(window)) {
            // Coming to the foreground answers a request for attention.
            if (w->demandsAttention) {
                w->demandsAttention = false;
                backend().hintsChanged(*w);
            }
            backend().focusTopLevel(*w);
        }
    }
    return old;
}

WindowHandle getActiveWindow() { return t_windows.active && find(t_windows.active) ? t_windows.active : 0; }

// Sends mouse input to one window; 0 ends that. The new holder is stored before the old one gets
// WM_CAPTURECHANGED, so a getCapture in that handler already names it.
WindowHandle setCapture(WindowHandle window) {
    ThreadWindows& tw = t_windows;
    WindowHandle old = tw.capture;
    if (old == window) return old;
    tw.capture = window;
    if (old && find(old)) callWindow(old, WM_CAPTURECHANGED, 0, static_cast<std::intptr_t>(window));
    backend().captureChanged(window);
    return old;
}

bool releaseCapture() {
    ThreadWindows& tw = t_windows;
    WindowHandle old = tw.capture;
    if (!old) return true;
    tw.capture = 0;
    if (find(old)) callWindow(old, WM_CAPTURECHANGED, 0, 0);
    backend().captureChanged(0);
    return true;
}

WindowHandle getCapture() { return t_windows.capture && find(t_windows.capture) ? t_windows.capture : 0; }

bool trackMouseLeave(WindowHandle window) {
    auto w = find(window);
    if (!w) return false;
    w->trackLeave = true;
    return true;
}

// There is one resolution for the whole process; the window only decides between that and 0 for a
// missing one.
unsigned getDpiForWindow(WindowHandle window) { return find(window) ? g_dpi.load() : 0; }
unsigned systemDpi() { return g_dpi.load(); }

void setSystemDpi(unsigned dpi) {
    // The exchange stores the new value and hands back the old in one step, so setting the same
    // value again sends nothing.
    if (dpi == 0 || dpi == g_dpi.exchange(dpi)) return;
    // A copy, because a WM_DPICHANGED handler may create, destroy or activate windows. Only this
    // thread's top-level windows are told.
    for (WindowHandle top : std::vector<WindowHandle>(t_windows.zOrder)) {
        auto w = find(top);
        if (!w) continue;
        // The rectangle sent is the present one, not scaled, and a copy: a handler that wants
        // another size has to set it itself.
        Rect suggested = w->rect;
        sendMessage(top, WM_DPICHANGED, makeLong(dpi, dpi), reinterpret_cast<std::intptr_t>(&suggested));
    }
}

Rect workAreaAt(Point p) { return backend().workArea(p); }

void messageBeep(std::uint32_t) { backend().bell(); }

}  // namespace wl
