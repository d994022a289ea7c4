#pragma once
// Shared state of the layer's own files (not for callers).

#include "platform/wl/dc.h"
#include "platform/wl/window.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wl::detail {

struct Subclass {
    SubclassProc proc;
    std::uintptr_t id;
    std::uintptr_t refData;
};

struct ClassRecord {
    WindowClass info;
    WindowFunction function;  // windows made by createWindow(WindowFunction)
};

// The vertical scroll bar of a WS_VSCROLL window once setScrollInfo has spoken for it.
struct ScrollBarState {
    bool used = false;      // the window's own scroll bar, set through setScrollInfo
    int min = 0, max = 0;
    unsigned page = 0;
    int pos = 0, trackPos = 0;
    bool disabled = false;  // shown without a thumb (SIF_DISABLENOSCROLL and nothing to scroll)
    bool hidden = false;    // nothing to scroll and no SIF_DISABLENOSCROLL: the client takes the bar's room
    bool tracking = false;  // the thumb is being dragged
    int grab = 0;           // where in the thumb the drag took hold (pixels from its top)
};

struct WindowData {
    WindowHandle handle = 0;
    std::shared_ptr<ClassRecord> cls;
    WindowFunction function;
    std::vector<Subclass> subclasses;  // newest first
    ThreadId thread = 0;
    WindowHandle parent = 0, owner = 0;
    std::vector<WindowHandle> children;  // z-order, top first
    std::uint32_t style = 0, exStyle = 0;
    int id = 0;
    std::string text;
    Rect rect{};        // window rectangle: parent client coordinates (children) or screen
    Rect clientRect{};  // client area inside the window rectangle (window coordinates)
    std::intptr_t userData = 0, dlgUser = 0, dlgMsgResult = 0, dlgProc = 0;
    std::map<std::string, std::intptr_t, std::less<>> props;
    Font font = 0;
    bool visible = false, enabled = true, destroying = false, created = false, cloaked = false, redraw = true;
    Rect update{};  // invalid client area
    bool erase = false, ncDirty = false;
    std::uint32_t uiState = 0;
    bool trackLeave = false;
    bool darkFrame = false;
    ScrollBarState vscroll;
    // Window-manager state of top-level windows (window_manager.h).
    bool maximised = false, topmost = false, acceptFiles = false;
    bool minimised = false;  // shown minimised (SW_MINIMIZE, SW_SHOWMINIMIZED) until restored
    Rect normalRect{};  // the restored rectangle while maximised
    Size minTrack{};    // minimum size the window asked for (WM_GETMINMAXINFO)
    std::vector<Rect> region;     // shape in window coordinates; empty = the whole window
    std::uint8_t alpha = 255;     // opacity
    bool demandsAttention = false;
    bool messageOnly = false;  // created under HWND_MESSAGE: no screen window, never shown
    // Top-level windows: the backing image and whether the screen needs a copy.
    std::unique_ptr<Bitmap> surface;
    bool presentPending = false;
    bool mapped = false;
    std::uintptr_t backendId = 0;
};

std::shared_ptr<WindowData> find(WindowHandle window);
bool isTopLevel(const WindowData& w);
WindowHandle topLevelOf(WindowHandle window);
// Offset of the window's client origin inside its top-level's surface, and the visible
// part of the client area in client coordinates (cut by the parents).
bool clientPlacement(WindowHandle window, Point& originInSurface, Rect& visibleClient);

// Adds an area of the window's client (and of the children it covers) to what must repaint.
void invalidateTree(const std::shared_ptr<WindowData>& w, Rect clientArea, bool erase);
// Asks the window for its client area (WM_NCCALCSIZE) after its size changed.
void recalcClient(const std::shared_ptr<WindowData>& w);

