/*
 * Runs the camera lister as a custom child window: listerProc turns window messages into calls on
 * the CameraListerWindow whose pointer is kept in the window's user data. Rows, scroll offset,
 * drag state and edit handles live in the shared CameraLister model; the window reads them to
 * place and paint, and the model calls back through the view hooks set in the constructor.
 * scrollBy, scrollRowIntoView and the rowsChanged hook end in layout(), which clamps the offset,
 * places the search box and asks for a repaint. Card thumbnails are scaled for the current size
 * and cached, and the cache is pruned when the rows change.
 */
#include "ui/cameras/camera_lister_window.h"

#include "app/records/camera_thumbnail.h"
#include "ui/image_bitmap.h"
#include "platform/wl/controls.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/cameras/lister_geometry.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <stdexcept>

namespace cameras {
namespace {

constexpr const char* kClassName = "K4PentraxCameraLister";
constexpr int kSearchId = 1;
constexpr wl::Colour kBackground = wl::rgb(39, 39, 39);

// Null until WM_NCCREATE has stored the pointer and again after WM_NCDESTROY has cleared it, so
// callers must check.
CameraListerWindow* listerOf(wl::WindowHandle w) {
    return reinterpret_cast<CameraListerWindow*>(wl::getWindowLong(w, wl::GWLP_USERDATA));
}

// The client position of a mouse message (signed 16-bit halves).
wl::Point clientPoint(std::intptr_t lp) {
    // The halves are signed because a captured mouse can be left of or above the client area. A
    // low half of 0xFFFB gives x = -5; read as unsigned it would be 65531.
    auto v = static_cast<std::uintptr_t>(lp);
    return {static_cast<std::int16_t>(wl::loWord(v)), static_cast<std::int16_t>(wl::hiWord(v))};
}

std::intptr_t searchEditProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                             std::uintptr_t, std::uintptr_t) {
    // The edit handles the message first, so the repaint requested below draws the new focus
    // state.
    std::intptr_t result = wl::defSubclassProc(w, m, wp, lp);
    if (m == wl::WM_SETFOCUS || m == wl::WM_KILLFOCUS) wl::invalidateRect(w, nullptr, false);
    return result;
}

std::intptr_t listerProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    // This arrives before createWindowEx returns. Storing the handle and the pointer here lets
    // later creation messages, such as WM_SIZE, reach the object.
    if (m == wl::WM_NCCREATE) {
        auto* cs = reinterpret_cast<const wl::CreateStruct*>(lp);
        auto* self = reinterpret_cast<CameraListerWindow*>(cs->createParam);
        self->window = w;
        wl::setWindowLong(w, wl::GWLP_USERDATA, cs->createParam);
        return wl::defWindowProc(w, m, wp, lp);
    }
    CameraListerWindow* self = listerOf(w);
    if (!self) return wl::defWindowProc(w, m, wp, lp);
    switch (m) {
        // Also covers a parent that destroys its children: with window set to 0, the destructor
        // and the methods that test it leave the dead handle alone.
        case wl::WM_NCDESTROY:
            self->window = 0;
            self->model.window = 0;
            wl::setWindowLong(w, wl::GWLP_USERDATA, 0);
            return wl::defWindowProc(w, m, wp, lp);
        case wl::WM_SIZE:
            self->layout();
            return 0;
        // Reports the background as erased; the buffered paint covers it, and erasing first would
        // only add flicker.
        case wl::WM_ERASEBKGND:
            return 1;
        case wl::WM_PAINT: {
            BufferedPaint paint(w);
            self->paint(paint.dc());
            return 0;
        }
        case wl::WM_SETFONT:
            self->font = static_cast<wl::Font>(wp);
            if (self->model.searchEdit) wl::sendMessage(self->model.searchEdit, wl::WM_SETFONT, wp, lp);
            if (self->model.renameEdit) wl::sendMessage(self->model.renameEdit, wl::WM_SETFONT, wp, lp);
            return 0;
        case wl::WM_CTLCOLOREDIT: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            dc->setTextColor(wl::rgb(255, 255, 255));
            dc->setBkColor(kBackground);
            dc->setDcBrushColor(kBackground);
            return wl::brushOf(kBackground);
        }
        // Cached thumbnails have the pixel size of the old DPI, so they go before layout()
        // requests the repaint that scales them again.
        case wl::WM_DPICHANGED_AFTERPARENT:
            self->thumbnailCache.clear();
            self->loadIcons();
            self->layout();
            return 0;
        case wl::WM_COMMAND:
            // The offset returns to the top before the model gets the new text, since a position
            // in the previous list means nothing in the newly filtered one.
            if (wl::loWord(wp) == kSearchId && wl::hiWord(wp) == wl::EN_CHANGE) {
                self->model.scroll = 0;
                self->model.setSearchText(wl::getWindowText(self->model.searchEdit));
            }
            return 0;
        // Double clicks arrive because the class has CS_DBLCLKS. Hit tests work in logical pixels:
        // at scale 1.5 a click at (150, 90) becomes (100, 60).
        case wl::WM_LBUTTONDOWN:
        case wl::WM_LBUTTONDBLCLK:
        case wl::WM_RBUTTONDOWN: {
            wl::Point p = clientPoint(lp);
            float s = self->scale();
            self->press(m, {lister::nearest(p.x / s), lister::nearest(p.y / s)});
            return 0;
        }
        case wl::WM_MOUSEMOVE: {
            wl::Point p = clientPoint(lp);
            float s = self->scale();
            self->pointerMoved({lister::nearest(p.x / s), lister::nearest(p.y / s)}, p);
            return 0;
        }
        case wl::WM_LBUTTONUP:
            self->pressEnded(true);
            return 0;
        // Capture can go to another window with the button still down; false tells pressEnded that
        // no release took place.
        case wl::WM_CAPTURECHANGED:
            self->pressEnded(false);
            return 0;
        case wl::WM_MOUSEWHEEL: {
            int delta = static_cast<std::int16_t>(wl::hiWord(wp));
            // A notch of 120 scrolls 38 logical pixels, upwards for a positive delta. Multiplying
            // before dividing keeps finer wheels working: a delta of 30 gives -1140 / 120 = -9,
            // while 30 / 120 alone would be 0.
            self->scrollBy(-38 * delta / 120);
            return 0;
        }
        case wl::WM_SETCURSOR:
            // The drag shows its own pointer; everywhere else the arrow.
            if (self->model.drag.dragging) return 1;
            return wl::defWindowProc(w, m, wp, lp);
        // Claiming all keys during a press or drag keeps a dialog manager from taking Escape,
        // which WM_KEYDOWN needs to cancel the drag. Otherwise only the arrows are claimed, and
        // Tab still moves the focus.
        case wl::WM_GETDLGCODE:
            return self->model.drag.mouseDown || self->model.drag.dragging ? wl::DLGC_WANTALLKEYS
                                                                           : wl::DLGC_WANTARROWS;
        case wl::WM_KEYDOWN: {
            if (wp == wl::VK_ESCAPE && (self->model.drag.mouseDown || self->model.drag.dragging)) {
                self->cancelDrag();
                return 0;
            }
            int H = self->logicalSize().cy;
            // A page is the height less 118 but at least 40, so a very low window still moves: a
            // height of 400 gives 282, a height of 100 gives 40.
            int page = std::max(H - 118, 40);
            switch (wp) {
                case wl::VK_PRIOR: self->scrollBy(-page); return 0;
                case wl::VK_NEXT: self->scrollBy(page); return 0;
                case wl::VK_HOME: self->scrollBy(-self->model.scroll); return 0;
                case wl::VK_END: self->scrollBy(self->maxScroll() - self->model.scroll); return 0;
                case wl::VK_UP: self->scrollBy(-38); return 0;
                case wl::VK_DOWN: self->scrollBy(38); return 0;
                default: return wl::defWindowProc(w, m, wp, lp);
            }
        }
        // Keys pressed with Alt held arrive here and not as WM_KEYDOWN. Alt+Up passes -1 and
        // Alt+Down passes 1 to the model.
        case wl::WM_SYSKEYDOWN:
            if ((wp == wl::VK_UP || wp == wl::VK_DOWN) && cameraReorderEnabled()) {
                self->model.moveActiveCamera(wp == wl::VK_UP ? -1 : 1, "key");
                return 0;
            }
            return wl::defWindowProc(w, m, wp, lp);
        default:
            return wl::defWindowProc(w, m, wp, lp);
    }
}

