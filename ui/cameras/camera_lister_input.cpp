// The camera lister's pointer input: presses on the header, the search band, cards and
// group headers; the scrollbar thumb; dragging cards to reorder them or move them between
// groups; and the cancel by Escape.
#include "ui/cameras/camera_lister_window.h"

#include "app/process/log_stream.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "ui/cameras/lister_geometry.h"

#include <algorithm>
#include <cstdlib>

namespace cameras {
namespace {

// In logical pixels and tested on each axis by itself: a press that has moved by (5, 5) is still a
// click, one that has moved by (6, 0) is a drag.
constexpr int kDragStart = 6;

// Scales a logical point to physical client pixels before mapping it to the screen, since menus
// open at screen positions. At scale 1.5 the logical point (100, 40) becomes client (150, 60).
wl::Point screenOf(wl::WindowHandle w, wl::Point logical, float s) {
    return wl::clientToScreen(w, {lister::nearest(logical.x * s), lister::nearest(logical.y * s)});
}

}  // namespace

// Tests the zones in a fixed order, scrollbar, button band, search band, then rows, and returns
// from the first that matches. Each later test relies on the earlier ones having failed, so the
// bands compare just their lower edge. p is in logical pixels, and every message other than
// WM_RBUTTONDOWN counts as a left press.
void CameraListerWindow::press(std::uint32_t message, wl::Point p) {
    const bool left = message != wl::WM_RBUTTONDOWN, dbl = message == wl::WM_LBUTTONDBLCLK;
    const wl::Size size = logicalSize();
    const int W = size.cx, H = size.cy;
    const float s = scale();
    CameraListerDrag& d = model.drag;

    // Scrollbar.
    wl::Rect track = lister::scrollTrackRect(model.contentHeight, W, H);
    // A right press over the track falls through to the list code below.
    if (left && !track.empty() && p.x >= track.left && p.y >= lister::kListTop) {
        wl::setFocus(window);
        wl::Rect thumb = lister::scrollThumbRect(model.contentHeight, W, H, model.scroll);
        if (p.y >= thumb.top && p.y < thumb.bottom) {
            d.thumbDragging = true;
            // The pointer position and scroll at the press are both kept, because pointerMoved
            // works out the new scroll from these two and not from the previous move.
            d.thumbPressY = p.y;
            d.thumbPressScroll = model.scroll;
            wl::setCapture(window);
            wl::invalidateRect(window, nullptr, false);
        } else {
            // A press beside the thumb scrolls by almost a full track, leaving 20 pixels of
            // overlap, and by at least 40: a 300 pixel track steps 280, a 50 pixel track steps 40.
            int step = std::max(track.height() - 20, 40);
            scrollBy(p.y < thumb.top ? -step : step);
        }
        return;
    }
    // Button band.
    if (p.y < 64) {
        // The title row above 34 and right presses in the whole band are swallowed here, so they
        // never reach the list.
        if (!left || p.y < 34) return;
        if (p.x < 208) {
            notify(2, -1);
        } else if (p.x >= 212 && lister::hasNewGroupButton(W)) {
            beginGroupRename(model.addGroup());
        }
        return;
    }
    // Search band.
    if (p.y < lister::kListTop) {
        // The hit zones are wider than the painted icons. With W = 300 the sort zone starts at 264
        // and the filter zone covers 234 to 263. Either mouse button works here.
        if (p.x >= W - 36) {
            model.setSorted(!model.sorted);
        } else if (p.x >= W - 66) {
            showFilterMenu(screenOf(window, p, s));
        }
        return;
    }
    // List.
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        wl::Rect r = rowRect(i);
        if (!r.contains(p)) continue;
        const CameraListerRow& row = model.rows[i];
        if (row.isGroup) {
            // row.index counts groups on a header row and cameras on a card row, so isGroup has to
            // be checked before it is used.
            std::size_t g = row.index;
            if (!left) {
                showGroupMenu(static_cast<std::int64_t>(g), screenOf(window, p, s));
                return;
            }
            std::optional<wl::Rect> chip = lister::groupChipRect(r);
            if (chip && chip->contains(p)) {
                // The anchor is the chip's lower left corner in screen coordinates. It is stored
                // before the notification so that it is already current when code 14 is handled.
                model.groupChipAnchor = wl::clientToScreen(window, {lister::nearest(s * chip->left), lister::nearest(s * chip->bottom)});
                notify(14, static_cast<std::int64_t>(g));
                return;
            }
            // A double-click has sent an ordinary press first, so the header toggles twice and is
            // back in its former state when the rename box opens.
            model.toggleGroupCollapsed(g);
            if (dbl) beginGroupRename(g);
            return;
        }
        std::size_t c = row.index;
        // Done for both buttons and before any zone test, so the menu and the notifications below
        // find this camera already active.
        model.setActiveCamera(static_cast<std::int64_t>(c));
        if (!left) {
            showCameraMenu(c, screenOf(window, p, s));
            return;
        }
        const bool home = c < model.cameras.size() && isHomeCamera(model.cameras[c]);
        // These zones follow what paintCard draws: the scene-state line at the lower left, the
        // update icon at the upper right, the delete icon below it and the name under the
        // thumbnail. They come before the drag branch, so a drag cannot begin on the first three.
        if (p.y >= r.top + 108 && p.x < r.left + 156) {
            notify(7, static_cast<std::int64_t>(c));
        } else if (p.x >= r.right - 24 && p.y < r.top + 40) {
            notify(3, static_cast<std::int64_t>(c));
        } else if (p.x >= r.right - 24 && p.y >= r.top + 55 && p.y < r.top + 85) {
            // Deleting takes a double-click. A single click here just makes the camera active, and
            // the home camera is left alone.
            if (dbl && !home) notify(4, static_cast<std::int64_t>(c));
        } else if (dbl && p.y >= r.top + 88 && p.y < r.top + 108) {
            beginCameraRename(c);
        } else if (!dbl) {
            // This arms a drag without starting it; pointerMoved starts it once the pointer has
            // travelled kDragStart. The capture keeps moves coming when the pointer leaves the
            // window.
            d.mouseDown = true;
            d.dragging = false;
            d.outside = false;
            d.source = static_cast<std::int64_t>(c);
            d.pressPoint = d.pointerPoint = p;
            // In dropGroup -2 means no target, -1 means outside any group, and 0 or more is a
            // group index. pressEnded drops for -1 and above.
            d.dropGroup = -2;
            wl::setCapture(window);
            notify(1, static_cast<std::int64_t>(c));
        } else {
            notify(1, static_cast<std::int64_t>(c));
        }
        return;
    }
    if (left)
        wl::setFocus(window);
    else
        showGroupMenu(-1, screenOf(window, p, s));
}

