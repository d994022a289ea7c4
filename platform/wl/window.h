#pragma once
// Windows of the layer in the Win32 shape: a class registry with class procedures,
// windows with user data, properties, subclass chains, ids, styles and text, a tree of
// child windows inside top-level windows, painting on demand (WM_PAINT for invalid
// regions), focus, activation and capture. Handles are checked ids that are never
// reused. All of it belongs to the thread that created the window.

#include "platform/wl/dc.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/wl_types.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wl {

using WndProc = std::intptr_t (*)(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t);
using SubclassProc = std::intptr_t (*)(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t,
                                       std::uintptr_t id, std::uintptr_t refData);

struct WindowClass {
    std::string name;
    WndProc procedure = nullptr;
    std::uint32_t style = 0;
    Colour background = 0;  // filled by DefWindowProc's WM_ERASEBKGND when hasBackground
    bool hasBackground = false;
};

// Registers a class; false when the name is taken or registration is made to fail.
bool registerClass(const WindowClass& windowClass);
bool isClassRegistered(std::string_view name);
// Test seam: registering a class of this name fails from now on (empty clears).
void failClassRegistration(std::string_view name);

struct CreateStruct {
    std::intptr_t createParam = 0;
    WindowHandle parent = 0;
    std::uint32_t style = 0, exStyle = 0;
    Rect rect{};
    std::string className, text;
    int id = 0;
};

// Creates a window of a registered class; 0 on failure (unknown class, WM_NCCREATE
// answering 0 or WM_CREATE answering -1). Top-level windows (no WS_CHILD) take screen
// coordinates; children take their parent's client coordinates. `owner` is used for
// top-level windows (for a child it is the parent).
WindowHandle createWindowEx(std::uint32_t exStyle, std::string_view className, std::string_view text,
                            std::uint32_t style, int x, int y, int width, int height, WindowHandle parentOrOwner,
                            int id, std::intptr_t createParam = 0);
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);

// A window with a procedure of its own (tests and small helpers).
using WindowFunction = std::function<std::intptr_t(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t)>;
WindowHandle createWindow(WindowFunction procedure, WindowHandle parent = 0);

// The default handling of every message the layer knows.
std::intptr_t defWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// Calls the window's class procedure directly, bypassing subclasses.
std::intptr_t callClassProcedure(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam);

// Subclass chains (the newest runs first).
bool setWindowSubclass(WindowHandle window, SubclassProc proc, std::uintptr_t id, std::uintptr_t refData);
bool getWindowSubclass(WindowHandle window, SubclassProc proc, std::uintptr_t id, std::uintptr_t* refData);
bool removeWindowSubclass(WindowHandle window, SubclassProc proc, std::uintptr_t id);
std::intptr_t defSubclassProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                              std::intptr_t lParam);

// Longs (GWLP_USERDATA, GWL_STYLE, GWL_EXSTYLE, GWLP_ID, DWLP_USER, DWLP_MSGRESULT).
std::intptr_t getWindowLong(WindowHandle window, int index);
std::intptr_t setWindowLong(WindowHandle window, int index, std::intptr_t value);

// Properties.
bool setProp(WindowHandle window, std::string_view name, std::intptr_t value);
std::intptr_t getProp(WindowHandle window, std::string_view name);
std::intptr_t removeProp(WindowHandle window, std::string_view name);

// Registered messages: the same name gives the same number (0xC000 …).
std::uint32_t registerWindowMessage(std::string_view name);

std::string getClassName(WindowHandle window);
std::string getWindowText(WindowHandle window);
bool setWindowText(WindowHandle window, std::string_view text);
int getDlgCtrlID(WindowHandle window);
WindowHandle getDlgItem(WindowHandle dialog, int id);

// Tree.
WindowHandle getParent(WindowHandle window);   // the parent of a child, 0 for top-level windows
WindowHandle getOwner(WindowHandle window);    // the owner of a top-level window
WindowHandle getAncestor(WindowHandle window, int flags);
WindowHandle setParent(WindowHandle window, WindowHandle parent);
std::vector<WindowHandle> childWindows(WindowHandle window);       // direct children, z-order top first
std::vector<WindowHandle> descendantWindows(WindowHandle window);  // pre-order
std::vector<WindowHandle> topLevelWindows();                        // of the calling thread, topmost first
bool isChild(WindowHandle parent, WindowHandle window);