// Registers once per process and remembers the outcome, failure included. A class that is already
// registered counts as success.
bool registerListerClass() {
    static const bool registered = [] {
        wl::WindowClass c;
        c.name = kClassName;
        c.procedure = listerProc;
        c.style = wl::CS_DBLCLKS;
        return wl::registerClass(c) || wl::isClassRegistered(kClassName);
    }();
    return registered;
}

}  // namespace

// A constructor that throws does not run the destructor, so the failure to create the search box
// destroys the outer window by hand. Creating that window already sends messages to this object,
// which is why model, parent and font are set in the initializer list.
CameraListerWindow::CameraListerWindow(wl::WindowHandle parentWindow, wl::Font creatorFont, CameraLister& lister)
    : model(lister), parent(parentWindow), font(creatorFont) {
    if (!registerListerClass()) throw std::runtime_error("Cannot register camera lister");
    window = wl::createWindowEx(wl::WS_EX_CONTROLPARENT, kClassName, "Camera lister",
                                wl::WS_CHILD | wl::WS_CLIPCHILDREN | wl::WS_TABSTOP, 0, 0, 331, 400, parent, 0,
                                reinterpret_cast<std::intptr_t>(this));
    if (!window) throw std::runtime_error("Cannot create camera lister");
    model.window = window;
    model.searchEdit = wl::createWindowEx(0, "EDIT", "", wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_TABSTOP | wl::ES_AUTOHSCROLL,
                                          29, 65, 225, 24, window, kSearchId);
    if (!model.searchEdit) {
        wl::destroyWindow(window);
        throw std::runtime_error("Cannot create camera search");
    }
    wl::sendMessage(model.searchEdit, wl::WM_SETFONT, font, 0);
    static const char kCue[] = "Search cameras";
    // The 1 keeps the cue visible while the empty box has the focus.
    wl::sendMessage(model.searchEdit, wl::EM_SETCUEBANNER, 1, reinterpret_cast<std::intptr_t>(kCue));
    wl::sendMessage(model.searchEdit, wl::EM_LIMITTEXT, 128, 0);
    wl::setWindowSubclass(model.searchEdit, searchEditProc, 1, 0);

    // The hooks capture this, so they must not outlive the object; the destructor clears them.
    model.view.rowsChanged = [this] {
        pruneThumbnailCache();
        layout();
    };
    model.view.repaint = [this] {
        if (window) wl::invalidateRect(window, nullptr, false);
    };
    model.view.scrollRowIntoView = [this](std::size_t row) { scrollRowIntoView(row); };
    // Setting the text raises EN_CHANGE, which leads back into setSearchText. An empty box is left
    // alone so that clearing does not start that round trip again.
    model.view.searchCleared = [this] {
        if (model.searchEdit && !wl::getWindowText(model.searchEdit).empty()) wl::setWindowText(model.searchEdit, "");
    };
    model.view.uiScale = [this] { return scale(); };
    ensureFonts();
    loadIcons();
    // Comes last so that hooks, fonts and icons are in place for anything the rebuild sets off.
    model.rebuild();
}