// p is in logical pixels and client in physical ones: list positions are compared with p, the
// window's edges with client.
void CameraListerWindow::pointerMoved(wl::Point p, wl::Point client) {
    CameraListerDrag& d = model.drag;
    const bool captured = wl::getCapture() == window;
    if (d.thumbDragging && captured) {
        wl::Size size = logicalSize();
        wl::Rect track = lister::scrollTrackRect(model.contentHeight, size.cx, size.cy);
        wl::Rect thumb = lister::scrollThumbRect(model.contentHeight, size.cx, size.cy, model.scroll);
        int most = maxScroll();
        // Scales the pointer's travel since the press to the scroll range. With most = 600, a
        // track of 300 and a thumb of 100, moving 50 down adds 600 * 50 / 200 = 150. The lower
        // bound of 1 prevents a division by zero when the thumb fills the track.
        model.scroll = std::clamp(d.thumbPressScroll + most * (p.y - d.thumbPressY) / std::max(track.height() - thumb.height(), 1),
                                  0, most);
        layout();
        return;
    }
    // The high bit of the key state means the button is down now, so a press whose release went
    // unnoticed does not turn into a drag.
    if (!d.mouseDown || !captured || !(wl::getKeyState(wl::VK_LBUTTON) & 0x8000)) return;
    // A camera that cannot be reordered can still be dragged; the flag affects the focus, the
    // scroll zones and the choice of drop target.
    const bool canMove = d.source >= 0 && model.canReorder(static_cast<std::size_t>(d.source));
    if (!d.dragging) {
        if (std::abs(p.x - d.pressPoint.x) < kDragStart && std::abs(p.y - d.pressPoint.y) < kDragStart) return;
        d.dragging = true;
        if (canMove) {
            wl::WindowHandle focus = wl::getFocus();
            // Remembers who had the focus, or 0 if it was this window, so that pressEnded can hand
            // it back.
            d.refocus = focus == window ? 0 : focus;
            wl::setFocus(window);
        }
    }
    wl::Rect client_{};
    wl::getClientRect(window, client_);
    const bool outsideNow = client.x < 0 || client.y < 0 || client.x >= client_.width() || client.y >= client_.height();
    if (model.dragOutHandler && outsideNow) {
        model.dragOutHandler(static_cast<std::size_t>(d.source), wl::getCursorPos(), false);
        d.outside = true;
        // Clears the target inside the list, so a release out here cannot also move the card.
        d.dropGroup = -2;
        d.reorder = false;
        d.indicatorY = lister::kNoIndicator;
        wl::setCursor(wl::PointerShape::hand);
        wl::invalidateRect(window, nullptr, false);
        return;
    }
    if (d.outside) {
        // The pointer is back inside, so the handler gets a far-away point in place of the cursor
        // position. pressEnded passes the same point when there was no release outside.
        if (model.dragOutHandler) model.dragOutHandler(static_cast<std::size_t>(d.source), {-100000, -100000}, false);
        d.outside = false;
    }
    // With a dragOutHandler set, the branch above has already returned for a pointer beside the
    // window.
    if (client.x < 0 || client.x >= client_.width()) {
        // Beside the lister nothing takes a card: a release there drops nothing. Above and
        // below it the list scrolls towards the pointer.
        d.pointerPoint = p;
        d.dropGroup = -2;
        d.reorder = false;
        d.insertionIndex = -1;
        d.indicatorY = lister::kNoIndicator;
        wl::setCursor(wl::PointerShape::notAllowed);
        wl::invalidateRect(window, nullptr, false);
        return;
    }
    // Auto-scroll near the ends of the list.
    const int H = logicalSize().cy, m = canMove ? 16 : 0;
    if (p.y < 110 + m)
        model.scroll -= 12;
    else if (p.y > H - 12 - m)
        model.scroll += 12;
    // The scroll has to be final before updateDropTarget, which combines it with the pointer
    // position to find the row.
    model.scroll = std::clamp(model.scroll, 0, maxScroll());
    d.pointerPoint = p;
    updateDropTarget(p.y);
    wl::setCursor(wl::PointerShape::sizeAll);
    layout();
}

