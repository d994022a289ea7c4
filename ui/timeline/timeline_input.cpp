// Mouse and keyboard of the timeline editor: buttons, hover, scrubbing in the mini strip and
// the track area, selecting keys, shots and moves, the wheel and the transport keys.
#include "ui/timeline/timeline_editor.h"

#include "animation/shot_layout.h"
#include "platform/wl/window.h"

#include <algorithm>

namespace timeline {
namespace {

bool holds(const wl::Rect& r, wl::Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

void TimelineEditor::leftPress(wl::Point p, bool doubleClick) {
    if (window) wl::setFocus(window);
    for (int i = 0; i < 17; ++i) {
        if (!holds(buttons[static_cast<std::size_t>(i)], p)) continue;
        if (buttonEnabled(i)) pressButton(i);
        return;
    }
    auto stripTime = [&](int x) {
        return snapTime(startTime() + static_cast<double>(x - strip.left) / std::max(strip.right - strip.left, 1) *
                                          (endTime() - startTime()));
    };
    if (p.y < 36) {
        if (p.x >= strip.left && p.x < strip.right) {
            stopPlayback();
            dragMode = 2;
            if (window) wl::setCapture(window);
            setTime(stripTime(p.x), true);
        }
        return;
    }
    if (!expanded || p.x < 215 || p.x >= width - 207) return;
    if (auto move = moveAt(p.x, p.y); move && move->handle) {
        stopPlayback();
        selectMove(move->index);
        repaint();
        return;
    }
    if (auto card = cardAt(p.x, p.y)) {
        stopPlayback();
        selectShot(*card);
        setTime(anim::shotSchedule(*timeline)[*card].start, true);
        repaint();
        return;
    }
    if (auto move = moveAt(p.x, p.y)) {
        stopPlayback();
        selectMove(move->index);
        repaint();
        if (!doubleClick) setTime(anim::shotSchedule(*timeline)[move->index].holdEnd, true);
        return;
    }
    if (doubleClick && p.y >= 60 && p.y <= 227 && p.x >= 367 && (p.y - 60) / 56 != 2) {
        stopPlayback();
        setTime(snapTime(xToTime(p.x)), true);
        const auto row = static_cast<std::uint8_t>((p.y - 60) / 56);
        selectedRow = {row, true};
        keyRowAtPlayhead(row);
        return;
    }
    if (auto key = keyAt(p.x, p.y)) {
        stopPlayback();
        keySelection = {key->row, key->time, true};
        selectedRow = {key->row, true};
        shotSelection = {};
        moveSelection = {};
        repaint();
        return;
    }
    if (p.y >= 60 && p.y <= 227) {
        const auto row = static_cast<std::uint8_t>(std::min((p.y - 60) / 56, 2));
        if (p.x < 365) {
            selectedRow = selectedRow.valid && selectedRow.row == row ? RowSelection{} : RowSelection{row, true};
            keySelection = {};
            shotSelection = {};
            moveSelection = {};
            repaint();
            return;
        }
        selectedRow = {row, true};
    }
    keySelection = {};
    shotSelection = {};
    moveSelection = {};
    stopPlayback();
    dragMode = 1;
    if (window) wl::setCapture(window);
    setTime(snapTime(xToTime(p.x)), true);
}

void TimelineEditor::pointerMoved(wl::Point p) {
    if (dragMode == 1) {
        setTime(snapTime(xToTime(p.x)), true);
        return;
    }
    if (dragMode == 2) {
        setTime(snapTime(startTime() + static_cast<double>(p.x - strip.left) / std::max(strip.right - strip.left, 1) *
                                           (endTime() - startTime())),
                true);
        return;
    }
    int hovered = -1;
    for (int i = 0; i < 17; ++i)
        if (holds(buttons[static_cast<std::size_t>(i)], p)) {
            hovered = i;
            break;
        }
    if (hovered != hoverButton) {
        hoverButton = hovered;
        repaint();
        if (window) wl::trackMouseLeave(window);
    }
}

void TimelineEditor::leftRelease() {
    dragMode = 0;
    if (window && wl::getCapture() == window) wl::releaseCapture();
    repaint();
}

void TimelineEditor::captureLost() {
    if (dragMode == 0) return;
    dragMode = 0;
    dropIndicator = {};
    repaint();
}

void TimelineEditor::wheel(int delta) {
    std::int64_t frame = currentFrame() + (delta < 1 ? 1 : -1);
    frame = std::min(std::max(frame, timeline->startFrame), timeline->endFrame);
    setTime(static_cast<double>(frame) / timeline->fps, true);
}

bool TimelineEditor::keyDown(std::uintptr_t key) {
    switch (key) {
        case wl::VK_SPACE: pressButton(2); return true;
        case wl::VK_HOME: pressButton(1); return true;
        case wl::VK_END: pressButton(3); return true;
        case wl::VK_LEFT:
            stopPlayback();
            goToFrame(currentFrame() - 1, true);
            return true;
        case wl::VK_RIGHT:
            stopPlayback();
            goToFrame(currentFrame() + 1, true);
            return true;
        case wl::VK_DELETE: deleteSelection(); return true;
        case 'K': keyRowAtPlayhead(selectedRow.valid ? selectedRow.row : 0); return true;
        default: return false;
    }
}

}  // namespace timeline