// The hooks go first, as they would otherwise point into an object being torn down. The child
// edits go with the window, so their handles are only zeroed. The font passed in by the creator is
// not deleted here; only the title and text fonts are.
CameraListerWindow::~CameraListerWindow() {
    model.view = {};
    if (window && wl::isWindow(window)) wl::destroyWindow(window);
    model.window = model.searchEdit = model.renameEdit = 0;
    model.renameActive = false;
    thumbnailCache.clear();
    icons.clear();
    if (titleFont) wl::deleteFont(titleFont);
    if (textFont) wl::deleteFont(textFont);
}

// Without a window the scale is 1, which keeps the divisions by it valid.
float CameraListerWindow::scale() const { return window ? uiScale(window) : 1.0f; }

wl::Size CameraListerWindow::logicalSize() const {
    wl::Rect client{};
    if (window) wl::getClientRect(window, client);
    return lister::logicalSize(client.width(), client.height(), scale());
}

int CameraListerWindow::maxScroll() const { return lister::maxScroll(model.contentHeight, logicalSize().cy); }

// The index must be a valid row. Row tops count from the start of the list, so the scroll is taken
// off and the height above the list added. A card is indented only when it is no home camera and
// its group exists.
wl::Rect CameraListerWindow::rowRect(std::size_t i) const {
    const CameraListerRow& row = model.rows[i];
    int y = row.top - model.scroll + lister::kListTop;
    bool indented = false;
    if (!row.isGroup && row.index < model.cameras.size()) {
        const CameraBookmark& c = model.cameras[row.index];
        indented = !isHomeCamera(c) && model.groupIndexOf(c) >= 0;
    }
    return lister::rowRect(row.isGroup, indented, y, logicalSize().cx);
}

void CameraListerWindow::place(float x, float y, float width, float height) {
    if (!window) return;
    // Uses the parent's scale because the rectangle is in the parent's logical pixels. Each side
    // stays at least 1 pixel: at scale 1.5 a width of 300 gives 450 and a width of 0 gives 1.
    float s = uiScale(parent);
    wl::moveWindow(window, lister::nearest(x * s), lister::nearest(y * s), std::max(lister::nearest(width * s), 1),
                   std::max(lister::nearest(height * s), 1), true);
    wl::invalidateRect(window, nullptr, false);
}

void CameraListerWindow::show(bool visible) {
    if (window && wl::isWindowVisible(window) != visible) wl::showWindow(window, visible ? wl::SW_SHOW : wl::SW_HIDE);
}