// Reduces the rows to plain geometry for dropTargetAt and copies the answer into the drag state,
// where paintDragFeedback and pressEnded read it. A row whose camera index is out of range still
// gets an entry, so the list keeps one entry per row.
void CameraListerWindow::updateDropTarget(int y) {
    CameraListerDrag& d = model.drag;
    std::vector<lister::DropRow> rows;
    rows.reserve(model.rows.size());
    for (const CameraListerRow& row : model.rows) {
        lister::DropRow r;
        r.isGroup = row.isGroup;
        r.top = row.top;
        r.height = row.height;
        if (row.isGroup) {
            r.group = static_cast<int>(row.index);
        } else if (row.index < model.cameras.size()) {
            const CameraBookmark& c = model.cameras[row.index];
            r.camera = static_cast<int>(row.index);
            r.group = model.groupIndexOf(c);
            r.home = isHomeCamera(c);
        }
        rows.push_back(r);
    }
    bool canMove = d.source >= 0 && model.canReorder(static_cast<std::size_t>(d.source));
    lister::DropTarget t = lister::dropTargetAt(rows, y, model.scroll, canMove);
    d.dropGroup = t.dropGroup;
    d.reorder = t.reorder;
    d.insertionIndex = t.insertionIndex;
    d.indicatorY = t.indicatorY;
}

// Ends a thumb drag, a card drag or a plain click. Pass true for a real button release, which may
// drop the card, and false for a cancel, which never does.
void CameraListerWindow::pressEnded(bool buttonReleased) {
    CameraListerDrag& d = model.drag;
    if (d.thumbDragging) {
        d.thumbDragging = false;
        if (buttonReleased) wl::releaseCapture();
        wl::invalidateRect(window, nullptr, false);
        return;
    }
    // Makes a repeated call harmless: the state is reset below, so a second call made while the
    // capture is being released stops here.
    if (!d.mouseDown && !d.dragging) return;
    const bool wasDragging = d.dragging;
    const bool dropDue = buttonReleased && wasDragging && d.dropGroup >= -1;
    // The state is copied and reset before the capture is released, because losing the capture can
    // lead back into this function. Everything after this point must read kept, not d.
    const CameraListerDrag kept = d;
    d = CameraListerDrag{};
    if (buttonReleased && wl::getCapture() == window) wl::releaseCapture();
    if (kept.refocus && wl::isWindow(kept.refocus)) wl::setFocus(kept.refocus);
    const bool validSource = kept.source >= 0 && static_cast<std::size_t>(kept.source) < model.cameras.size();
    if (wasDragging && model.dragOutHandler && validSource)
        model.dragOutHandler(static_cast<std::size_t>(kept.source),
                             buttonReleased && kept.outside ? wl::getCursorPos() : wl::Point{-100000, -100000}, true);
    if (dropDue && validSource) {
        auto source = static_cast<std::size_t>(kept.source);
        if (kept.reorder) {
            // A negative insertion index means the end: with 8 cameras, -1 becomes position 8.
            std::size_t position = kept.insertionIndex < 0 ? model.cameras.size() : static_cast<std::size_t>(kept.insertionIndex);
            model.moveCamera(source, kept.dropGroup, position, "drag");
        } else {
            model.setCameraGroup(source, kept.dropGroup);
        }
    }
    if (wasDragging) {
        wl::setCursor(wl::PointerShape::arrow);
        wl::invalidateRect(window, nullptr, false);
    }
}

void CameraListerWindow::cancelDrag() {
    log_stream::writeLine("CAMERA ORDER reason=cancel");
    if (wl::getCapture() == window) {
        // Losing the capture ends the drag without a drop.
        wl::releaseCapture();
        // Releasing the capture may already have ended the drag through the window's own handling,
        // so pressEnded runs here just when the state is still set.
        if (model.drag.mouseDown || model.drag.dragging) pressEnded(false);
    } else {
        pressEnded(false);
    }
}

}  // namespace cameras