// Geometry. Window rectangles are in screen pixels; client rectangles start at 0, 0.
bool getWindowRect(WindowHandle window, Rect& out);
bool getClientRect(WindowHandle window, Rect& out);
Point clientToScreen(WindowHandle window, Point p);
Point screenToClient(WindowHandle window, Point p);
Rect mapRectToClient(WindowHandle from, WindowHandle to, Rect r);  // from's client into to's client (0 = screen)
bool setWindowPos(WindowHandle window, int x, int y, int width, int height, std::uint32_t flags);
bool moveWindow(WindowHandle window, int x, int y, int width, int height, bool repaint);
// Deferred positioning of children of one parent (setWindowPos's flags): every window takes
// its new place before any of them is told (WM_MOVE, WM_SIZE, show changes), and the
// parent learns of the areas to repaint once they all stand. deferWindowPos fails (and
// frees the whole set, as its caller must then position windows directly) for a window
// that is gone, a top-level window or a child of another parent.
struct DeferredPositions;
using DeferHandle = DeferredPositions*;
DeferHandle beginDeferWindowPos(int count);
DeferHandle deferWindowPos(DeferHandle positions, WindowHandle window, int x, int y, int width, int height,
                           std::uint32_t flags);
bool endDeferWindowPos(DeferHandle positions);
bool showWindow(WindowHandle window, int command);
bool isWindowVisible(WindowHandle window);  // the window and all its parents are visible
bool enableWindow(WindowHandle window, bool enable);
bool isWindowEnabled(WindowHandle window);
// The thread that created the window; 0 for none.
ThreadId getWindowThreadId(WindowHandle window);
// Class of the window's control, for hit tests (WM_NCHITTEST answers HTTRANSPARENT = -1 to pass).
// Window under a screen point (visible, enabled children preferred); 0 for none.
WindowHandle windowFromPoint(Point screen);
// The direct child of `parent` under a point of its client area (top of the z-order first),
// `parent` itself when no child is there, 0 when the point lies outside the client area.
inline constexpr std::uint32_t CWP_ALL = 0, CWP_SKIPINVISIBLE = 1, CWP_SKIPDISABLED = 2, CWP_SKIPTRANSPARENT = 4;
WindowHandle childWindowFromPointEx(WindowHandle parent, Point client, std::uint32_t flags);
// Cloaked windows are kept off the screen until uncloaked.
void setCloaked(WindowHandle window, bool cloaked);
bool isCloaked(WindowHandle window);
// Asks for a dark window frame (X11: _GTK_THEME_VARIANT=dark on the top-level window).
void setDarkFrame(WindowHandle window);

// Painting.
struct PaintStruct {
    std::unique_ptr<Dc> dc;
    Rect rcPaint{};
    bool erase = false;
};
// Validates the update region and gives a DC clipped to it (WM_NCPAINT and
// WM_ERASEBKGND are sent first when due). endPaint hands the pixels to the screen.
Dc* beginPaint(WindowHandle window, PaintStruct& paint);
void endPaint(WindowHandle window, PaintStruct& paint);
// A DC on the client area (getDc) or the whole window, frame included (getWindowDc).
std::unique_ptr<Dc> getDc(WindowHandle window);
std::unique_ptr<Dc> getWindowDc(WindowHandle window);
// The top-level window's image (what it shows), painting what is due first.
Bitmap* windowImage(WindowHandle topLevel);
bool invalidateRect(WindowHandle window, const Rect* rect, bool erase);
bool getUpdateRect(WindowHandle window, Rect& out);
bool redrawWindow(WindowHandle window, const Rect* rect, std::uint32_t flags);
bool updateWindow(WindowHandle window);
// Paints every invalid window of the calling thread now (what a pump would do).
void updateAllWindows();
// Hands what the calling thread's windows painted to the screen now, instead of when its queue
// next runs empty; windows still waiting for a paint are left to the pump.
void gdiFlush();

// Focus, activation, capture.
WindowHandle setFocus(WindowHandle window);
WindowHandle getFocus();
WindowHandle setActiveWindow(WindowHandle window);
WindowHandle getActiveWindow();
WindowHandle setCapture(WindowHandle window);
bool releaseCapture();
WindowHandle getCapture();

// Mouse-leave tracking (TME_LEAVE): WM_MOUSELEAVE once the pointer leaves the window.
bool trackMouseLeave(WindowHandle window);

// DPI of the screen (96 unless the backend says otherwise) and of a window.
unsigned getDpiForWindow(WindowHandle window);
unsigned systemDpi();
// Sets the screen DPI; top-level windows get WM_DPICHANGED when it changes.
void setSystemDpi(unsigned dpi);

// The work area nearest a point (the backend's, else the screen).
Rect workAreaAt(Point p);

// The system beep: the X bell under X11, nothing headless.
void messageBeep(std::uint32_t type);

}  // namespace wl