void CameraListerWindow::layout() {
    if (!window) return;
    wl::Size size = logicalSize();
    // A list that became shorter pulls the offset back: 500 becomes 200 when the maximum is now
    // 200. std::clamp requires that maxScroll() is not negative.
    model.scroll = std::clamp(model.scroll, 0, maxScroll());
    if (model.searchEdit) {
        wl::Rect r = lister::searchBoxRect(size.cx, scale());
        // layout() runs at every scroll step, so the edit is moved only when its place really
        // changed.
        if (!controlIsAt(model.searchEdit, r.left, r.top, r.width(), r.height()))
            wl::moveWindow(model.searchEdit, r.left, r.top, r.width(), r.height(), true);
    }
    wl::invalidateRect(window, nullptr, false);
}

void CameraListerWindow::scrollBy(int delta) {
    int next = std::clamp(model.scroll + delta, 0, maxScroll());
    if (next == model.scroll) return;
    model.scroll = next;
    layout();
}

// Scrolls by the least amount that shows the row. With 300 pixels visible at offset 0, a row from
// 320 to 400 gives 400 - 300 = 100; a row above the offset is put at the top. An index past the
// end is ignored.
void CameraListerWindow::scrollRowIntoView(std::size_t i) {
    if (i >= model.rows.size()) return;
    const CameraListerRow& row = model.rows[i];
    int visible = std::max(logicalSize().cy - lister::kListTop, 1);
    int bottom = row.top + (row.isGroup ? lister::kHeaderHeight : lister::kCardHeight);
    if (row.top < model.scroll)
        model.scroll = row.top;
    else if (model.scroll + visible < bottom)
        model.scroll = bottom - visible;
    layout();
}

void CameraListerWindow::notify(int code, std::int64_t index) {
    // sendMessage waits for the parent's handler, so the command has been handled when notify
    // returns.
    if (parent) wl::sendMessage(parent, kCameraCardMessage, static_cast<std::uintptr_t>(code), static_cast<std::intptr_t>(index));
}

std::unique_ptr<wl::Bitmap> decodeCardThumbnail(const std::vector<std::uint8_t>& png) {
    if (!isCameraThumbnailPng(png)) return nullptr;
    return bitmapFromEncodedImage(png.data(), png.size());
}

// Keeps the entries used since the previous call and clears their mark. Two calls with no paint
// between them therefore empty the cache.
void CameraListerWindow::pruneThumbnailCache() {
    for (auto it = thumbnailCache.begin(); it != thumbnailCache.end();) {
        if (!it->second.painted || it->first >= model.cameras.size()) {
            it = thumbnailCache.erase(it);
        } else {
            it->second.painted = false;
            ++it;
        }
    }
}

// The index must be valid. The bitmap belongs to the cache, so the pointer holds only until the
// entry is replaced or pruned. At scale 1.5 the wanted size is 225 × 126. Comparing the bytes as
// well as the size catches an index that now belongs to another camera after a reorder.
const wl::Bitmap* CameraListerWindow::thumbnailOf(std::size_t camera) {
    const std::vector<std::uint8_t>& png = model.cameras[camera].thumbnailPng;
    if (png.empty()) return nullptr;
    const float s = scale();
    const int width = std::max(lister::nearest(150.0 * s), 1), height = std::max(lister::nearest(84.0 * s), 1);
    auto it = thumbnailCache.find(camera);
    if (it != thumbnailCache.end() && it->second.width == width && it->second.height == height && it->second.png == png) {
        it->second.painted = true;
        return it->second.image.get();
    }
    // Bytes that fail the header test get no entry: the test runs again at every paint.
    if (!isCameraThumbnailPng(png)) return nullptr;
    std::unique_ptr<wl::Bitmap> decoded = decodeCardThumbnail(png);
    if (decoded) {
        // Scaled once to the card's size on screen, with the best filter; paints then copy it.
        auto sized = std::make_unique<wl::Bitmap>(width, height);
        {
            // The inner block ends the drawing context before the bitmap it draws on changes
            // owner.
            wl::Dc dc(*sized, {0, 0}, {0, 0, width, height});
            dc.drawBitmapScaled(*decoded, {0, 0, width, height});
        }
        decoded = std::move(sized);
    }
    // Replaces a stale entry for the same index, and stores a null image too when decoding failed.
    CachedThumbnail& entry = thumbnailCache[camera];
    entry.png = png;
    entry.width = width;
    entry.height = height;
    entry.painted = true;
    entry.image = std::move(decoded);
    return entry.image.get();
}

std::string& lastLoggedDragLabel() {
    static std::string label;
    return label;
}

}  // namespace cameras