// Calls a window on its own thread: subclasses first, then the class procedure.
std::intptr_t callWindow(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// Queues input for the thread that owns `window` (or the calling thread when 0).
// `front`: taken next (the characters a key-down translates into).
void postInput(WindowHandle window, const Message& message, bool front = false);
// Calls the thread's CBT hooks; true when one of them refuses.
bool callCbtHooks(int code, std::uintptr_t wParam, std::intptr_t lParam);
// Wakes the calling thread's pump (after a change it should notice, like a paint).
void wakeSelf();

// Called after the focus moved (the dialog manager keeps its default button in step).
void setFocusObserver(void (*observer)(WindowHandle oldFocus, WindowHandle newFocus));
void killWindowTimers(WindowHandle window);

// Per-thread pump steps that need windows (implemented in window.cpp).
bool takePaintMessage(Message& out, bool remove);
void presentPendingSurfaces();

// The vertical scroll bar (scroll_bar.cpp): its place in window coordinates, its painting,
// its mouse handling (WM_NC* messages with HTVSCROLL) and whether a pointer position in
// client coordinates falls on it.
Rect verticalScrollBarRect(const WindowData& w);
void paintVerticalScrollBar(Dc& dc, Rect bar, int total, int page, int offset, bool enabled);
bool scrollBarMouse(WindowHandle window, std::uint32_t message, Point screen);
bool onVerticalScrollBar(const WindowData& w, Point client);

// Input state (input.cpp).
void keyStateOnTake(const Message& message);
// Routes injected input when it is taken, as capture and focus stand then: false drops it.
bool routeInput(Message& message);

// Backend: where top-level windows and input live.
class Backend {
public:
    virtual ~Backend() = default;
    virtual void windowCreated(WindowData&) {}
    virtual void windowDestroyed(WindowData&) {}
    virtual void windowShown(WindowData&, bool show) {}
    virtual void windowMoved(WindowData&) {}
    virtual void windowTextChanged(WindowData&) {}
    virtual void darkFrameChanged(WindowData&) {}
    // Window-manager hints: minimum size, keep-on-top, maximised state, file drops,
    // opacity, the attention request.
    virtual void hintsChanged(WindowData&) {}
    virtual void regionChanged(WindowData&) {}
    // The top-level window that has the keyboard on the desktop (0: none of ours); the
    // headless backend has no desktop, so the active window is it.
    virtual WindowHandle foregroundWindow();
    virtual void present(WindowData&, const Rect& area) {}
    // The image a top-level window paints into.
    virtual std::unique_ptr<Bitmap> createWindowImage(int width, int height) { return std::make_unique<Bitmap>(width, height); }
    virtual void captureChanged(WindowHandle capture) {}
    virtual void cursorChanged(WindowData& topLevel, PointerShape shape) {}
    virtual void focusTopLevel(WindowData&) {}
    virtual Rect screenRect() { return {0, 0, 1920, 1080}; }
    virtual Rect workArea(Point) { return screenRect(); }
    virtual void setClipboardText(const std::string& text) {
        clipboard_ = text;
        clipboardPng_.reset();
    }
    virtual std::string clipboardText() { return clipboard_; }
    // A PNG image on the CLIPBOARD as "image/png" (the text is dropped, and the image with a new
    // text); false when the image cannot be offered.
    virtual bool setClipboardPng(std::vector<std::uint8_t> png) {
        clipboardPng_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
        clipboard_.clear();
        return true;
    }
    const std::vector<std::uint8_t>& clipboardPng() const {
        static const std::vector<std::uint8_t> none;
        return clipboardPng_ ? *clipboardPng_ : none;
    }
    // Reads pending input into the queue; the descriptor to wait on (-1 none).
    virtual void pump() {}
    virtual int waitDescriptor() { return -1; }
    virtual void flush() {}
    // The user's attention sound (the X bell; nothing headless).
    virtual void bell() {}

protected:
    std::string clipboard_;
    // Shared, so that a transfer to another program keeps the image it started with.
    std::shared_ptr<const std::vector<std::uint8_t>> clipboardPng_;
};
Backend& backend();
void installBackend(std::unique_ptr<Backend> backend);

}  // namespace wl::detail
